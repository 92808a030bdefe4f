// The signing key: the digest and scheme chosen for a key, the signature
// value made by the key's own primitive, and the identifiers of both as a
// SignerInfo names them (RFC 5652, RFC 4056 for PSS, RFC 5758 for ECDSA).
#include "cms/signing_key.h"

#include <cstring>

#include "cms/der.h"
#include "cms/oids.h"
#include "crypto/ecdsa.h"
#include "crypto/rsa.h"

// The digests that may be asked for, by name, with their identifiers.
struct digest_entry {
    const char *name;
    rsa_hash hash;
    const uint8_t *oid;
    const uint8_t *ecdsa_oid;
};
static constexpr digest_entry kDigests[] = {
    {"sha256", RSA_HASH_SHA256, OID_SHA256, OID_ECDSA_SHA256},
    {"sha384", RSA_HASH_SHA384, OID_SHA384, OID_ECDSA_SHA384},
    {"sha512", RSA_HASH_SHA512, OID_SHA512, OID_ECDSA_SHA512},
};
// The three hash identifiers have one length, the ECDSA ones another.
static_assert(sizeof OID_SHA256 == sizeof OID_SHA384 && sizeof OID_SHA384 == sizeof OID_SHA512, "");
static_assert(sizeof OID_ECDSA_SHA256 == sizeof OID_ECDSA_SHA384 && sizeof OID_ECDSA_SHA384 == sizeof OID_ECDSA_SHA512,
              "");

static const digest_entry &digest_of(rsa_hash hash) {
    for (const digest_entry &d : kDigests)
        if (d.hash == hash) return d;
    return kDigests[0];
}

// The digest a key signs with when none is asked for: one of the curve's strength.
static rsa_hash default_hash(bool is_ec, ec_curve curve) {
    if (!is_ec) return RSA_HASH_SHA256;
    if (curve == EC_P384) return RSA_HASH_SHA384;
    return curve == EC_P521 ? RSA_HASH_SHA512 : RSA_HASH_SHA256;
}

// The digest named, and PSS asked, applied to a key made with its defaults.
static signing_key_error choose_scheme(const char *digest, int pss, signing_key *out) {
    if (digest && *digest) {
        const digest_entry *chosen = nullptr;
        for (const digest_entry &d : kDigests)
            if (strcmp(d.name, digest) == 0) chosen = &d;
        if (!chosen) return SIGNING_KEY_UNKNOWN_DIGEST;
        out->hash = chosen->hash;
    }
    if (pss && signing_key_is_ec(*out)) return SIGNING_KEY_PSS_NOT_RSA;
    return SIGNING_KEY_OK;
}

signing_key_error signing_key_for(const qv_pfx *pfx, const ec_private_key *ec, const char *digest, int pss,
                                  signing_key *out) {
    bool is_ec = ec && ec->scalar_len;
    *out = {is_ec ? SIGNING_KEY_EC : SIGNING_KEY_RSA, is_ec ? nullptr : &pfx->key, is_ec ? ec : nullptr,
            default_hash(is_ec, is_ec ? ec->curve : EC_P256), pss != 0, nullptr, nullptr, nullptr};
    return choose_scheme(digest, pss, out);
}

signing_key_error signing_key_for_token(token_key *token, const char *digest, int pss, signing_key *out) {
    *out = {SIGNING_KEY_TOKEN, nullptr, nullptr, default_hash(token->is_ec, token->certified.curve), pss != 0,
            token, nullptr, nullptr};
    return choose_scheme(digest, pss, out);
}

signing_key_error signing_key_for_callback(callback_key *callback, const char *digest, int pss, signing_key *out) {
    const public_key &certified = callback->certified;
    *out = {SIGNING_KEY_CALLBACK, nullptr, nullptr, default_hash(certified.kind == KEY_EC, certified.curve),
            pss != 0, nullptr, callback, nullptr};
    return choose_scheme(digest, pss, out);
}

signing_key_error signing_key_for_deferred(deferred_key *deferred, const char *digest, int pss, signing_key *out) {
    const public_key &certified = deferred->certified;
    *out = {SIGNING_KEY_DEFERRED, nullptr, nullptr, default_hash(certified.kind == KEY_EC, certified.curve),
            pss != 0, nullptr, nullptr, deferred};
    return choose_scheme(digest, pss, out);
}

bool signing_key_is_ec(const signing_key &key) {
    return key.kind == SIGNING_KEY_EC || (key.kind == SIGNING_KEY_TOKEN && key.token->is_ec) ||
           (key.kind == SIGNING_KEY_CALLBACK && key.callback->certified.kind == KEY_EC) ||
           (key.kind == SIGNING_KEY_DEFERRED && key.deferred->certified.kind == KEY_EC);
}

