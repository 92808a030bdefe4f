// Signing credentials: PEM text and PKCS#12 containers read into qv_pfx,
// PBES2 decryption of their parts, the RSA private key, and the choice of
// the signer's certificate among those of the file.  PKCS#12 parts are
// found by their identifiers, as producers lay the bags out differently;
// every secret is wiped before it is released.
#include "cms/credentials.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/files.h"
#include "base/message.h"
#include "cms/oids.h"
#include "cms/pkcs12_pbe.h"
#include "crypto/aes.h"
#include "crypto/rsa_padding.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"

/* ---- The certificate members of qv_pfx ------------------------------------ */

// An owned copy of the element into *copy and *copy_len: false when memory
// runs out.
static bool keep_copy(const der_elem &e, uint8_t **copy, size_t *copy_len) {
    *copy = copy_bytes(e.start, e.total);
    if (!*copy) return false;
    *copy_len = e.total;
    return true;
}

bool read_certificate_fields(const uint8_t *der, size_t len, const x509_cert &cert, qv_pfx *pfx) {
    if (!cert.whole.tag) return false;
    pfx->cert_der = copy_bytes(der, len);
    if (!pfx->cert_der) return false;
    pfx->cert_der_len = len;
    if (!cert.serial.tag || !keep_copy(cert.serial, &pfx->serial_der, &pfx->serial_der_len)) return false;
    if (!cert.issuer.tag || !keep_copy(cert.issuer, &pfx->issuer_der, &pfx->issuer_der_len)) return false;
    if (!cert.validity.tag) return false;
    x509_format_not_before(cert, pfx->not_before);
    x509_format_not_after(cert, pfx->not_after);
    if (!cert.subject.tag) return false;
    read_name_attribute(cert.subject, OID_COMMON_NAME, sizeof OID_COMMON_NAME, pfx->subject_cn);
    read_name_attribute(cert.subject, OID_ORG_NAME, sizeof OID_ORG_NAME, pfx->subject_org);
    return true;
}

int pfx_read_certificate(const uint8_t *der, size_t len, qv_pfx *pfx) {
    x509_cert cert;
    x509_read(der, len, &cert);
    if (!read_certificate_fields(der, len, cert, pfx)) return -1;
    return x509_rsa_public_key(cert, &pfx->cert_n, &pfx->cert_e) == X509_KEY_RSA ? 0 : -1;
}

// Releases the certificate members of pfx and clears them, its key kept.
static void drop_certificate(qv_pfx *pfx) {
    qv_rsa_key key = pfx->key;
    qv_pfx_free(pfx);
    pfx->key = key;
    explicit_bzero(&key, sizeof key);
}

/* ---- Private keys and PEM ------------------------------------------------ */

int parse_rsa_privkey(const uint8_t *der, size_t len, qv_rsa_key *key) {
    der_elem seq, integer;
    if (!read_tagged(der, len, 0x30, &seq)) return -1;
    der_walk w = walk_inside(seq);
    if (!walk_take(&w, 0x02, &integer)) return -1;  // version, not kept
    qv_bn *const fields[] = {&key->n, &key->e, &key->d, &key->p,
                             &key->q, &key->dp, &key->dq, &key->qinv};
    for (qv_bn *field : fields) {
        if (!walk_take(&w, 0x02, &integer)) return -1;
        load_integer(field, integer);
    }
    key->n_bytes = (qv_bn_bit_length(&key->n) + 7) / 8;
    return 0;
}

// The 6-bit value of a Base64 character (RFC 4648), or -1.
static int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

uint8_t *pem_decode(const char *text, const char *marker, size_t *out_len, const char **block_end) {
    const char *begin = strstr(text, marker);
    if (!begin) return nullptr;
    const char *body = strchr(begin, '\n');
    if (!body) return nullptr;
    body++;
    const char *end = strstr(body, "-----END");
    if (!end) return nullptr;
    if (block_end) *block_end = end;
    size_t chars = static_cast<size_t>(end - body);
    uint8_t *out = static_cast<uint8_t *>(malloc(chars ? chars : 1));
    if (!out) return nullptr;
    size_t n = 0;
    uint32_t bits = 0;
    int pending = 0;
    for (const char *c = body; c < end && *c != '='; c++) {
        int v = base64_value(*c);
        if (v < 0) continue;  // white space, hyphens and anything else
        bits = (bits << 6 | static_cast<uint32_t>(v)) & 0xFFFFFF;
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out[n++] = static_cast<uint8_t>(bits >> pending);
        }
    }
    *out_len = n;
    return out;
}

static constexpr char kRsaKeyMarker[] = "-----BEGIN RSA PRIVATE KEY-----";
static constexpr char kPkcs8KeyMarker[] = "-----BEGIN PRIVATE KEY-----";
static constexpr char kEcKeyMarker[] = "-----BEGIN EC PRIVATE KEY-----";
// A key block that is not read, named only to say why.
static constexpr char kEncryptedKeyMarker[] = "-----BEGIN ENCRYPTED PRIVATE KEY-----";

