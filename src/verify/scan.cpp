// Discovery of signature dictionaries (and document time-stamps) by windowed reads: the type markers
// found by streaming searches, each dictionary's /ByteRange and /Contents
// located in its own object, and the few values that the verifier reads
// from a dictionary (/M, /Name, /SubFilter), read as tokens by pdf/window_tokens.
#include "verify/scan.h"

#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "pdf/syntax.h"
#include "pdf/window_tokens.h"

signature_scan new_signature_scan() {
    return {{{"/Type /Sig", false, -1, -1},
             {"/Type/Sig", false, -1, -1},
             {"/Type /DocTimeStamp", false, -1, -1},
             {"/Type/DocTimeStamp", false, -1, -1}},
            {"endobj", false, -1, -1},
            {"Name", true, -1, -1},
            {"M", true, -1, -1},
            -1,
            false,
            false,
            {}};
}

// The first occurrence of the memo's text or name at or after `from`, or -1.
static int64_t find_memo(window_reader *r, size_t from, search_memo *m) {
    int64_t at = static_cast<int64_t>(from);
    if (m->from >= 0 && at >= m->from && (m->hit < 0 || at <= m->hit)) return m->hit;
    m->from = at;
    m->hit = m->name ? window_find_name(r, from, r->size, m->text)
                     : window_find(r, from, r->size, m->text);
    return m->hit;
}

// The value after the key /name that stands at `key`, when its token
// begins before key + reach: true with its stretch and value.
static bool value_near_key(window_reader *r, size_t key, const char *name, size_t reach,
                           window_text *text, pdf_value *v) {
    size_t after = key + 1 + strlen(name);
    return window_value_at(r, after, r->size, text, v) &&
           text->base + static_cast<size_t>(v->start) < key + reach;
}

int m_date_text(window_reader *r, size_t from, search_memo *m_key, char *out, size_t size) {
    int64_t key = find_memo(r, from, m_key);
    window_text text;
    pdf_value v;
    if (key < 0 || size < 1 ||
        !value_near_key(r, static_cast<size_t>(key), "M", 50, &text, &v) || v.kind != PDF_LITERAL)
        return -1;
    uint8_t bytes[64];
    size_t len = pdf_decoded_bytes(text.s, v, bytes, sizeof bytes);
    size_t skip = len >= 2 && bytes[0] == 'D' && bytes[1] == ':' ? 2 : 0;
    size_t n = len - skip < size - 1 ? len - skip : size - 1;
    memcpy(out, bytes + skip, n);
    out[n] = 0;
    return static_cast<int>(n);
}

void fallback_signer(window_reader *r, size_t from, char *out, size_t size, search_memo *name) {
    snprintf(out, size, "Unknown");
    int64_t key = find_memo(r, from, name);
    window_text text;
    pdf_value v;
    if (key < 0 || size < 4 || !value_near_key(r, static_cast<size_t>(key), "Name", kWindowSpanMax,
                                               &text, &v))
        return;
    size_t value_at = text.base + static_cast<size_t>(v.start), length = static_cast<size_t>(v.end - v.start);
    // A hexadecimal name has room for the 126 code units that signing writes.
    bool hex_fits = v.kind == PDF_HEX && length <= 521;
    bool literal_fits = v.kind == PDF_LITERAL && value_at < static_cast<size_t>(key) + 50 && length <= 129;
    if (!hex_fits && !literal_fits) return;
    uint8_t bytes[260];
    size_t len = pdf_decoded_bytes(text.s, v, bytes, sizeof bytes);
    memcpy(out, "CN=", 3);
    pdf_text_bytes_to_utf8(bytes, len, out + 3, size - 3);
}

bool is_pades_dictionary(window_reader *r, const sig_place &place) {
    window_text text;
    pdf_value v;
    return window_key_value(r, place.from, place.to, "SubFilter", &text, &v) &&
           pdf_name_is(text.s, v, "ETSI.CAdES.detached");
}

