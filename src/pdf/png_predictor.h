// PNG predictor reversal for Flate-decoded data: inflate_png_unfilter,
// exported (include/pdfsign.h); the cross-reference stream reader calls it.
#pragma once
#include "pdfsign.h"
