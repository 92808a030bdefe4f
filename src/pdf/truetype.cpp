// TrueType font files read in place: the table directory found and bounded,
// the fields of the metric tables checked against each other, the cmap's
// Unicode subtable chosen, glyphs and advances looked up.
#include "pdf/truetype.h"

#include <cstring>

#include "crypto/byte_order.h"

static int16_t tt_s16(const uint8_t *p) { return static_cast<int16_t>(tt_u16(p)); }

static constexpr uint32_t tag_of(const char (&name)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(name[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 8 | static_cast<uint8_t>(name[3]);
}

// The directory's entry of the table with the tag; len 0 when there is none.
// Every entry's offset and length were checked by directory_is_sound.
static tt_table find_table(const uint8_t *data, uint32_t tag) {
    uint16_t count = tt_u16(data + 4);
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t *entry = data + 12 + 16 * static_cast<size_t>(i);
        if (load_be32(entry) == tag) return {data + load_be32(entry + 8), load_be32(entry + 12)};
    }
    return {nullptr, 0};
}

// Whether the directory and every table it lists lie inside the file.
static bool directory_is_sound(const uint8_t *data, size_t len) {
    if (len < 12) return false;
    size_t count = tt_u16(data + 4);
    if (count == 0 || count > (len - 12) / 16) return false;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *entry = data + 12 + 16 * i;
        size_t offset = load_be32(entry + 8), length = load_be32(entry + 12);
        if (offset > len || length > len - offset) return false;
    }
    return true;
}

// Reads head, hhea and maxp: false when one is short or out of range.
static bool read_header_tables(tt_font *f) {
    if (f->head.len < 54 || f->hhea.len < 36 || f->maxp.len < 6) return false;
    const uint8_t *head = f->head.data;
    f->units_per_em = tt_u16(head + 18);
    f->x_min = tt_s16(head + 36);
    f->y_min = tt_s16(head + 38);
    f->x_max = tt_s16(head + 40);
    f->y_max = tt_s16(head + 42);
    uint16_t loc_format = tt_u16(head + 50);
    f->long_offsets = loc_format == 1;
    f->ascent = tt_s16(f->hhea.data + 4);
    f->descent = tt_s16(f->hhea.data + 6);
    f->cap_height = f->ascent;
    f->metric_count = tt_u16(f->hhea.data + 34);
    f->glyph_count = tt_u16(f->maxp.data + 4);
    return f->units_per_em >= 16 && f->units_per_em <= 16384 && loc_format <= 1 &&
           f->glyph_count >= 1 && f->metric_count >= 1 && f->metric_count <= f->glyph_count;
}

// Whether hmtx and loca hold an entry for every glyph.
static bool glyph_tables_fit(const tt_font &f) {
    size_t metrics = 4 * static_cast<size_t>(f.metric_count) +
                     2 * static_cast<size_t>(f.glyph_count - f.metric_count);
    size_t offsets = (static_cast<size_t>(f.glyph_count) + 1) * (f.long_offsets ? 4 : 2);
    return f.hmtx.len >= metrics && f.loca.len >= offsets;
}

// Reads what OS/2 and post say of weight, embedding, cap height, slant
// and pitch; fonts without them (or with short ones) keep the defaults.
static void read_style_tables(tt_font *f) {
    f->weight_class = 400;
    if (f->os2.len >= 78) {
        f->weight_class = tt_u16(f->os2.data + 4);
        f->embedding = tt_u16(f->os2.data + 8);
        if (tt_u16(f->os2.data) >= 2 && f->os2.len >= 96) f->cap_height = tt_s16(f->os2.data + 88);
    }
    if (f->post.len >= 16) {
        f->italic_angle = static_cast<int32_t>(load_be32(f->post.data + 4));
        f->fixed_pitch = load_be32(f->post.data + 12) != 0;
    }
}

// How much a cmap subtable is preferred (higher is better), 0 when it
// cannot be used: Unicode's full range by format 12, then its basic plane
// by format 4.
static int subtable_rank(uint16_t platform, uint16_t encoding, uint16_t format) {
    bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
    if (!unicode) return 0;
    if (format == 12) return platform == 3 ? 4 : 3;
    if (format == 4) return platform == 3 ? 2 : 1;
    return 0;
}

