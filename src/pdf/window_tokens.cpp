// Tokens of a file read by windows: stretches of the file handed to the
// lexer, and the search for a key written as a whole name.
#include "pdf/window_tokens.h"

#include <cstring>

window_text window_text_at(window_reader *r, size_t pos, size_t to) {
    size_t len = to - pos < kWindowSpanMax ? to - pos : kWindowSpanMax;
    return {{window_span(r, pos, len), static_cast<int64_t>(len)}, pos, len < to - pos};
}

int64_t window_find_name(window_reader *r, size_t from, size_t to, const char *name) {
    char slashed[128];
    size_t n = strlen(name);
    if (n + 2 > sizeof slashed) return -1;
    slashed[0] = '/';
    memcpy(slashed + 1, name, n + 1);
    for (size_t at = from;;) {
        int64_t hit = window_find(r, at, to, slashed);
        if (hit < 0) return -1;
        size_t after = static_cast<size_t>(hit) + n + 1;
        if (after == to || !pdf_is_regular(window_byte(r, after))) return hit;
        at = static_cast<size_t>(hit) + 1;
    }
}

bool window_key_value(window_reader *r, size_t from, size_t to, const char *key, window_text *text, pdf_value *v) {
    int64_t at = window_find_name(r, from, to, key);
    if (at < 0) return false;
    *text = window_text_at(r, static_cast<size_t>(at), to);
    int64_t end = pdf_read_value(text->s, static_cast<int64_t>(strlen(key)) + 1, v);
    return end >= 0 && !(text->cut && end == text->s.len);
}
