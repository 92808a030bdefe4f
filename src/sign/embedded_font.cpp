// The box's TrueType font: read and checked, the texts mapped to glyphs,
// and the subset embedded as a CID-keyed font with Identity-H codes (two
// bytes, the subset's glyph number), widths from hmtx, the program
// compressed, and a ToUnicode map.
#include "sign/embedded_font.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "base/files.h"
#include "base/message.h"
#include "base/text.h"
#include "crypto/sha2_hash.h"
#include "pdf/deflate.h"
#include "sign/update.h"

int box_font_open(const char *path, box_font *f, char *why, size_t why_size) {
    *f = {};
    read_result read = read_whole_file(path, kMaxFontFile, 0, &f->file, &f->len);
    if (read != READ_OK) {
        char error[128];
        const char *reason = read == READ_CANNOT_OPEN ? strerror_r(errno, error, sizeof error)
                             : read == READ_NO_MEMORY ? "out of memory"
                             : read == READ_EMPTY     ? "the file is empty"
                             : read == READ_TOO_LARGE ? "the file is larger than 64 MiB"
                                                      : "it is not a regular file";
        set_message(why, why_size, "The font %s cannot be used: %s — the document was not signed",
                    path, reason);
        return -1;
    }
    tt_error e = tt_open(f->file, f->len, &f->font);
    if (e != TT_OK) {
        set_message(why, why_size, "The font %s cannot be used: %s — the document was not signed",
                    path, tt_error_text(e));
        box_font_close(f);
        return -1;
    }
    return 0;
}

void box_font_close(box_font *f) {
    free(f->file);
    *f = {};
}

// Whether a character is one of the controls that a shown text drops.
static bool is_control(uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void glyph_line_append(const tt_font &font, const char *text, size_t max, glyph_line *line) {
    const uint8_t *s = reinterpret_cast<const uint8_t *>(text);
    size_t n = strlen(text);
    for (size_t at = 0, taken = 0; at < n && taken < max && line->count < kMaxLineChars;) {
        size_t len;
        uint32_t c = utf8_decode(s + at, n - at, &len);
        at += len;
        if (is_control(c)) continue;
        line->chars[line->count] = c;
        line->glyphs[line->count++] = tt_glyph_for(font, c);
        ++taken;
    }
}

// A length in font units in thousandths of the font size, rounded.
static long per_mille(const tt_font &font, long units) {
    long scaled = units * 1000;
    long half = font.units_per_em / 2;
    return (scaled >= 0 ? scaled + half : scaled - half) / font.units_per_em;
}

long glyph_line_width(const tt_font &font, const glyph_line &line) {
    long width = 0;
    for (size_t i = 0; i < line.count; ++i) width += per_mille(font, tt_advance(font, line.glyphs[i]));
    return width;
}

// The font's name in the PDF: a tag of six capitals that the subset's
// bytes decide, "+", and the PostScript name ("TrueType" without one).
static void subset_font_name(const tt_font &font, const byte_buf &program, char name[80]) {
    uint8_t digest[32];
    sha2_digest(RSA_HASH_SHA256, program.data, program.len, digest);
    for (int i = 0; i < 6; ++i) name[i] = static_cast<char>('A' + digest[i] % 26);
    name[6] = '+';
    tt_postscript_name(font, name + 7, 64);
    if (!name[7]) strcpy(name + 7, "TrueType");
}

// The descriptor's /Flags: symbolic (the font's own glyph set), with
// fixed pitch and italic as post says.
static int descriptor_flags(const tt_font &font) {
    return 4 | (font.fixed_pitch ? 1 : 0) | (font.italic_angle != 0 ? 64 : 0);
}

// The dominant vertical stem, which TrueType does not record: estimated
// from the weight class, as is usual.
static long stem_width(const tt_font &font) {
    long w = font.weight_class;
    return 50 + w * w / (65 * 65);
}

static void write_descriptor(byte_buf *out, const tt_font &font, const char *name,
                             int32_t program) {
    put_format(out,
               "<< /Type /FontDescriptor /FontName /%s /Flags %d /FontBBox [ %ld %ld %ld %ld ] "
               "/ItalicAngle %.2f /Ascent %ld /Descent %ld /CapHeight %ld /StemV %ld /FontFile2 %d "
               "0 R >>",
               name, descriptor_flags(font), per_mille(font, font.x_min), per_mille(font, font.y_min),
               per_mille(font, font.x_max), per_mille(font, font.y_max),
               static_cast<double>(font.italic_angle) / 65536.0, per_mille(font, font.ascent),
               per_mille(font, font.descent), per_mille(font, font.cap_height), stem_width(font),
               program);
}

// The descendant font: /W gives every glyph of the subset its advance.
static void write_cid_font(byte_buf *out, const tt_font &font, const tt_subset &subset,
                           const char *name, int32_t descriptor) {
    put_format(out,
               "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /%s /CIDSystemInfo << /Registry "
               "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor %d 0 R "
               "/CIDToGIDMap /Identity /W [ 0 [",
               name, descriptor);
    for (uint16_t i = 0; i < subset.count; ++i)
        put_format(out, " %ld", per_mille(font, tt_advance(font, subset.old_of_new[i])));
    put_text(out, " ] ] >>");
}

// The font program as a stream, compressed; /Length1 is its length before.
static void write_program(byte_buf *out, const byte_buf &program, const byte_buf &packed) {
    put_format(out, "<< /Filter /FlateDecode /Length %zu /Length1 %zu >>\nstream\n", packed.len,
               program.len);
    buf_put(out, packed.data, packed.len);
    put_text(out, "\nendstream");
}

// The character each glyph of the subset shows first in the lines (0 for
// none), into unicode[subset.count].
static void first_characters(const tt_subset &subset, const glyph_line *lines, size_t line_count,
                             uint32_t *unicode) {
    memset(unicode, 0, subset.count * sizeof *unicode);
    for (size_t l = 0; l < line_count; ++l)
        for (size_t i = 0; i < lines[l].count; ++i) {
            uint16_t cid = subset.new_of_old[lines[l].glyphs[i]];
            if (cid != 0 && unicode[cid] == 0) unicode[cid] = lines[l].chars[i];
        }
}

// Four hexadecimal digits of a 16-bit unit at out.
static void hex_unit(uint32_t unit, char *out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < 4; ++i) out[i] = kHex[(unit >> (12 - 4 * i)) & 15];
}