signing_key rsa_sha256_key(const qv_pfx *pfx) {
    return {SIGNING_KEY_RSA, &pfx->key, nullptr, RSA_HASH_SHA256, false, nullptr, nullptr, nullptr};
}

const char *signing_key_message(signing_key_error reason) {
    switch (reason) {
    case SIGNING_KEY_OK: break;
    case SIGNING_KEY_UNKNOWN_DIGEST: return "Unsupported digest: the digest is one of sha256, sha384 and sha512";
    case SIGNING_KEY_PSS_NOT_RSA: return "RSASSA-PSS signs with RSA keys only: the credentials hold an EC key";
    }
    return "";
}

// The DER length of an INTEGER of a number of n bytes whose top byte may
// have its high bit set.
static size_t integer_room(size_t n) { return 2 + 1 + n; }

// The DER of Ecdsa-Sig-Value with both numbers of n bytes at full length.
static size_t ecdsa_value_room(size_t n) {
    size_t numbers = 2 * integer_room(n);
    return (numbers < 128 ? 2 : 3) + numbers;
}

// The longest value a certificate's key makes.
static size_t certified_value_room(const public_key &certified) {
    if (certified.kind == KEY_EC) return ecdsa_value_room(static_cast<size_t>(ec_scalar_bytes(certified.curve)));
    return static_cast<size_t>((qv_bn_bit_length(&certified.n) + 7) / 8);
}

size_t signature_value_room(const signing_key &key) {
    switch (key.kind) {
    case SIGNING_KEY_RSA: return static_cast<size_t>(key.rsa->n_bytes);
    case SIGNING_KEY_EC: return ecdsa_value_room(key.ec->scalar_len);
    case SIGNING_KEY_TOKEN: break;
    case SIGNING_KEY_CALLBACK: return certified_value_room(key.callback->certified);
    case SIGNING_KEY_DEFERRED: return certified_value_room(key.deferred->certified);
    }
    if (key.token->is_ec) return ecdsa_value_room(static_cast<size_t>(ec_scalar_bytes(key.token->certified.curve)));
    return static_cast<size_t>(key.token->modulus_bytes);
}

// Appends the INTEGER of the big-endian number n[0, len), its leading
// zeros dropped and a zero put before a high bit.
static void put_unsigned_integer(byte_buf *out, const uint8_t *n, size_t len) {
    while (len > 1 && n[0] == 0) {
        n++;
        len--;
    }
    bool pad = n[0] & 0x80;
    buf_put_header(out, 0x02, len + pad);
    static constexpr uint8_t kZero = 0;
    if (pad) buf_put(out, &kZero, 1);
    buf_put(out, n, len);
}

// Ecdsa-Sig-Value { r INTEGER, s INTEGER } of r || s, each `half` bytes.
static bool ecdsa_value(const uint8_t *r_s, size_t half, uint8_t *sig, size_t *sig_len) {
    byte_buf value;
    if (!buf_init(&value, 2 * (half + 4))) return false;
    put_unsigned_integer(&value, r_s, half);
    put_unsigned_integer(&value, r_s + half, half);
    buf_wrap_tlv(&value, 0x30);
    bool fits = value.data && value.len <= kMaxSignatureValue;
    if (fits) {
        memcpy(sig, value.data, value.len);
        *sig_len = value.len;
    }
    buf_free(&value);
    return fits;
}

signature_algorithm signing_key_algorithm(const signing_key &key) {
    sig_scheme scheme = signing_key_is_ec(key) ? SCHEME_ECDSA : key.pss ? SCHEME_RSA_PSS : SCHEME_RSA_PKCS1;
    return {scheme, key.hash, rsa_hash_length(key.hash)};
}

// The token's signature value (RSA's as it comes, ECDSA's r || s as DER),
// checked with the certificate: a token that signs wrongly signs nothing.
static bool token_signature(const signing_key &key, const uint8_t *digest, uint8_t *sig, size_t *sig_len) {
    token_key *token = key.token;
    bool made;
    if (token->is_ec) {
        uint8_t r_s[2 * 66];
        size_t len = 0;
        made = token_key_sign(token, key.hash, false, digest, r_s, sizeof r_s, &len) && len % 2 == 0 &&
               ecdsa_value(r_s, len / 2, sig, sig_len);
    } else {
        made = token_key_sign(token, key.hash, key.pss, digest, sig, kMaxSignatureValue, sig_len);
    }
    return made && token_signature_verifies(token, signing_key_algorithm(key), digest, sig, *sig_len);
}

// The callback's signature value (ECDSA's as DER or as r || s, which is
// written as DER), checked with the certificate: a callback that signs
// wrongly signs nothing.
static bool callback_signature(const signing_key &key, const uint8_t *digest, uint8_t *sig, size_t *sig_len) {
    callback_key *callback = key.callback;
    const signature_algorithm alg = signing_key_algorithm(key);
    if (!callback_key_sign(callback, alg, digest, sig, signature_value_room(key), sig_len)) return false;
    bool accepted = signature_value_accepted(alg, callback->certified, digest, sig, sig_len);
    callback->failure = accepted ? CALLBACK_SIGNED : CALLBACK_WRONG_SIGNATURE;
    return accepted;
}

