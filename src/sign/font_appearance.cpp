// The box in an embedded TrueType font: its lines turned into glyphs, the
// subset chosen, the font size fitted to the widest line, the text drawn
// as two-byte codes, and the warning for characters the font lacks.
#include "sign/font_appearance.h"

#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "base/message.h"
#include "base/text.h"
#include "sign/box_image.h"
#include "sign/update.h"
#include "sign/warnings.h"

// The four lines of the box (the location's only when there is one).
struct box_lines {
    glyph_line line[4];
    size_t count;
};

// Fills the lines: each label, then its text cut to the characters a
// shown text keeps.
static void fill_box_lines(const tt_font &font, const shown_texts &shown, const char *when,
                           box_lines *lines) {
    static constexpr const char *kLabels[4] = {"Digitally signed by: ", "Date: ", "Reason: ",
                                               "Location: "};
    const char *texts[4] = {shown.signer, when, shown.reason, shown.location};
    lines->count = shown.location ? 4 : 3;
    for (size_t i = 0; i < lines->count; ++i) {
        glyph_line *l = &lines->line[i];
        l->count = 0;
        glyph_line_append(font, kLabels[i], kMaxLineChars, l);
        glyph_line_append(font, texts[i], kShownTextUnits, l);
    }
}

// The font size of the box: 9 points, smaller (down to 4) when the widest
// line would run past the box's inner width (8 points of margin each side).
static double fitted_font_size(const tt_font &font, const box_lines &lines, float width) {
    long widest = 0;
    for (size_t i = 0; i < lines.count; ++i) {
        long w = glyph_line_width(font, lines.line[i]);
        if (w > widest) widest = w;
    }
    double room = static_cast<double>(width) - 16;
    if (widest <= 0 || room <= 0 || widest * 9.0 / 1000 <= room) return 9;
    double size = room * 1000 / static_cast<double>(widest);
    return size < 4 ? 4 : size;
}

// Appends a line as a hexadecimal string of the subset's glyph numbers.
static void put_glyph_string(byte_buf *out, const glyph_line &line, const tt_subset &subset) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    char text[4 * kMaxLineChars + 2];
    size_t n = 0;
    text[n++] = '<';
    for (size_t i = 0; i < line.count; ++i) {
        uint16_t cid = subset.new_of_old[line.glyphs[i]];
        for (int shift = 12; shift >= 0; shift -= 4) text[n++] = kHex[(cid >> shift) & 15];
    }
    text[n++] = '>';
    buf_put(out, text, n);
}

// The glyphs of the lines, repeats kept, into used (room for every glyph
// of four full lines): their count.
static size_t used_glyphs(const box_lines &lines, uint16_t *used) {
    size_t n = 0;
    for (size_t i = 0; i < lines.count; ++i) {
        memcpy(used + n, lines.line[i].glyphs, lines.line[i].count * sizeof *used);
        n += lines.line[i].count;
    }
    return n;
}

// The content stream: the frame (and the picture beside the texts), then
// the lines from the top down.
static void write_content(byte_buf *content, const box_lines &lines, const tt_subset &subset,
                          double size, float width, float height, const box_picture *picture) {
    char frame[512], text_x[16];
    int frame_len = box_frame_text(frame, sizeof frame, width, height);
    if (frame_len >= 0) frame_len = picture_beside_texts(picture, width, height, frame, sizeof frame, frame_len, text_x);
    if (frame_len < 0) {
        buf_free(content);
        return;
    }
    buf_put(content, frame, static_cast<size_t>(frame_len));
    float baseline = height > 15 ? height - 14 : 10;
    put_format(content, "BT\n/F1 %.2f Tf\n%s %.1f Td\n", size, text_x, static_cast<double>(baseline));
    for (size_t i = 0; i < lines.count; ++i) {
        if (i) put_text(content, "0 -12 Td\n");
        put_glyph_string(content, lines.line[i], subset);
        put_text(content, " Tj\n");
    }
    put_text(content, "ET\nQ\n");
}

