// Signature algorithms: AlgorithmIdentifiers mapped to (scheme, hash,
// parameters) by constant tables, RSASSA-PSS's parameters read, and the
// dispatch of a check to RSA PKCS#1 v1.5, RSASSA-PSS or ECDSA.
#include "cms/signature_algorithm.h"

#include <cstdio>
#include <cstring>

#include "cms/oids.h"
#include "crypto/sha2_hash.h"
#include "crypto/ecdsa.h"
#include "crypto/rsa.h"

namespace {

// One row of the digest table: oid points at len content octets of an identifier, without its tag
// and length, the form in which der_algorithm_is is given it.
struct hash_oid {
    const uint8_t *oid;
    size_t len;
    rsa_hash hash;
};
// SHA-1 is listed so that it can be recognised; refusing it is left to the users of the result, as
// read_pss_params and signed_element_verifies do.
constexpr hash_oid kDigests[] = {
    {OID_SHA256, sizeof OID_SHA256, RSA_HASH_SHA256},
    {OID_SHA384, sizeof OID_SHA384, RSA_HASH_SHA384},
    {OID_SHA512, sizeof OID_SHA512, RSA_HASH_SHA512},
    {OID_SHA1, sizeof OID_SHA1, RSA_HASH_SHA1},
};

// The algorithms whose identifier says all, with absent or NULL parameters.
struct named_algorithm {
    const uint8_t *oid;
    size_t len;
    sig_scheme scheme;
    rsa_hash hash;
};
constexpr named_algorithm kNamed[] = {
    {OID_SHA256_RSA, sizeof OID_SHA256_RSA, SCHEME_RSA_PKCS1, RSA_HASH_SHA256},
    {OID_SHA384_RSA, sizeof OID_SHA384_RSA, SCHEME_RSA_PKCS1, RSA_HASH_SHA384},
    {OID_SHA512_RSA, sizeof OID_SHA512_RSA, SCHEME_RSA_PKCS1, RSA_HASH_SHA512},
    {OID_SHA1_RSA, sizeof OID_SHA1_RSA, SCHEME_RSA_PKCS1, RSA_HASH_SHA1},
    {OID_ECDSA_SHA256, sizeof OID_ECDSA_SHA256, SCHEME_ECDSA, RSA_HASH_SHA256},
    {OID_ECDSA_SHA384, sizeof OID_ECDSA_SHA384, SCHEME_ECDSA, RSA_HASH_SHA384},
    {OID_ECDSA_SHA512, sizeof OID_ECDSA_SHA512, SCHEME_ECDSA, RSA_HASH_SHA512},
    {OID_ECDSA_SHA1, sizeof OID_ECDSA_SHA1, SCHEME_ECDSA, RSA_HASH_SHA1},
};

// The hash here is only a filler: the scheme has to be tested before the hash is used, as the
// functions below do.
constexpr signature_algorithm kUnknown = {SCHEME_UNKNOWN, RSA_HASH_SHA256, 0};

// A small non-negative INTEGER (at most 0x7FFF) inside an explicit tag.
bool read_small_integer(const der_elem &field, int32_t *value) {
    // The INTEGER must fill the explicit tag exactly, so bytes after it are refused. One or two
    // octets with the top bit clear are taken: 14 reads as 20, 01 00 as 256, and 00 80 as 128, its
    // leading zero keeping it from being negative.
    der_elem integer;
    if (!read_tagged(field.content, field.len, 0x02, &integer) || integer.total != field.len || integer.len < 1 ||
        integer.len > 2 || (integer.content[0] & 0x80))
        return false;
    *value = integer.len == 1 ? integer.content[0] : integer.content[0] << 8 | integer.content[1];
    return true;
}

// A hash AlgorithmIdentifier inside an explicit tag.
bool read_tagged_hash(const der_elem &field, rsa_hash *hash) {
    der_elem algorithm;
    return read_tagged(field.content, field.len, 0x30, &algorithm) && algorithm.total == field.len &&
           read_digest_algorithm(algorithm, hash);
}

// maskGenAlgorithm: SEQUENCE { id-mgf1, hash AlgorithmIdentifier }.
bool read_mgf1(const der_elem &field, rsa_hash *hash) {
    // The inner hash must be written out: an identifier of MGF1 without parameters is refused, not
    // read as the SHA-1 default.
    der_elem mgf, id, inner;
    if (!read_tagged(field.content, field.len, 0x30, &mgf) || mgf.total != field.len) return false;
    der_walk w = walk_inside(mgf);
    return walk_take(&w, 0x06, &id) && der_is_oid(id, OID_MGF1, sizeof OID_MGF1) && walk_take(&w, 0x30, &inner) &&
           w.left == 0 && read_digest_algorithm(inner, hash);
}

// RSASSA-PSS-params (RFC 8017 appendix A.2.3), each field optional, in order.
signature_algorithm read_pss_params(const der_elem *params) {
    // DER leaves out a field equal to its default, so these values stand for whatever is absent.
    // Absent or empty parameters therefore mean SHA-1, which the test at the end turns into
    // kUnknown.
    rsa_hash hash = RSA_HASH_SHA1, mgf_hash = RSA_HASH_SHA1;
    int32_t salt = 20, trailer = 1;
    if (params) {
        der_walk p = walk_inside(*params);
        der_elem field;
        // Each step takes its field only if it comes next, so the order of these lines is the
        // order required. With [2] before [0], the [0] is still there after the last step and the
        // leftover test refuses the whole.
        if (walk_take_if(&p, 0xA0, &field) && !read_tagged_hash(field, &hash)) return kUnknown;
        if (walk_take_if(&p, 0xA1, &field) && !read_mgf1(field, &mgf_hash)) return kUnknown;
        if (walk_take_if(&p, 0xA2, &field) && !read_small_integer(field, &salt)) return kUnknown;
        if (walk_take_if(&p, 0xA3, &field) && !read_small_integer(field, &trailer)) return kUnknown;
        if (p.left) return kUnknown;
    }
    // rsa_verify_pss takes SHA-2 hashes with MGF1 over the same hash.
    if (hash == RSA_HASH_SHA1 || mgf_hash != hash || trailer != 1) return kUnknown;
    return {SCHEME_RSA_PSS, hash, salt};
}

// The parameters of an AlgorithmIdentifier are absent or NULL.
bool no_parameters(const der_walk &rest) {
    // NULL is the two octets 05 00; comparing total with what is left refuses anything after it.
    // The walk itself is not moved.
    der_elem e;
    return rest.left == 0 || (read_tagged(rest.p, rest.left, 0x05, &e) && e.len == 0 && e.total == rest.left);
}

// ECDSA's signature value, Ecdsa-Sig-Value ::= SEQUENCE { r INTEGER, s
// INTEGER } in DER, its two numbers positive.
bool read_ecdsa_value(const uint8_t *sig, size_t sig_len, der_elem *r, der_elem *s) {
    der_elem value;
    if (!read_tagged(sig, sig_len, 0x30, &value) || value.total != sig_len) return false;
    der_walk w = walk_inside(value);
    // The lengths are tested before content[0] is read, since an INTEGER of no octets has none. On
    // success r and s point into sig, which must outlive them.
    return walk_take(&w, 0x02, r) && walk_take(&w, 0x02, s) && w.left == 0 && r->len && s->len &&
           !(r->content[0] & 0x80) && !(s->content[0] & 0x80);
}

}  // namespace

