// The Flate decoder on arbitrary bytes, checked against zlib: whenever zlib
// decodes a whole stream, our decoder must give the same bytes.  The
// measuring pass must count what the decoding produces.  The PNG predictor
// reversal runs on the output.
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "pdfsign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    // The first byte picks the output capacity: up to 64 KiB.
    size_t cap = static_cast<size_t>(data[0]) * 256 + 1;
    const uint8_t *src = data + 1;
    size_t src_len = size - 1;

    uint8_t *out = static_cast<uint8_t *>(malloc(cap));
    size_t produced = 0, measured = 0;
    int result = inflate_decompress(src, src_len, out, cap, &produced);
    int measure = inflate_decompress(src, src_len, reinterpret_cast<uint8_t *>(~uintptr_t(0)), 0, &measured);
    if (result == 0 && (measure != 0 || measured != produced)) abort();
    if (result != 0 && produced != 0) abort();

    uint8_t *expected = static_cast<uint8_t *>(malloc(cap));
    uLongf expected_len = cap;
    if (uncompress(expected, &expected_len, src, src_len) == Z_OK) {
        if (result != 0 || produced != expected_len || memcmp(out, expected, produced) != 0) abort();
    }
    free(expected);

    if (result == 0 && produced > 0) inflate_png_unfilter(out, produced, (data[0] & 15) + 1);
    free(out);
    return 0;
}