void write_font_appearance(byte_buf *out, sign_update *u, const box_font &font, float width,
                           float height, const char *subject_cn, const char *reason,
                           const char *location, const struct tm *date, const box_picture *picture) {
    shown_texts shown = choose_shown_texts(subject_cn, "Digital Signer", reason, location);
    char when[64];
    box_date_text(date, when);
    box_lines lines;
    fill_box_lines(font.font, shown, when, &lines);
    uint16_t used[4 * kMaxLineChars];
    tt_subset subset;
    if (tt_choose_subset(font.font, used, used_glyphs(lines, used), &subset) != TT_SUBSET_OK) {
        buf_free(out);
        return;
    }
    // Beside a picture the lines have the box's width less the picture's part.
    const float text_width = picture ? width + 8 - layout_picture(*picture->image, false, width, height).text_x : width;
    char resource[64];
    picture_resource_text(*u, picture, resource);
    byte_buf content = {};
    if (buf_init(&content, 1024))
        write_content(&content, lines, subset, fitted_font_size(font.font, lines, text_width), width,
                      height, picture);
    if (!content.data) {
        tt_subset_free(&subset);
        buf_free(out);
        return;
    }
    u->appearance_at = u->base + out->len;
    put_format(out,
               "%d 0 obj\n<< /Type /XObject /Subtype /Form /FormType 1 /BBox [ 0 0 %.1f %.1f ] "
               "/Resources << /Font << /F1 %d 0 R >> %s>> /Length %zu >>\nstream\n",
               u->appearance, static_cast<double>(width), static_cast<double>(height),
               resource_number(*u, 0), resource, content.len);
    buf_put(out, content.data, content.len);
    put_text(out, "\nendstream\nendobj\n");
    buf_free(&content);
    write_font_objects(out, u, font, subset, lines.line, lines.count);
    tt_subset_free(&subset);
}

// Warns of the characters of the lines that have no glyph, the first
// eight of them by code point.
static void warn_about_missing_glyphs(sign_warnings *w, const char *path, const box_lines &lines) {
    char list[160] = "";
    size_t listed = 0, missing = 0;
    uint32_t seen[8];
    for (size_t l = 0; l < lines.count; ++l)
        for (size_t i = 0; i < lines.line[l].count; ++i) {
            uint32_t c = lines.line[l].chars[i];
            if (lines.line[l].glyphs[i] != 0) continue;
            bool repeat = false;
            for (size_t k = 0; k < listed; ++k) repeat = repeat || seen[k] == c;
            if (repeat) continue;
            ++missing;
            if (listed == 8) continue;
            seen[listed++] = c;
            size_t at = strlen(list);
            snprintf(list + at, sizeof list - at, "%sU+%04X", at ? " " : "", static_cast<unsigned>(c));
        }
    if (missing == 0) return;
    add_warning(w, "the font %s has no glyph for %s%s: %s as its .notdef", path, list,
                missing > listed ? " and more" : "", missing > 1 ? "they show" : "it shows");
}

int check_font_box(const box_font &font, const char *path, const char *subject_cn,
                   const char *reason, const char *location, sign_warnings *w, char *why,
                   size_t why_size) {
    shown_texts shown = choose_shown_texts(subject_cn, "Digital Signer", reason, location);
    box_lines lines;
    // every character a date line may hold, so that the real one needs no other glyph
    fill_box_lines(font.font, shown, "0123456789-: UTC", &lines);
    uint16_t used[4 * kMaxLineChars];
    tt_subset subset;
    tt_subset_result chosen = tt_choose_subset(font.font, used, used_glyphs(lines, used), &subset);
    tt_subset_free(&subset);
    if (chosen != TT_SUBSET_OK) {
        set_message(why, why_size, "The font %s cannot be used: %s — the document was not signed",
                    path, chosen == TT_SUBSET_DAMAGED ? "the outlines of its glyphs are damaged"
                                                      : "out of memory");
        return -1;
    }
    warn_about_missing_glyphs(w, path, lines);
    return 0;
}