// Whether a format 4 subtable of len bytes holds its four arrays.
static bool format4_is_sound(const uint8_t *sub, size_t len) {
    if (len < 16) return false;
    size_t seg_x2 = tt_u16(sub + 6);
    return seg_x2 >= 2 && seg_x2 % 2 == 0 && 16 + 4 * seg_x2 <= len;
}

// Whether a format 12 subtable of len bytes holds its groups.
static bool format12_is_sound(const uint8_t *sub, size_t len) {
    if (len < 16) return false;
    size_t groups = load_be32(sub + 12);
    return groups <= (len - 16) / 12;
}

// Chooses the best Unicode subtable of cmap; its bytes run to the table's
// end (the lengths written in format 4 overflow in large fonts).
static bool choose_char_map(tt_font *f) {
    const uint8_t *cmap = f->cmap.data;
    size_t len = f->cmap.len;
    if (len < 4) return false;
    size_t count = tt_u16(cmap + 2);
    if (count > (len - 4) / 8) return false;
    int best = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *record = cmap + 4 + 8 * i;
        size_t offset = load_be32(record + 4);
        if (offset > len - 2) continue;
        const uint8_t *sub = cmap + offset;
        size_t sub_len = len - offset;
        uint16_t format = tt_u16(sub);
        int rank = subtable_rank(tt_u16(record), tt_u16(record + 2), format);
        bool sound = format == 12 ? format12_is_sound(sub, sub_len) : format4_is_sound(sub, sub_len);
        if (rank > best && sound) {
            best = rank;
            f->char_map = {sub, sub_len};
            f->char_map_format = format;
        }
    }
    return best > 0;
}

tt_error tt_open(const uint8_t *data, size_t len, tt_font *font) {
    *font = {};
    if (len < 12) return TT_NOT_TRUETYPE;
    uint32_t version = load_be32(data);
    if (version != 0x00010000 && version != tag_of("true")) return TT_NOT_TRUETYPE;
    if (!directory_is_sound(data, len)) return TT_BAD_DIRECTORY;
    tt_font &f = *font;
    f.file = data;
    f.file_len = len;
    f.head = find_table(data, tag_of("head"));
    f.hhea = find_table(data, tag_of("hhea"));
    f.maxp = find_table(data, tag_of("maxp"));
    f.hmtx = find_table(data, tag_of("hmtx"));
    f.cmap = find_table(data, tag_of("cmap"));
    f.loca = find_table(data, tag_of("loca"));
    f.glyf = find_table(data, tag_of("glyf"));
    f.os2 = find_table(data, tag_of("OS/2"));
    f.post = find_table(data, tag_of("post"));
    f.name = find_table(data, tag_of("name"));
    f.cvt = find_table(data, tag_of("cvt "));
    f.fpgm = find_table(data, tag_of("fpgm"));
    f.prep = find_table(data, tag_of("prep"));
    if (!f.head.data || !f.hhea.data || !f.maxp.data || !f.hmtx.data || !f.cmap.data ||
        !f.loca.data || !f.glyf.data)
        return TT_MISSING_TABLE;
    if (!read_header_tables(&f) || !glyph_tables_fit(f)) return TT_BAD_TABLE;
    read_style_tables(&f);
    if (!choose_char_map(&f)) return TT_NO_UNICODE_CMAP;
    // fsType 2 alone: restricted licence embedding, which no bit beside it lifts
    if ((f.embedding & 0x000F) == 0x0002) return TT_RESTRICTED;
    return TT_OK;
}

const char *tt_error_text(tt_error e) {
    switch (e) {
    case TT_OK: return "it is sound";
    case TT_NOT_TRUETYPE: return "it is not a TrueType font (collections and PostScript outlines are not read)";
    case TT_BAD_DIRECTORY: return "its table directory is damaged";
    case TT_MISSING_TABLE: return "it lacks one of the tables head, hhea, maxp, hmtx, cmap, loca and glyf";
    case TT_BAD_TABLE: return "its head, hhea, maxp, hmtx or loca table is damaged";
    case TT_NO_UNICODE_CMAP: return "it has no Unicode character map of format 4 or 12";
    case TT_RESTRICTED: return "its licence does not allow embedding";
    }
    return "it cannot be read";
}

