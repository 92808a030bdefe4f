// CMS SignedData read by one walk of its structure: the record of views,
// attribute look-ups, the signer's certificate and signature, and the check
// of an adbe.pkcs7.detached signature with the exported verifier over it.
#include "cms/signed_data.h"

#include <cstdio>
#include <cstring>

#include "base/message.h"
#include "base/text.h"
#include "cms/oids.h"
#include "crypto/sha256.h"
#include "crypto/sha2_hash.h"

/* ---- Reading ---------------------------------------------------------------- */

// encapContentInfo: SEQUENCE { eContentType, [0] EXPLICIT eContent OCTET
// STRING OPTIONAL }.
static bool read_encapsulated(const der_elem &encap, signed_data_view *v) {
    // eContentType must be there, while eContent may be missing: then content keeps the zeros that
    // read_signed_data set, which marks a detached signature. A [0] that is present but holds no
    // OCTET STRING is an error.
    der_walk w = walk_inside(encap);
    der_elem explicit_content;
    if (!walk_take_field(&w, 0x06, &v->content_type)) return false;
    if (walk_take_ber(&w, 0xA0, &explicit_content) &&
        !read_tagged(explicit_content.content, explicit_content.len, 0x04, &v->content)) {
        // Zeroed again so that a part that did not read has tag 0, whatever the failed read left
        // in it.
        memset(&v->content, 0, sizeof v->content);
        return false;
    }
    return true;
}

// The fields of one SignerInfo, each kept as it is reached.
static sd_error read_signer_info(const der_elem &signer, signed_data_view *v) {
    der_walk w = walk_inside(signer);
    der_elem version;
    // The identifier is taken whatever its tag and tested afterwards, since two forms are allowed:
    // issuerAndSerialNumber (30) or subjectKeyIdentifier (80).
    if (!walk_take(&w, 0x02, &version) || !walk_take_field(&w, 0, &v->sid) ||
        (v->sid.tag != 0x30 && v->sid.tag != 0x80) || !walk_take_field(&w, 0x30, &v->digest_alg))
        return SD_BAD_SIGNER_INFO;
    // Looking at the tag first tells absent attributes from broken ones. Were broken ones passed
    // over as absent, check_signer would take the signature as one over the document's digest
    // itself.
    if (w.left && w.p[0] == 0xA0 && !walk_take_field(&w, 0xA0, &v->signed_attrs)) return SD_BAD_SIGNER_INFO;
    if (!walk_take_field(&w, 0x30, &v->signature_alg) || !walk_take_field(&w, 0x04, &v->signature))
        return SD_BAD_SIGNER_INFO;
    if (!walk_take_if(&w, 0xA1, &v->unsigned_attrs)) memset(&v->unsigned_attrs, 0, sizeof v->unsigned_attrs);
    // All the parts are in v by now, so a caller that goes by the parts can still use them when
    // the error is SD_TRAILING_BYTES.
    return w.left == 0 ? SD_OK : SD_TRAILING_BYTES;
}

// SignedData up to its first SignerInfo, which it reads.
static sd_error read_signed_data_content(const der_elem &signed_data, signed_data_view *v) {
    der_walk w = walk_inside(signed_data);
    der_elem e, encap, signer_infos, signer;
    // The version and the digestAlgorithms set only have to read; both land in e and are dropped.
    // The hash comes later from the SignerInfo's own digestAlgorithm.
    if (!walk_take(&w, 0x02, &e) || !walk_take_ber(&w, 0x31, &e) || !walk_take_ber(&w, 0x30, &encap) ||
        !read_encapsulated(encap, v))
        return SD_BAD_SIGNED_DATA;
    // As with the signed attributes, the tag is looked at first: no certificates is fine, a [0]
    // that does not read is not.
    if (w.left && w.p[0] == 0xA0 && !walk_take_ber(&w, 0xA0, &v->certs)) {
        memset(&v->certs, 0, sizeof v->certs);
        return SD_BAD_SIGNED_DATA;
    }
    if (w.left && w.p[0] == 0xA1 && !walk_take_ber(&w, 0xA1, &v->crls)) {
        memset(&v->crls, 0, sizeof v->crls);
        return SD_BAD_SIGNED_DATA;
    }
    if (!walk_take_ber(&w, 0x31, &signer_infos)) return SD_BAD_SIGNED_DATA;
    // Only the first SignerInfo is read, and an empty set gives SD_BAD_SIGNED_DATA. Elements after
    // the first are not looked at.
    w = walk_inside(signer_infos);
    if (!walk_take_ber(&w, 0x30, &signer)) return SD_BAD_SIGNED_DATA;
    return read_signer_info(signer, v);
}

