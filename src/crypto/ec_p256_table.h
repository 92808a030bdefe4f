// The precomputed multiples of the P-256 base point behind k * G: for each
// six-bit window i of the scalar, the points j * 2^(6i) * G, j = 1..32.
#pragma once
#include <stdint.h>

// [i][j - 1] = j * 2^(6i) * G as x then y, each four limbs in Montgomery
// form (least significant first).
extern const uint64_t p256_base_table[43][32][8];
