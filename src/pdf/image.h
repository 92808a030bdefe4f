// An image as a PDF image XObject takes it: its size, the dictionary
// entries that describe its samples, the stream's bytes, and the samples of
// its soft mask when it has one.  The readers are pdf/jpeg_image and
// pdf/png_image; the signing layer writes the objects.
#pragma once
#include <cstdint>

#include "base/bytes.h"

// Sizes the readers accept: each side, and the pixels of the whole.
constexpr uint32_t kImageMaxSide = 8192;
constexpr uint64_t kImageMaxPixels = 8u << 20;

struct pdf_image {
    uint32_t width, height;
    byte_buf dict;  // entries after /Width and /Height: /ColorSpace ... /Filter ...
    byte_buf data;  // the stream's bytes, as /Filter says
    byte_buf mask;  // the soft mask's 8-bit gray samples, Flate-compressed; data NULL: none
};

// Releases what the image holds and empties it.
void pdf_image_free(pdf_image *image);

// Empties the record and allocates its buffers.  False when memory runs out.
bool pdf_image_init(pdf_image *image);
