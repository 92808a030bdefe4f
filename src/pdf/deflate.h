// Deflate encoding: zlib streams (RFC 1950) of deflate data (RFC 1951) for
// the streams the library writes itself, such as image samples and embedded
// fonts.  The decoder is pdf/flate.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

// Appends the zlib stream of src[0, len) to out, a buffer from buf_init.
// False when memory runs out or src is over 1 GiB; out is then released.
// No state between calls.
bool deflate_compress(const uint8_t *src, size_t len, byte_buf *out);
