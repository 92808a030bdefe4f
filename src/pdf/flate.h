// Flate decoding: zlib/deflate decompression into a caller's buffer,
// inflate_decompress, exported (include/pdfsign.h); the PDF reader calls it
// for object streams and the cross-reference stream reader for its rows.
#pragma once
#include "pdfsign.h"
