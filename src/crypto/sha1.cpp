// SHA-1 (FIPS 180-4) and HMAC-SHA1 (RFC 2104), on caller memory only.
// Nothing is signed with SHA-1 here: it serves the key derivation and the
// integrity MAC of legacy PKCS#12 containers, and signature verification.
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

void hmac_sha1(const uint8_t *key, size_t key_len, const uint8_t *msg, size_t msg_len, uint8_t out[kSha1Length]) {
    uint8_t k0[kSha1Block] = {0}, pad[kSha1Block], inner[kSha1Length];
    if (key_len > kSha1Block) sha1(key, key_len, k0);
    else if (key_len) memcpy(k0, key, key_len);
    sha1_ctx ctx;
    for (size_t i = 0; i < kSha1Block; ++i) pad[i] = k0[i] ^ 0x36;
    sha1_init(&ctx);
    sha1_update(&ctx, pad, kSha1Block);
    sha1_update(&ctx, msg, msg_len);
    sha1_final(&ctx, inner);
    for (size_t i = 0; i < kSha1Block; ++i) pad[i] = k0[i] ^ 0x5c;
    sha1_init(&ctx);
    sha1_update(&ctx, pad, kSha1Block);
    sha1_update(&ctx, inner, kSha1Length);
    sha1_final(&ctx, out);
    explicit_bzero(k0, sizeof k0);
    explicit_bzero(pad, sizeof pad);
    explicit_bzero(inner, sizeof inner);
    explicit_bzero(&ctx, sizeof ctx);
}
