// Subsetting a TrueType font: the closure of the glyphs used over the
// components of composite glyphs, and the smaller font program written
// with its table directory and checksums.
#include "pdf/font_subset.h"

#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "crypto/byte_order.h"

// Component flags of a composite glyph.
constexpr uint16_t kArgsAreWords = 0x0001, kHasScale = 0x0008, kMoreComponents = 0x0020,
                   kHasXYScale = 0x0040, kHasTwoByTwo = 0x0080;

// One component of a composite glyph: where its glyph number sits in the
// glyph's bytes, and whether another follows.
struct component {
    size_t glyph_at;
    bool more;
};

// Reads the component at *at of a composite glyph, moving *at past it:
// false when it runs past the glyph's bytes.
static bool next_component(const tt_table &glyph, size_t *at, component *c) {
    if (*at > glyph.len || glyph.len - *at < 4) return false;
    uint16_t flags = tt_u16(glyph.data + *at);
    size_t size = 4 + ((flags & kArgsAreWords) ? 4 : 2);
    if (flags & kHasScale) size += 2;
    else if (flags & kHasXYScale) size += 4;
    else if (flags & kHasTwoByTwo) size += 8;
    if (glyph.len - *at < size) return false;
    *c = {*at + 2, (flags & kMoreComponents) != 0};
    *at += size;
    return true;
}

// Whether a glyph's bytes are a composite glyph's (an empty glyph is not).
static bool is_composite(const tt_table &glyph) {
    return glyph.len >= 10 && static_cast<int16_t>(tt_u16(glyph.data)) < 0;
}

// Adds the glyph to the chosen ones (at most once) and to the list that
// waits to have its components read.
static void choose(tt_subset *s, uint8_t *chosen, uint16_t glyph) {
    if (chosen[glyph]) return;
    chosen[glyph] = 1;
    s->old_of_new[s->count++] = glyph;
}

// Chooses the components of every chosen glyph, those of components too:
// each glyph is read once, so a cycle of composites ends.
static bool choose_components(const tt_font &font, tt_subset *s, uint8_t *chosen) {
    for (size_t i = 0; i < s->count; ++i) {
        tt_table glyph;
        if (!tt_glyph_bytes(font, s->old_of_new[i], &glyph)) return false;
        if (glyph.len != 0 && glyph.len < 10) return false;
        if (!is_composite(glyph)) continue;
        component c = {0, true};
        for (size_t at = 10; c.more;) {
            if (!next_component(glyph, &at, &c)) return false;
            uint16_t part = tt_u16(glyph.data + c.glyph_at);
            if (part >= font.glyph_count) return false;
            choose(s, chosen, part);
        }
    }
    return true;
}

tt_subset_result tt_choose_subset(const tt_font &font, const uint16_t *used, size_t n,
                                  tt_subset *subset) {
    tt_subset &s = *subset;
    s = {};
    size_t glyphs = font.glyph_count;
    s.old_of_new = static_cast<uint16_t *>(malloc(glyphs * sizeof(uint16_t)));
    s.new_of_old = static_cast<uint16_t *>(malloc(glyphs * sizeof(uint16_t)));
    uint8_t *chosen = static_cast<uint8_t *>(calloc(glyphs, 1));
    if (!s.old_of_new || !s.new_of_old || !chosen) {
        free(chosen);
        tt_subset_free(&s);
        return TT_SUBSET_NO_MEMORY;
    }
    choose(&s, chosen, 0);
    for (size_t i = 0; i < n; ++i) choose(&s, chosen, used[i]);
    bool sound = choose_components(font, &s, chosen);
    // numbered anew in the font's order
    s.count = 0;
    for (size_t g = 0; g < glyphs; ++g) {
        s.new_of_old[g] = chosen[g] ? s.count : kNotInSubset;
        if (chosen[g]) s.old_of_new[s.count++] = static_cast<uint16_t>(g);
    }
    free(chosen);
    if (!sound) {
        tt_subset_free(&s);
        return TT_SUBSET_DAMAGED;
    }
    return TT_SUBSET_OK;
}

