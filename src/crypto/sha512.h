// SHA-384 and SHA-512: internal routines.
#pragma once
#include "pdfsign.h"

// Absorbs `blocks` whole 128-byte blocks into the chaining value, on the
// form of the compression that the library picked when it was loaded.
void sha512_blocks(uint64_t state[8], const uint8_t *data, size_t blocks);
// The two forms behind it; the tests call both.
void sha512_blocks_portable(uint64_t state[8], const uint8_t *data, size_t blocks);
// Needs AVX2, BMI1 and BMI2: call it only when sha512_cpu_has_avx2() is 1.
void sha512_blocks_avx2(uint64_t state[8], const uint8_t *data, size_t blocks);
// 1 when the processor has AVX2, BMI1 and BMI2 and the system saves the
// AVX state, else 0.
int sha512_cpu_has_avx2(void);
