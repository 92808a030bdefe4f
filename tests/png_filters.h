// The forward PNG filters (RFC 2083 section 6), for the tests of their
// reversal and of the PNG reader.
#pragma once
#include <cstdlib>
#include <vector>

#include "support.h"

namespace testing_support {

// Rows of row_bytes bytes, each filtered with its type and prefixed by it;
// bpp is the distance to the byte on the left.
inline bytes png_filter(const bytes &plain, size_t row_bytes, size_t bpp, const std::vector<uint8_t> &types) {
    bytes out;
    const size_t w = row_bytes, rows = plain.size() / w;
    for (size_t r = 0; r < rows; r++) {
        out.push_back(types[r]);
        for (size_t i = 0; i < w; i++) {
            int x = plain[r * w + i];
            int a = i >= bpp ? plain[r * w + i - bpp] : 0;
            int b = r ? plain[(r - 1) * w + i] : 0;
            int c = r && i >= bpp ? plain[(r - 1) * w + i - bpp] : 0;
            int pred = 0;
            switch (types[r]) {
            case 1: pred = a; break;
            case 2: pred = b; break;
            case 3: pred = (a + b) / 2; break;
            case 4: {
                int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
                pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default: break;
            }
            out.push_back(static_cast<uint8_t>(x - pred));
        }
    }
    return out;
}

}  // namespace testing_support