// Reads a PEM key block: a PKCS#1 RSAPrivateKey, or one inside the OCTET
// STRING (two-byte length form) of a PKCS#8 PrivateKeyInfo.
static bool read_pem_key(const uint8_t *der, size_t len, qv_rsa_key *key) {
    if (parse_rsa_privkey(der, len, key) == 0) return key->n_bytes != 0;
    for (size_t p = 4; p < len; p++) {
        if (der[p - 4] != 0x04 || der[p - 3] != 0x82 || der[p] != 0x30) continue;
        size_t inner = static_cast<size_t>(der[p - 2]) * 256 + der[p - 1];
        if (inner > len - p) inner = len - p;
        if (parse_rsa_privkey(der + p, inner, key) == 0) break;
    }
    return key->n_bytes != 0;
}

// The bytes of the first key block with the begin line `marker` (RSA
// PRIVATE KEY or EC PRIVATE KEY), as pem_decode gives them; null, with
// *encrypted set, when the block is encrypted the traditional way: its
// begin line followed by the header "Proc-Type: 4,ENCRYPTED" (RFC 1421).
static uint8_t *decode_plain_key(const char *text, const char *marker, size_t *len, bool *encrypted) {
    uint8_t *key = pem_decode(text, marker, len);
    const char *begin = key ? strstr(text, marker) : nullptr;
    const char *line = begin ? strchr(begin, '\n') : nullptr;
    if (!line || strncmp(line + 1, "Proc-Type: 4,ENCRYPTED", 22) != 0) return key;
    wipe_free(key, *len);
    *encrypted = true;
    return nullptr;
}

// Reads the bytes of a key that is not RSA's as an EC key, into *ec when
// the caller keeps one: CRED_OK; CRED_EC_KEY for an EC key without a
// record to keep it in; the EC key's own reason; CRED_PEM_BAD_KEY when the
// bytes are no EC key either.
static credentials_error read_ec_key(const uint8_t *der, size_t len, ec_private_key *ec) {
    ec_private_key scratch;
    ec_private_key *key = ec ? ec : &scratch;
    ec_key_error r = read_ec_private_key(der, len, key);
    if (!ec) ec_private_key_wipe(&scratch);
    switch (r) {
    case EC_KEY_OK: return ec ? CRED_OK : CRED_EC_KEY;
    case EC_KEY_NOT_EC: break;
    case EC_KEY_MALFORMED: return CRED_EC_BAD_KEY;
    case EC_KEY_OTHER_CURVE: return CRED_EC_CURVE;
    }
    return CRED_PEM_BAD_KEY;
}

/* ---- Choosing the signer's certificate ----------------------------------- */

// A credentials file may hold several certificates (a chain, in any order):
// the signer's is the first whose public key is the private key's.  When a
// chain is asked for, the search goes on to the end and every other
// certificate is kept in it.
struct cert_choice {
    const qv_rsa_key *key;  // null when the key did not read: the first readable certificate ends the search
    const ec_private_key *ec;  // the EC key instead of an RSA one, or null
    bool offered;           // a certificate was handed in
    bool read;              // one of them read
    bool chosen;            // one of them matched and now fills the record
    cert_chain *chain;      // null when only the signer's certificate is wanted
};

static bool key_matches_cert(const qv_rsa_key &key, const rsa_cert &cert) {
    return qv_bn_cmp(&key.n, &cert.n) == 0 && qv_bn_cmp(&key.e, &cert.e) == 0;
}

// Keeps a copy of the certificate element at der in the chain.  Any
// certificate counts, whatever its key: an issuer's key need not be RSA.
static void keep_chain_cert(cert_chain *chain, const uint8_t *der, size_t len) {
    der_elem cert;
    if (chain->count >= kMaxChainCerts || !read_tagged(der, len, 0x30, &cert)) return;
    uint8_t *copy = copy_bytes(cert.start, cert.total);
    if (!copy) return;
    chain->der[chain->count] = copy;
    chain->len[chain->count] = cert.total;
    chain->count++;
}

// Reads one candidate certificate; when it is the signer's, it fills the
// certificate members of pfx next to the key, and otherwise it joins the
// chain.  True when the search is over.
// An EC key's certificate: one whose public key reads and is the key's.  True when it is the signer's, whose fields then fill pfx.
static bool offer_ec_cert(cert_choice *choice, const uint8_t *der, size_t len, qv_pfx *pfx) {
    keyed_cert candidate;
    if (!read_keyed_cert(der, len, &candidate)) return false;
    choice->read = true;
    if (choice->chosen || !ec_key_matches(*choice->ec, candidate.key)) return false;
    if (read_certificate_fields(der, len, candidate.cert, pfx)) return choice->chosen = true;
    drop_certificate(pfx);
    return false;
}

static bool offer_cert(cert_choice *choice, const uint8_t *der, size_t len, qv_pfx *pfx) {
    choice->offered = true;
    rsa_cert candidate;
    bool signer = false;
    if (choice->ec) {
        signer = offer_ec_cert(choice, der, len, pfx);
    } else if (read_rsa_cert(der, len, &candidate)) {
        choice->read = true;
        if (!choice->chosen && choice->key && key_matches_cert(*choice->key, candidate)) {
            if (pfx_read_certificate(der, len, pfx) == 0) choice->chosen = signer = true;
            else drop_certificate(pfx);
        }
    }
    if (choice->chain && !signer) keep_chain_cert(choice->chain, der, len);
    if (!choice->key && !choice->ec) return choice->read;
    return choice->chosen && !choice->chain;
}

void cert_chain_free(cert_chain *chain) {
    if (!chain) return;
    for (int i = 0; i < chain->count; i++) free(chain->der[i]);
    memset(chain, 0, sizeof *chain);
}

