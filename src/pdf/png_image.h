// PNG files as image XObjects: 8-bit gray and RGB without transparency keep
// their compressed data under /Predictor 15; every other form is decoded
// and written again (palettes as /Indexed, alpha as a soft mask).
#pragma once
#include <cstddef>
#include <cstdint>

#include "pdf/image.h"

// Whether the bytes begin with the PNG signature.
bool looks_like_png(const uint8_t *data, size_t len);

// Reads the PNG file data[0, len) into image (initialised by
// pdf_image_init).  NULL, or what is wrong with the file, as a phrase
// ("a chunk's checksum is wrong").
const char *png_image_fault(const uint8_t *data, size_t len, pdf_image *image);
