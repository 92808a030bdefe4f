// Token keys: the URI read, the module loaded, the token chosen by its
// label, manufacturer, model, serial or slot, the user logged in, the key
// found by label or id and its certificate by the same CKA_ID (else the
// same label), the chain linked by issuer from the token's certificates.
#include "cms/token_key.h"

#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "base/files.h"
#include "base/message.h"
#include "base/pkcs11_uri.h"

// Slots, objects and certificates looked at on one token, at most.
static constexpr int kMaxSlots = 64;
// Size of the handle and certificate arrays, and the limit that find_objects passes to
// session_find, so the two have to change together.
static constexpr ck_ulong kMaxObjects = 64;
// Largest certificate, label and id read from a token.
static constexpr size_t kMaxCertificate = 64 * 1024;
// Bounds the CKA_ID as well as the CKA_LABEL when key_certificate reads them from the private key.
static constexpr size_t kMaxLabel = 256;
// Largest PIN file.
static constexpr long kMaxPinFile = 4096;

// A fixed field of CK_TOKEN_INFO (padded with spaces) equals the value.
template <size_t N, size_t M>
static bool field_matches(const uri_value<N> &want, const ck_byte (&field)[M]) {
    // A part that the URI leaves out puts no condition on the token, so a URI naming no token part
    // matches the first token whose information can be read.
    if (!want.given) return true;
    // The length is tested first, which keeps memcmp inside the field when the wanted value is
    // longer than it.
    if (want.len > M || memcmp(field, want.bytes, want.len) != 0) return false;
    // What follows the value has to be padding, or a prefix would match: "abc" in a 32-byte label
    // needs 29 spaces after it, so a token labelled "abcd" is turned down at index 3.
    for (size_t i = want.len; i < M; i++)
        if (field[i] != ' ') return false;
    return true;
}

// The token's label without its padding, as text.
static void token_label(const ck_token_info &info, char out[33]) {
    // The field has no terminator, so its end is found by walking back from the last byte. Spaces
    // inside the label stay, and a label of nothing but padding becomes the empty string.
    size_t n = sizeof info.label;
    while (n > 0 && (info.label[n - 1] == ' ' || info.label[n - 1] == 0)) n--;
    memcpy(out, info.label, n);
    out[n] = 0;
}

// What the URI says of the token, for "no token ..." messages.
static void describe_token(const pkcs11_uri &uri, char *why, size_t why_size) {
    if (uri.token.given)
        set_message(why, why_size, "no token labelled %.*s", static_cast<int>(uri.token.len), uri.token.bytes);
    else if (uri.serial.given)
        set_message(why, why_size, "no token with serial %.*s", static_cast<int>(uri.serial.len), uri.serial.bytes);
    else if (uri.has_slot_id)
        set_message(why, why_size, "no token in slot %lu", uri.slot_id);
    else if (uri.manufacturer.given || uri.model.given)
        set_message(why, why_size, "no token of that manufacturer and model");
    else
        set_message(why, why_size, "no token is present");
}

// Turns a failed PKCS#11 call into text. A code that ck_rv_name has no name for is shown in
// hexadecimal, so the reader can still look it up.
static void rv_message(const char *doing, ck_rv rv, char *why, size_t why_size) {
    const char *name = ck_rv_name(rv);
    if (name) set_message(why, why_size, "%s: the token answered %s", doing, name);
    else set_message(why, why_size, "%s: the token answered 0x%lx", doing, rv);
}