// Takes out of the chain the copies of the signer's own certificate.
static void drop_signer_copies(cert_chain *chain, const qv_pfx &pfx) {
    int kept = 0;
    for (int i = 0; i < chain->count; i++) {
        der_elem own;
        bool same = read_tagged(pfx.cert_der, pfx.cert_der_len, 0x30, &own) && own.total == chain->len[i] &&
                    memcmp(own.start, chain->der[i], own.total) == 0;
        if (same) {
            free(chain->der[i]);
            continue;
        }
        chain->der[kept] = chain->der[i];
        chain->len[kept] = chain->len[i];
        kept++;
    }
    chain->count = kept;
}

/* ---- Credentials from PEM ------------------------------------------------ */

// Decrypts one part whose scheme identifier is at `scheme`: PBES2 or a
// legacy PKCS#12 scheme; the results of decrypt_pbes2.
static int decrypt_part(const uint8_t *scheme, const uint8_t *end, const char *password, uint8_t **out,
                        size_t *out_len, pbes2_budget *budget) {
    const size_t size = static_cast<size_t>(end - scheme);
    der_elem oid;
    if (read_tagged(scheme, size, 0x06, &oid) && pkcs12_pbe_supported(oid))
        return decrypt_pkcs12_pbe(scheme, size, password, out, out_len, budget);
    return decrypt_pbes2(scheme, size, password, out, out_len, budget);
}

static bool password_empty(const char *password) { return !password || !*password; }

// The PrivateKeyInfo inside an ENCRYPTED PRIVATE KEY block (RFC 5958
// EncryptedPrivateKeyInfo, by PBES2 or a legacy PKCS#12 scheme): CRED_OK
// with *key (the caller wipes and frees it), CRED_PEM_ENCRYPTED_KEY for a
// scheme not read here, or why it does not decrypt.
static credentials_error decrypt_pem_key(const uint8_t *der, size_t len, const char *password, uint8_t **key,
                                         size_t *key_len) {
    der_elem info, algorithm, oid;
    if (!read_tagged(der, len, 0x30, &info) || !read_tagged(info.content, info.len, 0x30, &algorithm) ||
        !read_tagged(algorithm.content, algorithm.len, 0x06, &oid) ||
        !(der_is_oid(oid, OID_PBES2, sizeof OID_PBES2) || pkcs12_pbe_supported(oid)))
        return CRED_PEM_ENCRYPTED_KEY;
    switch (decrypt_part(oid.start, info.content + info.len, password, key, key_len, nullptr)) {
    case 0: return CRED_OK;
    case -2: return password_empty(password) ? CRED_PEM_NEEDS_PASSWORD : CRED_PFX_DECRYPT_FAILED;
    default: return CRED_PEM_ENCRYPTED_KEY;
    }
}

static credentials_error load_pem(const char *text, const char *password, qv_pfx *pfx, cert_chain *chain,
                                  ec_private_key *ec) {
    size_t cert_len = 0;
    const char *block_end = nullptr;
    uint8_t *cert = pem_decode(text, kPemCertificate, &cert_len, &block_end);
    if (!cert) return CRED_PEM_NO_CERTIFICATE;
    size_t key_len = 0;
    bool encrypted = false;  // a block encrypted the traditional way, not read
    uint8_t *key = decode_plain_key(text, kRsaKeyMarker, &key_len, &encrypted);
    if (!key) key = pem_decode(text, kPkcs8KeyMarker, &key_len);
    if (!key) key = decode_plain_key(text, kEcKeyMarker, &key_len, &encrypted);
    bool decrypted = false;  // the key came out of an ENCRYPTED PRIVATE KEY block
    if (!key && !encrypted) {
        size_t sealed_len = 0;
        uint8_t *sealed = pem_decode(text, kEncryptedKeyMarker, &sealed_len);
        if (sealed) {
            credentials_error opened = decrypt_pem_key(sealed, sealed_len, password, &key, &key_len);
            free(sealed);
            if (opened != CRED_OK) {
                free(cert);
                return opened;
            }
            decrypted = true;
        }
    }
    if (!key) {
        free(cert);
        return encrypted || strstr(text, kEncryptedKeyMarker) ? CRED_PEM_ENCRYPTED_KEY : CRED_PEM_NO_KEY;
    }
    bool key_read = read_pem_key(key, key_len, &pfx->key);
    credentials_error ec_read = key_read ? CRED_PEM_BAD_KEY : read_ec_key(key, key_len, ec);
    wipe_free(key, key_len);
    if (ec_read != CRED_OK && ec_read != CRED_PEM_BAD_KEY) {
        free(cert);
        return ec_read;
    }
    if (decrypted && !key_read && ec_read != CRED_OK) {
        // A decrypted key that does not read: most often a wrong password
        // that left valid-looking padding.
        free(cert);
        return CRED_PFX_DECRYPT_FAILED;
    }

    const ec_private_key *ec_key = ec_read == CRED_OK ? ec : nullptr;
    cert_choice choice = {key_read ? &pfx->key : nullptr, ec_key, false, false, false, chain};
    bool done = offer_cert(&choice, cert, cert_len, pfx);
    free(cert);
    // Blocks do not nest: the next one begins after this one's END line, so
    // that a marker inside a block is not decoded again as a block of its own.
    while (!done) {
        cert = pem_decode(block_end, kPemCertificate, &cert_len, &block_end);
        if (!cert) break;
        done = offer_cert(&choice, cert, cert_len, pfx);
        free(cert);
    }

    if (!choice.read) return CRED_PEM_BAD_CERTIFICATE;
    if (!key_read && !ec_key) return CRED_PEM_BAD_KEY;
    return choice.chosen ? CRED_OK : CRED_KEY_MISMATCH;
}