// The UTF-16BE of a character in hexadecimal: a surrogate pair beyond
// U+FFFF.
static void utf16_hex(uint32_t c, char out[9]) {
    if (c < 0x10000) {
        hex_unit(c, out);
        out[4] = 0;
        return;
    }
    c -= 0x10000;
    hex_unit(0xD800 + (c >> 10), out);
    hex_unit(0xDC00 + (c & 0x3FF), out + 4);
    out[8] = 0;
}

static constexpr char kCMapStart[] =
    "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo << "
    "/Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n/CMapName /Adobe-Identity-UCS "
    "def\n/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
static constexpr char kCMapEnd[] =
    "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";

// The ToUnicode map's text: each glyph with a character, in runs of at
// most a hundred entries.
static void cmap_text(const uint32_t *unicode, uint16_t count, byte_buf *cmap) {
    put_text(cmap, kCMapStart);
    for (uint16_t first = 1; first < count;) {
        uint16_t end = first, entries = 0;
        for (; end < count && entries < 100; ++end) entries = static_cast<uint16_t>(entries + (unicode[end] != 0));
        if (entries) put_format(cmap, "%u beginbfchar\n", entries);
        for (uint16_t cid = first; cid < end; ++cid) {
            if (!unicode[cid]) continue;
            char hex[9];
            utf16_hex(unicode[cid], hex);
            put_format(cmap, "<%04X> <%s>\n", cid, hex);
        }
        if (entries) put_text(cmap, "endbfchar\n");
        first = end;
    }
    put_text(cmap, kCMapEnd);
}

static void write_to_unicode(byte_buf *out, const byte_buf &cmap) {
    put_format(out, "<< /Length %zu >>\nstream\n", cmap.len);
    buf_put(out, cmap.data, cmap.len);
    put_text(out, "endstream");
}

// Opens object i of the resources, its offset noted.
static void begin_resource(byte_buf *out, sign_update *u, int32_t i) {
    u->resource_at[i] = u->base + out->len;
    put_format(out, "%d 0 obj\n", resource_number(*u, i));
}

int write_font_objects(byte_buf *out, sign_update *u, const box_font &font,
                       const tt_subset &subset, const glyph_line *lines, size_t line_count) {
    const tt_font &f = font.font;
    byte_buf program = {}, packed = {}, cmap = {};
    uint32_t *unicode = static_cast<uint32_t *>(malloc(subset.count * sizeof(uint32_t)));
    if (unicode && buf_init(&program, 4096) && buf_init(&packed, 4096) && buf_init(&cmap, 1024)) {
        tt_write_subset(f, subset, &program);
        if (program.data) deflate_compress(program.data, program.len, &packed);
        first_characters(subset, lines, line_count, unicode);
        cmap_text(unicode, subset.count, &cmap);
    }
    free(unicode);
    if (!program.data || !packed.data || !cmap.data) {
        buf_free(&program);
        buf_free(&packed);
        buf_free(&cmap);
        buf_free(out);
        return -1;
    }
    char name[80];
    subset_font_name(f, program, name);
    u->resource_count = kFontObjects;
    begin_resource(out, u, 0);
    put_format(out,
               "<< /Type /Font /Subtype /Type0 /BaseFont /%s /Encoding /Identity-H "
               "/DescendantFonts [ %d 0 R ] /ToUnicode %d 0 R >>\nendobj\n",
               name, resource_number(*u, 1), resource_number(*u, 4));
    begin_resource(out, u, 1);
    write_cid_font(out, f, subset, name, resource_number(*u, 2));
    put_text(out, "\nendobj\n");
    begin_resource(out, u, 2);
    write_descriptor(out, f, name, resource_number(*u, 3));
    put_text(out, "\nendobj\n");
    begin_resource(out, u, 3);
    write_program(out, program, packed);
    put_text(out, "\nendobj\n");
    begin_resource(out, u, 4);
    write_to_unicode(out, cmap);
    put_text(out, "\nendobj\n");
    buf_free(&program);
    buf_free(&packed);
    buf_free(&cmap);
    return out->data ? 0 : -1;
}
