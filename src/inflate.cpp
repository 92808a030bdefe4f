// Flate decoding (placeholder until the decoder lands).
#include "inflate.h"

int inflate_decompress(const uint8_t *, size_t, uint8_t *, size_t, size_t *out_len) { *out_len = 0; return -1; }
int inflate_png_unfilter(uint8_t *, size_t, int32_t) { return -1; }