/* ---- Credentials from PKCS#12 (RFC 7292) and PBES2 (RFC 8018) ------------ */

bool budget_charge(pbes2_budget *budget, uint32_t iterations, size_t ciphertext_len) {
    if (iterations > PBES2_MAX_ITERATIONS) return false;
    if (!budget) return true;
    if (iterations > budget->iterations || ciphertext_len > budget->ciphertext) return false;
    budget->iterations -= iterations;
    budget->ciphertext -= ciphertext_len;
    return true;
}

int decrypt_pbes2(const uint8_t *data, size_t size, const char *password, uint8_t **out,
                  size_t *out_len, pbes2_budget *budget) {
    if (size <= 10) return -1;
    if (budget && budget->parts-- <= 0) return -1;
    const uint8_t *end = data + size;
    const uint8_t *kdf = find_oid(data, size, OID_PBKDF2, sizeof OID_PBKDF2);
    if (!kdf) return -1;
    der_walk w = walk_range(kdf + 2 + sizeof OID_PBKDF2, end);
    der_elem salt, count, iv, ciphertext;
    if (read_elem(w.p, w.left, &salt) && salt.tag == 0x30) w = walk_inside(salt);  // PBKDF2-params
    if (!walk_take(&w, 0x04, &salt) || !walk_take(&w, 0x02, &count)) return -1;
    // keyLength INTEGER OPTIONAL, prf AlgorithmIdentifier DEFAULT hmacWithSHA1.
    der_elem key_length, prf;
    walk_take_if(&w, 0x02, &key_length);
    bool prf_sha1 = true;
    if (walk_take_if(&w, 0x30, &prf)) {
        prf_sha1 = der_algorithm_is(prf, OID_HMAC_SHA1, sizeof OID_HMAC_SHA1);
        if (!prf_sha1 && !der_algorithm_is(prf, OID_HMAC_SHA256, sizeof OID_HMAC_SHA256)) return -1;
    }
    uint32_t iterations = 0;
    for (size_t i = 0; i < count.len; i++) iterations = iterations << 8 | count.content[i];

    int32_t key_bits = 256;
    const uint8_t *cipher = find_oid(data, size, OID_AES256_CBC, sizeof OID_AES256_CBC);
    if (!cipher) {
        key_bits = 128;
        cipher = find_oid(data, size, OID_AES128_CBC, sizeof OID_AES128_CBC);
    }
    if (!cipher) return -1;
    w = walk_range(cipher + 2 + sizeof OID_AES256_CBC, end);
    if (!walk_take(&w, 0x04, &iv) || iv.len != 16 || !walk_take_any(&w, &ciphertext)) return -1;
    if (!budget_charge(budget, iterations, ciphertext.len)) return -1;

    const char *pw = password ? password : "";
    uint8_t key[32];
    if (prf_sha1)
        pbkdf2_sha1(reinterpret_cast<const uint8_t *>(pw), strlen(pw), salt.content, salt.len,
                    static_cast<int32_t>(iterations), key, static_cast<size_t>(key_bits / 8));
    else
        qv_pbkdf2_sha256(reinterpret_cast<const uint8_t *>(pw), strlen(pw), salt.content, salt.len,
                         static_cast<int32_t>(iterations), key, static_cast<size_t>(key_bits / 8));
    uint8_t *plain = static_cast<uint8_t *>(malloc(ciphertext.len ? ciphertext.len : 1));
    if (!plain) {
        explicit_bzero(key, sizeof key);
        return -1;
    }
    size_t plain_len = 0;
    int r = qv_aes_cbc_decrypt(key, key_bits, iv.content, ciphertext.content, ciphertext.len,
                               plain, &plain_len);
    explicit_bzero(key, sizeof key);
    if (r != 0) {
        wipe_free(plain, ciphertext.len);
        return -2;
    }
    *out = plain;
    *out_len = plain_len;
    return 0;
}

// Reads the key of a key bag: a PKCS#1 RSAPrivateKey, or the first OCTET
// STRING inside that holds one (the PrivateKeyInfo form).
static bool read_pkcs12_key(const uint8_t *bytes, size_t len, qv_rsa_key *key) {
    if (parse_rsa_privkey(bytes, len, key) == 0) return true;
    for (size_t i = 0; i + 4 < len; i++) {
        der_elem octets;
        if (bytes[i] == 0x04 && bytes[i + 4] == 0x30 && read_tagged(bytes + i, len - i, 0x04, &octets) &&
            parse_rsa_privkey(octets.content, octets.len, key) == 0)
            return true;
    }
    return false;
}

// True when e is the OBJECT IDENTIFIER of a legacy PKCS#12 scheme.
static bool is_legacy_pbe(const der_elem &e) {
    constexpr size_t n = sizeof OID_PKCS12_PBE_IDS;
    return e.tag == 0x06 && e.len == n + 1 && memcmp(e.content, OID_PKCS12_PBE_IDS, n) == 0 &&
           e.content[n] >= 1 && e.content[n] <= 6;
}

