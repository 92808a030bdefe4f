// The file's image for the change analysis: every byte at its own position
// in one reservation of the file's size, but for the data of large streams,
// which never comes into memory (those pages stay untouched and read as
// zeros) and is read from the file, by windows, where it is compared.
#pragma once
#include <cstddef>
#include <cstdint>

#include "io/window_reader.h"

// A stretch [start, end) of the file that the image leaves out: what lies
// between a "stream" keyword's end of line and the white space before the
// next "endstream".  Its bytes in the image read as zeros.
struct image_run {
    size_t start;
    size_t end;
    bool bring_in;  // marked for image_bring_in
};

struct file_image {
    uint8_t *data;     // size bytes: the file's, but zeros where a run lies
    size_t size;
    image_run *runs;   // in file order, none overlapping
    int32_t nruns;
    int32_t cap;
};

// Reads the file of r into an image (r->size bytes), leaving out every run
// of at least min_run bytes.  False when no memory is left, or when a read
// failed (r->failed: the file changed while it was read).  Call image_free
// afterwards in either case.
bool image_read(file_image *img, window_reader *r, size_t min_run);
// Brings the bytes of the runs marked bring_in into the image, which then
// holds only the others.  False when a read fails (r->failed).
bool image_bring_in(file_image *img, window_reader *r);
// Whether the image holds the file's bytes [from, to): no run meets them.
bool image_holds(const file_image *img, size_t from, size_t to);
void image_free(file_image *img);
