// The Flate decoder on arbitrary bytes, checked against zlib's raw inflate
// on the same deflate data: a stream that zlib decodes whole must give the
// same bytes (or -1 when they do not fit), a stream with a data error the
// bytes before the fault, and whatever our decoder returns must be a prefix
// of zlib's output.  The measuring pass must count what the decoding
// produces.  The PNG predictor reversal is checked against a plain
// reference on the output.  The encoder, last, must give back the input
// through both decoders.
//   byte 0: output capacity, byte * 256 + 1 (up to 64 KiB)
//   byte 1: row width for the predictor, byte + 1
//   the rest: the zlib stream
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "pdf/deflate.h"
#include "pdfsign.h"

namespace {

enum outcome { END, DATA_ERROR, SHORT };

// zlib's reading of the deflate data: the first `keep` bytes of its output
// into kept, the total count into *total.
outcome zlib_inflate(const uint8_t *deflate, size_t len, uint8_t *kept, size_t keep, size_t *total) {
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) abort();
    z.next_in = const_cast<uint8_t *>(deflate);
    z.avail_in = static_cast<uInt>(len);
    static uint8_t chunk[1 << 16];
    outcome result = SHORT;
    *total = 0;
    for (;;) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        int r = inflate(&z, Z_NO_FLUSH);
        size_t got = sizeof chunk - z.avail_out;
        if (*total < keep) memcpy(kept + *total, chunk, got < keep - *total ? got : keep - *total);
        *total += got;
        if (r == Z_STREAM_END) result = END;
        else if (r == Z_DATA_ERROR) result = DATA_ERROR;
        else if (r == Z_OK && got > 0) continue;
        break;
    }
    inflateEnd(&z);
    return result;
}

// PNG filters reversed the plain way: each row into a separate buffer.
int reference_unfilter(const uint8_t *in, size_t len, size_t width, uint8_t *out, size_t *rows_done) {
    size_t rows = len / (width + 1);
    for (size_t r = 0; r < rows; r++) {
        const uint8_t *src = in + r * (width + 1);
        uint8_t *row = out + r * width;
        const uint8_t *up = r ? row - width : nullptr;
        if (src[0] > 4) return -1;
        for (size_t i = 0; i < width; i++) {
            int a = i ? row[i - 1] : 0, b = up ? up[i] : 0, c = up && i ? up[i - 1] : 0;
            int pred = 0;
            if (src[0] == 1) pred = a;
            if (src[0] == 2) pred = b;
            if (src[0] == 3) pred = (a + b) / 2;
            if (src[0] == 4) {
                int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
                pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            row[i] = static_cast<uint8_t>(src[1 + i] + pred);
        }
        *rows_done = r + 1;
    }
    return 0;
}

void check_unfilter(const uint8_t *data, size_t len, int32_t width) {
    uint8_t *ours = static_cast<uint8_t *>(malloc(len));
    uint8_t *expected = static_cast<uint8_t *>(malloc(len));
    if (!ours || !expected) abort();
    memcpy(ours, data, len);
    size_t rows_done = 0;
    int want = reference_unfilter(data, len, static_cast<size_t>(width), expected, &rows_done);
    if (inflate_png_unfilter(ours, len, width) != want) abort();
    if (memcmp(ours, expected, rows_done * static_cast<size_t>(width)) != 0) abort();
    free(ours);
    free(expected);
}

// The whole input through the encoder and back.
void check_round_trip(const uint8_t *data, size_t size) {
    byte_buf z;
    if (!buf_init(&z, 64) || !deflate_compress(data, size, &z)) abort();
    uint8_t *back = static_cast<uint8_t *>(malloc(size + 1));
    if (!back) abort();
    size_t got = 0;
    if (inflate_decompress(z.data, z.len, back, size + 1, &got) != 0 || got != size ||
        memcmp(back, data, size) != 0)
        abort();
    uLongf zlib_got = size + 1;
    if (uncompress(back, &zlib_got, z.data, z.len) != Z_OK || zlib_got != size || memcmp(back, data, size) != 0)
        abort();
    free(back);
    buf_free(&z);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const size_t cap = static_cast<size_t>(data[0]) * 256 + 1;
    const int32_t width = data[1] + 1;
    const uint8_t *src = data + 2;
    const size_t src_len = size - 2;

    uint8_t *out = static_cast<uint8_t *>(malloc(cap));
    uint8_t *expected = static_cast<uint8_t *>(malloc(cap));
    if (!out || !expected) abort();
    size_t produced = 0, measured = 0;
    int result = inflate_decompress(src, src_len, out, cap, &produced);
    int measure = inflate_decompress(src, src_len, reinterpret_cast<uint8_t *>(~uintptr_t(0)), 0, &measured);
    if (result != 0 && produced != 0) abort();
    if (result == 0 && (produced > cap || measure != 0 || measured != produced)) abort();
    if (result != 0 && measure == 0 && measured <= cap) abort();  // it fitted after all

    bool header_ok = src_len >= 2 && (src[0] & 15) == 8 && !(src[1] & 0x20);
    if (!header_ok) {
        if (result == 0 || measure == 0) abort();
    } else {
        size_t total;
        outcome z = zlib_inflate(src + 2, src_len - 2, expected, cap, &total);
        if (result == 0 && (produced > total || memcmp(out, expected, produced) != 0)) abort();
        if (z == END && (measure != 0 || measured != total || (total <= cap) != (result == 0))) abort();
        if (z == END && result == 0 && produced != total) abort();
        if (z == DATA_ERROR && ((result == 0 && produced != total) || (measure == 0 && measured != total)))
            abort();
    }
    free(expected);

    if (result == 0 && produced > 0) check_unfilter(out, produced, width);
    free(out);
    check_round_trip(data, size);
    return 0;
}
