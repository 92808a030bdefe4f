// The DES cipher (SP 800-67, whose tables are those of FIPS 46-3) and
// triple DES with three keys in CBC mode, decryption only.  The S-boxes,
// merged with the permutation P, are read by scanning every entry
// (crypto/ct_lookup.h): neither the key nor the data choose an address.
#include "crypto/des.h"

#include <cstring>

#include "crypto/byte_order.h"
#include "crypto/cbc.h"
#include "crypto/ct_lookup.h"

namespace {

// Bit positions count from 1 at the most significant bit, as the standard
// writes them.
constexpr uint8_t IP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                            62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                            57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                            61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t P[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                           2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t PC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                             35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                             46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t PC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                             26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                             51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S1 to S8, each four rows of sixteen.
constexpr uint8_t S[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

// Each row of an S-box is a permutation of 0..15: a check against typing errors.
constexpr bool sboxes_are_permutations() {
    for (const auto &box : S)
        for (const auto &row : box) {
            unsigned seen = 0;
            for (uint8_t v : row) seen |= 1u << v;
            if (seen != 0xffff) return false;
        }
    return true;
}
static_assert(sboxes_are_permutations(), "an S-box row is no permutation");

// out_bits bits of in (an in_bits-bit number), bit i of the result being
// bit table[i] of in.  The shifts follow the table, never the value.
constexpr uint64_t permute(uint64_t in, int in_bits, const uint8_t *table, int out_bits) {
    uint64_t out = 0;
    for (int i = 0; i < out_bits; ++i) out = out << 1 | ((in >> (in_bits - table[i])) & 1);
    return out;
}

// The final permutation, the inverse of IP.
struct inverse_table {
    uint8_t at[64];
};
constexpr inverse_table inverse_of_ip() {
    inverse_table fp = {};
    for (int i = 0; i < 64; ++i) fp.at[IP[i] - 1] = (uint8_t)(i + 1);
    return fp;
}
constexpr inverse_table FP = inverse_of_ip();

// SP[j][b]: the output of S-box j+1 on the 6-bit group b (row from its
// outer bits, column from its inner four), in its place in the 32-bit
// word, moved by P.
struct sp_tables {
    uint32_t box[8][64];
};
constexpr sp_tables make_sp_tables() {
    sp_tables t = {};
    for (int j = 0; j < 8; ++j)
        for (int b = 0; b < 64; ++b) {
            const int row = ((b >> 4) & 2) | (b & 1), column = (b >> 1) & 15;
            const uint64_t word = (uint64_t)S[j][row][column] << (28 - 4 * j);
            t.box[j][b] = (uint32_t)permute(word, 32, P, 32);
        }
    return t;
}
constexpr sp_tables SP = make_sp_tables();

inline uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t rotl28(uint32_t x, int n) { return ((x << n) | (x >> (28 - n))) & 0x0fffffff; }

// The cipher function f(R, K): group j of E(R) is bits 4j to 4j + 5 of R
// (bit 0 standing for bit 32), which a rotation brings to the top.
uint32_t cipher_f(uint32_t r, const uint8_t k[8]) {
    uint32_t out = 0;
    for (int j = 0; j < 8; ++j) {
        const uint32_t group = rotl32(r, (4 * j + 31) % 32) >> 26;
        out |= ct_lookup(SP.box[j], group ^ k[j]);
    }
    return out;
}

// The sixteen round keys of one DES key (SP 800-67 section 5.3.3).
void des_schedule(const uint8_t key[8], uint8_t round[16][8]) {
    uint64_t k = load_be64(key);
    const uint64_t cd = permute(k, 64, PC1, 56);
    uint32_t c = (uint32_t)(cd >> 28), d = (uint32_t)cd & 0x0fffffff;
    for (int r = 0; r < 16; ++r) {
        c = rotl28(c, kShifts[r]);
        d = rotl28(d, kShifts[r]);
        const uint64_t sub = permute((uint64_t)c << 28 | d, 56, PC2, 48);
        for (int j = 0; j < 8; ++j) round[r][j] = (uint8_t)((sub >> (42 - 6 * j)) & 63);
    }
    explicit_bzero(&k, sizeof k);
}

// One DES block on the 64-bit number x, the round keys in the order given
// (reversed for decryption).
uint64_t des_rounds(uint64_t x, const uint8_t round[16][8], bool decrypt) {
    x = permute(x, 64, IP, 64);
    uint32_t l = (uint32_t)(x >> 32), r = (uint32_t)x;
    for (int i = 0; i < 16; ++i) {
        const uint32_t t = l ^ cipher_f(r, round[decrypt ? 15 - i : i]);
        l = r;
        r = t;
    }
    return permute((uint64_t)r << 32 | l, 64, FP.at, 64);
}

}  // namespace

void des3_set_key(des3_key *ctx, const uint8_t key[24]) {
    for (int i = 0; i < 3; ++i) des_schedule(key + 8 * i, ctx->round[i]);
}

void des3_decrypt_block(const des3_key *ctx, const uint8_t in[8], uint8_t out[8]) {
    uint64_t x = load_be64(in);
    x = des_rounds(x, ctx->round[2], true);
    x = des_rounds(x, ctx->round[1], false);
    x = des_rounds(x, ctx->round[0], true);
    store_be64(out, x);
}

int des3_cbc_decrypt(const uint8_t key[24], const uint8_t iv[8], const uint8_t *ciphertext, size_t len, uint8_t *out,
                     size_t *out_len) {
    des3_key ctx;
    des3_set_key(&ctx, key);
    const int result = cbc_decrypt_unpad<8>(
        [&ctx](const uint8_t *in, uint8_t *plain) { des3_decrypt_block(&ctx, in, plain); }, iv, ciphertext, len, out,
        out_len);
    explicit_bzero(&ctx, sizeof ctx);
    return result;
}