// Walks inwards one level at a time, with v->error set ahead to the reason that holds if the next
// step fails. On false, the parts reached so far stay in v, and check_signer works from them.
bool read_signed_data(const uint8_t *der, size_t len, signed_data_view *v) {
    memset(v, 0, sizeof *v);
    // A null der counts as empty input, so the first step fails with SD_NOT_CONTENT_INFO.
    der_walk w = {der, der ? len : 0};
    der_elem e;
    v->error = SD_NOT_CONTENT_INFO;
    if (!walk_take_ber(&w, 0x30, &e)) return false;  // ContentInfo
    v->error = SD_BAD_SIGNED_DATA;
    // Both w and e are used again at each level; the walk points into the message, not into e, so
    // e may be overwritten. What follows the ContentInfo in the buffer is not tested, so padding
    // there does no harm.
    w = walk_inside(e);
    if (!walk_take(&w, 0x06, &e)) return false;
    if (!der_is_oid(e, OID_SIGNED_DATA, sizeof OID_SIGNED_DATA)) {
        v->error = SD_NOT_SIGNED_DATA;
        return false;
    }
    if (!walk_take_ber(&w, 0xA0, &e)) return false;
    w = walk_inside(e);
    if (!walk_take_ber(&w, 0x30, &e)) return false;  // SignedData
    v->error = read_signed_data_content(e, v);
    return v->error == SD_OK;
}

// Goes through the attributes in order and stops at the first of the type sought. A malformed
// attribute before it gives ATTR_MALFORMED; one after it goes unnoticed, as does a second
// attribute of the same type.
attr_found find_attribute(const der_elem &attrs, const uint8_t *oid, size_t oid_len, der_elem *value) {
    der_walk w = walk_inside(attrs);
    der_elem attr;
    while (w.left) {
        if (!walk_take(&w, 0x30, &attr)) return ATTR_MALFORMED;
        der_walk fields = walk_inside(attr);
        der_elem type, values;
        if (!walk_take(&fields, 0x06, &type)) return ATTR_MALFORMED;
        if (!der_is_oid(type, oid, oid_len)) continue;
        // Only the first element of the SET is read; further values are ignored, and an empty SET
        // is malformed.
        if (!walk_take(&fields, 0x31, &values) || !read_elem(values.content, values.len, value))
            return ATTR_MALFORMED;
        return ATTR_FOUND;
    }
    return ATTR_ABSENT;
}

// The message holds the attributes under the tag A0, but the signature covers them as a SET, so a
// new header is hashed before the unchanged content. For 300 bytes of content that header is 31 82
// 01 2C.
void hash_signed_attrs(const der_elem &attrs, uint8_t *out, rsa_hash hash) {
    // Room for the tag, the byte that counts the length bytes, and four length bytes.
    uint8_t head[6];
    size_t n = der_header(0x31, attrs.len, head);
    sha2_ctx ctx;
    sha2_init(&ctx, hash);
    sha2_update(&ctx, head, n);
    sha2_update(&ctx, attrs.content, attrs.len);
    sha2_final(&ctx, out);
}

// The digestAlgorithm is read first because the bare key types name no hash of their own. It also
// binds the others: SHA-256 there beside sha512WithRSAEncryption gives SCHEME_UNKNOWN.
signature_algorithm signer_algorithm(const signed_data_view &v) {
    rsa_hash digest_hash;
    if (!read_digest_algorithm(v.digest_alg, &digest_hash)) return signature_algorithm{SCHEME_UNKNOWN, RSA_HASH_SHA256, 0};
    return read_signature_algorithm(v.signature_alg, &digest_hash);
}

