// TrueType font files read in place: the table directory, the tables a
// font embedded in a PDF needs (head, hhea, maxp, hmtx, cmap formats 4 and
// 12, loca, glyf, OS/2, post, name), every offset and length checked.
#pragma once
#include <cstddef>
#include <cstdint>

// A table's bytes inside the file; len 0 when the font has no such table.
struct tt_table {
    const uint8_t *data;
    size_t len;
};

// A font whose tables were found and checked: views into the caller's
// bytes, which must outlive it.
struct tt_font {
    const uint8_t *file;
    size_t file_len;
    tt_table head, hhea, maxp, hmtx, cmap, loca, glyf, os2, post, name;
    tt_table cvt, fpgm, prep;  // hinting, copied into a subset as they are
    uint16_t units_per_em;
    uint16_t glyph_count;      // maxp's numGlyphs, at least 1
    uint16_t metric_count;     // hhea's numberOfHMetrics, 1 to glyph_count
    bool long_offsets;         // head's indexToLocFormat is 1
    tt_table char_map;         // the chosen cmap subtable, format 4 or 12
    uint16_t char_map_format;
    int16_t x_min, y_min, x_max, y_max;    // head's bounding box, in font units
    int16_t ascent, descent, cap_height;   // hhea's, and OS/2's (the ascent without one)
    int32_t italic_angle;                  // post's, 16.16 fixed point (0 without post)
    bool fixed_pitch;                      // post's isFixedPitch
    uint16_t weight_class;                 // OS/2's usWeightClass (400 without OS/2)
    uint16_t embedding;                    // OS/2's fsType (0 without OS/2)
};

// Why a file is no font that can be embedded.
enum tt_error {
    TT_OK = 0,
    TT_NOT_TRUETYPE,     // no TrueType signature (a collection, or PostScript outlines)
    TT_BAD_DIRECTORY,    // the table directory runs past the file or lies outside it
    TT_MISSING_TABLE,    // one of head, hhea, maxp, hmtx, cmap, loca, glyf is absent
    TT_BAD_TABLE,        // a table is too short or its values contradict the others
    TT_NO_UNICODE_CMAP,  // no Unicode cmap of format 4 or 12
    TT_RESTRICTED,       // OS/2 fsType forbids embedding
};

// Reads the directory and the tables of a TrueType font in data[0, len).
tt_error tt_open(const uint8_t *data, size_t len, tt_font *font);
// A text for the error, such as "its table directory is damaged".
const char *tt_error_text(tt_error e);

// The glyph the cmap gives the code point: 0 (.notdef) when it gives none
// or one beyond the font's glyphs.
uint16_t tt_glyph_for(const tt_font &font, uint32_t code_point);
// The advance width of a glyph (below glyph_count), in font units.
uint16_t tt_advance(const tt_font &font, uint16_t glyph);
// The left side bearing of a glyph (below glyph_count), in font units.
int16_t tt_left_bearing(const tt_font &font, uint16_t glyph);
// The bytes of a glyph's outline in glyf: false when loca places it out of
// order or outside the table.  An empty glyph gives len 0.
bool tt_glyph_bytes(const tt_font &font, uint16_t glyph, tt_table *bytes);
// The PostScript name (name ID 6) kept to the characters a PDF name may
// carry unescaped, at most size - 1 of them, into out; "" without one.
void tt_postscript_name(const tt_font &font, char *out, size_t size);

// The big-endian 16-bit field at p, at an offset the caller checked.
inline uint16_t tt_u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
