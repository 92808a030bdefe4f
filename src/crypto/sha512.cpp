// SHA-384 and SHA-512 (FIPS 180-4), on caller memory only.  Certificates
// of a chain are signed with them; they share one compression and one
// context and differ in the initial value and the length of the output.
#include "crypto/sha512.h"

#include <cstring>

#include "crypto/hash_buffer.h"
#include "crypto/byte_order.h"

namespace {

// FIPS 180-4 section 4.2.3.
constexpr uint64_t K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// FIPS 180-4 sections 5.3.5 (SHA-512) and 5.3.4 (SHA-384).
constexpr uint64_t H512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                              0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                              0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
constexpr uint64_t H384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                              0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                              0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};

constexpr size_t kBlock = 128;

inline uint64_t rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// One round of FIPS 180-4 section 6.4.2 with the constant and the message
// word already added: d and h take their new values.
inline void round(uint64_t a, uint64_t b, uint64_t c, uint64_t &d, uint64_t e, uint64_t f,
                  uint64_t g, uint64_t &h, uint64_t kw) {
    uint64_t t1 = h + (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41)) + (g ^ (e & (f ^ g))) + kw;
    uint64_t t2 = (rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39)) + ((a & b) | (c & (a | b)));
    d += t1;
    h = t1 + t2;
}

void init(qv_sha512_ctx *ctx, const uint64_t iv[8]) {
    memcpy(ctx->state, iv, sizeof ctx->state);
    ctx->total_len = 0;
}

// Pads, absorbs the 128-bit length and writes the first out_len bytes of
// the chaining value.
void finish(qv_sha512_ctx *ctx, uint8_t *out, size_t out_len) {
    uint64_t bits_high = ctx->total_len >> 61, bits_low = ctx->total_len << 3;
    size_t fill = (size_t)(ctx->total_len % kBlock);
    uint8_t pad[kBlock + 16] = {0x80};
    qv_sha512_update(ctx, pad, fill <= 111 ? 112 - fill : 240 - fill);
    uint8_t length[16];
    store_be64(length, bits_high);
    store_be64(length + 8, bits_low);
    qv_sha512_update(ctx, length, sizeof length);
    uint8_t digest[64];
    for (int i = 0; i < 8; ++i) store_be64(digest + 8 * i, ctx->state[i]);
    memcpy(out, digest, out_len);
}

}  // namespace

void sha512_blocks(uint64_t state[8], const uint8_t *data, size_t blocks) {
    for (; blocks; --blocks, data += kBlock) {
        uint64_t w[80];
        for (int t = 0; t < 16; ++t) w[t] = load_be64(data + 8 * t);
        for (int t = 16; t < 80; ++t) {
            uint64_t w15 = w[t - 15], w2 = w[t - 2];
            uint64_t s0 = rotr(w15, 1) ^ rotr(w15, 8) ^ (w15 >> 7);
            uint64_t s1 = rotr(w2, 19) ^ rotr(w2, 61) ^ (w2 >> 6);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        // Eight rounds per step, the working variables renamed instead of moved.
        for (int t = 0; t < 80; t += 8) {
            round(a, b, c, d, e, f, g, h, K[t] + w[t]);
            round(h, a, b, c, d, e, f, g, K[t + 1] + w[t + 1]);
            round(g, h, a, b, c, d, e, f, K[t + 2] + w[t + 2]);
            round(f, g, h, a, b, c, d, e, K[t + 3] + w[t + 3]);
            round(e, f, g, h, a, b, c, d, K[t + 4] + w[t + 4]);
            round(d, e, f, g, h, a, b, c, K[t + 5] + w[t + 5]);
            round(c, d, e, f, g, h, a, b, K[t + 6] + w[t + 6]);
            round(b, c, d, e, f, g, h, a, K[t + 7] + w[t + 7]);
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

void qv_sha512_init(qv_sha512_ctx *ctx) { init(ctx, H512); }

void qv_sha512_update(qv_sha512_ctx *ctx, const void *data, size_t len) {
    hash_absorb<kBlock>(ctx->state, &ctx->total_len, ctx->block, data, len,
                        [](uint64_t *state, const uint8_t *blocks, size_t n) { sha512_blocks(state, blocks, n); });
}

void qv_sha512_final(qv_sha512_ctx *ctx, uint8_t out[64]) { finish(ctx, out, 64); }

void qv_sha512(const void *data, size_t len, uint8_t out[64]) {
    qv_sha512_ctx ctx;
    qv_sha512_init(&ctx);
    qv_sha512_update(&ctx, data, len);
    qv_sha512_final(&ctx, out);
}

void qv_sha384_init(qv_sha512_ctx *ctx) { init(ctx, H384); }

void qv_sha384_update(qv_sha512_ctx *ctx, const void *data, size_t len) { qv_sha512_update(ctx, data, len); }

void qv_sha384_final(qv_sha512_ctx *ctx, uint8_t out[48]) { finish(ctx, out, 48); }

void qv_sha384(const void *data, size_t len, uint8_t out[48]) {
    qv_sha512_ctx ctx;
    qv_sha384_init(&ctx);
    qv_sha384_update(&ctx, data, len);
    qv_sha384_final(&ctx, out);
}
