// SHA-256, HMAC-SHA256 and PBKDF2: internal routines.
#pragma once
#include "pdfsign.h"

// The two block compressions behind the exported hash, each absorbing
// `blocks` whole 64-byte blocks into the chaining value.  The library picks
// one when it is loaded; the tests call both.
void sha256_blocks_portable(uint32_t state[8], const uint8_t *data, size_t blocks);
// Needs the x86 SHA extensions: call it only when sha256_cpu_has_shani() is 1.
void sha256_blocks_shani(uint32_t state[8], const uint8_t *data, size_t blocks);
// 1 when the processor has the SHA extensions (with SSSE3 and SSE4.1), else 0.
int sha256_cpu_has_shani(void);