// Chooses the first token that matches the URI: its slot and information.
static int choose_token(const pkcs11_module &m, const pkcs11_uri &uri, ck_handle *slot,
                        ck_token_info *info, char *why, size_t why_size) {
    ck_handle slots[kMaxSlots];
    ck_rv rv;
    // A negative count means that the listing failed and rv tells why; zero is no error here and
    // falls through to the "no token" message.
    int count = module_token_slots(m, slots, kMaxSlots, &rv);
    if (count < 0) {
        rv_message("cannot list the slots of the PKCS#11 module", rv, why, why_size);
        return -1;
    }
    for (int i = 0; i < count; i++) {
        // A slot id in the URI narrows the search but replaces nothing: the token in that slot
        // must still match the label, manufacturer, model and serial that were given.
        if (uri.has_slot_id && slots[i] != uri.slot_id) continue;
        // A token that does not give its information is passed over, so one bad reader does not
        // hide a good token in a later slot.
        if (module_token_info(m, slots[i], info) != CKR_OK) continue;
        if (field_matches(uri.token, info->label) && field_matches(uri.manufacturer, info->manufacturer_id) &&
            field_matches(uri.model, info->model) && field_matches(uri.serial, info->serial_number)) {
            *slot = slots[i];
            return 0;
        }
    }
    describe_token(uri, why, why_size);
    return -1;
}

// The PIN file's first line into the key record; 0 or -1 with why.
static int read_pin_file(const char *source, token_key *key, char *why, size_t why_size) {
    const char *path = source;
    if (strncmp(path, "file://", 7) == 0) path += 7;
    else if (strncmp(path, "file:", 5) == 0) path += 5;
    uint8_t *text = nullptr;
    size_t n = 0;
    read_result got = read_whole_file(path, kMaxPinFile, 0, &text, &n);
    if (got != READ_OK) {
        set_message(why, why_size, "cannot read the PIN file %s", path);
        return -1;
    }
    // The PIN ends at the first CR or LF, so a final newline from an editor is not part of it. A
    // file without a line end is taken whole, and the loop stops at n because the text is not
    // assumed to be terminated.
    size_t len = 0;
    while (len < n && text[len] != '\n' && text[len] != '\r') len++;
    bool fits = len <= kMaxPinLength;
    // A PIN that is too long is refused instead of cut, since a shortened PIN would be a wrong one
    // and could use up a login attempt. No terminator is written: the record was zeroed by
    // token_key_open and pin has one byte more than kMaxPinLength.
    if (fits) {
        memcpy(key->pin, text, len);
        key->pin_len = len;
        key->has_pin = true;
    }
    // The whole file buffer held the PIN, so it is wiped on both outcomes before returning; the
    // message after it needs only the path.
    wipe_free(text, n);
    if (!fits) set_message(why, why_size, "the PIN in %s is longer than %zu bytes", path, kMaxPinLength);
    return fits ? 0 : -1;
}

// The PIN into the key record: the password, else pin-value, else pin-source.
static int take_pin(const char *password, const pkcs11_uri &uri, token_key *key, char *why,
                    size_t why_size) {
    // An empty password counts as none, which lets the URI's own PIN take effect.
    const char *pin = password && password[0] ? password : nullptr;
    if (!pin && uri.pin_value.given) pin = reinterpret_cast<const char *>(uri.pin_value.bytes);
    if (pin) {
        size_t len = strlen(pin);
        if (len > kMaxPinLength) {
            set_message(why, why_size, "the PIN is longer than %zu bytes", kMaxPinLength);
            return -1;
        }
        memcpy(key->pin, pin, len);
        key->pin_len = len;
        key->has_pin = true;
        return 0;
    }
    if (uri.pin_source.given) return read_pin_file(reinterpret_cast<const char *>(uri.pin_source.bytes), key, why, why_size);
    // Having no PIN is not an error yet. has_pin stays false, and log_in decides whether the token
    // can do without one.
    return 0;
}

