// A TrueType font cut down to the glyphs a text uses: the glyphs chosen
// with the components of composite glyphs, numbered anew from 0 in their
// original order, and written as a font program of their own.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pdf/truetype.h"

struct byte_buf;

// The glyphs of a subset: old_of_new[i] is the font's glyph that the
// subset numbers i (old_of_new[0] is 0, .notdef); new_of_old maps back,
// with kNotInSubset for the font's glyphs left out.
struct tt_subset {
    uint16_t *old_of_new;
    uint16_t *new_of_old;  // glyph_count entries
    uint16_t count;
};

constexpr uint16_t kNotInSubset = 0xFFFF;

enum tt_subset_result {
    TT_SUBSET_OK = 0,
    TT_SUBSET_DAMAGED,    // a glyph's outline lies outside glyf or is cut short
    TT_SUBSET_NO_MEMORY,
};

// Chooses .notdef, the n glyphs used (each below glyph_count, repeats
// allowed) and every component of the composite glyphs among them.
tt_subset_result tt_choose_subset(const tt_font &font, const uint16_t *used, size_t n,
                                  tt_subset *subset);
// Writes the subset's font program into out, which holds nothing yet: head, hhea, maxp, hmtx, loca
// and glyf for its glyphs (composites pointing at the new numbers), the
// font's cvt, fpgm and prep, and a post table without glyph names.  A
// failed append leaves out->data NULL.
void tt_write_subset(const tt_font &font, const tt_subset &subset, byte_buf *out);
void tt_subset_free(tt_subset *subset);