bool find_signer_certificate(const signed_data_view &v, der_elem *cert_elem, keyed_cert *cert) {
    // A signer named by subjectKeyIdentifier (80) is not looked up here and gives false.
    if (v.sid.tag != 0x30 || !v.certs.tag) return false;
    der_walk sid = walk_inside(v.sid);
    der_elem issuer, serial;
    if (!walk_take(&sid, 0x30, &issuer) || !walk_take(&sid, 0x02, &serial)) return false;
    der_walk w = walk_inside(v.certs);
    der_elem candidate;
    while (walk_take_any(&w, &candidate)) {
        // A candidate that is no certificate, or whose key does not read, is passed over and the
        // search goes on. Each try may overwrite *cert, so it means something only when the result
        // is true.
        if (candidate.tag != 0x30 || !read_keyed_cert(candidate.start, candidate.total, cert)) continue;
        if (der_same(cert->cert.issuer, issuer) && der_same(cert->cert.serial, serial)) {
            *cert_elem = candidate;
            return true;
        }
    }
    return false;
}

// The digest that the signature signs: that of the signed attributes, or
// without them the document's own.
static void signed_digest(const signed_data_view &v, const signature_algorithm &alg, const document_digest *doc,
                          uint8_t out[kMaxDigestLength]) {
    // The caller must have made sure that doc->hash equals alg.hash, as check_signer does;
    // otherwise the copied digest would not have the length that the signature check expects.
    if (v.signed_attrs.tag) hash_signed_attrs(v.signed_attrs, out, alg.hash);
    else memcpy(out, doc->value, static_cast<size_t>(rsa_hash_length(doc->hash)));
}

// True when key verifies the signature value over digest by alg.
static bool signature_verifies(const signature_algorithm &alg, const public_key &key, const der_elem &signature,
                               const uint8_t *digest) {
    return signature_value_verifies(alg, key, digest, signature.content, signature.len);
}

// Stricter than check_signer, in that a signature without signed attributes is refused. The
// messageDigest is not compared with a document here, so true says only that the key signed these
// attributes.
bool signer_signature_verifies(const signed_data_view &v, const keyed_cert &cert) {
    const signature_algorithm alg = signer_algorithm(v);
    if (alg.scheme == SCHEME_UNKNOWN || !v.signed_attrs.tag || !v.signature.tag) return false;
    uint8_t digest[kMaxDigestLength];
    hash_signed_attrs(v.signed_attrs, digest, alg.hash);
    return signature_verifies(alg, cert.key, v.signature, digest);
}

/* ---- Checking an adbe.pkcs7.detached signature ------------------------------- */

// Whether the certificates carry a key: the first certificate whose key
// is of a kind we read (RSA, EC on a named curve we know) decides, by
// whether that key reads.
static signer_verdict find_key(const der_elem &certs) {
    // SIGNER_VERIFIED means here only that a key was found; no signature has been checked yet.
    der_walk w = walk_inside(certs);
    der_elem e;
    x509_cert cert;
    public_key key;
    while (certs.tag && walk_take_any(&w, &e)) {
        if (e.tag != 0x30) continue;
        x509_read(e.start, e.total, &cert);
        switch (x509_public_key(cert, &key)) {
        case KEY_READ: return SIGNER_VERIFIED;
        case KEY_MALFORMED: return SIGNER_BAD_KEY;
        // This break leaves the switch, not the loop, so the next certificate is tried.
        case KEY_UNSUPPORTED: break;
        }
    }
    return SIGNER_NO_KEY;
}

// The messageDigest attribute holds the digest.
static signer_verdict check_message_digest(const signed_data_view &v, const document_digest &digest) {
    // SIGNER_VERIFIED means that this step passed; check_signer still has to check the signature.
    der_elem value;
    switch (find_attribute(v.signed_attrs, OID_ATTR_MD, sizeof OID_ATTR_MD, &value)) {
    case ATTR_ABSENT: return SIGNER_NO_MESSAGE_DIGEST;
    case ATTR_MALFORMED: return SIGNER_BAD_MESSAGE_DIGEST;
    case ATTR_FOUND: break;
    }
    const size_t len = static_cast<size_t>(rsa_hash_length(digest.hash));
    // The length is compared before the bytes, so memcmp stays inside the value. For SHA-256, a
    // value of 20 bytes is a bad attribute, not a mismatch.
    if (value.tag != 0x04 || value.len != len) return SIGNER_BAD_MESSAGE_DIGEST;
    return memcmp(value.content, digest.value, len) == 0 ? SIGNER_VERIFIED : SIGNER_DIGEST_MISMATCH;
}

