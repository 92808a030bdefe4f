// The rounds of the SHA-512 compression (FIPS 180-4 section 6.4.2), shared
// by its portable form and the one whose message schedule runs on AVX2:
// the round constants and the 80 rounds over words already added to them.
#pragma once
#include <cstdint>

// FIPS 180-4 section 4.2.3.
alignas(32) inline constexpr uint64_t kSha512K[80] = {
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

__attribute__((always_inline)) inline uint64_t sha512_rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// One round with the constant and the message word already added: d and
// h take their new values.  Maj(a, b, c) is b ^ ((a ^ b) & (b ^ c)), and
// b ^ c is the a ^ b of the round before: bc comes in, a ^ b goes out.
// Ch(e, f, g) is (e & f) + (~e & g), the two terms having no bit in common.
__attribute__((always_inline)) inline uint64_t sha512_round(uint64_t a, uint64_t b, uint64_t &d, uint64_t e,
                                                            uint64_t f, uint64_t g, uint64_t &h, uint64_t kw,
                                                            uint64_t bc) {
    const uint64_t big_sigma1 = sha512_rotr(e, 14) ^ sha512_rotr(e, 18) ^ sha512_rotr(e, 41);
    const uint64_t big_sigma0 = sha512_rotr(a, 28) ^ sha512_rotr(a, 34) ^ sha512_rotr(a, 39);
    const uint64_t ab = a ^ b;
    const uint64_t t1 = (h + kw + (~e & g)) + (e & f) + big_sigma1;
    d += t1;
    h = t1 + big_sigma0 + (b ^ (ab & bc));
    return ab;
}

// The working variables of one block's rounds, and x = b ^ c for the next
// round's Maj.
struct sha512_vars {
    uint64_t a, b, c, d, e, f, g, h, x;
};

__attribute__((always_inline)) inline sha512_vars sha512_start(const uint64_t state[8]) {
    return {state[0], state[1], state[2], state[3], state[4], state[5], state[6], state[7], state[1] ^ state[2]};
}

// Eight rounds over the words kw of K[t] + W[t], held in pairs (the words
// of rounds 2i and 2i + 1 side by side) `stride` words apart: 2 for a plain
// array.  The working variables are renamed instead of moved, and are back
// in their places after the eighth.  Always inlined, so that each form of
// the compression compiles the rounds for the instructions it was built for
// (rorx on BMI2) and the stride folds into the addresses.
__attribute__((always_inline)) inline void sha512_eight_rounds(sha512_vars &v, const uint64_t *kw, int stride) {
    v.x = sha512_round(v.a, v.b, v.d, v.e, v.f, v.g, v.h, kw[0], v.x);
    v.x = sha512_round(v.h, v.a, v.c, v.d, v.e, v.f, v.g, kw[1], v.x);
    v.x = sha512_round(v.g, v.h, v.b, v.c, v.d, v.e, v.f, kw[stride], v.x);
    v.x = sha512_round(v.f, v.g, v.a, v.b, v.c, v.d, v.e, kw[stride + 1], v.x);
    v.x = sha512_round(v.e, v.f, v.h, v.a, v.b, v.c, v.d, kw[2 * stride], v.x);
    v.x = sha512_round(v.d, v.e, v.g, v.h, v.a, v.b, v.c, kw[2 * stride + 1], v.x);
    v.x = sha512_round(v.c, v.d, v.f, v.g, v.h, v.a, v.b, kw[3 * stride], v.x);
    v.x = sha512_round(v.b, v.c, v.e, v.f, v.g, v.h, v.a, kw[3 * stride + 1], v.x);
}

// The chaining value plus the working variables after the 80 rounds.
__attribute__((always_inline)) inline void sha512_finish(uint64_t state[8], const sha512_vars &v) {
    state[0] += v.a;
    state[1] += v.b;
    state[2] += v.c;
    state[3] += v.d;
    state[4] += v.e;
    state[5] += v.f;
    state[6] += v.g;
    state[7] += v.h;
}
