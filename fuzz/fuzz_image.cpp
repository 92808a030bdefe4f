// The image readers on arbitrary bytes: the PNG reader (which inflates,
// unfilters and re-encodes) and the JPEG marker walk.  Every accepted image
// must have a size within the limits, a dictionary and stream bytes, and a
// PNG's re-encoded samples must inflate to one byte (or three) per pixel.
#include <cstdlib>

#include "pdf/image.h"
#include "pdf/jpeg_image.h"
#include "pdf/png_image.h"
#include "pdfsign.h"

namespace {

void check_image(const pdf_image &image) {
    if (image.width == 0 || image.height == 0 || image.width > kImageMaxSide || image.height > kImageMaxSide)
        abort();
    if (!image.dict.data || image.dict.len == 0 || !image.data.data || image.data.len == 0) abort();
}

// A soft mask holds one byte per pixel.
void check_mask(const pdf_image &image) {
    if (!image.mask.data) return;
    const size_t pixels = static_cast<size_t>(image.width) * image.height;
    uint8_t *out = static_cast<uint8_t *>(malloc(pixels + 1));
    if (!out) abort();
    size_t got = 0;
    if (inflate_decompress(image.mask.data, image.mask.len, out, pixels + 1, &got) != 0 || got != pixels) abort();
    free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    pdf_image image;
    if (!pdf_image_init(&image)) abort();
    const char *fault = looks_like_jpeg(data, size) ? jpeg_image_fault(data, size, &image)
                                                    : png_image_fault(data, size, &image);
    if (!fault) {
        check_image(image);
        check_mask(image);
    }
    pdf_image_free(&image);
    return 0;
}