bool signature_value_accepted(const signature_algorithm &alg, const public_key &key, const uint8_t *digest,
                              uint8_t *sig, size_t *sig_len) {
    if (*sig_len > kMaxSignatureValue) return false;
    if (signature_value_verifies(alg, key, digest, sig, *sig_len)) return true;
    if (alg.scheme != SCHEME_ECDSA || key.kind != KEY_EC) return false;
    const size_t half = static_cast<size_t>(ec_scalar_bytes(key.curve));
    if (*sig_len != 2 * half) return false;
    uint8_t r_s[2 * 66];
    memcpy(r_s, sig, *sig_len);
    return ecdsa_value(r_s, half, sig, sig_len) && signature_value_verifies(alg, key, digest, sig, *sig_len);
}

bool signing_key_sign(const signing_key &key, const uint8_t *digest, uint8_t *sig, size_t *sig_len) {
    const int32_t digest_len = rsa_hash_length(key.hash);
    int32_t len = 0;
    switch (key.kind) {
    case SIGNING_KEY_RSA:
        if ((key.pss ? rsa_sign_pss(key.rsa, key.hash, digest, digest_len, sig, &len)
                     : rsa_sign_pkcs1_v15(key.rsa, key.hash, digest, sig, &len)) != 0)
            return false;
        *sig_len = static_cast<size_t>(len);
        return true;
    case SIGNING_KEY_EC: {
        uint8_t r_s[2 * 66];
        const ec_private_key &ec = *key.ec;
        bool made = ecdsa_sign(ec.curve, ec.scalar, ec.scalar_len, key.hash, digest,
                               static_cast<size_t>(digest_len), r_s) &&
                    ecdsa_value(r_s, ec.scalar_len, sig, sig_len);
        explicit_bzero(r_s, sizeof r_s);
        return made;
    }
    case SIGNING_KEY_TOKEN: return token_signature(key, digest, sig, sig_len);
    case SIGNING_KEY_CALLBACK: return callback_signature(key, digest, sig, sig_len);
    case SIGNING_KEY_DEFERRED:
        *sig_len = signature_value_room(key);
        deferred_key_sign(key.deferred, digest, static_cast<size_t>(digest_len), sig, *sig_len);
        return true;
    }
    return false;
}

void put_digest_algorithm(byte_buf *out, rsa_hash hash) {
    buf_put_algorithm(out, digest_of(hash).oid, sizeof OID_SHA256);
}

// The length of a hash's AlgorithmIdentifier with NULL parameters.
static constexpr size_t kHashAlgorithmLength = 2 + 2 + sizeof OID_SHA256 + 2;

// id-RSASSA-PSS with RSASSA-PSS-params { [0] hashAlgorithm, [1]
// maskGenAlgorithm { id-mgf1, hashAlgorithm }, [2] saltLength }, the trailer
// field left at its default 1.
static void put_pss_algorithm(byte_buf *out, rsa_hash hash) {
    constexpr size_t mgf = 2 + sizeof OID_MGF1 + kHashAlgorithmLength;
    constexpr size_t params = (2 + kHashAlgorithmLength) + (2 + 2 + mgf) + (2 + 3);
    buf_put_header(out, 0x30, 2 + sizeof OID_RSA_PSS + 2 + params);
    buf_put_oid(out, OID_RSA_PSS, sizeof OID_RSA_PSS);
    buf_put_header(out, 0x30, params);
    buf_put_header(out, 0xA0, kHashAlgorithmLength);
    put_digest_algorithm(out, hash);
    buf_put_header(out, 0xA1, 2 + mgf);
    buf_put_header(out, 0x30, mgf);
    buf_put_oid(out, OID_MGF1, sizeof OID_MGF1);
    put_digest_algorithm(out, hash);
    buf_put_header(out, 0xA2, 3);
    const uint8_t salt = static_cast<uint8_t>(rsa_hash_length(hash));  // 32, 48 or 64: high bit clear
    buf_put_tlv(out, 0x02, &salt, 1);
}

void put_signature_algorithm(byte_buf *out, const signing_key &key) {
    if (signing_key_is_ec(key)) {
        buf_put_header(out, 0x30, 2 + sizeof OID_ECDSA_SHA256);
        buf_put_oid(out, digest_of(key.hash).ecdsa_oid, sizeof OID_ECDSA_SHA256);
    } else if (key.pss) {
        put_pss_algorithm(out, key.hash);
    } else {
        buf_put_algorithm(out, OID_RSA_ENC, sizeof OID_RSA_ENC);
    }
}
