// SHA-256 (FIPS 180-4), HMAC-SHA256 (RFC 2104) and PBKDF2-HMAC-SHA256
// (RFC 8018 section 5.2), on caller memory only.  The block compression has
// a portable form and one for the x86 SHA extensions; which one runs is
// settled once, when the dynamic loader resolves sha256_blocks.
#include "crypto/sha256.h"

#include <cpuid.h>
#include <cstring>
#include <immintrin.h>

#include "crypto/hash_buffer.h"
#include "crypto/byte_order.h"

namespace {

// FIPS 180-4 section 4.2.2.
alignas(16) constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// FIPS 180-4 section 5.3.3.
constexpr uint32_t H0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr size_t kBlock = 64;
constexpr size_t kDigest = 32;

inline void store_state(uint8_t out[32], const uint32_t state[8]) {
    for (int i = 0; i < 8; ++i) store_be32(out + 4 * i, state[i]);
}

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The SHA extensions need leaf 7 (EBX bit 29), and the code around them
// SSSE3 and SSE4.1 (leaf 1, ECX bits 9 and 19).  Left uninstrumented: it
// also runs inside the loader's relocation pass, before any sanitizer
// run time is ready.
__attribute__((no_sanitize("address", "undefined"))) inline int cpu_has_shani() {
    unsigned a, b, c, d;
    if (__get_cpuid_max(0, nullptr) < 7) return 0;
    __cpuid(1, a, b, c, d);
    if (!(c & (1u << 9)) || !(c & (1u << 19))) return 0;
    __cpuid_count(7, 0, a, b, c, d);
    return (b >> 29) & 1;
}

using blocks_fn = void (*)(uint32_t *, const uint8_t *, size_t);

}  // namespace