// With several certificates in the message, in any order: the first whose
// key verifies the signature is the signer's.
static bool some_certificate_verifies(const der_elem &certs, const der_elem &signature, const uint8_t *digest,
                                      signer_check *c) {
    // The signer identifier is not consulted: the signature itself picks the certificate. c
    // changes only on success.
    der_walk w = walk_inside(certs);
    der_elem e;
    keyed_cert cert;
    while (walk_take_any(&w, &e)) {
        if (e.tag == 0x30 && read_keyed_cert(e.start, e.total, &cert) &&
            signature_verifies(c->algorithm, cert.key, signature, digest)) {
            // Replaces the first certificate that check_signer had put there, so the reported
            // name, dates and key become the signer's.
            c->named = c->signer_cert = e;
            c->key = cert.key;
            return true;
        }
    }
    return false;
}

// The order of the tests decides which verdict is given when several things are wrong. An early
// return leaves signer_proven false.
signer_verdict check_signer(const signed_data_view &v, const document_digest &digest, signer_check *c) {
    memset(c, 0, sizeof *c);
    // Only these two errors end the check at once. After the others the parts that were read
    // decide: a SignerInfo that breaks off at its signature value, for example, can end as
    // SIGNER_NO_SIGNATURE.
    if (v.error == SD_NOT_CONTENT_INFO) return c->verdict = SIGNER_NOT_CONTENT_INFO;
    if (v.error == SD_NOT_SIGNED_DATA) return c->verdict = SIGNER_NOT_SIGNED_DATA;
    // The first certificate gives the dates and the name, whatever follows.
    keyed_cert first;
    bool first_read = false;
    if (v.certs.tag && read_tagged(v.certs.content, v.certs.len, 0x30, &c->signer_cert)) {
        first_read = read_keyed_cert(c->signer_cert.start, c->signer_cert.total, &first);
        if (first_read) {
            c->named = c->signer_cert;
            c->key = first.key;
        }
    } else {
        memset(&c->signer_cert, 0, sizeof c->signer_cert);
    }
    // Read before the first test that can fail below, so that signer_algorithm_name can name the
    // algorithm for those verdicts too.
    c->algorithm = signer_algorithm(v);
    if ((c->verdict = find_key(v.certs)) != SIGNER_VERIFIED) return c->verdict;
    if (c->algorithm.scheme == SCHEME_UNKNOWN) return c->verdict = SIGNER_UNKNOWN_ALGORITHM;
    // Digests by different hashes cannot be compared. qv_pkcs7_verify_signed_data gives SHA-256,
    // so a signer using SHA-384 ends here.
    if (digest.hash != c->algorithm.hash) return c->verdict = SIGNER_DIGEST_MISMATCH;
    if (v.signed_attrs.tag) {
        if ((c->verdict = check_message_digest(v, digest)) != SIGNER_VERIFIED) return c->verdict;
        der_elem time;
        // The signingTime is optional: a missing or malformed one leaves signing_time with tag 0
        // and does not change the verdict.
        if (find_attribute(v.signed_attrs, OID_ATTR_ST, sizeof OID_ATTR_ST, &time) == ATTR_FOUND)
            c->signing_time = time;
    }
    if (!v.signature.tag) return c->verdict = SIGNER_NO_SIGNATURE;

    uint8_t signed_hash[kMaxDigestLength];
    // The messageDigest ties the document to the signed attributes, and this digest ties those
    // attributes to the signature. Both links are needed when signed attributes are present.
    signed_digest(v, c->algorithm, &digest, signed_hash);
    // With one certificate, its own key: a key placed elsewhere in the
    // message must not sign in the name of the certificate.
    c->signer_proven = count_elements(v.certs) > 1
                           ? some_certificate_verifies(v.certs, v.signature, signed_hash, c)
                           : first_read && signature_verifies(c->algorithm, first.key, v.signature, signed_hash);
    return c->verdict = c->signer_proven ? SIGNER_VERIFIED : SIGNER_SIGNATURE_FAILS;
}