// Writes *hash only on a match, so a caller's earlier value survives a failure.
bool read_digest_algorithm(const der_elem &algorithm, rsa_hash *hash) {
    for (const hash_oid &d : kDigests)
        if (der_algorithm_is(algorithm, d.oid, d.len)) {
            *hash = d.hash;
            return true;
        }
    return false;
}

// digest_hash is the hash named apart from the signature algorithm, or null when the identifier
// must say it alone. It supplies the hash where the identifier names none, and must agree with it
// where one is named.
signature_algorithm read_signature_algorithm(const der_elem &algorithm, const rsa_hash *digest_hash) {
    der_walk w = walk_inside(algorithm);
    der_elem id;
    if (algorithm.tag != 0x30 || !walk_take(&w, 0x06, &id)) return kUnknown;
    signature_algorithm found = kUnknown;
    if (der_is_oid(id, OID_RSA_PSS, sizeof OID_RSA_PSS)) {
        der_elem params;
        if (w.left == 0) found = read_pss_params(nullptr);
        else if (walk_take(&w, 0x30, &params) && w.left == 0) found = read_pss_params(&params);
    } else if (!no_parameters(w)) {
        return kUnknown;
    } else if (der_is_oid(id, OID_RSA_ENC, sizeof OID_RSA_ENC) && digest_hash) {
        // A bare key identifier names no hash, so the caller's is used and the comparison at the
        // end is not needed. Without digest_hash it falls through to the table, which does not
        // list it, and stays unknown.
        return {SCHEME_RSA_PKCS1, *digest_hash, 0};
    } else if (der_is_oid(id, OID_EC_PUBLIC_KEY, sizeof OID_EC_PUBLIC_KEY) && digest_hash) {
        return {SCHEME_ECDSA, *digest_hash, 0};
    } else {
        for (const named_algorithm &a : kNamed)
            if (der_is_oid(id, a.oid, a.len)) found = {a.scheme, a.hash, 0};
    }
    // For example, sha256WithRSAEncryption beside a SHA-384 digest gives kUnknown.
    if (found.scheme != SCHEME_UNKNOWN && digest_hash && *digest_hash != found.hash) return kUnknown;
    return found;
}

