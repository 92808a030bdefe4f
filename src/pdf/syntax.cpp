// PDF syntax: the raw scans of the reader's contract, and tokens, values,
// decoded strings and dictionary views over spans (ISO 32000-1, 7.2-7.3).
// Pure functions of their arguments, but for the views' memory.
#include "pdf/syntax.h"

#include <cstdlib>
#include <cstring>

/* ---- Raw scans ------------------------------------------------------------- */

int64_t pdf_skip_ws(const uint8_t *buf, int64_t pos, int64_t len) {
    if (pos < 0) return pos;
    while (pos < len && pdf_is_white(buf[pos])) pos++;
    return pos;
}

// Digit runs longer than a signed 64-bit value holds saturate at INT64_MAX
// (every digit is still consumed), so the parse stays defined.
int64_t pdf_parse_int(const uint8_t *buf, int64_t len, int64_t *pos) {
    // *pos moves only when digits were read, so a failed parse leaves the caller's position alone.
    // The text "-1" also returns -1, but with *pos moved past it.
    if (!pos || *pos < 0) return -1;
    int64_t p = pdf_skip_ws(buf, *pos, len);
    if (p >= len) return -1;
    bool negative = false;
    if (buf[p] == '+' || buf[p] == '-') {
        negative = buf[p] == '-';
        if (++p >= len) return -1;
    }
    if (!pdf_is_digit(buf[p])) return -1;
    int64_t v = 0;
    for (; p < len && pdf_is_digit(buf[p]); p++) {
        int d = buf[p] - '0';
        // The test comes before the multiplication, so nothing overflows. With v at
        // 922337203685477580, a digit 7 gives exactly INT64_MAX, while a digit 8 saturates. A
        // saturated v exceeds the bound for each later digit and so stays put.
        v = v > (INT64_MAX - d) / 10 ? INT64_MAX : v * 10 + d;
    }
    *pos = p;
    // The negation cannot overflow, since v is at most INT64_MAX.
    return negative ? -v : v;
}

// A name ends, for this exported contract, at any byte but a letter, a
// digit, "+", "-" or "_": "." and "#" end it here, where ISO 32000-1 lets
// every regular byte continue a name.
int64_t pdf_find_name(const uint8_t *buf, int64_t len, int64_t from, int64_t to, const char *name) {
    int64_t l = static_cast<int64_t>(strlen(name));
    int64_t end = to < len ? to : len;
    int64_t a = from < 0 ? 0 : from;
    if (a >= end) return -1;
    while (a + 1 + l <= end) {
        // Only slashes with room for the whole name before end are looked for. The loop condition
        // keeps this length at least 1, and the memcmp below stays inside the range.
        const void *slash = memchr(buf + a, '/', static_cast<size_t>(end - l - a));
        if (!slash) return -1;
        a = static_cast<const uint8_t *>(slash) - buf;
        if (memcmp(buf + a + 1, name, static_cast<size_t>(l)) == 0) {
            int64_t after = a + 1 + l;
            // A name that stops exactly at the end of the range counts as whole; the byte beyond
            // is not looked at.
            if (after == end) return a;
            if (!pdf_continues_name(buf[after])) return a;
        }
        a++;
    }
    return -1;
}

// Counts "<<" and ">>" over raw bytes, past literal strings and comments:
// a hexadecimal string is passed byte by byte and a lone ">" is stepped
// over, so the answer does not depend on the text between being well formed.
int64_t pdf_dict_close(const uint8_t *buf, int64_t len, int64_t start, int64_t limit) {
    // A negative limit, or one past the buffer, means the whole buffer.
    int64_t end = limit >= 0 && limit <= len ? limit : len;
    if (start < 0 || end <= start) return -1;
    const pdf_span s = {buf, end};
    int64_t depth = 0;
    int64_t p = start;
    while (p < end) {
        uint8_t c = buf[p];
        if (c == '<' || c == '>') {
            if (p + 1 == end) return -1;
            if (buf[p + 1] != c) {
                p++;
            } else if (c == '<') {
                depth++;
                p += 2;
            } else {
                // The result is the first ">" of the matching pair, so callers add 2 to pass it.
                // In "<</A<</B 1>>>>" depth goes 1, 2, 1, 0 and the answer is 12.
                if (--depth == 0) return p;
                p += 2;
            }
        } else if (c == '(') {
            // The string is jumped as a whole, because a ">>" written inside it closes nothing.
            p = pdf_literal_end(s, p);
            if (p < 0) return -1;
        } else if (c == '%') {
            while (p < end && buf[p] != '\r' && buf[p] != '\n') p++;
            if (p >= end) return -1;
            p++;
        } else {
            p++;
        }
    }
    return -1;
}

