// PNG predictor reversal for Flate-decoded data: inflate_png_unfilter,
// exported (include/pdfsign.h), which the cross-reference stream reader
// calls, and png_unfilter_rows for pixels of several bytes (PNG images).
#pragma once
#include <cstddef>
#include <cstdint>

#include "pdfsign.h"

// Reverses the filters of the rows in buf[0, len) (each a filter-type byte
// and row_bytes bytes), in place: the bare rows end at the buffer's start.
// bpp is the distance, in bytes, to the byte on the left (a pixel's bytes,
// at least 1).  0, or -1 for an unknown filter type (the rows before it
// done) or a zero size.
int png_unfilter_rows(uint8_t *buf, size_t len, size_t row_bytes, size_t bpp);
