// SHA-1 (FIPS 180-4), HMAC-SHA1 (RFC 2104) and PBKDF2-HMAC-SHA1 (RFC 8018
// section 5.2), on caller memory only.
// Nothing is signed with SHA-1 here: it serves the key derivation and the
// integrity MAC of legacy PKCS#12 containers, PBES2 keys made with the
// default PRF, and signature verification.
#include "crypto/sha1.h"

#include <cstring>

#include "crypto/hash_buffer.h"
#include "crypto/byte_order.h"

namespace {

// FIPS 180-4 section 5.3.1.
constexpr uint32_t H0[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// FIPS 180-4 sections 4.1.1 and 4.2.1: the function and constant of round t.
inline uint32_t round_f(int t, uint32_t b, uint32_t c, uint32_t d) {
    if (t < 20) return (b & c) | (~b & d);
    if (t < 40 || t >= 60) return b ^ c ^ d;
    return (b & c) | (b & d) | (c & d);
}

inline uint32_t round_k(int t) {
    if (t < 20) return 0x5a827999;
    if (t < 40) return 0x6ed9eba1;
    if (t < 60) return 0x8f1bbcdc;
    return 0xca62c1d6;
}

// FIPS 180-4 section 6.1.2, over whole 64-byte blocks.
void sha1_blocks(uint32_t state[5], const uint8_t *data, size_t blocks) {
    for (; blocks; --blocks, data += kSha1Block) {
        uint32_t w[16];
        for (int t = 0; t < 16; ++t) w[t] = load_be32(data + 4 * t);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        for (int t = 0; t < 80; ++t) {
            if (t >= 16) w[t & 15] = rotl(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
            const uint32_t temp = rotl(a, 5) + round_f(t, b, c, d) + e + round_k(t) + w[t & 15];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = temp;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

}  // namespace

void sha1_init(sha1_ctx *ctx) {
    memcpy(ctx->state, H0, sizeof H0);
    ctx->total_len = 0;
}

void sha1_update(sha1_ctx *ctx, const void *data, size_t len) {
    hash_absorb<kSha1Block>(ctx->state, &ctx->total_len, ctx->block, data, len,
                            [](uint32_t *state, const uint8_t *blocks, size_t n) { sha1_blocks(state, blocks, n); });
}

void sha1_final(sha1_ctx *ctx, uint8_t out[kSha1Length]) {
    const uint64_t bits = ctx->total_len * 8;
    const size_t fill = (size_t)(ctx->total_len % kSha1Block);
    const uint8_t pad[kSha1Block + 8] = {0x80};
    sha1_update(ctx, pad, fill <= 55 ? 56 - fill : 120 - fill);
    uint8_t length[8];
    store_be32(length, (uint32_t)(bits >> 32));
    store_be32(length + 4, (uint32_t)bits);
    sha1_update(ctx, length, sizeof length);
    for (int i = 0; i < 5; ++i) store_be32(out + 4 * i, ctx->state[i]);
}

void sha1(const void *data, size_t len, uint8_t out[kSha1Length]) {
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, data, len);
    sha1_final(&ctx, out);
}

namespace {

// An HMAC key taken in: the hash states after the inner and the outer
// padded key block.  Key material; wiped by whoever made it.
struct hmac_sha1_key {
    sha1_ctx inner, outer;
};

void hmac_key_init(hmac_sha1_key *hk, const uint8_t *key, size_t key_len) {
    uint8_t k0[kSha1Block] = {0}, pad[kSha1Block];
    if (key_len > kSha1Block) sha1(key, key_len, k0);
    else if (key_len) memcpy(k0, key, key_len);
    for (size_t i = 0; i < kSha1Block; ++i) pad[i] = k0[i] ^ 0x36;
    sha1_init(&hk->inner);
    sha1_update(&hk->inner, pad, kSha1Block);
    for (size_t i = 0; i < kSha1Block; ++i) pad[i] = k0[i] ^ 0x5c;
    sha1_init(&hk->outer);
    sha1_update(&hk->outer, pad, kSha1Block);
    explicit_bzero(k0, sizeof k0);
    explicit_bzero(pad, sizeof pad);
}

// out = HMAC of the two pieces a and b (b may be empty); out may be a.
void hmac_finish(const hmac_sha1_key *hk, const uint8_t *a, size_t a_len, const uint8_t *b, size_t b_len,
                 uint8_t out[kSha1Length]) {
    uint8_t inner[kSha1Length];
    sha1_ctx ctx = hk->inner;
    sha1_update(&ctx, a, a_len);
    sha1_update(&ctx, b, b_len);
    sha1_final(&ctx, inner);
    ctx = hk->outer;
    sha1_update(&ctx, inner, kSha1Length);
    sha1_final(&ctx, out);
    explicit_bzero(inner, sizeof inner);
    explicit_bzero(&ctx, sizeof ctx);
}

}  // namespace

void hmac_sha1(const uint8_t *key, size_t key_len, const uint8_t *msg, size_t msg_len, uint8_t out[kSha1Length]) {
    hmac_sha1_key hk;
    hmac_key_init(&hk, key, key_len);
    hmac_finish(&hk, msg, msg_len, nullptr, 0, out);
    explicit_bzero(&hk, sizeof hk);
}

void pbkdf2_sha1(const uint8_t *password, size_t password_len, const uint8_t *salt, size_t salt_len,
                 int32_t iterations, uint8_t *out, size_t out_len) {
    hmac_sha1_key hk;
    hmac_key_init(&hk, password, password_len);
    uint8_t u[kSha1Length], t[kSha1Length];
    for (uint32_t index = 1; out_len; ++index) {
        const uint8_t counter[4] = {(uint8_t)(index >> 24), (uint8_t)(index >> 16), (uint8_t)(index >> 8),
                                    (uint8_t)index};
        // U1 = HMAC(password, salt || INT(index)); U(j) = HMAC(password, U(j-1)); T = U1 xor ... xor Uc.
        hmac_finish(&hk, salt, salt_len, counter, sizeof counter, u);
        memcpy(t, u, kSha1Length);
        for (int32_t i = 1; i < iterations; ++i) {
            hmac_finish(&hk, u, kSha1Length, nullptr, 0, u);
            for (size_t j = 0; j < kSha1Length; ++j) t[j] ^= u[j];
        }
        const size_t take = out_len < kSha1Length ? out_len : kSha1Length;
        memcpy(out, t, take);
        out += take;
        out_len -= take;
    }
    explicit_bzero(&hk, sizeof hk);
    explicit_bzero(u, sizeof u);
    explicit_bzero(t, sizeof t);
}
