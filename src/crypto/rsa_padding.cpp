// RSA signature blocks as bytes: the EMSA-PKCS1-v1_5 encoding that signing
// builds and verification compares against, and the EMSA-PSS check with
// MGF1 over SHA-256 (RFC 8017 sections 9.1 and 9.2).
#include "crypto/rsa_padding.h"

#include <cstring>

#include "crypto/sha256.h"

namespace {

constexpr int kSha256Length = 32;

// The DER of DigestInfo up to the digest, SEQUENCE { AlgorithmIdentifier
// { hash OID, NULL }, OCTET STRING of the digest's length }: RFC 8017
// section 9.2, note 1.
constexpr int kDigestInfoPrefix = 19;
struct digest_info {
    uint8_t prefix[kDigestInfoPrefix];
    int32_t digest_len;
};
constexpr digest_info kSha256Info = {
    {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20},
    32};
constexpr digest_info kSha384Info = {
    {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30},
    48};
constexpr digest_info kSha512Info = {
    {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40},
    64};

const digest_info &digest_info_of(rsa_hash hash) {
    switch (hash) {
    case RSA_HASH_SHA384: return kSha384Info;
    case RSA_HASH_SHA512: return kSha512Info;
    case RSA_HASH_SHA256: break;
    }
    return kSha256Info;
}

// MGF1 with SHA-256 (RFC 8017 appendix B.2.1): XORs the mask of seed into
// out[0, len).
void mgf1_sha256_xor(const uint8_t seed[kSha256Length], uint8_t *out, int32_t len) {
    for (uint32_t counter = 0; len > 0; ++counter) {
        const uint8_t c[4] = {(uint8_t)(counter >> 24), (uint8_t)(counter >> 16), (uint8_t)(counter >> 8),
                              (uint8_t)counter};
        uint8_t mask[kSha256Length];
        qv_sha256_ctx ctx;
        qv_sha256_init(&ctx);
        qv_sha256_update(&ctx, seed, kSha256Length);
        qv_sha256_update(&ctx, c, sizeof c);
        qv_sha256_final(&ctx, mask);
        const int32_t take = len < kSha256Length ? len : kSha256Length;
        for (int32_t i = 0; i < take; ++i) out[i] ^= mask[i];
        out += take;
        len -= take;
    }
}

}  // namespace

// The block of len bytes, the padding filling all the room the DigestInfo
// leaves (none at all in the shortest blocks we build, of 54 bytes):
//
//   EM = 0x00 0x01 PS 0x00 prefix digest,   PS = 0xFF x (len - 3 - 19 - digest length)
bool pkcs1_v15_encode(rsa_hash hash, const uint8_t *digest, uint8_t *em, int32_t len) {
    const digest_info &info = digest_info_of(hash);
    const int32_t t_len = kDigestInfoPrefix + info.digest_len;
    if (len < 3 + t_len) return false;
    em[0] = 0x00;
    em[1] = 0x01;
    memset(em + 2, 0xff, (size_t)(len - t_len - 3));
    em[len - t_len - 1] = 0x00;
    memcpy(em + len - t_len, info.prefix, kDigestInfoPrefix);
    memcpy(em + len - info.digest_len, digest, (size_t)info.digest_len);
    return true;
}

// EMSA-PSS-VERIFY with emBits = mod_bits - 1: when that is a multiple of 8
// the encoding is one byte shorter than the modulus, and the byte in front
// of it must be zero.  What is accepted, emLen = ceil(emBits / 8):
//
//   EM = maskedDB H 0xBC                  maskedDB of emLen - 33 bytes, H of 32
//   DB = maskedDB xor MGF1(H) = 0x00... 0x01 salt
//                                         its top 8 * emLen - emBits bits clear
//                                         before the mask, ignored after it
//   H  = SHA-256(0x00 x 8, digest, salt)
int pss_sha256_matches(const uint8_t *em, int32_t len, int32_t mod_bits, const uint8_t digest[32], int32_t salt_len) {
    const int32_t em_bits = mod_bits - 1, em_len = (em_bits + 7) / 8;
    if (salt_len < 0 || em_len > kRsaMaxBlock || len < em_len) return 0;
    const uint8_t *encoded = em + (len - em_len);
    if (len != em_len && em[0] != 0) return 0;
    if (em_len < kSha256Length + salt_len + 2 || encoded[em_len - 1] != 0xbc) return 0;
    const int32_t db_len = em_len - kSha256Length - 1;
    const uint8_t top_mask = (uint8_t)(0xff >> (8 * em_len - em_bits));
    if (encoded[0] & ~top_mask) return 0;
    uint8_t db[kRsaMaxBlock];
    memcpy(db, encoded, (size_t)db_len);
    const uint8_t *h = encoded + db_len;
    mgf1_sha256_xor(h, db, db_len);
    db[0] &= top_mask;
    const int32_t zeros = db_len - salt_len - 1;
    for (int32_t i = 0; i < zeros; ++i)
        if (db[i] != 0) return 0;
    if (db[zeros] != 0x01) return 0;
    static constexpr uint8_t kZeros[8] = {0};
    uint8_t h2[kSha256Length];
    qv_sha256_ctx ctx;
    qv_sha256_init(&ctx);
    qv_sha256_update(&ctx, kZeros, sizeof kZeros);
    qv_sha256_update(&ctx, digest, kSha256Length);
    qv_sha256_update(&ctx, db + zeros + 1, (size_t)salt_len);
    qv_sha256_final(&ctx, h2);
    return memcmp(h, h2, kSha256Length) == 0 ? 1 : 0;
}