void tt_subset_free(tt_subset *subset) {
    free(subset->old_of_new);
    free(subset->new_of_old);
    *subset = {};
}

static void put_u16(byte_buf *out, uint32_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    buf_put(out, b, 2);
}

static void put_u32(byte_buf *out, uint32_t v) {
    uint8_t b[4];
    store_be32(b, v);
    buf_put(out, b, 4);
}

// Pads the buffer with zeros to a multiple of four bytes.
static void pad_to_word(byte_buf *out) {
    static constexpr uint8_t kZeros[3] = {0, 0, 0};
    if (out->len % 4) buf_put(out, kZeros, 4 - out->len % 4);
}

// The subset's glyf and loca (long offsets): each glyph's bytes, composites
// pointing at their components' new numbers, padded to four bytes.
static void write_outlines(const tt_font &font, const tt_subset &s, byte_buf *glyf,
                           byte_buf *loca) {
    for (uint16_t i = 0; i < s.count; ++i) {
        put_u32(loca, static_cast<uint32_t>(glyf->len));
        tt_table glyph;
        tt_glyph_bytes(font, s.old_of_new[i], &glyph);  // read once already by the choice
        size_t start = glyf->len;
        buf_put(glyf, glyph.data, glyph.len);
        if (glyf->data && is_composite(glyph)) {
            component c = {0, true};
            for (size_t at = 10; c.more && next_component(glyph, &at, &c);) {
                uint16_t part = s.new_of_old[tt_u16(glyph.data + c.glyph_at)];
                glyf->data[start + c.glyph_at] = static_cast<uint8_t>(part >> 8);
                glyf->data[start + c.glyph_at + 1] = static_cast<uint8_t>(part);
            }
        }
        pad_to_word(glyf);
    }
    put_u32(loca, static_cast<uint32_t>(glyf->len));
}

// The subset's hmtx: an advance and a left side bearing for every glyph.
static void write_metrics(const tt_font &font, const tt_subset &s, byte_buf *hmtx) {
    for (uint16_t i = 0; i < s.count; ++i) {
        put_u16(hmtx, tt_advance(font, s.old_of_new[i]));
        put_u16(hmtx, static_cast<uint16_t>(tt_left_bearing(font, s.old_of_new[i])));
    }
}

// The first len bytes (at most 64) of a table of fixed layout, zeros past
// the have bytes it holds.
static void put_table_copy(byte_buf *out, const uint8_t *data, size_t have, size_t len) {
    static constexpr uint8_t kZeros[64] = {};
    size_t kept = have < len ? have : len;
    buf_put(out, data, kept);
    buf_put(out, kZeros, len - kept);
}

// The sum of a table's big-endian words, its last word padded with zeros.
static uint32_t table_checksum(const uint8_t *p, size_t len) {
    uint32_t sum = 0;
    for (size_t i = 0; i < len; i += 4) {
        uint8_t word[4] = {0, 0, 0, 0};
        memcpy(word, p + i, len - i < 4 ? len - i : 4);
        sum += load_be32(word);
    }
    return sum;
}

// One table of the subset, by its tag; the tags are listed in the order
// that the directory sorts them.
struct subset_table {
    uint32_t tag;
    byte_buf bytes;
};

enum { T_CVT, T_FPGM, T_GLYF, T_HEAD, T_HHEA, T_HMTX, T_LOCA, T_MAXP, T_POST, T_PREP, T_COUNT };
static constexpr uint32_t kTags[T_COUNT] = {0x63767420, 0x6670676D, 0x676C7966, 0x68656164,
                                            0x68686561, 0x686D7478, 0x6C6F6361, 0x6D617870,
                                            0x706F7374, 0x70726570};