// digest must hold as many bytes as alg.hash produces; no length is passed to check it. Only a
// result of 1 from the verifier counts as success.
bool signature_value_verifies(const signature_algorithm &alg, const public_key &key, const uint8_t *digest,
                              const uint8_t *sig, size_t sig_len) {
    switch (alg.scheme) {
    case SCHEME_RSA_PKCS1:
        // The kind is tested before n and e are used, and the length is bounded before the cast,
        // which could otherwise narrow a huge size_t into a plausible int32_t.
        return key.kind == KEY_RSA && sig_len <= static_cast<size_t>(kRsaMaxBlock) &&
               rsa_verify_pkcs1_v15(&key.n, &key.e, sig, static_cast<int32_t>(sig_len), alg.hash, digest) == 1;
    case SCHEME_RSA_PSS:
        return key.kind == KEY_RSA && sig_len <= static_cast<size_t>(kRsaMaxBlock) &&
               rsa_verify_pss(&key.n, &key.e, sig, static_cast<int32_t>(sig_len), alg.hash, digest,
                              alg.salt_len) == 1;
    case SCHEME_ECDSA: {
        der_elem r, s;
        return key.kind == KEY_EC && read_ecdsa_value(sig, sig_len, &r, &s) &&
               ecdsa_verify(key.curve, key.point, key.point_len, digest,
                            static_cast<size_t>(rsa_hash_length(alg.hash)), r.content, r.len, s.content,
                            s.len) == 1;
    }
    case SCHEME_UNKNOWN: break;
    }
    return false;
}

bool signed_bytes_verify(const signature_algorithm &alg, const public_key &key, const uint8_t *data, size_t len,
                         const uint8_t *sig, size_t sig_len) {
    // Must precede the hashing, or the filler hash of kUnknown would be computed for nothing.
    if (alg.scheme == SCHEME_UNKNOWN) return false;
    uint8_t digest[kMaxDigestLength];
    sha2_digest(alg.hash, data, len, digest);
    return signature_value_verifies(alg, key, digest, sig, sig_len);
}

void signature_algorithm_name(const signature_algorithm &alg, const public_key *key,
                              char out[kAlgorithmNameSize]) {
    // By the values of rsa_hash and ec_curve.
    static constexpr const char *kHashNames[] = {"sha256", "sha384", "sha512", "sha1"};
    static constexpr const char *kCurveNames[] = {"ecdsa-p256", "ecdsa-p384", "ecdsa-p521"};
    // Only the last value of each enum is pinned here; the order of the names before it must be
    // kept by hand.
    static_assert(RSA_HASH_SHA1 == 3 && EC_P521 == 2, "a name for every hash and curve, in the order of their values");
    const char *scheme = nullptr;
    switch (alg.scheme) {
    case SCHEME_RSA_PKCS1: scheme = "rsa-pkcs1"; break;
    case SCHEME_RSA_PSS: scheme = "rsa-pss"; break;
    case SCHEME_ECDSA:
        // The curve is part of the name, as in "ecdsa-p384-sha384", so without an EC key an ECDSA
        // algorithm is written as "unknown".
        if (key && key->kind == KEY_EC) scheme = kCurveNames[key->curve];
        break;
    case SCHEME_UNKNOWN: break;
    }
    if (scheme) snprintf(out, kAlgorithmNameSize, "%s-%s", scheme, kHashNames[alg.hash]);
    else snprintf(out, kAlgorithmNameSize, "unknown");
}

bool signed_element_verifies(const der_elem &signed_part, const der_elem &algorithm, const der_elem &bits,
                             const x509_cert &issuer) {
    // The first octet of a BIT STRING counts its unused bits, which must be 0 for a signature of
    // whole octets; a length of 2 leaves at least one octet of signature.
    if (bits.tag != 0x03 || bits.len < 2 || bits.content[0] != 0) return false;
    const signature_algorithm alg = read_signature_algorithm(algorithm, nullptr);
    public_key key;
    if (alg.scheme == SCHEME_UNKNOWN || alg.hash == RSA_HASH_SHA1 || x509_public_key(issuer, &key) != KEY_READ)
        return false;
    // The signature covers the whole element, tag and length included, so signed_part must still
    // point at the bytes as they were received. Whether issuer is the right certificate is for the
    // caller to establish.
    return signed_bytes_verify(alg, key, signed_part.start, signed_part.total, bits.content + 1, bits.len - 1);
}
