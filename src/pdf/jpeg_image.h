// JPEG files as image XObjects: the file becomes the stream as it is
// (/DCTDecode); only its markers are read, for the frame's size and
// components and for Adobe's mark of inverted CMYK.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pdf/image.h"

// Whether the bytes begin like a JPEG file (a start-of-image marker).
bool looks_like_jpeg(const uint8_t *data, size_t len);

// Reads the JPEG file data[0, len) into image (initialised by
// pdf_image_init).  NULL, or what is wrong with the file, as a phrase
// ("its frame header is cut short").
const char *jpeg_image_fault(const uint8_t *data, size_t len, pdf_image *image);
