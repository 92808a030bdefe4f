// Legacy PKCS#12 protection: the SHA-1 schemes of RFC 7292 appendix C,
// their keys and IVs from the derivation of appendix B, triple DES and RC2
// in CBC mode; and the HMAC-SHA1 integrity MAC over the authSafe content.
#include "cms/pkcs12_pbe.h"

#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "cms/der.h"
#include "cms/oids.h"
#include "crypto/des.h"
#include "crypto/pkcs12_kdf.h"
#include "crypto/rc2.h"
#include "crypto/sha1.h"

namespace {

// The schemes read, by the last arc of their identifier under pkcs-12PbeIds.
struct pbe_scheme {
    uint8_t arc;
    size_t key_len;
    int32_t rc2_bits;  // 0 for triple DES
};
constexpr pbe_scheme kSchemes[] = {
    {3, 24, 0},    // pbeWithSHAAnd3-KeyTripleDES-CBC
    {5, 16, 128},  // pbeWithSHAAnd128BitRC2-CBC
    {6, 5, 40},    // pbeWithSHAAnd40BitRC2-CBC
};

const pbe_scheme *scheme_of(const der_elem &oid) {
    constexpr size_t n = sizeof OID_PKCS12_PBE_IDS;
    if (oid.tag != 0x06 || oid.len != n + 1 || memcmp(oid.content, OID_PKCS12_PBE_IDS, n) != 0) return nullptr;
    for (const pbe_scheme &s : kSchemes)
        if (oid.content[n] == s.arc) return &s;
    return nullptr;
}

// A positive INTEGER of at most 31 bits; false for any other.
bool read_count(const der_elem &e, uint32_t *out) {
    if (e.tag != 0x02 || e.len == 0 || e.len > 4 || (e.content[0] & 0x80)) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < e.len; ++i) v = v << 8 | e.content[i];
    if (v == 0 || v > 0x7fffffff) return false;
    *out = v;
    return true;
}

// pkcs-12PbeParams ::= SEQUENCE { salt OCTET STRING, iterations INTEGER }.
bool read_pbe_params(der_walk *w, der_elem *salt, uint32_t *iterations) {
    der_elem params, count;
    if (!walk_take(w, 0x30, &params)) return false;
    der_walk p = walk_inside(params);
    return walk_take(&p, 0x04, salt) && walk_take(&p, 0x02, &count) && read_count(count, iterations) &&
           p.left == 0;
}

// The bytes of a and b, compared in time that depends on n only.
bool same_mac(const uint8_t *a, const uint8_t *b, size_t n) {
    uint8_t diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= (uint8_t)(a[i] ^ b[i]);
    return diff == 0;
}

// Where the MAC of a PFX is: the content octets of its authSafe
// (ContentInfo of type data), the expected digest, the salt and the count.
struct pfx_mac_fields {
    der_elem content, digest, salt;
    uint32_t iterations;
};

// PFX ::= SEQUENCE { version INTEGER, authSafe ContentInfo, macData MacData OPTIONAL }
// MacData ::= SEQUENCE { mac DigestInfo, macSalt OCTET STRING, iterations INTEGER DEFAULT 1 }
// false when there is no macData with SHA-1, or the layout does not read.
bool read_sha1_mac(const uint8_t *der, size_t size, pfx_mac_fields *f) {
    der_elem pfx, version, auth_safe, type, explicit_content, mac_data, digest_info, algorithm, count;
    if (!read_tagged(der, size, 0x30, &pfx)) return false;
    der_walk w = walk_inside(pfx);
    if (!walk_take(&w, 0x02, &version) || !walk_take(&w, 0x30, &auth_safe) || !walk_take(&w, 0x30, &mac_data))
        return false;
    der_walk a = walk_inside(auth_safe);
    if (!walk_take(&a, 0x06, &type) || !der_is_oid(type, OID_DATA, sizeof OID_DATA) ||
        !walk_take(&a, 0xA0, &explicit_content))
        return false;
    der_walk c = walk_inside(explicit_content);
    if (!walk_take(&c, 0x04, &f->content)) return false;
    der_walk m = walk_inside(mac_data);
    if (!walk_take(&m, 0x30, &digest_info) || !walk_take(&m, 0x04, &f->salt)) return false;
    f->iterations = 1;
    if (walk_take_if(&m, 0x02, &count) && !read_count(count, &f->iterations)) return false;
    der_walk d = walk_inside(digest_info);
    return walk_take(&d, 0x30, &algorithm) && der_algorithm_is(algorithm, OID_SHA1, sizeof OID_SHA1) &&
           walk_take(&d, 0x04, &f->digest) && f->digest.len == kSha1Length;
}

