// Random bytes from the kernel.  A leaf: it calls nothing of the library.
#pragma once
#include <cstddef>
#include <cstdint>

// Fills out[0, len) from getrandom(2), waiting for the kernel's pool when
// it is not ready yet; false when the kernel gives no bytes.
bool fill_random(uint8_t *out, size_t len);