// The glyph of a format 4 subtable: the segments' end codes searched in
// halves, then the delta or the glyph array of the segment.
static uint32_t format4_glyph(const tt_table &sub, uint32_t c) {
    if (c > 0xFFFF) return 0;
    const uint8_t *p = sub.data;
    size_t segs = tt_u16(p + 6) / 2;
    const uint8_t *ends = p + 14, *starts = p + 16 + 2 * segs, *deltas = starts + 2 * segs,
                  *ranges = deltas + 2 * segs;
    size_t lo = 0, hi = segs;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (tt_u16(ends + 2 * mid) < c) lo = mid + 1;
        else hi = mid;
    }
    if (lo == segs) return 0;
    uint32_t start = tt_u16(starts + 2 * lo);
    if (c < start) return 0;
    uint16_t delta = tt_u16(deltas + 2 * lo), range = tt_u16(ranges + 2 * lo);
    if (range == 0) return (c + delta) & 0xFFFF;
    size_t at = static_cast<size_t>(ranges + 2 * lo - p) + range + 2 * (c - start);
    if (at > sub.len - 2) return 0;
    uint16_t glyph = tt_u16(p + at);
    return glyph == 0 ? 0 : (glyph + delta) & 0xFFFF;
}

// The glyph of a format 12 subtable: its groups searched in halves.
static uint32_t format12_glyph(const tt_table &sub, uint32_t c) {
    const uint8_t *groups = sub.data + 16;
    size_t lo = 0, hi = load_be32(sub.data + 12);
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        const uint8_t *g = groups + 12 * mid;
        if (load_be32(g + 4) < c) lo = mid + 1;
        else if (load_be32(g) > c) hi = mid;
        else return load_be32(g + 8) + (c - load_be32(g));  // unsigned: tt_glyph_for bounds it
    }
    return 0;
}

uint16_t tt_glyph_for(const tt_font &font, uint32_t code_point) {
    uint32_t glyph = font.char_map_format == 12 ? format12_glyph(font.char_map, code_point)
                                                : format4_glyph(font.char_map, code_point);
    return glyph < font.glyph_count ? static_cast<uint16_t>(glyph) : 0;
}

uint16_t tt_advance(const tt_font &font, uint16_t glyph) {
    uint16_t entry = glyph < font.metric_count ? glyph : font.metric_count - 1;
    return tt_u16(font.hmtx.data + 4 * static_cast<size_t>(entry));
}

int16_t tt_left_bearing(const tt_font &font, uint16_t glyph) {
    if (glyph < font.metric_count) return tt_s16(font.hmtx.data + 4 * static_cast<size_t>(glyph) + 2);
    size_t after = 4 * static_cast<size_t>(font.metric_count);
    return tt_s16(font.hmtx.data + after + 2 * static_cast<size_t>(glyph - font.metric_count));
}

// The offset loca gives the glyph's start (the end of the previous one).
static size_t loca_offset(const tt_font &font, size_t glyph) {
    if (font.long_offsets) return load_be32(font.loca.data + 4 * glyph);
    return 2 * static_cast<size_t>(tt_u16(font.loca.data + 2 * glyph));
}

bool tt_glyph_bytes(const tt_font &font, uint16_t glyph, tt_table *bytes) {
    size_t start = loca_offset(font, glyph), end = loca_offset(font, glyph + 1u);
    if (start > end || end > font.glyf.len) return false;
    *bytes = {font.glyf.data + start, end - start};
    return true;
}

// Whether a byte may stand in a PDF name without an escape.
static bool is_name_char(unsigned c) {
    return c > 32 && c < 127 && !strchr("()<>[]{}/%#", static_cast<int>(c));
}

void tt_postscript_name(const tt_font &font, char *out, size_t size) {
    out[0] = 0;
    const uint8_t *name = font.name.data;
    size_t len = font.name.len;
    if (len < 6) return;
    size_t count = tt_u16(name + 2), strings = tt_u16(name + 4);
    if (count > (len - 6) / 12 || strings > len) return;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *r = name + 6 + 12 * i;
        uint16_t platform = tt_u16(r), id = tt_u16(r + 6);
        size_t n = tt_u16(r + 8), at = strings + tt_u16(r + 10);
        if (id != 6 || (platform != 1 && platform != 3) || at > len || n > len - at) continue;
        size_t step = platform == 3 ? 2 : 1, kept = 0;
        for (size_t k = step - 1; k < n && kept + 1 < size; k += step) {
            bool wide = step == 2 && name[at + k - 1] != 0;
            if (!wide && is_name_char(name[at + k])) out[kept++] = static_cast<char>(name[at + k]);
        }
        out[kept] = 0;
        if (kept) return;
    }
}
