// The image record's buffers, taken and released together.
#include "pdf/image.h"

bool pdf_image_init(pdf_image *image) {
    *image = {};
    if (buf_init(&image->dict, 256) && buf_init(&image->data, 4096)) return true;
    pdf_image_free(image);
    return false;
}

void pdf_image_free(pdf_image *image) {
    buf_free(&image->dict);
    buf_free(&image->data);
    buf_free(&image->mask);
    *image = {};
}

