// SHA-384 and SHA-512 (FIPS 180-4), on caller memory only.  Certificates
// of a chain are signed with them; they share one compression and one
// context and differ in the initial value and the length of the output.
// The compression has a portable form and one whose message schedule runs
// on AVX2 (crypto/sha512_avx2.cpp); the loader picks one.
#include "crypto/sha512.h"

#include <cstring>

#include "crypto/byte_order.h"
#include "crypto/cpu_features.h"
#include "crypto/hash_buffer.h"
#include "crypto/sha512_rounds.h"

namespace {

// FIPS 180-4 sections 5.3.5 (SHA-512) and 5.3.4 (SHA-384).
constexpr uint64_t H512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                              0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                              0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
constexpr uint64_t H384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                              0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                              0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};

constexpr size_t kBlock = 128;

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

void sha512_blocks_portable(uint64_t state[8], const uint8_t *data, size_t blocks) {
    for (; blocks; --blocks, data += kBlock) {
        uint64_t w[80];
        for (int t = 0; t < 16; ++t) w[t] = load_be64(data + 8 * t);
        for (int t = 16; t < 80; ++t) {
            uint64_t w15 = w[t - 15], w2 = w[t - 2];
            uint64_t s0 = sha512_rotr(w15, 1) ^ sha512_rotr(w15, 8) ^ (w15 >> 7);
            uint64_t s1 = sha512_rotr(w2, 19) ^ sha512_rotr(w2, 61) ^ (w2 >> 6);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint64_t kw[80];
        for (int t = 0; t < 80; ++t) kw[t] = kSha512K[t] + w[t];
        sha512_vars v = sha512_start(state);
        for (int t = 0; t < 80; t += 8) sha512_eight_rounds(v, kw + t, 2);
        sha512_finish(state, v);
    }
}

int sha512_cpu_has_avx2(void) { return cpu_has_avx2_bmi(); }

// Chosen by the dynamic loader while it relocates the library, as the
// SHA-256 compression is (crypto/sha256.cpp).
using blocks_fn = void (*)(uint64_t *, const uint8_t *, size_t);
extern "C" __attribute__((visibility("hidden"), no_sanitize("address", "undefined"))) blocks_fn
resolve_sha512_blocks(void) {
    return cpu_has_avx2_bmi() ? sha512_blocks_avx2 : sha512_blocks_portable;
}
void sha512_blocks(uint64_t state[8], const uint8_t *data, size_t blocks)
    __attribute__((ifunc("resolve_sha512_blocks")));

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