void sha256_blocks_portable(uint32_t state[8], const uint8_t *data, size_t blocks) {
    for (; blocks; --blocks, data += kBlock) {
        uint32_t w[16];
        for (int t = 0; t < 16; ++t) w[t] = load_be32(data + 4 * t);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            uint32_t wt;
            if (t < 16) {
                wt = w[t];
            } else {
                uint32_t w15 = w[(t - 15) & 15], w2 = w[(t - 2) & 15];
                uint32_t s0 = rotr(w15, 7) ^ rotr(w15, 18) ^ (w15 >> 3);
                uint32_t s1 = rotr(w2, 17) ^ rotr(w2, 19) ^ (w2 >> 10);
                wt = w[t & 15] = w[t & 15] + s0 + w[(t - 7) & 15] + s1;
            }
            uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[t] + wt;
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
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

// The SHA extensions keep the state as two vectors, ABEF and CDGH (A in the
// top lane), and run two rounds per sha256rnds2 from four message words
// already added to their constants.
__attribute__((target("sha,sse4.1"))) void sha256_blocks_shani(uint32_t state[8], const uint8_t *data,
                                                               size_t blocks) {
    const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4));
    __m128i badc = _mm_shuffle_epi32(dcba, 0xb1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
    __m128i abef = _mm_alignr_epi8(badc, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, badc, 0xf0);

    for (; blocks; --blocks, data += kBlock) {
        const __m128i abef_in = abef, cdgh_in = cdgh;
        __m128i w[4];
        for (int g = 0; g < 16; ++g) {
            __m128i &wg = w[g & 3];
            if (g < 4) {
                wg = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * g)), bswap);
            } else {
                // W[t..t+3] from W[t-16..t-13], W[t-12..t-9], W[t-8..t-5], W[t-4..t-1].
                __m128i w7 = _mm_alignr_epi8(w[(g - 1) & 3], w[(g - 2) & 3], 4);
                wg = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(wg, w[(g - 3) & 3]), w7),
                                          w[(g - 1) & 3]);
            }
            __m128i wk = _mm_add_epi32(wg, _mm_load_si128(reinterpret_cast<const __m128i *>(K + 4 * g)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0e));
        }
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }

    __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_blend_epi16(feba, dchg, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

int sha256_cpu_has_shani(void) { return cpu_has_shani(); }

// Chosen by the dynamic loader while it relocates the library; with the
// library's immediate binding the choice then sits in read-only memory, so
// no code of ours keeps or writes any state for it.
// (An extern "C" name of hidden visibility: clang resolves an ifunc target
// only by its unmangled name.)
extern "C" __attribute__((visibility("hidden"), no_sanitize("address", "undefined"))) blocks_fn
resolve_sha256_blocks(void) {
    return cpu_has_shani() ? sha256_blocks_shani : sha256_blocks_portable;
}
static void sha256_blocks(uint32_t state[8], const uint8_t *data, size_t blocks)
    __attribute__((ifunc("resolve_sha256_blocks")));

void qv_sha256_init(qv_sha256_ctx *ctx) {
    memcpy(ctx->state, H0, sizeof H0);
    ctx->total_len = 0;
}

void qv_sha256_update(qv_sha256_ctx *ctx, const void *data, size_t len) {
    hash_absorb<kBlock>(ctx->state, &ctx->total_len, ctx->block, data, len,
                        [](uint32_t *state, const uint8_t *blocks, size_t n) { sha256_blocks(state, blocks, n); });
}

void qv_sha256_final(qv_sha256_ctx *ctx, uint8_t out[32]) {
    uint64_t bits = ctx->total_len * 8;
    size_t fill = (size_t)(ctx->total_len % kBlock);
    uint8_t pad[kBlock + 8] = {0x80};
    qv_sha256_update(ctx, pad, fill <= 55 ? 56 - fill : 120 - fill);
    uint8_t length[8];
    store_be32(length, (uint32_t)(bits >> 32));
    store_be32(length + 4, (uint32_t)bits);
    qv_sha256_update(ctx, length, sizeof length);
    store_state(out, ctx->state);
}

void qv_sha256(const void *data, size_t len, uint8_t out[32]) {
    qv_sha256_ctx ctx;
    qv_sha256_init(&ctx);
    qv_sha256_update(&ctx, data, len);
    qv_sha256_final(&ctx, out);
}

namespace {

// An HMAC key taken in: the hash states after the inner and the outer
// padded key block.  Key material; wiped by whoever made it.
struct hmac_key {
    qv_sha256_ctx inner;
    qv_sha256_ctx outer;
};

void hmac_key_init(hmac_key *hk, const uint8_t *key, size_t key_len) {
    uint8_t k0[kBlock] = {0};
    if (key_len > kBlock) qv_sha256(key, key_len, k0);
    else if (key_len) memcpy(k0, key, key_len);
    uint8_t pad[kBlock];
    for (size_t i = 0; i < kBlock; ++i) pad[i] = k0[i] ^ 0x36;
    qv_sha256_init(&hk->inner);
    qv_sha256_update(&hk->inner, pad, kBlock);
    for (size_t i = 0; i < kBlock; ++i) pad[i] = k0[i] ^ 0x5c;
    qv_sha256_init(&hk->outer);
    qv_sha256_update(&hk->outer, pad, kBlock);
    explicit_bzero(k0, sizeof k0);
    explicit_bzero(pad, sizeof pad);
}

// out = HMAC over msg; out may be msg.
void hmac_finish(const hmac_key *hk, qv_sha256_ctx *work, const uint8_t *msg, size_t msg_len,
                 uint8_t out[32]) {
    uint8_t inner[kDigest];
    *work = hk->inner;
    qv_sha256_update(work, msg, msg_len);
    qv_sha256_final(work, inner);
    *work = hk->outer;
    qv_sha256_update(work, inner, kDigest);
    qv_sha256_final(work, out);
    explicit_bzero(inner, sizeof inner);
}

// One HMAC of a 32-byte message held in block[0..32), replaced by the MAC.
// The rest of block is the fixed padding of a 96-byte message (one key
// block plus 32 bytes), the same for the inner and the outer hash.
void hmac_32_in_place(const hmac_key *hk, uint8_t block[64], uint32_t state[8]) {
    memcpy(state, hk->inner.state, kDigest);
    sha256_blocks(state, block, 1);
    store_state(block, state);
    memcpy(state, hk->outer.state, kDigest);
    sha256_blocks(state, block, 1);
    store_state(block, state);
}

}  // namespace

void qv_hmac_sha256(const uint8_t *key, size_t key_len, const uint8_t *msg, size_t msg_len,
                    uint8_t out[32]) {
    hmac_key hk;
    qv_sha256_ctx work;
    hmac_key_init(&hk, key, key_len);
    hmac_finish(&hk, &work, msg, msg_len, out);
    explicit_bzero(&hk, sizeof hk);
    explicit_bzero(&work, sizeof work);
}

void qv_pbkdf2_sha256(const uint8_t *password, size_t password_len, const uint8_t *salt,
                      size_t salt_len, int32_t iterations, uint8_t *out, size_t out_len) {
    if (out_len == 0) return;
    hmac_key hk;
    qv_sha256_ctx work;
    uint8_t u[kBlock] = {0};  // U in its first 32 bytes, then the padding of hmac_32_in_place
    uint8_t t[kDigest];
    uint32_t state[8];
    u[kDigest] = 0x80;
    u[kBlock - 2] = (uint8_t)(((kBlock + kDigest) * 8) >> 8);
    u[kBlock - 1] = (uint8_t)((kBlock + kDigest) * 8);
    hmac_key_init(&hk, password, password_len);

    for (uint32_t index = 1; out_len; ++index) {
        uint8_t counter[4];
        store_be32(counter, index);
        // U1 = HMAC(password, salt || INT(index)), absorbed piece by piece.
        work = hk.inner;
        qv_sha256_update(&work, salt, salt_len);
        qv_sha256_update(&work, counter, sizeof counter);
        qv_sha256_final(&work, u);
        work = hk.outer;
        qv_sha256_update(&work, u, kDigest);
        qv_sha256_final(&work, u);
        memcpy(t, u, kDigest);
        for (int32_t i = 1; i < iterations; ++i) {
            hmac_32_in_place(&hk, u, state);
            for (size_t j = 0; j < kDigest; ++j) t[j] ^= u[j];
        }
        size_t take = out_len < kDigest ? out_len : kDigest;
        memcpy(out, t, take);
        out += take;
        out_len -= take;
    }
    explicit_bzero(&hk, sizeof hk);
    explicit_bzero(&work, sizeof work);
    explicit_bzero(u, sizeof u);
    explicit_bzero(t, sizeof t);
    explicit_bzero(state, sizeof state);
}