int pdf_hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int64_t pdf_find_kw(const uint8_t *buf, int64_t len, int64_t from, const char *keyword) {
    size_t k = strlen(keyword);
    int64_t p = from < 0 ? 0 : from;
    while (p < len && static_cast<int64_t>(k) <= len - p) {
        const void *hit = memmem(buf + p, static_cast<size_t>(len - p), keyword, k);
        if (!hit) return -1;
        p = static_cast<const uint8_t *>(hit) - buf;
        if (pdf_kw_at(buf, p, len, keyword)) return p;
        // The hit was part of a longer word, so the search resumes one byte on. Looking for "obj"
        // in "endobj obj" rejects the hit at 3 and returns 7.
        p++;
    }
    return -1;
}

int64_t pdf_find_kw_last(const uint8_t *buf, int64_t len, int64_t before, const char *keyword) {
    if (before > len) before = len;
    for (int64_t p = before - 1; p >= 0; p--) {
        // Candidates are found backwards by first byte alone, then checked as whole words. Only
        // the start must lie before `before`: the check is given len, so the keyword may run past
        // that limit.
        const void *hit = memrchr(buf, keyword[0], static_cast<size_t>(p + 1));
        if (!hit) return -1;
        p = static_cast<const uint8_t *>(hit) - buf;
        if (pdf_kw_at(buf, p, len, keyword)) return p;
    }
    return -1;
}

int64_t pdf_stream_kw_after(const uint8_t *buf, int64_t len, int64_t close) {
    if (close < 0) return -1;
    int64_t p = pdf_skip_ws(buf, close + 2, len);
    return pdf_kw_at(buf, p, len, "stream") ? p : -1;
}

int64_t pdf_dict_stream_kw(const uint8_t *buf, int64_t len, int64_t dict) {
    // When the dictionary does not close, its -1 passes through and comes back as -1.
    return pdf_stream_kw_after(buf, len, pdf_dict_close(buf, len, dict, len));
}

int64_t pdf_int_after_occurrence(const uint8_t *buf, int64_t first, int64_t to, int64_t bound,
                                 const char *name, int64_t skip, int64_t min) {
    for (int64_t n = first; n >= 0; n = pdf_find_name(buf, bound, n + 1, to, name)) {
        // skip is counted from the slash: 7 lands just after "/Length". An occurrence followed by
        // no integer parses as -1, which a min of 0 or more rejects, and the search moves to the
        // next occurrence.
        int64_t pos = n + skip;
        int64_t v = pdf_parse_int(buf, bound, &pos);
        if (v >= min) return v;
    }
    return -1;
}

int64_t pdf_int_after_name(const uint8_t *buf, int64_t from, int64_t to, int64_t bound, const char *name,
                           int64_t skip, int64_t min) {
    return pdf_int_after_occurrence(buf, pdf_find_name(buf, bound, from, to, name), to, bound, name, skip, min);
}

/* ---- Tokens and values ----------------------------------------------------- */

int64_t pdf_token_start(pdf_span s, int64_t at) {
    while (at < s.len) {
        if (pdf_is_white(s.p[at])) {
            at++;
        } else if (s.p[at] == '%') {
            while (at < s.len && s.p[at] != '\n' && s.p[at] != '\r') at++;
        } else {
            break;
        }
    }
    // A comment stops at its line end, which the next turn takes as white space. A comment that is
    // never ended runs to s.len.
    return at;
}

int64_t pdf_regular_end(pdf_span s, int64_t at) {
    while (at < s.len && pdf_is_regular(s.p[at])) at++;
    return at;
}

int64_t pdf_literal_end(pdf_span s, int64_t at) {
    int depth = 0;
    for (int64_t i = at; i < s.len; i++) {
        uint8_t c = s.p[i];
        // The byte after a backslash is skipped unseen, so an escaped parenthesis does not change
        // the depth: "(a\)b)" ends at 6.
        if (c == '\\') i++;
        else if (c == '(') depth++;
        else if (c == ')' && --depth == 0) return i + 1;
    }
    return -1;
}

