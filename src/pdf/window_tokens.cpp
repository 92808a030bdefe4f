// Tokens of a file read by windows: stretches of the file handed to the
// lexer, the search for a key written as a whole name, and the byte reads
// beside them (hexadecimal strings of any length, object starts, revision
// ends).
#include "pdf/window_tokens.h"

#include <cstring>

#include "pdf/changes.h"

// Most reads here go through window_text_at, which lends the lexer at most kWindowSpanMax bytes
// and records in cut whether more was asked for. The value readers parse inside that stretch and
// refuse a value that touches a cut end. Name searches, hexadecimal strings and object starts use
// the window reader directly, so one stretch does not limit how far they reach. A stretch is valid
// only until the reader's next read, so its bytes must be used before then.
window_text window_text_at(window_reader *r, size_t pos, size_t to) {
    size_t len = to - pos < kWindowSpanMax ? to - pos : kWindowSpanMax;
    return {{window_span(r, pos, len), static_cast<int64_t>(len)}, pos, len < to - pos};
}

int64_t window_find_name(window_reader *r, size_t from, size_t to, const char *name) {
    char slashed[128];
    size_t n = strlen(name);
    // The buffer holds the slash, the name and its NUL: a name of 126 bytes still fits, and a
    // longer one is reported as not found.
    if (n + 2 > sizeof slashed) return -1;
    slashed[0] = '/';
    memcpy(slashed + 1, name, n + 1);
    for (size_t at = from;;) {
        int64_t hit = window_find(r, at, to, slashed);
        if (hit < 0) return -1;
        size_t after = static_cast<size_t>(hit) + n + 1;
        // Looking for Size, a hit on /SizeX is followed by the regular byte X and passed over. A
        // name ending exactly at `to` counts as whole, without reading the byte there.
        if (after == to || !pdf_is_regular(window_byte(r, after))) return hit;
        at = static_cast<size_t>(hit) + 1;
    }
}

bool window_key_value(window_reader *r, size_t from, size_t to, const char *key, window_text *text, pdf_value *v) {
    int64_t at = window_find_name(r, from, to, key);
    if (at < 0) return false;
    *text = window_text_at(r, static_cast<size_t>(at), to);
    // The stretch begins at the slash, so for the key Root the value is read from position 5.
    int64_t end = pdf_read_value(text->s, static_cast<int64_t>(strlen(key)) + 1, v);
    // The number 1234 cut after 12 would read as 12, so a value that ends where a cut stretch ends
    // is refused.
    return end >= 0 && !(text->cut && end == text->s.len);
}

bool window_value_at(window_reader *r, size_t pos, size_t to, window_text *text, pdf_value *v) {
    *text = window_text_at(r, pos, to);
    int64_t end = pdf_read_value(text->s, 0, v);
    return end >= 0 && !(text->cut && end == text->s.len);
}

int64_t window_token_start(window_reader *r, size_t pos, size_t to, uint8_t *first) {
    window_text text = window_text_at(r, pos, to);
    int64_t at = pdf_token_start(text.s, 0);
    if (at >= text.s.len) return -1;
    *first = text.s.p[at];
    return static_cast<int64_t>(text.base) + at;
}

bool window_name_ends(window_reader *r, size_t pos) {
    return pos >= r->size || !pdf_is_regular(window_byte(r, pos));
}

int64_t window_hex_end(window_reader *r, size_t open, size_t to) {
    return open + 1 < to ? window_find_byte(r, open + 1, to, '>') : -1;
}

bool window_all_hex(window_reader *r, size_t from, size_t to) {
    for (size_t at = from; at < to; at++)
        if (pdf_hex_value(window_byte(r, at)) < 0) return false;
    return true;
}

// The pairs of one stretch, as window_hex_pairs decodes them.
static size_t decode_hex_pairs(const uint8_t *hex, size_t digits, uint8_t *out) {
    size_t count = 0;
    for (size_t i = 0; i + 1 < digits; i += 2) {
        int high = pdf_hex_value(hex[i]), low = pdf_hex_value(hex[i + 1]);
        if (high < 0 || low < 0) break;
        out[count++] = static_cast<uint8_t>(high << 4 | low);
    }
    return count;
}

size_t window_hex_pairs(window_reader *r, size_t from, size_t digits, uint8_t *out) {
    // An even step keeps both digits of a pair in one span: a window of 5 bytes gives steps of 4.
    size_t step = r->window < 2 ? 2 : r->window & ~size_t(1);  // whole pairs per window
    size_t count = 0;
    for (size_t done = 0; done + 1 < digits; done += step) {
        size_t n = digits - done < step ? digits - done : step;
        size_t got = decode_hex_pairs(window_span(r, from + done, n), n, out + count);
        count += got;
        // Fewer pairs than the span holds means a bad one was met; going on would join later bytes
        // to those before it.
        if (got < n / 2) break;
    }
    return count;
}

size_t window_object_start(window_reader *r, size_t pos, size_t reach) {
    size_t floor = pos > reach ? pos - reach : 0;
    int64_t obj = window_find_last(r, floor, pos, "obj");
    if (obj < 0) return pos;
    size_t at = static_cast<size_t>(obj);
    // The last "obj" may be the tail of "endobj", in which case pos follows a closed object and is
    // returned unchanged.
    bool endobj = at >= 3 && memcmp(window_span(r, at - 3, 3), "end", 3) == 0;
    return endobj ? pos : at + 3;
}

bool window_closes_revision(window_reader *r, size_t end) {
    size_t from = end > 7 ? end - 7 : 0;
    return is_revision_end(window_span(r, from, end - from), end - from, end - from);
}
