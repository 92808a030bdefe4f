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

// The box's image as its appearance draws it (resource /Im1, object
// resource_number(u, first)): beside the texts, or alone over the whole
// box without the frame and the texts.
struct box_picture {
    const pdf_image *image;
    bool alone;
    int32_t first;
};

struct sign_update;

// Beside the texts: appends to content[0, size), after its first used
// bytes, what draws the picture (nothing without one, picture NULL), and
// puts into text_x where the texts begin ("8" without a picture).  The
// content's new length, or -1 when it does not fit.
int picture_beside_texts(const box_picture *picture, float width, float height, char *content, size_t size,
                         int used, char text_x[16]);
// The appearance's resource entry for the picture: "/XObject << /Im1 N 0 R >> ",
// or "" without one.
void picture_resource_text(const sign_update &u, const box_picture *picture, char text[64]);
// Writes the appearance of u as the picture alone.  A failed append leaves
// out->data NULL.
void write_picture_alone(byte_buf *out, sign_update *u, float width, float height, const box_picture &picture);
