// The visible box's image: the PNG or JPEG file read within limits, its
// image XObject (and soft mask) written into the update, and the place it
// takes in the box, its aspect ratio kept.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pdf/image.h"

struct byte_buf;

// Largest image file read.
constexpr long kMaxImageFile = 32L << 20;

// Reads the image file at path into image (released by pdf_image_free).
// 0, or -1 with the reason, naming the file, in why.
int box_image_open(const char *path, pdf_image *image, char *why, size_t why_size);

// Objects the image adds to the update: the image, and its soft mask.
int32_t box_image_objects(const pdf_image &image);

// Writes the image as object num (its soft mask as num + 1); base is the
// output offset of out's first byte.  The objects' offsets go to at[0] and,
// with a mask, at[1].  A failed append leaves out->data NULL.
void write_box_image(byte_buf *out, size_t base, const pdf_image &image, int32_t num, size_t at[2]);

// A rectangle in the box's space.
struct box_area {
    float x, y, width, height;
};

// The part of the room that the image fills: as large as fits with its
// aspect ratio kept, centred.
box_area fitted_area(const pdf_image &image, box_area room);

// Where the image goes in a box of width x height, and where the texts
// beside it begin: alone, centred in the whole box; beside the texts, at
// the left of the box's first 40 percent, the texts 6 points after it.
struct picture_layout {
    box_area image;
    float text_x;
};
picture_layout layout_picture(const pdf_image &image, bool alone, float width, float height);

// The content that draws the image, resource /Im1, into the area, into
// out (size bytes): its length, or -1 when it does not fit.
int image_drawing_text(char *out, size_t size, box_area area);