// The identifier of the algorithm that encrypts the pkcs8ShroudedKeyBag
// whose identifier is at bag (that of its EncryptedPrivateKeyInfo); false
// when the bag does not read so far.
static bool shrouded_algorithm(const uint8_t *bag, const uint8_t *end, der_elem *oid) {
    constexpr size_t kBagId = 2 + sizeof OID_SHROUDED_KEY;
    der_elem value, info, algorithm;
    return read_tagged(bag + kBagId, static_cast<size_t>(end - bag) - kBagId, 0xA0, &value) &&
           read_tagged(value.content, value.len, 0x30, &info) &&
           read_tagged(info.content, info.len, 0x30, &algorithm) &&
           read_tagged(algorithm.content, algorithm.len, 0x06, oid);
}

// True when a legacy PKCS#12 scheme that is not read here (RC4, two-key
// triple DES) is named anywhere in data[0, size).
static bool names_unread_legacy_pbe(const uint8_t *data, size_t size) {
    uint8_t oid[kPkcs12PbeOidLength];
    memcpy(oid, OID_PKCS12_PBE_IDS, sizeof OID_PKCS12_PBE_IDS);
    for (uint8_t scheme = 1; scheme <= 6; scheme++) {
        oid[sizeof oid - 1] = scheme;
        const uint8_t *at = find_oid(data, size, oid, sizeof oid);
        der_elem e;
        if (at && read_tagged(at, static_cast<size_t>(data + size - at), 0x06, &e) && !pkcs12_pbe_supported(e))
            return true;
    }
    return false;
}


// The reason for a part that did not decrypt with the password.
static credentials_error wrong_password(const char *password) {
    return password_empty(password) ? CRED_PFX_NEEDS_PASSWORD : CRED_PFX_DECRYPT_FAILED;
}

// True when the bytes are one DER SEQUENCE, whole: what a decrypted part
// holds, and what a wrong key yields only by chance (its padding passes
// one time in some 256, its bytes then read as nothing).
static bool is_whole_sequence(const uint8_t *bytes, size_t len) {
    der_elem e;
    return read_tagged(bytes, len, 0x30, &e) && e.total == len;
}

// Offers the certificate of every certBag in data[0, size), in order, until
// the signer's is found.  True when the search is over.
static bool offer_cert_bags(cert_choice *choice, const uint8_t *data, size_t size, qv_pfx *pfx) {
    const uint8_t *end = data + size;
    constexpr size_t kBagId = 2 + sizeof OID_CERT_BAG;
    constexpr size_t kCertId = 2 + sizeof OID_X509_CERT;
    // The certificate of a bag is the first x509Certificate identifier after
    // it, so bags before one identifier share it: it is searched for once
    // and offered once.
    const uint8_t *id = nullptr, *offered = nullptr;
    for (const uint8_t *bag = find_oid(data, size, OID_CERT_BAG, sizeof OID_CERT_BAG); bag;
         bag = find_oid(bag + kBagId, static_cast<size_t>(end - bag) - kBagId, OID_CERT_BAG,
                        sizeof OID_CERT_BAG)) {
        if (!id || id < bag)
            id = find_oid(bag, static_cast<size_t>(end - bag), OID_X509_CERT, sizeof OID_X509_CERT);
        if (!id) break;  // none after this bag, so none after the later ones
        if (id == offered) continue;
        offered = id;
        der_elem value, octets;
        if (!read_tagged(id + kCertId, static_cast<size_t>(end - id) - kCertId, 0xA0, &value) ||
            !read_tagged(value.content, value.len, 0x04, &octets))
            continue;
        if (offer_cert(choice, octets.content, octets.len, pfx)) return true;
    }
    return false;
}

// The key bag's private key bytes, decrypted when shrouded: 0 with *key (the
// caller wipes and frees it) and *key_scheme, the identifier of the scheme
// (PBES2 or a legacy one) that protected it (null for a plain keyBag);
// otherwise the reason.
static credentials_error pkcs12_key_bytes(const uint8_t *data, size_t size, const char *password,
                                          pbes2_budget *budget, uint8_t **key, size_t *key_len,
                                          const uint8_t **key_scheme) {
    const uint8_t *end = data + size;
    const uint8_t *bag = find_oid(data, size, OID_SHROUDED_KEY, sizeof OID_SHROUDED_KEY);
    if (bag) {
        der_elem algorithm;
        const uint8_t *scheme = nullptr;
        if (shrouded_algorithm(bag, end, &algorithm) && is_legacy_pbe(algorithm)) {
            if (!pkcs12_pbe_supported(algorithm)) return CRED_PFX_LEGACY;
            scheme = algorithm.start;
        } else {
            scheme = find_oid(bag, static_cast<size_t>(end - bag), OID_PBES2, sizeof OID_PBES2);
        }
        if (!scheme) return CRED_PFX_NO_KEY_BAG;
        int decrypted = decrypt_part(scheme, end, password, key, key_len, budget);
        if (decrypted == -2) return wrong_password(password);
        if (decrypted != 0) return CRED_PFX_DECRYPT_FAILED;
        *key_scheme = scheme;
        return CRED_OK;
    }
    bag = find_oid(data, size, OID_KEY_BAG, sizeof OID_KEY_BAG);
    der_elem value;
    constexpr size_t kBagId = 2 + sizeof OID_KEY_BAG;
    if (!bag || !read_tagged(bag + kBagId, static_cast<size_t>(end - bag) - kBagId, 0xA0, &value))
        return CRED_PFX_NO_KEY_BAG;
    *key = copy_bytes(value.content, value.len);
    if (!*key) return CRED_NO_MEMORY;
    *key_len = value.len;
    *key_scheme = nullptr;
    return CRED_OK;
}