namespace {

// The end of the run of elements of an array or dictionary that opens at
// `at` (after its opening bracket), closed by `close`; -1 when unreadable.
int64_t container_end(pdf_span s, int64_t at, const char *close, int depth) {
    size_t close_len = strlen(close);
    for (;;) {
        at = pdf_token_start(s, at);
        if (at >= s.len) return -1;
        // The closer is tested before a value is read, since a closing bracket is a stray
        // delimiter to pdf_read_value and would fail there. A dictionary is passed here as a plain
        // run of values; that keys are names and have values is checked by pdf_dict_next.
        if (static_cast<size_t>(s.len - at) >= close_len && memcmp(s.p + at, close, close_len) == 0)
            return at + static_cast<int64_t>(close_len);
        pdf_value v;
        // This and pdf_read_value call each other; the added level is what lets the depth limit
        // there end the recursion.
        at = pdf_read_value(s, at, &v, depth + 1);
        if (at < 0) return -1;
    }
}

// A non-negative integer written at [start, end), or -1.
int64_t integer_at(pdf_span s, int64_t start, int64_t end) {
    // Twelve digits fit both an int64_t and a double exactly, so the loop needs no overflow test.
    // A longer run is read by pdf_read_number as a plain number and cannot begin a reference.
    if (start >= end || end - start > 12) return -1;
    int64_t v = 0;
    for (int64_t i = start; i < end; i++) {
        if (!pdf_is_digit(s.p[i])) return -1;
        v = v * 10 + (s.p[i] - '0');
    }
    return v;
}

}  // namespace

int64_t pdf_read_number(pdf_span s, int64_t at, pdf_value *v) {
    int64_t end = pdf_regular_end(s, at);
    v->kind = PDF_NUMBER;
    v->start = at;
    v->end = end;
    int64_t num = integer_at(s, at, end);
    if (num < 0) {
        // strtod needs a terminated string, which a span is not, so the token is copied; 40 bytes
        // or more is refused. The whole token must convert: "1.5x" or a lone "-" gives -1.
        char text[40];
        if (end - at >= static_cast<int64_t>(sizeof text)) return -1;
        memcpy(text, s.p + at, static_cast<size_t>(end - at));
        text[end - at] = 0;
        char *stop;
        v->number = strtod(text, &stop);
        return *stop == 0 ? end : -1;
    }
    v->number = static_cast<double>(num);
    // Looks ahead for a generation number and "R". In "[1 2 3]" the 2 passes as a generation, but
    // 3 is not "R", so the end of 1 is returned and 2 is read next as its own value. In "12 0 R"
    // all three become one reference.
    int64_t gen_at = pdf_token_start(s, end), gen_end = gen_at;
    while (gen_end < s.len && pdf_is_digit(s.p[gen_end])) gen_end++;
    int64_t gen = gen_end > gen_at && gen_end < s.len && !pdf_is_regular(s.p[gen_end]) ? integer_at(s, gen_at, gen_end) : -1;
    if (gen < 0) return end;
    int64_t r = pdf_token_start(s, gen_end);
    // The "R" must stand alone: in "12 0 Rx" the 12 stays a number.
    if (r >= s.len || s.p[r] != 'R' || (r + 1 < s.len && pdf_is_regular(s.p[r + 1]))) return end;
    v->kind = PDF_REF;
    v->num = num;
    v->gen = gen;
    v->end = r + 1;
    return r + 1;
}

int64_t pdf_read_value(pdf_span s, int64_t at, pdf_value *v, int depth) {
    at = pdf_token_start(s, at);
    if (at >= s.len || depth > kPdfMaxDepth) return -1;
    v->start = at;
    uint8_t c = s.p[at];
    int64_t end;
    if (c == '/') {
        v->kind = PDF_NAME;
        end = pdf_regular_end(s, at + 1);
    } else if (c == '(') {
        v->kind = PDF_LITERAL;
        end = pdf_literal_end(s, at);
    } else if (c == '<' && at + 1 < s.len && s.p[at + 1] == '<') {
        v->kind = PDF_DICT;
        end = container_end(s, at + 2, ">>", depth);
    } else if (c == '<') {
        v->kind = PDF_HEX;
        const void *close = memchr(s.p + at, '>', static_cast<size_t>(s.len - at));
        // Only the closing ">" is sought; whether the bytes between are hexadecimal digits is left
        // to the decoder.
        end = close ? static_cast<const uint8_t *>(close) - s.p + 1 : -1;
    } else if (c == '[') {
        v->kind = PDF_ARRAY;
        end = container_end(s, at + 1, "]", depth);
    } else if (pdf_is_digit(c) || c == '-' || c == '+' || c == '.') {
        // Returned directly because the number reader sets its own extent, which for a reference
        // covers three tokens.
        return pdf_read_number(s, at, v);
    } else if (pdf_is_regular(c)) {
        v->kind = PDF_WORD;
        end = pdf_regular_end(s, at);
    } else {
        return -1;
    }
    v->end = end;
    return end;
}

