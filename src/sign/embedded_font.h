// The caller's TrueType font for the visible box: the file read and
// checked, the box's texts turned into glyphs (one per character, left to
// right), and the objects that embed the subset they use: a /Type0 font
// over a /CIDFontType2 font with its descriptor, /FontFile2 and /ToUnicode.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pdf/font_subset.h"
#include "pdf/truetype.h"

struct byte_buf;
struct sign_update;

// Largest font file read.
constexpr long kMaxFontFile = 64L << 20;

struct box_font {
    uint8_t *file;
    size_t len;
    tt_font font;
};

// Reads and checks the font file: 0, or -1 with the reason in why ("The
// font PATH cannot be used: ... — the document was not signed").
int box_font_open(const char *path, box_font *f, char *why, size_t why_size);
void box_font_close(box_font *f);

// Most characters of one line of the box.
constexpr size_t kMaxLineChars = 160;

// One line of the box: its characters and the glyph each shows as (0,
// .notdef, where the font has none).
struct glyph_line {
    uint32_t chars[kMaxLineChars];
    uint16_t glyphs[kMaxLineChars];
    size_t count;
};

// Appends the characters of the UTF-8 text to the line, at most max of
// them and never past kMaxLineChars: ill-formed UTF-8 as U+FFFD, control
// characters dropped.
void glyph_line_append(const tt_font &font, const char *text, size_t max, glyph_line *line);
// The line's advance in thousandths of the font size.
long glyph_line_width(const tt_font &font, const glyph_line &line);

// Objects that embed the font: the /Type0 font, its /CIDFontType2
// descendant, the descriptor, the font program and the /ToUnicode map.
constexpr int32_t kFontObjects = 5;

// Writes the objects that embed the subset for the lines, numbered from
// resource_number(*u, 0) on, their offsets into u->resource_at; the
// /Type0 font is the first.  0, or -1 when memory runs out (out->data
// NULL then).
int write_font_objects(byte_buf *out, sign_update *u, const box_font &font,
                       const tt_subset &subset, const glyph_line *lines, size_t line_count);
