// Flate decoding: zlib/deflate decompression into a caller's buffer and PNG
// predictor reversal.  Both are exported (include/pdfsign.h); the PDF reader
// calls inflate_decompress for object streams.
#pragma once
#include "pdfsign.h"