// Logs the user in if there is a PIN or a PIN pad. Without either, it succeeds with no login when
// the token does not require one, and otherwise fails before calling the token.
static int log_in(token_key *key, const ck_token_info &info, const char *label, char *why, size_t why_size) {
    // Tested before any login, because a locked PIN cannot succeed whatever is given.
    if (info.flags & CKF_USER_PIN_LOCKED) {
        set_message(why, why_size, "the PIN is locked");
        return -1;
    }
    bool pad = (info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
    if (!key->has_pin && !pad) {
        if (!(info.flags & CKF_LOGIN_REQUIRED)) return 0;
        set_message(why, why_size, "token %s needs a PIN: give it as the password or by pin-source", label);
        return -1;
    }
    // A null PIN tells the token to ask for it on its own pad, as PKCS#11 defines for a protected
    // authentication path. A PIN that was given wins even when the token has a pad.
    ck_rv rv = session_login(&key->session, key->has_pin ? key->pin : nullptr, key->pin_len);
    if (rv == CKR_OK) return 0;
    if (rv == CKR_PIN_INCORRECT) set_message(why, why_size, "the PIN is incorrect");
    else if (rv == CKR_PIN_LOCKED) set_message(why, why_size, "the PIN is locked");
    else if (rv == CKR_PIN_EXPIRED) set_message(why, why_size, "the PIN has expired");
    else rv_message("cannot log in", rv, why, why_size);
    return -1;
}

// The objects of a class with the label and id given (either may be absent).
static ck_rv find_objects(pkcs11_session *s, ck_ulong object_class, const uint8_t *label, size_t label_len,
                          const uint8_t *id, size_t id_len, ck_handle *found, ck_ulong *count) {
    // The class is always the first entry; label and id are appended only when their pointers are
    // not null, and n counts the entries in use. With neither, the search returns objects of the
    // class whatever their names. The casts are needed because ck_attribute holds plain pointers.
    ck_attribute templ[3] = {{CKA_CLASS, &object_class, sizeof object_class}};
    ck_ulong n = 1;
    if (label) templ[n++] = {CKA_LABEL, const_cast<uint8_t *>(label), label_len};
    if (id) templ[n++] = {CKA_ID, const_cast<uint8_t *>(id), id_len};
    return session_find(s, templ, n, found, kMaxObjects, count);
}

// The hexadecimal text of an id, cut to fit out.
static void id_text(const uint8_t *id, size_t len, char *out, size_t out_size) {
    static constexpr char kHex[] = "0123456789abcdef";
    size_t at = 0;
    // Each byte takes two digits and one place is kept for the terminator. With the caller's
    // 129-byte buffer, the 64th byte is written at 126 and 127, and a 65th would fail the test as
    // 128 + 2 is not below 129.
    for (size_t i = 0; i < len && at + 2 < out_size; i++) {
        out[at++] = kHex[id[i] >> 4];
        out[at++] = kHex[id[i] & 15];
    }
    out[at] = 0;
}

// Succeeds only when exactly one private key matches. It runs after log_in because tokens commonly
// hide private keys from a session that is not logged in.
static int find_private_key(token_key *key, const pkcs11_uri &uri, const char *label, char *why,
                            size_t why_size) {
    ck_handle found[kMaxObjects];
    ck_ulong count = 0;
    ck_rv rv = find_objects(&key->session, CKO_PRIVATE_KEY, uri.object.given ? uri.object.bytes : nullptr,
                            uri.object.len, uri.id.given ? uri.id.bytes : nullptr, uri.id.len, found, &count);
    if (rv != CKR_OK) {
        rv_message("cannot search the token for its key", rv, why, why_size);
        return -1;
    }
    if (count == 1) {
        key->key = found[0];
        return 0;
    }
    // Several matches are refused, not settled by taking the first, since signing with the wrong
    // key would go unnoticed until someone looked at the certificate.
    if (count > 1) {
        set_message(why, why_size, "token %s holds %lu private keys that match: name one by object= or id=",
                    label, count);
    } else if (uri.object.given) {
        set_message(why, why_size, "no private key labelled %.*s on token %s",
                    static_cast<int>(uri.object.len), uri.object.bytes, label);
    } else if (uri.id.given) {
        char hex[2 * 64 + 1];
        id_text(uri.id.bytes, uri.id.len, hex, sizeof hex);
        set_message(why, why_size, "no private key with id %s on token %s", hex, label);
    } else {
        set_message(why, why_size, "no private key on token %s", label);
    }
    return -1;
}

// The DER of the first X.509 certificate among objects: a new allocation.
static uint8_t *first_certificate(pkcs11_session *s, const ck_handle *found, ck_ulong count, size_t *len) {
    for (ck_ulong i = 0; i < count; i++) {
        // Objects of another certificate type, and ones whose type or value cannot be read, are
        // passed over, so a later good certificate is still found.
        ck_ulong type = 0;
        if (session_ulong_attribute(s, found[i], CKA_CERTIFICATE_TYPE, &type) != CKR_OK || type != CKC_X_509)
            continue;
        uint8_t *der = nullptr;
        if (session_attribute(s, found[i], CKA_VALUE, kMaxCertificate, &der, len) == CKR_OK) return der;
    }
    return nullptr;
}

// The key's certificate: by the key's CKA_ID, else by its CKA_LABEL.
static uint8_t *key_certificate(token_key *key, size_t *len) {
    pkcs11_session *s = &key->session;
    ck_handle found[kMaxObjects];
    ck_ulong count = 0;
    uint8_t *der = nullptr;
    // The order is the preference: CKA_ID is the customary link between a key and its certificate,
    // while labels are free text and may be shared. The label is tried when the id is missing,
    // empty or leads to no readable X.509 certificate.
    static constexpr ck_ulong kLinks[] = {CKA_ID, CKA_LABEL};
    for (ck_ulong attribute : kLinks) {
        uint8_t *value = nullptr;
        size_t value_len = 0;
        if (session_attribute(s, key->key, attribute, kMaxLabel, &value, &value_len) != CKR_OK) continue;
        // An empty value would link the key to any certificate whose attribute is empty too, so it
        // is not searched for.
        if (value_len > 0) {
            // The same value goes in as either id or label, with the other pointer null;
            // find_objects ignores the length that goes with a null pointer.
            bool by_id = attribute == CKA_ID;
            if (find_objects(s, CKO_CERTIFICATE, by_id ? nullptr : value, value_len, by_id ? value : nullptr,
                             value_len, found, &count) == CKR_OK)
                der = first_certificate(s, found, count, len);
        }
        // The attribute's copy is freed on each pass, found or not. The certificate returned below
        // is a separate allocation that the caller frees.
        free(value);
        if (der) return der;
    }
    return nullptr;
}

// Compares the complete encodings, tag and length included. Names therefore match only byte for
// byte: the same name in another string type or letter case counts as different.
static bool same_element(const der_elem &a, const der_elem &b) {
    return a.total == b.total && memcmp(a.start, b.start, a.total) == 0;
}

// Keeps a copy of the certificate in the chain; false when it cannot.
static bool keep_in_chain(cert_chain *chain, const x509_cert &cert) {
    if (chain->count >= kMaxChainCerts) return false;
    // The certificate's elements point into a buffer that link_chain frees at its end, so the
    // chain needs bytes of its own, which cert_chain_free later releases.
    uint8_t *copy = copy_bytes(cert.whole.start, cert.whole.total);
    if (!copy) return false;
    chain->der[chain->count] = copy;
    chain->len[chain->count] = cert.whole.total;
    chain->count++;
    return true;
}

// The chain from the token's certificates: from the signer's issuer up,
// each link the certificate whose subject is the last one's issuer,
// until a self-issued one or none.
static void link_chain(pkcs11_session *s, const qv_pfx &pfx, cert_chain *chain) {
    ck_handle found[kMaxObjects];
    ck_ulong count = 0;
    if (find_objects(s, CKO_CERTIFICATE, nullptr, 0, nullptr, 0, found, &count) != CKR_OK) return;
    // Zeroed so that the entries skipped below stay null, which free accepts, and so that each
    // allocation can be released in one loop at the end.
    uint8_t *der[kMaxObjects] = {};
    size_t len[kMaxObjects] = {};
    x509_cert *certs = static_cast<x509_cert *>(calloc(kMaxObjects, sizeof(x509_cert)));
    if (!certs) return;  // a signature without its chain still verifies with a trust store that has it
    for (ck_ulong i = 0; i < count; i++) {
        ck_ulong type = 0;
        if (session_ulong_attribute(s, found[i], CKA_CERTIFICATE_TYPE, &type) != CKR_OK || type != CKC_X_509 ||
            session_attribute(s, found[i], CKA_VALUE, kMaxCertificate, &der[i], &len[i]) != CKR_OK)
            continue;
        // The result is not looked at here: the entry takes part in the search below only if its
        // subject has a tag.
        x509_read(der[i], len[i], &certs[i]);
    }
    // Starts at the signer's certificate, whose bytes pfx owns. Later values of current point into
    // der, so those buffers must outlive the loop.
    x509_cert current;
    x509_read(pfx.cert_der, pfx.cert_der_len, &current);
    bool used[kMaxObjects] = {};
    // For a signer issued by A, and A issued by a self-issued R, the loop adds A, then R, and
    // stops because R's issuer equals its subject. R itself is thus in the chain, and a
    // self-issued signer gets an empty one.
    while (current.issuer.tag && !same_element(current.issuer, current.subject)) {
        // count serves as "none found", since valid indexes lie below it; it also ends the inner
        // loop at the first match.
        ck_ulong next = count;
        for (ck_ulong i = 0; i < count && next == count; i++)
            if (!used[i] && certs[i].subject.tag && same_element(certs[i].subject, current.issuer) &&
                !same_element(certs[i].whole, current.whole))
                next = i;
        // A missing issuer or a full chain ends the walk without an error, keeping the links found
        // so far.
        if (next == count || !keep_in_chain(chain, certs[next])) break;
        // Each certificate is used once, so two that name each other as issuer cannot keep the
        // loop going.
        used[next] = true;
        current = certs[next];
    }
    for (ck_ulong i = 0; i < count; i++) free(der[i]);
    free(certs);
}

// The key's kind and whether each signature needs its own login.
static int read_key_kind(token_key *key, const char *label, char *why, size_t why_size) {
    ck_ulong type = 0;
    if (session_ulong_attribute(&key->session, key->key, CKA_KEY_TYPE, &type) != CKR_OK) {
        set_message(why, why_size, "the private key on token %s does not tell its type", label);
        return -1;
    }
    // Set before the signer's certificate is read, because read_signer_certificate compares the
    // certificate's key with it and token_key_sign picks its mechanism by it.
    key->is_ec = type == CKK_EC;
    if (type != CKK_RSA && type != CKK_EC) {
        set_message(why, why_size, "Unsupported credentials: the private key on token %s is neither RSA nor EC",
                    label);
        return -1;
    }
    // token_key_open zeroed the record, so the flag starts as false. It decides later whether the
    // PIN is kept for signing or wiped at the end of opening.
    session_bool_attribute(&key->session, key->key, CKA_ALWAYS_AUTHENTICATE, &key->always_authenticate);
    return 0;
}

// Fills pfx from the key's certificate and keeps its public key, which
// must be of the key's kind, for checking the token's signatures.
static bool read_signer_certificate(const uint8_t *der, size_t len, token_key *key, qv_pfx *pfx) {
    x509_cert cert;
    x509_read(der, len, &cert);
    public_key *pub = &key->certified;
    // A certificate of the other kind cannot belong to this key, even if it shares its id or
    // label. Only the kind is compared here; whether the two keys really pair shows when
    // token_signature_verifies checks a signature.
    if (x509_public_key(cert, pub) != KEY_READ || pub->kind != (key->is_ec ? KEY_EC : KEY_RSA)) return false;
    if (!key->is_ec) {
        // Rounds bits up to whole bytes: a modulus of 2048 bits gives (2048 + 7) / 8 = 256, and
        // one of 2041 bits also gives 256. An RSA signature has this length. Zero and anything
        // above kRsaMaxBlock are refused.
        key->modulus_bytes = (qv_bn_bit_length(&pub->n) + 7) / 8;
        return key->modulus_bytes > 0 && key->modulus_bytes <= kRsaMaxBlock && pfx_read_certificate(der, len, pfx) == 0;
    }
    // The array holds an uncompressed point with coordinates of up to 66 bytes, as P-521 has: 1 +
    // 2 * 66 = 133 bytes.
    if (pub->point_len > sizeof key->point) return false;
    memcpy(key->point, pub->point, pub->point_len);
    // From here the record points into itself, so a token_key copied by value would have a
    // certified.point that refers to the first record. Pass it by pointer.
    pub->point = key->point;  // the certificate's bytes go; the copy stays
    return read_certificate_fields(der, len, cert, pfx);
}

// Everything after the URI: module, token, login, key, certificate, chain.
static int open_named_key(const pkcs11_uri &uri, const char *password, token_key *key, qv_pfx *pfx,
                          cert_chain *chain, char *why, size_t why_size) {
    // The steps below depend on each other in this order, and each failure returns at once without
    // releasing anything: token_key_open closes whatever the record holds by then.
    const char *path = reinterpret_cast<const char *>(uri.module_path.bytes);
    if (!uri.module_path.given || !path[0]) {
        set_message(why, why_size, "Invalid PKCS#11 URI: it names no module-path");
        return -1;
    }
    char reason[512];
    if (module_load(path, &key->module, reason, sizeof reason) != 0) {
        set_message(why, why_size, "cannot load the PKCS#11 module %s: %s", path, reason);
        return -1;
    }
    ck_handle slot = 0;
    ck_token_info info;
    if (choose_token(key->module, uri, &slot, &info, why, why_size) != 0) return -1;
    char label[33];
    // The messages from here on name the token by its own label, which may be one that the URI did
    // not give.
    token_label(info, label);
    ck_rv rv = session_open(&key->module, slot, &key->session);
    if (rv != CKR_OK) {
        rv_message("cannot open a session", rv, why, why_size);
        return -1;
    }
    // The PIN is taken only once a token is chosen and its session is open, so a PIN file is not
    // read for a token that is absent.
    if (take_pin(password, uri, key, why, why_size) != 0) return -1;
    if (log_in(key, info, label, why, why_size) != 0) return -1;
    if (find_private_key(key, uri, label, why, why_size) != 0) return -1;
    if (read_key_kind(key, label, why, why_size) != 0) return -1;
    size_t cert_len = 0;
    uint8_t *cert = key_certificate(key, &cert_len);
    if (!cert) {
        set_message(why, why_size, "no certificate for the private key on token %s", label);
        return -1;
    }
    bool read = read_signer_certificate(cert, cert_len, key, pfx);
    // Freed before the result is tested, so both paths release it. What is needed later has been
    // put into key and pfx.
    free(cert);
    if (!read) {
        set_message(why, why_size, "the certificate of the private key on token %s does not read as an %s "
                    "certificate", label, key->is_ec ? "EC" : "RSA");
        return -1;
    }
    // Reads the signer's certificate back from pfx, so it must follow read_signer_certificate. Its
    // outcome is not reported, as a short or empty chain does not stop the key from opening.
    if (chain) link_chain(&key->session, *pfx, chain);
    // A key that needs a login before each signature keeps its PIN until token_key_close.
    if (!key->always_authenticate) explicit_bzero(key->pin, sizeof key->pin);  // no further use
    return 0;
}

int token_key_open(const char *uri, const char *password, token_key *key, qv_pfx *pfx,
                   cert_chain *chain, char *why, size_t why_size) {
    *key = {};
    // Everything is zeroed before the first thing that can fail, so that the cleanup below can run
    // on a record that was filled only in part.
    memset(pfx, 0, sizeof *pfx);
    if (chain) memset(chain, 0, sizeof *chain);
    // The parsed URI may carry a PIN in pin-value, so it is wiped before it is freed, whether or
    // not the opening worked.
    pkcs11_uri *named = static_cast<pkcs11_uri *>(calloc(1, sizeof(pkcs11_uri)));
    if (!named) {
        set_message(why, why_size, "Out of memory");
        return -1;
    }
    char attribute[64];
    uri_error read = pkcs11_uri_read(uri, named, attribute, sizeof attribute);
    int result = -1;
    if (read != URI_OK)
        set_message(why, why_size, "Invalid PKCS#11 URI: it %s %s", uri_error_text(read), attribute);
    else
        result = open_named_key(*named, password, key, pfx, chain, why, why_size);
    pkcs11_uri_wipe(named);
    free(named);
    // The one place that undoes a failed opening. On success the caller takes over all three
    // records and must release them.
    if (result != 0) {
        token_key_close(key);
        qv_pfx_free(pfx);
        cert_chain_free(chain);
    }
    return result;
}

// The session is closed first, since closing it calls functions of the module that the next line
// unloads. The record is cleared last, as both calls need its handles, and that also removes a PIN
// still kept.
void token_key_close(token_key *key) {
    session_close(&key->session);
    module_unload(&key->module);
    explicit_bzero(key, sizeof *key);
}

// The PSS parameters of a hash: MGF1 with the same hash, a salt of its length.
static ck_rsa_pkcs_pss_params pss_params(rsa_hash hash) {
    // The salt length is the digest length in bytes, for example 384 / 8 = 48. A hash other than
    // the two named gets the SHA-256 set.
    switch (hash) {
    case RSA_HASH_SHA384: return {CKM_SHA384, CKG_MGF1_SHA384, 48};
    case RSA_HASH_SHA512: return {CKM_SHA512, CKG_MGF1_SHA512, 64};
    default: return {CKM_SHA256, CKG_MGF1_SHA256, 32};
    }
}

// Chooses the mechanism and the input from the key's kind and pss, which has no effect for an EC
// key. The token receives the digest and never the message itself.
bool token_key_sign(token_key *key, rsa_hash hash, bool pss, const uint8_t *digest, uint8_t *sig,
                    size_t room, size_t *sig_len) {
    uint8_t info[kMaxDigestInfo];
    const uint8_t *data = digest;
    size_t data_len = static_cast<size_t>(rsa_hash_length(hash));
    // mechanism keeps a pointer to this local, so it has to live until session_sign returns.
    ck_rsa_pkcs_pss_params params = pss_params(hash);
    ck_mechanism mechanism = {CKM_ECDSA, nullptr, 0};
    if (!key->is_ec && pss) {
        mechanism = {CKM_RSA_PKCS_PSS, &params, sizeof params};
    } else if (!key->is_ec) {
        mechanism = {CKM_RSA_PKCS, nullptr, 0};
        // CKM_RSA_PKCS adds the padding but does not name the hash, so the DigestInfo that names
        // it is built here. For SHA-256 that is 19 bytes of prefix and 32 of digest, 51 in all.
        data_len = static_cast<size_t>(pkcs1_digest_info(hash, digest, info));
        data = info;
    }
    // With always_authenticate the call gets the PIN for a login of its own; a null PIN leaves the
    // entry to the token's pad.
    key->rv = session_sign(&key->session, key->key, &mechanism, data, data_len, sig, room, sig_len,
                           key->always_authenticate, key->has_pin ? key->pin : nullptr, key->pin_len);
    // A wrong PIN is kept apart from other refusals so that the user gets a plain message; for the
    // rest, rv stays in the record for token_failure_message.
    if (key->rv == CKR_PIN_INCORRECT) key->failure = TOKEN_PIN_INCORRECT;
    else key->failure = key->rv == CKR_OK ? TOKEN_SIGNED : TOKEN_REFUSED;
    return key->failure == TOKEN_SIGNED;
}

// Call after token_key_sign has succeeded. It changes failure only when the check fails, and
// leaves rv alone, since the token itself reported no error.
bool token_signature_verifies(token_key *key, const signature_algorithm &alg, const uint8_t *digest,
                              const uint8_t *sig, size_t sig_len) {
    bool verifies = signature_value_verifies(alg, key->certified, digest, sig, sig_len);
    if (!verifies) key->failure = TOKEN_WRONG_SIGNATURE;
    return verifies;
}

void token_failure_message(const token_key &key, char *why, size_t why_size) {
    switch (key.failure) {
    // There is nothing to report after a success, so why is left as the caller had it.
    case TOKEN_SIGNED: break;
    case TOKEN_PIN_INCORRECT: set_message(why, why_size, "the PIN is incorrect"); return;
    case TOKEN_REFUSED: rv_message("the PKCS#11 token did not sign", key.rv, why, why_size); return;
    case TOKEN_WRONG_SIGNATURE:
        set_message(why, why_size, "the PKCS#11 token's signature does not verify with its certificate");
        return;
    }
}