// What one container may spend on its PBES2 parts: parts tried, and PBKDF2
// iterations over all of them (eight parts of the largest count).  Their
// ciphertexts may add up to the container's size.
static constexpr int kMaxPbes2Parts = 16;
static constexpr int64_t kMaxPbes2Iterations = int64_t{8} * PBES2_MAX_ITERATIONS;

// What the search of the signer's certificate through the encrypted parts
// carries from part to part.
struct encrypted_parts {
    const char *password;
    pbes2_budget *budget;
    const uint8_t *key_scheme;  // the part of the key, decrypted already
    const uint8_t *key;
    size_t key_len;
    bool undecrypted;  // a part did not decrypt with the password
};

// Offers the certBags of each part encrypted by the scheme oid, in order,
// until the signer's certificate is found.  True when the search is over.
static bool offer_encrypted_parts(cert_choice *choice, const uint8_t *data, size_t size, const uint8_t *oid,
                                  size_t oid_len, encrypted_parts *parts, qv_pfx *pfx) {
    const uint8_t *end = data + size;
    const size_t id_len = 2 + oid_len;
    for (const uint8_t *p = find_oid(data, size, oid, oid_len); p;
         p = find_oid(p + id_len, static_cast<size_t>(end - p) - id_len, oid, oid_len)) {
        const uint8_t *plain = parts->key;
        size_t plain_len = parts->key_len;
        uint8_t *decrypted_part = nullptr;
        if (p != parts->key_scheme) {
            int decrypted = decrypt_part(p, end, parts->password, &decrypted_part, &plain_len, parts->budget);
            parts->undecrypted = parts->undecrypted || decrypted == -2 ||
                                 (decrypted == 0 && !is_whole_sequence(decrypted_part, plain_len));
            if (decrypted != 0) continue;
            plain = decrypted_part;
        }
        bool done = plain_len > 12 && offer_cert_bags(choice, plain, plain_len, pfx);
        wipe_free(decrypted_part, plain_len);
        if (done) return true;
    }
    return false;
}

// Reads the key, then the signer's certificate: first from the plain
// certBags, then from each encrypted part, PBES2 ones first, then those of
// each legacy scheme.  An HMAC-SHA1 integrity MAC is checked first: it
// tells a wrong password for sure (a decryption's padding only nearly),
// and which form of an empty password the container was made with.  Other
// MACs are not checked; the password then serves decryption only.
static credentials_error load_pkcs12(const uint8_t *data, size_t size, const char *password,
                                     qv_pfx *pfx, cert_chain *chain, ec_private_key *ec) {
    if (size <= 12) return CRED_PFX_NO_KEY_BAG;
    if (pkcs12_check_mac(data, size, password, &password) == PFX_MAC_DIFFERS) return wrong_password(password);
    // Real containers hold a few encrypted parts that do not overlap; a
    // hostile one may hold thousands, each asking for costly iterations or
    // with a ciphertext that runs over all the later ones.
    pbes2_budget budget = {kMaxPbes2Parts, kMaxPbes2Iterations, size};
    uint8_t *key = nullptr;
    size_t key_len = 0;
    const uint8_t *key_scheme = nullptr;
    credentials_error found = pkcs12_key_bytes(data, size, password, &budget, &key, &key_len, &key_scheme);
    if (found != CRED_OK) return found;
    const ec_private_key *ec_key = nullptr;
    if (!read_pkcs12_key(key, key_len, &pfx->key)) {
        credentials_error why = read_ec_key(key, key_len, ec);
        if (why == CRED_PEM_BAD_KEY)
            why = key_scheme && !is_whole_sequence(key, key_len) ? wrong_password(password) : CRED_PFX_BAD_KEY;
        if (why != CRED_OK) {
            wipe_free(key, key_len);
            return why;
        }
        ec_key = ec;
    }

    cert_choice choice = {ec_key ? nullptr : &pfx->key, ec_key, false, false, false, chain};
    encrypted_parts parts = {password, &budget, key_scheme, key, key_len, false};
    bool done = offer_cert_bags(&choice, data, size, pfx) ||
                offer_encrypted_parts(&choice, data, size, OID_PBES2, sizeof OID_PBES2, &parts, pfx);
    uint8_t legacy[kPkcs12PbeOidLength];
    for (int i = 0; !done && pkcs12_pbe_scheme_oid(i, legacy); i++)
        done = offer_encrypted_parts(&choice, data, size, legacy, sizeof legacy, &parts, pfx);
    wipe_free(key, key_len);

    if (!choice.offered) {
        if (names_unread_legacy_pbe(data, size)) return CRED_PFX_LEGACY;
        if (parts.undecrypted && password_empty(password)) return CRED_PFX_NEEDS_PASSWORD;
        return CRED_PFX_NO_CERTIFICATE;
    }
    if (!choice.read) return CRED_PFX_BAD_CERTIFICATE;
    return choice.chosen ? CRED_OK : CRED_KEY_MISMATCH;
}

/* ---- Loading credentials ------------------------------------------------- */

static constexpr long kMaxCredentialsSize = 10485760;

