// RSA signature blocks as bytes: the EMSA-PKCS1-v1_5 encoding that signing
// builds and verification compares against, and EMSA-PSS with MGF1, built
// and checked (RFC 8017 sections 9.1 and 9.2), over the hash named.
#include "crypto/rsa_padding.h"

#include <cstring>

#include "crypto/sha2_hash.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"

namespace {

constexpr int kMaxDigest = 64;

// The DER of DigestInfo up to the digest, SEQUENCE { AlgorithmIdentifier
// { hash OID, NULL }, OCTET STRING of the digest's length }: RFC 8017
// section 9.2, note 1.
constexpr int kMaxPrefix = 19;
struct digest_info {
    uint8_t prefix[kMaxPrefix];
    int32_t prefix_len;
    int32_t digest_len;
};
constexpr digest_info kSha1Info = {
    {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14}, 15, 20};
constexpr digest_info kSha256Info = {
    {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20},
    19, 32};
constexpr digest_info kSha384Info = {
    {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30},
    19, 48};
constexpr digest_info kSha512Info = {
    {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40},
    19, 64};

const digest_info &digest_info_of(rsa_hash hash) {
    switch (hash) {
    case RSA_HASH_SHA1: return kSha1Info;
    case RSA_HASH_SHA384: return kSha384Info;
    case RSA_HASH_SHA512: return kSha512Info;
    case RSA_HASH_SHA256: break;
    }
    return kSha256Info;
}

// MGF1 (RFC 8017 appendix B.2.1) over hash: XORs the mask of the seed, a
// digest of that hash, into out[0, len).
void mgf1_xor(rsa_hash hash, const uint8_t *seed, uint8_t *out, int32_t len) {
    const int32_t h_len = rsa_hash_length(hash);
    for (uint32_t counter = 0; len > 0; ++counter) {
        const uint8_t c[4] = {(uint8_t)(counter >> 24), (uint8_t)(counter >> 16), (uint8_t)(counter >> 8),
                              (uint8_t)counter};
        uint8_t mask[kMaxDigest];
        sha2_ctx ctx;
        sha2_init(&ctx, hash);
        sha2_update(&ctx, seed, (size_t)h_len);
        sha2_update(&ctx, c, sizeof c);
        sha2_final(&ctx, mask);
        const int32_t take = len < h_len ? len : h_len;
        for (int32_t i = 0; i < take; ++i) out[i] ^= mask[i];
        out += take;
        len -= take;
    }
}

// H = Hash(0x00 x 8 || digest || salt), the hash of M' (RFC 8017 section 9.1.1, steps 5 and 6).
void pss_message_hash(rsa_hash hash, const uint8_t *digest, const uint8_t *salt, int32_t salt_len,
                      uint8_t out[kMaxDigest]) {
    static constexpr uint8_t kZeros[8] = {0};
    sha2_ctx ctx;
    sha2_init(&ctx, hash);
    sha2_update(&ctx, kZeros, sizeof kZeros);
    sha2_update(&ctx, digest, (size_t)rsa_hash_length(hash));
    sha2_update(&ctx, salt, (size_t)salt_len);
    sha2_final(&ctx, out);
}

}  // namespace

int32_t rsa_hash_length(rsa_hash hash) { return digest_info_of(hash).digest_len; }

// The block of len bytes, the padding filling all the room the DigestInfo
// leaves (none at all in the shortest SHA-256 blocks we build, of 54 bytes):
//
//   EM = 0x00 0x01 PS 0x00 prefix digest,   PS = 0xFF x (len - 3 - prefix length - digest length)
bool pkcs1_v15_encode(rsa_hash hash, const uint8_t *digest, uint8_t *em, int32_t len) {
    const digest_info &info = digest_info_of(hash);
    const int32_t t_len = info.prefix_len + info.digest_len;
    if (len < 3 + t_len) return false;
    em[0] = 0x00;
    em[1] = 0x01;
    memset(em + 2, 0xff, (size_t)(len - t_len - 3));
    em[len - t_len - 1] = 0x00;
    pkcs1_digest_info(hash, digest, em + len - t_len);
    return true;
}

