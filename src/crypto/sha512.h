// SHA-384 and SHA-512: internal routines.
#pragma once
#include "pdfsign.h"

// Absorbs `blocks` whole 128-byte blocks into the chaining value.
void sha512_blocks(uint64_t state[8], const uint8_t *data, size_t blocks);