// A file that is not PEM text: a PKCS#12 container, a DER certificate
// alone, or neither.
static credentials_error load_binary(const uint8_t *data, size_t size, const char *password,
                                     qv_pfx *pfx, cert_chain *chain, ec_private_key *ec) {
    x509_cert cert;
    if (x509_read(data, size, &cert) == X509_OK) return CRED_DER_CERTIFICATE;
    credentials_error r = load_pkcs12(data, size, password, pfx, chain, ec);
    // A container is a DER SEQUENCE: what holds no key bag and is none is
    // no credentials file at all (a PDF, a text).
    return r == CRED_PFX_NO_KEY_BAG && data[0] != 0x30 ? CRED_NOT_CREDENTIALS : r;
}

// The text of each reason but those that name the file.
static const char *credentials_text(credentials_error reason) {
    switch (reason) {
    case CRED_OK:
    case CRED_CANNOT_OPEN:
    case CRED_BAD_SIZE:
    case CRED_EMPTY:
    case CRED_TOO_LARGE:
    case CRED_NOT_CREDENTIALS: break;
    case CRED_NO_MEMORY: return "Out of memory";
    case CRED_PEM_NO_CERTIFICATE: return "No CERTIFICATE found in PEM";
    case CRED_PEM_NO_KEY: return "No PRIVATE KEY found in PEM: the certificate file holds no private key";
    case CRED_PEM_BAD_CERTIFICATE: return "Failed to parse X.509 certificate";
    case CRED_PEM_BAD_KEY: return "Failed to parse RSA private key";
    case CRED_KEY_MISMATCH: return "Private key does not match the certificate";
    case CRED_PFX_NO_KEY_BAG: return "No private key bag found in PFX";
    case CRED_PFX_DECRYPT_FAILED: return "Failed to decrypt private key (check password)";
    case CRED_PFX_NEEDS_PASSWORD: return "Failed to decrypt private key: a PKCS#12 container needs a password";
    case CRED_PFX_BAD_KEY: return "Failed to parse decrypted RSA private key";
    case CRED_PFX_NO_CERTIFICATE: return "No X.509 certificate found in PFX";
    case CRED_PFX_BAD_CERTIFICATE: return "Failed to parse X.509 certificate in PFX";
    case CRED_DER_CERTIFICATE: return "No private key found: the certificate file holds no private key";
    case CRED_PFX_LEGACY: return "Unsupported credentials: legacy PKCS#12 encryption (RC4 or two-key triple DES)";
    case CRED_EC_KEY: return "Unsupported credentials: an EC key does not fit the qv_pfx record (pdfsign_sign signs with it)";
    case CRED_EC_CURVE: return "Unsupported credentials: an EC key on a curve other than P-256, P-384 and P-521";
    case CRED_EC_BAD_KEY: return "Failed to parse EC private key";
    case CRED_NOT_CERTIFICATES: break;
    case CRED_CERTIFICATE_KEY:
        return "Unsupported credentials: the signer's certificate holds neither an RSA key nor an EC key on "
               "P-256, P-384 or P-521";
    case CRED_PEM_ENCRYPTED_KEY: return "Unsupported credentials: an encrypted PEM key";
    case CRED_PEM_NEEDS_PASSWORD: return "Failed to decrypt private key: an encrypted PEM key needs a password";
    }
    return "";
}

// The message of qv_pfx_load for a failure; error is the system's reason
// when the file cannot be opened.
static void credentials_message(credentials_error reason, const char *path, int error, char *err,
                                size_t err_size) {
    char reason_text[128];
    const char *name = path ? path : "";
    switch (reason) {
    case CRED_CANNOT_OPEN:
        if (path)
            set_message(err, err_size, "Failed to open certificate file: %s: %s", path,
                        strerror_r(error, reason_text, sizeof reason_text));
        else
            set_message(err, err_size, "Failed to open certificate file: ");
        break;
    case CRED_BAD_SIZE:
        set_message(err, err_size, "Invalid certificate file size: %s is not a regular file", name);
        break;
    case CRED_EMPTY: set_message(err, err_size, "Invalid certificate file size: %s is empty", name); break;
    case CRED_TOO_LARGE:
        set_message(err, err_size, "Invalid certificate file size: %s is larger than the 10 MiB limit", name);
        break;
    case CRED_NOT_CREDENTIALS:
        set_message(err, err_size, "Not a credentials file: %s is neither PEM text nor a PKCS#12 container",
                    name);
        break;
    case CRED_NOT_CERTIFICATES:
        set_message(err, err_size, "Not a certificates file: %s holds no PEM or DER certificate", name);
        break;
    default: set_message(err, err_size, "%s", credentials_text(reason)); break;
    }
}

// Reads the whole credentials file, with a zero byte after what was read:
// CRED_OK with *data (the caller wipes and frees size + 1 bytes) and
// *size, the bytes actually read; else the reason, its message in err.
static credentials_error read_credentials(const char *path, uint8_t **data, size_t *size, char *err,
                                          size_t err_size) {
    credentials_error r = CRED_OK;
    switch (path ? read_whole_file(path, kMaxCredentialsSize, 1, data, size) : READ_CANNOT_OPEN) {
    case READ_OK: break;
    case READ_CANNOT_OPEN: r = CRED_CANNOT_OPEN; break;
    case READ_BAD_SIZE: r = CRED_BAD_SIZE; break;
    case READ_NO_MEMORY: r = CRED_NO_MEMORY; break;
    case READ_EMPTY: r = CRED_EMPTY; break;
    case READ_TOO_LARGE: r = CRED_TOO_LARGE; break;
    }
    if (r != CRED_OK) {
        credentials_message(r, path, errno, err, err_size);
        return r;
    }
    (*data)[*size] = 0;
    return CRED_OK;
}