int32_t pkcs1_digest_info(rsa_hash hash, const uint8_t *digest, uint8_t *out) {
    const digest_info &info = digest_info_of(hash);
    memcpy(out, info.prefix, (size_t)info.prefix_len);
    memcpy(out + info.prefix_len, digest, (size_t)info.digest_len);
    return info.prefix_len + info.digest_len;
}

// With emBits = mod_bits - 1 and emLen = ceil(emBits / 8), hLen the
// digest length, what is built (and, below, accepted):
//
//   representative = 0x00 EM when emBits is a multiple of 8, else EM
//   EM = maskedDB H 0xBC                  maskedDB of emLen - hLen - 1 bytes
//   DB = maskedDB xor MGF1(H) = 0x00... 0x01 salt
//                                         its top 8 * emLen - emBits bits clear
//                                         before the mask, and after it
//   H  = Hash(0x00 x 8, digest, salt)
bool pss_encode(rsa_hash hash, const uint8_t *digest, const uint8_t *salt, int32_t salt_len, int32_t mod_bits,
                uint8_t *em, int32_t len) {
    const int32_t em_bits = mod_bits - 1, em_len = (em_bits + 7) / 8, h_len = rsa_hash_length(hash);
    if (hash == RSA_HASH_SHA1 || salt_len < 0 || em_len > kRsaMaxBlock || len < em_len || len > em_len + 1 ||
        em_len < h_len + salt_len + 2)
        return false;
    uint8_t *encoded = em + (len - em_len);
    const int32_t db_len = em_len - h_len - 1, zeros = db_len - salt_len - 1;
    memset(em, 0, (size_t)(len - em_len + zeros));
    encoded[zeros] = 0x01;
    memcpy(encoded + zeros + 1, salt, (size_t)salt_len);
    pss_message_hash(hash, digest, salt, salt_len, encoded + db_len);
    mgf1_xor(hash, encoded + db_len, encoded, db_len);
    encoded[0] &= (uint8_t)(0xff >> (8 * em_len - em_bits));
    encoded[em_len - 1] = 0xbc;
    return true;
}

// EMSA-PSS-VERIFY: the grammar above, the top bits of maskedDB clear, and
// for kPssAnySalt the salt is what follows the first 0x01 of DB.
int pss_matches(rsa_hash hash, const uint8_t *em, int32_t len, int32_t mod_bits, const uint8_t *digest,
                int32_t salt_len) {
    const int32_t em_bits = mod_bits - 1, em_len = (em_bits + 7) / 8, h_len = rsa_hash_length(hash);
    if (hash == RSA_HASH_SHA1 || em_len > kRsaMaxBlock || len < em_len || len > em_len + 1) return 0;
    if (salt_len != kPssAnySalt && (salt_len < 0 || em_len < h_len + salt_len + 2)) return 0;
    const uint8_t *encoded = em + (len - em_len);
    if (len != em_len && em[0] != 0) return 0;
    if (em_len < h_len + 2 || encoded[em_len - 1] != 0xbc) return 0;
    const int32_t db_len = em_len - h_len - 1;
    const uint8_t top_mask = (uint8_t)(0xff >> (8 * em_len - em_bits));
    if (encoded[0] & ~top_mask) return 0;
    uint8_t db[kRsaMaxBlock];
    memcpy(db, encoded, (size_t)db_len);
    const uint8_t *h = encoded + db_len;
    mgf1_xor(hash, h, db, db_len);
    db[0] &= top_mask;
    int32_t zeros = 0;
    while (zeros < db_len && db[zeros] == 0) ++zeros;
    if (zeros == db_len || db[zeros] != 0x01) return 0;
    const int32_t found_salt = db_len - zeros - 1;
    if (salt_len != kPssAnySalt && found_salt != salt_len) return 0;
    uint8_t h2[kMaxDigest];
    pss_message_hash(hash, digest, db + zeros + 1, found_salt, h2);
    return memcmp(h, h2, (size_t)h_len) == 0 ? 1 : 0;
}
