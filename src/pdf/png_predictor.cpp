// PNG predictors (RFC 2083, section 6), as PDF's /DecodeParms /Predictor 10
// to 15 give them: each row's filter reversed in place, the rows left bare
// at the start of the buffer.
#include "pdf/png_predictor.h"

namespace {

// The PNG predictor (RFC 2083 section 6.6) for one byte from its left (a),
// upper (b) and upper-left (c) neighbours.
uint8_t paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = p > a ? p - a : a - p;
    int pb = p > b ? p - b : b - p;
    int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

}  // namespace

// Rows of one filter-type byte and row_bytes data bytes become the bare
// rows at the start of the buffer.  Writing row r at r * row_bytes while
// reading it from r * (row_bytes + 1) + 1 never overwrites a byte before it
// has been read, and the row above is already in its final place.
int png_unfilter_rows(uint8_t *buf, size_t len, size_t row_bytes, size_t bpp) {
    if (row_bytes == 0 || bpp == 0) return -1;
    const size_t w = row_bytes, rows = len / (w + 1);
    for (size_t r = 0; r < rows; r++) {
        const uint8_t *in = buf + r * (w + 1);
        uint8_t type = in[0];
        in++;
        uint8_t *row = buf + r * w;
        const uint8_t *up = r > 0 ? row - w : nullptr;
        if (type > 4) return -1;
        for (size_t i = 0; i < w; i++) {
            int a = i >= bpp ? row[i - bpp] : 0;
            int b = up ? up[i] : 0;
            int c = up && i >= bpp ? up[i - bpp] : 0;
            int x = in[i];
            switch (type) {
            case 1: x += a; break;
            case 2: x += b; break;
            case 3: x += (a + b) / 2; break;
            case 4: x += paeth(a, b, c); break;
            default: break;
            }
            row[i] = static_cast<uint8_t>(x);
        }
    }
    return 0;
}

int inflate_png_unfilter(uint8_t *buf, size_t len, int32_t width) {
    if (width <= 0) return -1;
    return png_unfilter_rows(buf, len, static_cast<size_t>(width), 1);
}
