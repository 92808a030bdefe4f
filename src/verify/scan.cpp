// Discovery of signature dictionaries by windowed reads: the type markers
// found by streaming searches, each dictionary's /ByteRange and /Contents
// located in its own object, and the few values that the verifier reads
// from a dictionary (/M, /Name, /SubFilter, the /Contents digits).
#include "verify/scan.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "pdf/changes.h"
#include "pdf/syntax.h"

// White space as the C locale's isspace has it: of the numbers that
// verification reads.
static bool is_c_space(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
static bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

signature_scan new_signature_scan() {
    return {{"/Type /Sig", -1, -1}, {"/Type/Sig", -1, -1}, {"endobj", -1, -1},
            {"/Name", -1, -1},      {"/M", -1, -1},        -1,
            false,                  false,                 {}};
}

int64_t find_text_memo(window_reader *r, size_t from, search_memo *m) {
    int64_t at = static_cast<int64_t>(from);
    if (m->from >= 0 && at >= m->from && (m->hit < 0 || at <= m->hit)) return m->hit;
    m->from = at;
    m->hit = window_find(r, from, r->size, m->text);
    return m->hit;
}

int64_t find_byte_within(window_reader *r, size_t n, size_t from, size_t reach, int c) {
    if (from >= n) return -1;
    size_t to = n - from < reach ? n : from + reach;
    return window_find_byte(r, from, to, static_cast<uint8_t>(c));
}

// Reads one unsigned decimal number as scanf's %zu does (leading white space,
// an optional sign, at least one digit; a minus sign negates modulo 2^64, an
// overflowing value saturates), without reading past the file's end.
static bool scan_size(window_reader *r, size_t *pos, size_t *value) {
    size_t n = r->size, at = *pos;
    while (at < n && is_c_space(window_byte(r, at))) at++;
    bool negative = false;
    if (at < n && (window_byte(r, at) == '+' || window_byte(r, at) == '-'))
        negative = window_byte(r, at++) == '-';
    if (at >= n || !is_digit(window_byte(r, at))) return false;
    size_t v = 0;
    bool saturated = false;
    for (uint8_t c; at < n && is_digit(c = window_byte(r, at)); at++) {
        unsigned digit = c - '0';
        if (v > (SIZE_MAX - digit) / 10) saturated = true;
        else v = v * 10 + digit;
    }
    if (saturated) v = SIZE_MAX;
    *value = negative ? 0 - v : v;
    *pos = at;
    return true;
}

// Decodes pairs of hexadecimal digits up to the first pair that is not one;
// an odd last digit is ignored.  Returns the bytes decoded into out.
static size_t decode_hex_pairs(const uint8_t *hex, size_t digits, uint8_t *out) {
    size_t count = 0;
    for (size_t i = 0; i + 1 < digits; i += 2) {
        int high = pdf_hex_value(hex[i]), low = pdf_hex_value(hex[i + 1]);
        if (high < 0 || low < 0) break;
        out[count++] = static_cast<uint8_t>(high << 4 | low);
    }
    return count;
}

size_t decode_hex_file(window_reader *r, size_t from, size_t digits, uint8_t *out) {
    size_t step = r->window < 2 ? 2 : r->window & ~size_t(1);  // whole pairs per window
    size_t count = 0;
    for (size_t done = 0; done + 1 < digits; done += step) {
        size_t n = digits - done < step ? digits - done : step;
        size_t got = decode_hex_pairs(window_span(r, from + done, n), n, out + count);
        count += got;
        if (got < n / 2) break;
    }
    return count;
}

int64_t find_m_date(window_reader *r, size_t from, int digits, search_memo *m_key) {
    size_t n = r->size;
    int64_t key = find_text_memo(r, from, m_key);
    if (key < 0) return -1;
    int64_t paren = find_byte_within(r, n, static_cast<size_t>(key), 50, '(');
    if (paren < 0) return -1;
    size_t at = static_cast<size_t>(paren) + 1;
    if (n - at >= 2 && window_byte(r, at) == 'D' && window_byte(r, at + 1) == ':') at += 2;
    if (n - at < 8) return -1;
    for (int i = 0; i < digits; i++)
        if (!is_digit(window_byte(r, at + i))) return -1;
    return static_cast<int64_t>(at);
}

void format_pdf_date(window_reader *r, int64_t at, char *out, size_t size) {
    const uint8_t *c = window_span(r, static_cast<size_t>(at), 8);
    snprintf(out, size, "%c%c%c%c-%c%c-%c%c", c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
}

// "CN=" and the text of the hexadecimal /Name string whose "<" is at
// `open`, as UTF-8; false when no ">" closes it within 520 bytes (room for
// the 126 code units that signing writes).
static bool hex_name_signer(window_reader *r, size_t open, char *out, size_t size) {
    int64_t close = find_byte_within(r, r->size, open + 1, 520, '>');
    if (close < 0 || size < 4) return false;
    uint8_t bytes[260];
    size_t digits = static_cast<size_t>(close) - open - 1;
    if (digits > 2 * sizeof bytes) digits = 2 * sizeof bytes;
    size_t len = decode_hex_pairs(window_span(r, open + 1, digits), digits, bytes);
    memcpy(out, "CN=", 3);
    pdf_text_bytes_to_utf8(bytes, len, out + 3, size - 3);
    return true;
}

void fallback_signer(window_reader *r, size_t from, char *out, size_t size,
                            search_memo *name) {
    size_t n = r->size;
    int64_t key = find_text_memo(r, from, name);
    size_t value = key < 0 ? n : static_cast<size_t>(key) + strlen(name->text);
    while (value < n && is_c_space(window_byte(r, value))) ++value;
    if (value < n && window_byte(r, value) == '<') {  // a text string in hexadecimal
        if (!hex_name_signer(r, value, out, size)) snprintf(out, size, "Unknown");
        return;
    }
    int64_t open = key < 0 ? -1 : find_byte_within(r, n, static_cast<size_t>(key), 50, '(');
    int64_t close = open < 0 ? -1 : find_byte_within(r, n, static_cast<size_t>(open) + 1, 128, ')');
    if (close < 0) {
        snprintf(out, size, "Unknown");
        return;
    }
    size_t len = static_cast<size_t>(close - open - 1);
    snprintf(out, size, "CN=%.*s", static_cast<int>(len),
             reinterpret_cast<const char *>(window_span(r, static_cast<size_t>(open) + 1, len)));
}

// 1 when c may continue a name: anything but white space and delimiters.
static bool is_name_char(uint8_t c) {
    return !is_c_space(c) && c != 0 && !strchr("()<>[]{}/%", c);
}

// Reads the four numbers after the "[" at bracket into scan; false when
// they do not read or do not lie within the file.  Whether "]" follows
// them is kept for the coverage.
static bool read_byte_range(window_reader *r, int64_t bracket, signature_scan *scan) {
    if (bracket == scan->range_at) return scan->range_ok;
    size_t n = r->size;
    scan->range_at = bracket;
    size_t *range = scan->range;
    size_t at = static_cast<size_t>(bracket) + 1;
    scan->range_ok = scan->range_closed = false;
    for (int i = 0; i < 4; i++)
        if (!scan_size(r, &at, &range[i])) return false;
    scan->range_ok = range[0] == 0 && range[1] <= n && range[2] <= n && range[3] <= n - range[2];
    while (at < n && is_c_space(window_byte(r, at))) at++;
    scan->range_closed = at < n && window_byte(r, at) == ']';
    return scan->range_ok;
}

// Where the object holding the marker begins: just past the "obj" keyword
// that precedes the marker within `reach` bytes, else the marker itself.
static size_t object_start_before(window_reader *r, size_t marker, size_t reach) {
    size_t floor = marker > reach ? marker - reach : 0;
    int64_t obj = window_find_last(r, floor, marker, "obj");
    if (obj < 0) return marker;
    size_t at = static_cast<size_t>(obj);
    bool endobj = at >= 3 && memcmp(window_span(r, at - 3, 3), "end", 3) == 0;
    return endobj ? marker : at + 3;
}

bool is_pades_dictionary(window_reader *r, const sig_place &place) {
    static constexpr char kPades[] = "/ETSI.CAdES.detached";
    int64_t key = window_find(r, place.from, place.to, "/SubFilter");
    if (key < 0) return false;
    size_t at = static_cast<size_t>(key) + strlen("/SubFilter"), to = place.to;
    while (at < to && is_c_space(window_byte(r, at))) at++;
    size_t n = sizeof kPades - 1;
    return to - at >= n && memcmp(window_span(r, at, n), kPades, n) == 0 &&
           (to - at == n || !is_name_char(window_byte(r, at + n)));
}

// Finds the /ByteRange and /Contents of the signature dictionary whose type
// marker stands at `marker`, in its own object only.  Returns the position
// after the ">" that closes its /Contents, or -1 when its ranges or its
// signature cannot be read (the place says so).
static int64_t locate_signature(window_reader *r, size_t marker, sig_place *place,
                                signature_scan *scan) {
    size_t n = r->size;
    place->marker = marker;
    place->usable = false;
    int64_t endobj = find_text_memo(r, marker, &scan->endobj);
    size_t from = object_start_before(r, marker, 1 << 20);
    size_t to = endobj < 0 ? n : static_cast<size_t>(endobj);
    int64_t key = window_find(r, from, to, "/ByteRange");
    int64_t bracket = key < 0 ? -1 : find_byte_within(r, to, static_cast<size_t>(key), 100, '[');
    key = window_find(r, from, to, "/Contents");
    int64_t open = key < 0 ? -1 : find_byte_within(r, to, static_cast<size_t>(key), 100, '<');
    int64_t close = open < 0 ? -1 : window_find_byte(r, static_cast<size_t>(open) + 1, to, '>');
    if (bracket < 0 || close < 0 || close == open + 1 || !read_byte_range(r, bracket, scan))
        return -1;
    place->usable = true;
    place->from = from;
    place->to = to;
    memcpy(place->range, scan->range, sizeof place->range);
    place->closed = scan->range_closed;
    place->open = open;
    place->close = close;
    return close + 1;
}

// The next signature type marker at or after `from`, either form, and only
// where the name ends after "Sig"; *len is its length.  -1 when none.
static int64_t next_sig_marker(window_reader *r, size_t from, signature_scan *scan, size_t *len) {
    size_t n = r->size;
    while (from < n) {
        int64_t spaced = find_text_memo(r, from, &scan->spaced_marker);
        int64_t compact = find_text_memo(r, from, &scan->compact_marker);
        if (spaced < 0 && compact < 0) return -1;
        bool take_spaced = compact < 0 || (spaced >= 0 && spaced < compact);
        int64_t at = take_spaced ? spaced : compact;
        *len = take_spaced ? 10 : 9;
        size_t after = static_cast<size_t>(at) + *len;
        if (after >= n || !is_name_char(window_byte(r, after))) return at;
        from = static_cast<size_t>(at) + 1;
    }
    return -1;
}

int scan_signatures(window_reader *r, sig_place *places, signature_scan *scan, bool *more) {
    int count = 0;
    size_t n = r->size, cursor = 0, len;
    *more = false;
    while (n - cursor > 20) {
        int64_t marker = next_sig_marker(r, cursor, scan, &len);
        if (marker < 0) break;
        if (count == kMaxSignatures) {
            *more = true;
            break;
        }
        int64_t next = locate_signature(r, static_cast<size_t>(marker), &places[count++], scan);
        cursor = next < 0 ? static_cast<size_t>(marker) + len : static_cast<size_t>(next);
    }
    return count;
}