// Fills the tables of the subset; the hinting tables stay empty when the
// font has none.  False when memory ran out.
static bool fill_tables(const tt_font &font, const tt_subset &s, subset_table *t) {
    for (int i = 0; i < T_COUNT; ++i) {
        t[i].tag = kTags[i];
        if (!buf_init(&t[i].bytes, 64)) return false;
    }
    buf_put(&t[T_CVT].bytes, font.cvt.data, font.cvt.len);
    buf_put(&t[T_FPGM].bytes, font.fpgm.data, font.fpgm.len);
    buf_put(&t[T_PREP].bytes, font.prep.data, font.prep.len);
    write_outlines(font, s, &t[T_GLYF].bytes, &t[T_LOCA].bytes);
    write_metrics(font, s, &t[T_HMTX].bytes);
    put_table_copy(&t[T_HEAD].bytes, font.head.data, font.head.len, 54);
    put_table_copy(&t[T_HHEA].bytes, font.hhea.data, font.hhea.len, 36);
    put_table_copy(&t[T_MAXP].bytes, font.maxp.data, font.maxp.len, font.maxp.len < 32 ? font.maxp.len : 32);
    put_u32(&t[T_POST].bytes, 0x00030000);  // version 3: no glyph names
    if (font.post.len >= 32) put_table_copy(&t[T_POST].bytes, font.post.data + 4, 28, 28);
    else put_table_copy(&t[T_POST].bytes, nullptr, 0, 28);
    for (int i = 0; i < T_COUNT; ++i)
        if (!t[i].bytes.data) return false;
    uint8_t *head = t[T_HEAD].bytes.data;
    memset(head + 8, 0, 4);  // checkSumAdjustment, set once the file is whole
    head[50] = 0, head[51] = 1;  // long loca offsets
    t[T_HHEA].bytes.data[34] = static_cast<uint8_t>(s.count >> 8);
    t[T_HHEA].bytes.data[35] = static_cast<uint8_t>(s.count);
    t[T_MAXP].bytes.data[4] = static_cast<uint8_t>(s.count >> 8);
    t[T_MAXP].bytes.data[5] = static_cast<uint8_t>(s.count);
    return true;
}

// Whether the subset lists the table: the hinting tables only when the
// font has them.
static bool is_listed(const subset_table *t, int i) {
    return t[i].bytes.len != 0 || (i != T_CVT && i != T_FPGM && i != T_PREP);
}

// Writes the directory and the tables, each padded to four bytes, into
// the empty out, then sets head's checkSumAdjustment over the whole file.
static void write_font_file(subset_table *t, byte_buf *out) {
    uint16_t count = 0;
    for (int i = 0; i < T_COUNT; ++i) count = static_cast<uint16_t>(count + is_listed(t, i));
    uint16_t selector = 0;
    while ((2u << selector) <= count) ++selector;
    put_u32(out, 0x00010000);
    put_u16(out, count);
    put_u16(out, 16u << selector);
    put_u16(out, selector);
    put_u16(out, 16u * count - (16u << selector));
    size_t offset = 12 + 16 * static_cast<size_t>(count), head_at = 0;
    for (int i = 0; i < T_COUNT; ++i) {
        const byte_buf &b = t[i].bytes;
        if (!is_listed(t, i)) continue;
        if (i == T_HEAD) head_at = offset;
        put_u32(out, t[i].tag);
        put_u32(out, table_checksum(b.data, b.len));
        put_u32(out, static_cast<uint32_t>(offset));
        put_u32(out, static_cast<uint32_t>(b.len));
        offset += (b.len + 3) / 4 * 4;
    }
    for (int i = 0; i < T_COUNT; ++i) {
        buf_put(out, t[i].bytes.data, t[i].bytes.len);
        pad_to_word(out);
    }
    if (!out->data) return;
    store_be32(out->data + head_at + 8, 0xB1B0AFBAu - table_checksum(out->data, out->len));
}

void tt_write_subset(const tt_font &font, const tt_subset &subset, byte_buf *out) {
    subset_table tables[T_COUNT] = {};
    if (fill_tables(font, subset, tables)) write_font_file(tables, out);
    else buf_free(out);
    for (subset_table &t : tables) buf_free(&t.bytes);
}