bool pdf_array_next(pdf_span s, int64_t *at, pdf_value *elem, int depth) {
    *at = pdf_token_start(s, *at);
    // *at stays on the "]" here, so a caller tells the end from a failure by its sign.
    if (*at < s.len && s.p[*at] == ']') return false;
    *at = pdf_read_value(s, *at, elem, depth);
    return *at >= 0;
}

bool pdf_dict_next(pdf_span s, int64_t *at, pdf_entry *e) {
    *at = pdf_token_start(s, *at);
    if (*at + 1 < s.len && s.p[*at] == '>' && s.p[*at + 1] == '>') return false;
    *at = pdf_read_value(s, *at, &e->key, 1);
    if (*at >= 0 && e->key.kind != PDF_NAME) *at = -1;
    // A key without a value, as in "<</A>>", fails here, since ">>" does not read as a value.
    if (*at >= 0) *at = pdf_read_value(s, *at, &e->val, 1);
    return *at >= 0;
}

bool pdf_dict_find(pdf_span s, const pdf_value &dict, const char *key, pdf_value *val) {
    if (dict.kind != PDF_DICT) return false;
    pdf_entry e;
    for (int64_t at = dict.start + 2; pdf_dict_next(s, &at, &e);) {
        // The first match wins and later entries are not read, so a repeated key goes unnoticed
        // here, unlike in pdf_read_dict.
        if (pdf_name_is(s, e.key, key)) {
            *val = e.val;
            return true;
        }
    }
    return false;
}

/* ---- Decoded bytes --------------------------------------------------------- */

pdf_decoder pdf_decoder_of(pdf_span s, const pdf_value &v) {
    if (v.kind == PDF_NAME) return {s, v.kind, v.start + 1, v.end};
    // Strings lose a bracket at both ends, while a name loses only its slash: "(ab)" at 0 decodes
    // the range [1, 3).
    return {s, v.kind, v.start + 1, v.end - 1};
}

namespace {

int next_hex_digit(pdf_decoder *d) {
    while (d->at < d->end && pdf_is_white(d->s.p[d->at])) d->at++;
    if (d->at >= d->end) return -1;
    return pdf_hex_value(d->s.p[d->at++]);
}

}  // namespace

int pdf_next_byte(pdf_decoder *d) {
    if (d->at >= d->end) return -1;
    const uint8_t *p = d->s.p;
    if (d->kind == PDF_HEX) {
        int high = next_hex_digit(d);
        if (high < 0) return -1;
        int low = next_hex_digit(d);
        // A missing low digit counts as 0: "<414>" gives 0x41, then 0x40.
        return high << 4 | (low < 0 ? 0 : low);
    }
    uint8_t c = p[d->at++];
    if (d->kind == PDF_NAME) {
        // "#" is an escape only before two hexadecimal digits: "/A#42" decodes as "AB", while in
        // "/A#4" the "#" stands for itself.
        if (c == '#' && d->end - d->at >= 2 && pdf_hex_value(p[d->at]) >= 0 && pdf_hex_value(p[d->at + 1]) >= 0) {
            c = static_cast<uint8_t>(pdf_hex_value(p[d->at]) << 4 | pdf_hex_value(p[d->at + 1]));
            d->at += 2;
        }
        return c;
    }
    if (c == '\r') {  // an end of line in a literal string reads as LF
        if (d->at < d->end && p[d->at] == '\n') d->at++;
        return '\n';
    }
    if (c != '\\' || d->at >= d->end) return c;
    c = p[d->at++];
    switch (c) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'b': return '\b';
    case 'f': return '\f';
    case '\r':
        if (d->at < d->end && p[d->at] == '\n') d->at++;
        // A backslash before a line end joins the lines and yields no byte, so the byte after it
        // is returned, or -1 at the end.
        return pdf_next_byte(d);
    case '\n': return pdf_next_byte(d);
    default: break;
    }
    // A backslash before any other character is dropped and the character kept, which covers
    // parentheses and the backslash itself.
    if (c < '0' || c > '7') return c;
    int octal = c - '0';
    for (int i = 0; i < 2 && d->at < d->end && p[d->at] >= '0' && p[d->at] <= '7'; i++)
        octal = octal * 8 + (p[d->at++] - '0');
    // At most three octal digits are taken: "\1012" is "A" then "2". High values wrap to a byte,
    // so "\400" gives 0.
    return octal & 0xff;
}