// Whether the file read is PEM text rather than DER.
static bool is_pem_text(const uint8_t *data) {
    return strstr(reinterpret_cast<const char *>(data), "-----BEGIN") != nullptr;
}

credentials_error load_credentials(const char *path, const char *password, qv_pfx *pfx,
                                   cert_chain *chain, ec_private_key *ec, char *err, size_t err_size) {
    if (chain) memset(chain, 0, sizeof *chain);
    if (ec) ec_private_key_wipe(ec);
    memset(pfx, 0, sizeof *pfx);
    uint8_t *data = nullptr;
    size_t size = 0;
    credentials_error r = read_credentials(path, &data, &size, err, err_size);
    if (r != CRED_OK) return r;
    r = is_pem_text(data) ? load_pem(reinterpret_cast<const char *>(data), password, pfx, chain, ec)
                          : load_binary(data, size, password, pfx, chain, ec);
    wipe_free(data, size + 1);
    if (r != CRED_OK) {
        qv_pfx_free(pfx);  // no key material outlives a failed load
        if (ec) ec_private_key_wipe(ec);
        cert_chain_free(chain);
        credentials_message(r, path, 0, err, err_size);
    } else if (chain) {
        drop_signer_copies(chain, *pfx);
    }
    return r;
}

// Offers one certificate of a certificates file: the first fills pfx, the
// others join the chain.  False when the signer's does not read.
static bool take_certificate(const uint8_t *der, size_t len, qv_pfx *pfx, cert_chain *chain) {
    if (pfx->cert_der) {
        keep_chain_cert(chain, der, len);
        return true;
    }
    x509_cert cert;
    x509_read(der, len, &cert);
    return read_certificate_fields(der, len, cert, pfx);
}

// The certificates of PEM text, each CERTIFICATE block after the last one's END.
static credentials_error read_pem_certificates(const char *text, qv_pfx *pfx, cert_chain *chain) {
    const char *from = text;
    size_t len = 0;
    while (uint8_t *der = pem_decode(from, kPemCertificate, &len, &from)) {
        bool taken = take_certificate(der, len, pfx, chain);
        free(der);
        if (!taken) return CRED_PEM_BAD_CERTIFICATE;
    }
    return pfx->cert_der ? CRED_OK : CRED_PEM_NO_CERTIFICATE;
}

// DER certificates one after another, each a whole X.509 certificate.
static credentials_error read_der_certificates(const uint8_t *data, size_t size, qv_pfx *pfx,
                                               cert_chain *chain) {
    size_t at = 0;
    while (at < size) {
        x509_cert cert;
        if (x509_read(data + at, size - at, &cert) != X509_OK) return CRED_NOT_CERTIFICATES;
        if (!take_certificate(cert.whole.start, cert.whole.total, pfx, chain)) return CRED_NOT_CERTIFICATES;
        at += cert.whole.total;
    }
    return CRED_OK;
}

// The public key of the signer's certificate, RSA's also into pfx.
static credentials_error read_signer_key(qv_pfx *pfx, public_key *key) {
    keyed_cert signer;
    if (!read_keyed_cert(pfx->cert_der, pfx->cert_der_len, &signer)) return CRED_CERTIFICATE_KEY;
    *key = signer.key;
    if (key->kind == KEY_RSA) {
        int32_t bytes = (qv_bn_bit_length(&key->n) + 7) / 8;
        if (bytes < 1 || bytes > kRsaMaxBlock) return CRED_CERTIFICATE_KEY;
        pfx->cert_n = key->n;
        pfx->cert_e = key->e;
    }
    return CRED_OK;
}

credentials_error load_certificates(const char *path, qv_pfx *pfx, cert_chain *chain, public_key *key,
                                    char *err, size_t err_size) {
    memset(chain, 0, sizeof *chain);
    memset(pfx, 0, sizeof *pfx);
    uint8_t *data = nullptr;
    size_t size = 0;
    credentials_error r = read_credentials(path, &data, &size, err, err_size);
    if (r != CRED_OK) return r;
    r = is_pem_text(data) ? read_pem_certificates(reinterpret_cast<const char *>(data), pfx, chain)
                          : read_der_certificates(data, size, pfx, chain);
    free(data);
    if (r == CRED_OK) r = read_signer_key(pfx, key);
    if (r != CRED_OK) {
        qv_pfx_free(pfx);
        cert_chain_free(chain);
        credentials_message(r, path, 0, err, err_size);
    }
    return r;
}

int qv_pfx_load(const char *path, const char *password, qv_pfx *pfx, char *err, size_t err_size) {
    if (!pfx) return -1;
    return load_credentials(path, password, pfx, nullptr, nullptr, err, err_size) == CRED_OK ? 0 : -1;
}

void qv_pfx_free(qv_pfx *pfx) {
    if (!pfx) return;
    free(pfx->cert_der);
    free(pfx->serial_der);
    free(pfx->issuer_der);
    explicit_bzero(pfx, sizeof *pfx);
}