void signer_algorithm_name(const signer_check &c, char out[kAlgorithmNameSize]) {
    // Without a key the name is made from the algorithm alone; for ECDSA, whose name needs the
    // key's curve, that gives "unknown".
    signature_algorithm_name(c.algorithm, c.key.kind == KEY_NONE ? nullptr : &c.key, out);
}

void signer_check_texts(const signer_check &c, char *signer, char *signing_date, char *not_before,
                        char *not_after) {
    // Emptied first, so that each return below leaves "" in the texts it did not reach.
    char *const outputs[] = {signer, signing_date, not_before, not_after};
    for (char *out : outputs)
        if (out) out[0] = 0;
    civil_time t;
    if (signing_date && c.signing_time.tag && der_date_read(c.signing_time, &t)) format_date(t, signing_date);
    // The signing date comes from the signed attributes and is written even when no certificate
    // can be named.
    if (!c.named.tag) return;
    x509_cert cert;
    x509_read(c.named.start, c.named.total, &cert);
    if (not_before) x509_format_not_before(cert, not_before);
    if (not_after) x509_format_not_after(cert, not_after);
    if (!signer) return;
    char cn[256] = "";
    read_name_attribute(cert.subject, OID_COMMON_NAME, sizeof OID_COMMON_NAME, cn);
    // "CN=" takes 3 bytes and the terminator 1, which leaves 252 of the 256 for the name. A
    // character that would straddle that limit is dropped whole.
    int keep = static_cast<int>(utf8_cut_length(cn, strlen(cn), 252));  // whole characters
    if (cn[0]) snprintf(signer, 256, "CN=%.*s", keep, cn);
}

const char *signer_verdict_message(signer_verdict verdict) {
    switch (verdict) {
    case SIGNER_NOT_CONTENT_INFO: return "Invalid PKCS#7 ContentInfo structure";
    case SIGNER_NO_KEY: return "RSA public key not found in certificate";
    case SIGNER_NO_MESSAGE_DIGEST: return "messageDigest attribute not found";
    case SIGNER_DIGEST_MISMATCH: return "Document hash mismatch (document altered after signing)";
    case SIGNER_SIGNATURE_FAILS: return "RSA signature verification failed";
    case SIGNER_UNKNOWN_ALGORITHM: return "Unsupported signature algorithm";
    // These verdicts give null, and qv_pkcs7_verify_signed_data then writes nothing to err. With
    // no default case, a compiler can warn when a new verdict is not listed here.
    case SIGNER_VERIFIED:
    case SIGNER_NOT_SIGNED_DATA:
    case SIGNER_BAD_KEY:
    case SIGNER_BAD_MESSAGE_DIGEST:
    case SIGNER_NO_SIGNATURE: break;
    }
    return nullptr;
}

int qv_pkcs7_verify_signed_data(const uint8_t *der, size_t der_len, const uint8_t digest[32],
                                char *signer, char *signing_date, char *not_before,
                                char *not_after, char *err, size_t err_size) {
    // Cleared before the digest is tested, so that the caller finds empty strings even when the
    // arguments are refused.
    char *const outputs[] = {signer, signing_date, not_before, not_after};
    for (char *out : outputs)
        if (out) out[0] = 0;
    if (!digest) {
        set_message(err, err_size, "Invalid NULL arguments");
        return 0;
    }
    signed_data_view v;
    // The result is not needed here, since check_signer takes the reason from v.error.
    read_signed_data(der, der_len, &v);
    document_digest document = {RSA_HASH_SHA256, {}};
    memcpy(document.value, digest, 32);
    signer_check c;
    signer_verdict verdict = check_signer(v, document, &c);
    signer_check_texts(c, signer, signing_date, not_before, not_after);
    // The table's text for a failed signature speaks of RSA, so ECDSA gets its own.
    const char *message = verdict == SIGNER_SIGNATURE_FAILS && c.algorithm.scheme == SCHEME_ECDSA
                              ? "ECDSA signature verification failed"
                              : signer_verdict_message(verdict);
    if (message) set_message(err, err_size, "%s", message);
    return verdict == SIGNER_VERIFIED ? 1 : 0;
}
