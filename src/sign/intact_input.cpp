// The checks that refuse a damaged input before it is signed: a file whose
// end is cut off, an object that does not close, and a cross-reference
// position that an update cannot chain to.
#include "sign/intact_input.h"

#include <cstdio>
#include <cstring>

#include "pdf/syntax.h"

// Where the last "%%EOF" that begins at or after `from` stands, or -1.
static int64_t last_eof_marker(const uint8_t *data, int64_t len, int64_t from) {
    static constexpr char kEof[] = "%%EOF";
    constexpr int64_t k = sizeof kEof - 1;
    for (int64_t p = len - k; p >= from; p--)
        if (memcmp(data + p, kEof, k) == 0) return p;
    return -1;
}

bool file_end_is_whole(const uint8_t *data, int64_t len, char *why, size_t why_size) {
    int64_t from = len > kEofWindow ? len - kEofWindow : 0;
    int64_t eof = last_eof_marker(data, len, from);
    if (eof < 0) {
        snprintf(why, why_size, "no %%%%EOF in its last %ld bytes", static_cast<long>(kEofWindow));
        return false;
    }
    int64_t startxref = pdf_find_kw_last(data, len, len, "startxref");
    if (startxref < 0 || startxref > eof) {
        snprintf(why, why_size, startxref < 0 ? "no startxref before its %%%%EOF"
                                              : "no %%%%EOF after its last startxref");
        return false;
    }
    return true;
}

bool objects_close(const pj_load_notes &notes, char *why, size_t why_size) {
    if (notes.unclosed_at < 0) return true;
    snprintf(why, why_size, "object %ld at offset %ld does not close",
             static_cast<long>(notes.unclosed_num), static_cast<long>(notes.unclosed_at));
    return false;
}

bool xref_position_is_usable(const uint8_t *data, int64_t len, int64_t off) {
    if (off <= 0 || off >= len) return false;
    int64_t p = pdf_skip_ws(data, off, len);
    if (pdf_kw_at(data, p, len, "xref")) return true;
    for (int number = 0; number < 2; number++) {  // "num gen"
        if (p >= len || !pdf_is_digit(data[p])) return false;
        pdf_parse_int(data, len, &p);
        p = pdf_skip_ws(data, p, len);
    }
    if (!pdf_kw_at(data, p, len, "obj")) return false;
    int64_t dict = pdf_skip_ws(data, p + 3, len);
    int64_t stream = dict < len && data[dict] == '<' ? pdf_dict_stream_kw(data, len, dict) : -1;
    return stream > 0 && pdf_find_name(data, len, dict, stream, "XRef") >= 0;
}
