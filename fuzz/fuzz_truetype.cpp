// The TrueType reader and the subset writer on arbitrary font files: every
// glyph the cmap gives lies below the font's count, a subset that is
// chosen is written whole, its checksums summing as the format requires,
// and a font that passes the box's check is drawn in a box.
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "pdf/font_subset.h"
#include "pdf/truetype.h"
#include "sign/font_appearance.h"
#include "sign/update.h"
#include "sign/warnings.h"

namespace {

uint32_t big_endian_sum(const uint8_t *p, size_t len) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 4 <= len; i += 4)
        sum += static_cast<uint32_t>(p[i]) << 24 | static_cast<uint32_t>(p[i + 1]) << 16 |
               static_cast<uint32_t>(p[i + 2]) << 8 | p[i + 3];
    return sum;
}

// Code points a box's texts would ask for: ASCII, Cyrillic, CJK, beyond the
// basic plane, and the last bytes of the input read as one.
size_t sample_code_points(const uint8_t *data, size_t size, uint32_t *out) {
    size_t n = 0;
    for (uint32_t c = 0x20; c < 0x7F; ++c) out[n++] = c;
    static constexpr uint32_t kBeyondAscii[] = {0x401, 0x3B1, 0x6771, 0xFFFF, 0x1F600, 0x10FFFF};
    for (uint32_t c : kBeyondAscii) out[n++] = c;
    if (size >= 4)
        out[n++] = static_cast<uint32_t>(data[size - 4]) << 24 | static_cast<uint32_t>(data[size - 3]) << 16 |
                   static_cast<uint32_t>(data[size - 2]) << 8 | data[size - 1];
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tt_font font;
    if (tt_open(data, size, &font) != TT_OK) return 0;
    uint32_t chars[128];
    uint16_t glyphs[128];
    size_t n = sample_code_points(data, size, chars);
    for (size_t i = 0; i < n; ++i) {
        glyphs[i] = tt_glyph_for(font, chars[i]);
        if (glyphs[i] >= font.glyph_count) abort();
        (void)tt_advance(font, glyphs[i]);
        (void)tt_left_bearing(font, glyphs[i]);
    }
    char name[64];
    tt_postscript_name(font, name, sizeof name);
    if (strlen(name) >= sizeof name) abort();
    tt_subset subset;
    if (tt_choose_subset(font, glyphs, n, &subset) != TT_SUBSET_OK) return 0;
    if (subset.old_of_new[0] != 0) abort();
    for (size_t i = 0; i < n; ++i)
        if (subset.new_of_old[glyphs[i]] >= subset.count) abort();
    byte_buf out = {};
    if (!buf_init(&out, 1024)) abort();
    tt_write_subset(font, subset, &out);
    if (!out.data || out.len % 4 != 0 || big_endian_sum(out.data, out.len) != 0xB1B0AFBAu) abort();
    buf_free(&out);
    tt_subset_free(&subset);

    box_font box = {const_cast<uint8_t *>(data), size, font};
    char warned[512], why[256];
    sign_warnings warnings = {warned, sizeof warned};
    warned[0] = 0;
    if (check_font_box(box, "fuzz.ttf", "Ёлка 東京 \xF0\x9F\x98\x80", "Reason\x01 ά", "Ort", &warnings,
                       why, sizeof why) != 0)
        return 0;
    struct tm date = {};
    sign_update u = number_update(100, true);
    if (!buf_init(&out, 1024)) abort();
    write_font_appearance(&out, &u, box, 200, 50, "Ёлка 東京 \xF0\x9F\x98\x80", "Reason\x01 ά", "Ort", &date);
    if (!out.data || u.resource_count != kFontObjects) abort();
    buf_free(&out);
    return 0;
}
