// The visible box drawn in the caller's TrueType font: the same frame and
// four lines as the Helvetica box, each character one glyph of the
// embedded subset, the lines measured by the font's advances.
#pragma once
#include <cstddef>
#include <ctime>

#include "sign/embedded_font.h"

struct box_picture;
struct byte_buf;
struct sign_update;
struct sign_warnings;

// Writes the appearance of u and the objects that embed the font (see
// write_font_objects); with a picture (sign/box_image) beside the texts,
// which then begin after it.  A failed append leaves out->data NULL.
void write_font_appearance(byte_buf *out, sign_update *u, const box_font &font, float width,
                           float height, const char *subject_cn, const char *reason,
                           const char *location, const struct tm *date,
                           const box_picture *picture = nullptr);

// Checks, before anything is written, the outlines of every glyph that
// the box may draw (its texts with any date), and warns of the characters
// that the font lacks (they show as its .notdef), naming the font by
// path: 0, or -1 with the reason in why.
int check_font_box(const box_font &font, const char *path, const char *subject_cn,
                   const char *reason, const char *location, sign_warnings *w, char *why,
                   size_t why_size);