size_t pdf_decoded_bytes(pdf_span s, const pdf_value &v, uint8_t *out, size_t size) {
    pdf_decoder d = pdf_decoder_of(s, v);
    size_t count = 0;
    // The size is tested first, so nothing is written past out. No terminator is added, and a
    // count equal to size may mean that more was left.
    for (int c; count < size && (c = pdf_next_byte(&d)) >= 0;) out[count++] = static_cast<uint8_t>(c);
    return count;
}

bool pdf_decoded_equal(pdf_decoder a, pdf_decoder b) {
    for (;;) {
        int x = pdf_next_byte(&a), y = pdf_next_byte(&b);
        if (x != y) return false;
        // Both decoders ended together, as the -1 of the shorter would differ from a byte of the
        // longer. Spelling does not matter: "(A)" equals "<41>".
        if (x < 0) return true;
    }
}

int pdf_compare_names(pdf_span sa, const pdf_value &a, pdf_span sb, const pdf_value &b) {
    pdf_decoder x = pdf_decoder_of(sa, a), y = pdf_decoder_of(sb, b);
    for (;;) {
        int c = pdf_next_byte(&x), d = pdf_next_byte(&y);
        // The end reads as -1, below every byte, so a name sorts before its own extensions: "/A"
        // before "/AB".
        if (c != d) return c < d ? -1 : 1;
        if (c < 0) return 0;
    }
}

bool pdf_name_is(pdf_span s, const pdf_value &v, const char *name) {
    if (v.kind != PDF_NAME) return false;
    pdf_decoder d = pdf_decoder_of(s, v);
    for (const char *c = name; *c; c++)
        if (pdf_next_byte(&d) != static_cast<uint8_t>(*c)) return false;
    // The name must end here too, or a longer one that merely begins with `name` would match.
    return pdf_next_byte(&d) < 0;
}

/* ---- Dictionary views ------------------------------------------------------ */

pdf_dict_view::~pdf_dict_view() { free(entries); }

namespace {

constexpr int32_t kMaxEntries = 1 << 16;

int by_key(const void *x, const void *y, void *text) {
    const pdf_span &s = *static_cast<const pdf_span *>(text);
    return pdf_compare_names(s, static_cast<const pdf_entry *>(x)->key, s, static_cast<const pdf_entry *>(y)->key);
}

}  // namespace

bool pdf_read_dict(pdf_span s, const pdf_value &dict, pdf_dict_view *out) {
    free(out->entries);  // a view read again starts empty
    out->entries = nullptr;
    out->n = 0;
    out->s = s;
    out->ok = false;
    if (dict.kind != PDF_DICT) return false;
    int32_t cap = 0;
    pdf_entry entry;
    int64_t at = dict.start + 2;
    while (pdf_dict_next(s, &at, &entry)) {
        if (out->n == cap) {
            // The capacity doubles from 16 and reaches the limit exactly, so 65536 entries are
            // accepted and the next one is refused.
            if (cap >= kMaxEntries) return false;
            cap = cap ? cap * 2 : 16;
            void *grown = realloc(out->entries, static_cast<size_t>(cap) * sizeof(pdf_entry));
            // On failure realloc leaves the old block in place. The view still owns it, and its
            // destructor or the next read frees it.
            if (!grown) return false;
            out->entries = static_cast<pdf_entry *>(grown);
        }
        out->entries[out->n++] = entry;
    }
    // The loop ends on the closing ">>" as well as on an unreadable entry; only the latter leaves
    // at negative.
    if (at < 0) return false;
    if (out->n > 1)  // an empty view has no array to sort
        qsort_r(out->entries, static_cast<size_t>(out->n), sizeof(pdf_entry), by_key, &out->s);
    // Sorting has put equal keys side by side, so comparing neighbours finds every repeat,
    // including different spellings such as "/AB" and "/A#42".
    for (int32_t i = 1; i < out->n; i++)
        if (pdf_compare_names(s, out->entries[i - 1].key, s, out->entries[i].key) == 0) return false;
    out->ok = true;
    return true;
}

const pdf_value *pdf_dict_get(const pdf_dict_view &d, const char *key) {
    for (int32_t i = 0; i < d.n; i++)
        if (pdf_name_is(d.s, d.entries[i].key, key)) return &d.entries[i].val;
    return nullptr;
}

bool pdf_dict_name_is(const pdf_dict_view &d, const char *key, const char *name) {
    const pdf_value *v = pdf_dict_get(d, key);
    return v && pdf_name_is(d.s, *v, name);
}

int64_t pdf_dict_ref(const pdf_dict_view &d, const char *key) {
    const pdf_value *v = pdf_dict_get(d, key);
    // A value written directly, rather than as a reference, gives -1 just as a missing key does.
    return v && v->kind == PDF_REF ? v->num : -1;
}