bool mac_matches(const pfx_mac_fields &f, const char *password) {
    uint8_t key[kSha1Length], mac[kSha1Length];
    const bool derived = pkcs12_kdf_sha1(password, f.salt.content, f.salt.len, (int32_t)f.iterations,
                                         PKCS12_KDF_MAC, key, sizeof key);
    if (derived) hmac_sha1(key, sizeof key, f.content.content, f.content.len, mac);
    explicit_bzero(key, sizeof key);
    return derived && same_mac(mac, f.digest.content, kSha1Length);
}

}  // namespace

bool pkcs12_pbe_supported(const der_elem &oid) { return scheme_of(oid) != nullptr; }

bool pkcs12_pbe_scheme_oid(int index, uint8_t oid[kPkcs12PbeOidLength]) {
    if (index < 0 || index >= (int)(sizeof kSchemes / sizeof *kSchemes)) return false;
    memcpy(oid, OID_PKCS12_PBE_IDS, sizeof OID_PKCS12_PBE_IDS);
    oid[sizeof OID_PKCS12_PBE_IDS] = kSchemes[index].arc;
    return true;
}

int decrypt_pkcs12_pbe(const uint8_t *data, size_t size, const char *password, uint8_t **out, size_t *out_len,
                       pbes2_budget *budget) {
    if (budget && budget->parts-- <= 0) return -1;
    der_elem oid, salt, ciphertext;
    if (!read_tagged(data, size, 0x06, &oid)) return -1;
    const pbe_scheme *scheme = scheme_of(oid);
    if (!scheme) return -1;
    der_walk w = walk_range(oid.start + oid.total, data + size);
    uint32_t iterations = 0;
    if (!read_pbe_params(&w, &salt, &iterations) || !walk_take_any(&w, &ciphertext) ||
        (ciphertext.tag != 0x04 && ciphertext.tag != 0x80))
        return -1;
    if (!budget_charge(budget, iterations, ciphertext.len)) return -1;

    uint8_t key[24], iv[8];
    uint8_t *plain = static_cast<uint8_t *>(malloc(ciphertext.len ? ciphertext.len : 1));
    int result = -1;
    if (plain && pkcs12_kdf_sha1(password, salt.content, salt.len, (int32_t)iterations, PKCS12_KDF_KEY, key,
                                 scheme->key_len) &&
        pkcs12_kdf_sha1(password, salt.content, salt.len, (int32_t)iterations, PKCS12_KDF_IV, iv, sizeof iv)) {
        const int r = scheme->rc2_bits
                          ? rc2_cbc_decrypt(key, scheme->key_len, scheme->rc2_bits, iv, ciphertext.content,
                                            ciphertext.len, plain, out_len)
                          : des3_cbc_decrypt(key, iv, ciphertext.content, ciphertext.len, plain, out_len);
        result = r == 0 ? 0 : -2;
    }
    explicit_bzero(key, sizeof key);
    explicit_bzero(iv, sizeof iv);
    if (result != 0) {
        wipe_free(plain, ciphertext.len);
        return result;
    }
    *out = plain;
    return 0;
}

pfx_mac pkcs12_check_mac(const uint8_t *der, size_t size, const char *password, const char **form) {
    pfx_mac_fields f;
    if (!read_sha1_mac(der, size, &f) || f.iterations > PBES2_MAX_ITERATIONS) return PFX_MAC_NOT_CHECKED;
    const bool empty = !password || !*password;
    const char *forms[2] = {empty ? "" : password, nullptr};
    for (int i = 0; i < (empty ? 2 : 1); ++i) {
        const char *candidate = forms[i];
        if (!mac_matches(f, candidate)) continue;
        if (form) *form = candidate;
        return PFX_MAC_MATCHES;
    }
    return PFX_MAC_DIFFERS;
}