// A number of a byte range as an offset: a non-negative integer.
static bool range_number(const pdf_value &v, size_t *out) {
    if (v.kind != PDF_NUMBER || !(v.number >= 0) || v.number > 9007199254740992.0) return false;
    *out = static_cast<size_t>(v.number);
    return static_cast<double>(*out) == v.number;
}

// Reads the four numbers after the "[" at bracket into scan; false when
// they do not read or do not lie within the file.  Whether "]" follows
// them is kept for the coverage.
static bool read_byte_range(window_reader *r, int64_t bracket, signature_scan *scan) {
    if (bracket == scan->range_at) return scan->range_ok;
    size_t n = r->size;
    scan->range_at = bracket;
    scan->range_ok = scan->range_closed = false;
    window_text text = window_text_at(r, static_cast<size_t>(bracket), n);
    size_t *range = scan->range;
    int64_t at = 1;
    for (int i = 0; i < 4; i++) {
        pdf_value v;
        if (!pdf_array_next(text.s, &at, &v) || (text.cut && v.end == text.s.len) ||
            !range_number(v, &range[i]))
            return false;
    }
    scan->range_ok = range[0] == 0 && range[1] <= n && range[2] <= n && range[3] <= n - range[2];
    at = pdf_token_start(text.s, at);
    scan->range_closed = at < text.s.len && text.s.p[at] == ']';
    return scan->range_ok;
}

// The position of the value of the key /name written whole in [from, to)
// when its token begins with `first` before key + 100, else -1.
static int64_t value_start(window_reader *r, size_t from, size_t to, const char *name, uint8_t first) {
    int64_t key = window_find_name(r, from, to, name);
    if (key < 0) return -1;
    uint8_t c;
    int64_t at = window_token_start(r, static_cast<size_t>(key) + 1 + strlen(name), to, &c);
    return at >= 0 && c == first && at < key + 100 ? at : -1;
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
    int64_t endobj = find_memo(r, marker, &scan->endobj);
    size_t from = window_object_start(r, marker, 1 << 20);
    size_t to = endobj < 0 ? n : static_cast<size_t>(endobj);
    int64_t bracket = value_start(r, from, to, "ByteRange", '[');
    int64_t open = value_start(r, from, to, "Contents", '<');
    int64_t close = open < 0 ? -1 : window_hex_end(r, static_cast<size_t>(open), to);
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

// The next type marker of a signature or a document time-stamp at or
// after `from`, in any of its forms, and only where the name ends after
// it; *len is its length, *timestamp whether it is a time-stamp's.  -1
// when none.
static int64_t next_sig_marker(window_reader *r, size_t from, signature_scan *scan, size_t *len,
                               bool *timestamp) {
    size_t n = r->size;
    while (from < n) {
        int64_t at = -1;
        int taken = 0;
        for (int k = 0; k < kMarkerForms; k++) {
            int64_t hit = find_memo(r, from, &scan->markers[k]);
            if (hit >= 0 && (at < 0 || hit < at)) at = hit, taken = k;
        }
        if (at < 0) return -1;
        *len = strlen(scan->markers[taken].text);
        *timestamp = taken >= 2;
        if (window_name_ends(r, static_cast<size_t>(at) + *len)) return at;
        from = static_cast<size_t>(at) + 1;
    }
    return -1;
}

int scan_signatures(window_reader *r, sig_place *places, signature_scan *scan, bool *more) {
    int count = 0;
    size_t n = r->size, cursor = 0, len;
    *more = false;
    while (n - cursor > 20) {
        bool timestamp;
        int64_t marker = next_sig_marker(r, cursor, scan, &len, &timestamp);
        if (marker < 0) break;
        if (count == kMaxSignatures) {
            *more = true;
            break;
        }
        places[count].timestamp = timestamp;
        int64_t next = locate_signature(r, static_cast<size_t>(marker), &places[count++], scan);
        cursor = next < 0 ? static_cast<size_t>(marker) + len : static_cast<size_t>(next);
    }
    return count;
}
