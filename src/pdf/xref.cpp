// Cross-reference sections: the loader's raw reading of the trailers along
// /Prev, and the strict reading of a table's or a stream's entries, with
// the stream's rows decoded (Flate, PNG predictors) and split by /W.
#include "pdf/xref.h"

#include <cstdlib>
#include <cstring>

#include "pdf/flate.h"
#include "pdf/png_predictor.h"

namespace {

// Two readings of cross-reference data live here. The loader's walk starts at the last startxref
// and fills the root, size and encryption fields of a pdf_doc, giving up quietly where the bytes
// do not fit. The strict one hands out entries through cursors: a table cursor is advanced until
// it returns false and then asked for its trailer, while a stream cursor must be opened
// successfully before its first entry is taken. Both cursors remember a failure, so a damaged
// section can be told from one that ended.
constexpr int MAX_XREF_SECTIONS = 32;  // cross-reference stream dictionaries the loader reads

// The decoded data of a cross-reference stream, rows of `width` bytes;
// NULL when its filter or predictor is not one this reads.
uint8_t *stream_rows(pdf_span data, const pdf_dict_view &dict, int32_t width, size_t *size) {
    const pdf_value *filter = pdf_dict_get(dict, "Filter");
    const pdf_value *parms = pdf_dict_get(dict, "DecodeParms");
    if (filter && !pdf_name_is(dict.s, *filter, "FlateDecode")) return nullptr;
    // Predictor 1 means the rows are stored plainly and is assumed when none is given. From 10
    // upwards they are PNG rows, whose /Columns must equal the width from /W, or the rows would be
    // split at the wrong bytes.
    int predictor = 1;
    if (parms) {
        pdf_dict_view p;
        if (!pdf_read_dict(dict.s, *parms, &p)) return nullptr;
        const pdf_value *pred = pdf_dict_get(p, "Predictor"), *columns = pdf_dict_get(p, "Columns");
        if (pred && pred->kind == PDF_NUMBER) predictor = static_cast<int>(pred->number);
        if (predictor >= 10 && (!columns || columns->kind != PDF_NUMBER || columns->number != width)) return nullptr;
        if (predictor != 1 && predictor < 10) return nullptr;
    }
    size_t cap = static_cast<size_t>(data.len);
    uint8_t *rows = nullptr;
    if (filter) {
        // This first call leaves the decoded size in cap, under a limit of 64 MiB, so that the
        // buffer can be allocated to fit. As cap no longer holds the input's length afterwards,
        // the second call takes it from data.len again.
        if (inflate_decompress(data.p, cap, reinterpret_cast<uint8_t *>(-1), 64u << 20, &cap) != 0) return nullptr;
        rows = static_cast<uint8_t *>(malloc(cap + 1));
        if (!rows || inflate_decompress(data.p, static_cast<size_t>(data.len), rows, cap, size) != 0) {
            free(rows);
            return nullptr;
        }
    } else {
        rows = static_cast<uint8_t *>(malloc(cap + 1));
        if (!rows) return nullptr;
        memcpy(rows, data.p, cap);
        *size = cap;
    }
    // Each PNG row carries a filter byte before its data, which unfiltering removes: with width 5,
    // 60 bytes are 10 rows of 6 and leave 50.
    if (predictor >= 10) {
        if (inflate_png_unfilter(rows, *size, width) != 0) {
            free(rows);
            return nullptr;
        }
        *size = *size / (static_cast<size_t>(width) + 1) * static_cast<size_t>(width);
    }
    return rows;
}

}  // namespace

// Root and Size are stored only while they are still -1. The walk goes from the newest section to
// older ones, so the newest value found stays. The result is the offset in /Prev, negative when
// there is none.
int64_t pj_trailer_keys(pdf_doc *doc, int64_t from, int64_t to) {
    const uint8_t *d = doc->data;
    int64_t root = pdf_int_after_name(d, from, to, doc->len, "Root", 6, 1);
    if (root > 0 && doc->root == -1) doc->root = root;
    int64_t size = pdf_int_after_name(d, from, to, doc->len, "Size", 6, 0);
    if (size >= 0 && doc->size == -1) doc->size = size;
    return pdf_int_after_name(d, from, to, doc->len, "Prev", 6, 0);
}

void pj_read_trailers(pdf_doc *doc) {
    const uint8_t *d = doc->data;
    int64_t len = doc->len;
    int64_t sx = pdf_find_kw_last(d, len, len, "startxref");
    if (sx < 0) return;
    int64_t pos = sx + 9;
    int64_t off = pdf_parse_int(d, len, &pos);
    if (off < 0 || off >= len) return;
    doc->startxref = off;

    // Only cross-reference streams are followed along /Prev; a classic table ends the walk after
    // its own trailer. The section count also ends a chain of /Prev offsets that loops.
    for (int sections = 0;;) {
        int64_t p = pdf_skip_ws(d, off, len);
        if (pdf_kw_at(d, p, len, "xref")) {
            int64_t t = pdf_find_kw(d, len, p + 4, "trailer");
            if (t < 0) return;
            int64_t f = pdf_skip_ws(d, t + 7, len);
            int64_t end = pdf_find_kw(d, len, f, "startxref");
            if (end < 0) end = len;
            if (f < end && d[f] == '<') {
                pj_trailer_keys(doc, f, end);
                if (pdf_find_name(d, len, f, end, "Encrypt") >= 0) doc->encrypted = 1;
            }
            return;
        }
        // Without the xref keyword the section has to be an object, opened by two numbers and obj,
        // as in "12 0 obj".
        if (p >= len || !pdf_is_digit(d[p])) return;
        pdf_parse_int(d, len, &p);
        p = pdf_skip_ws(d, p, len);
        if (p < len && pdf_is_digit(d[p])) pdf_parse_int(d, len, &p);
        p = pdf_skip_ws(d, p, len);
        if (!pdf_kw_at(d, p, len, "obj")) return;
        int64_t f = pdf_skip_ws(d, p + 3, len);
        int64_t end = len;
        if (f < len && d[f] == '<') {
            // The key search stops at the stream keyword, so that compressed bytes after it cannot
            // be mistaken for names.
            int64_t s = pdf_dict_stream_kw(d, len, f);
            if (s > 0) end = s;
        }
        if (sections == 0) doc->xref_stream = 1;
        int64_t prev = pj_trailer_keys(doc, f, end);
        if (pdf_find_name(d, len, f, end, "Encrypt") >= 0) doc->encrypted = 1;
        if (prev < 0 || prev >= len || ++sections >= MAX_XREF_SECTIONS) return;
        off = prev;
    }
}

void pj_trailer_of(const uint8_t *data, int64_t len, int64_t *root, int64_t *startxref,
                   int32_t *encrypted) {
    pdf_doc doc;
    memset(&doc, 0, sizeof doc);
    doc.data = data;
    doc.len = data && len > 0 ? len : 0;
    // The fields must start at -1, not at the zero memset left: pj_trailer_keys takes any other
    // value as already found.
    doc.root = doc.startxref = doc.size = -1;
    pj_read_trailers(&doc);
    *root = doc.root;
    *startxref = doc.startxref;
    *encrypted = doc.encrypted;
}

// The caller has found the xref keyword at this position; the cursor starts behind its four
// letters with no entries left, so the first call reads a subsection header.
xref_table_cursor xref_table_at(pdf_span file, int64_t at) { return {file, at + 4, 0, 0}; }

bool xref_table_next(xref_table_cursor *c, xref_entry *x) {
    const uint8_t *d = c->file.p;
    int64_t n = c->file.len;
    // A loop rather than a test, because a subsection may have a count of 0 and be followed
    // directly by another header. At the trailer the cursor stays on the keyword with left at 0,
    // which xref_table_trailer relies on; after an error, at is -1.
    while (c->at >= 0 && c->left == 0) {  // a subsection's first number and count, or the trailer
        c->at = pdf_token_start(c->file, c->at);
        if (pdf_kw_at(d, c->at, n, "trailer")) return false;
        c->num = pdf_parse_int(d, n, &c->at);
        c->left = pdf_parse_int(d, n, &c->at);
        // A usual entry, ten digits, five digits and a letter with spaces between, takes 18 bytes,
        // so a file of 1800 bytes may claim 100 entries at most.
        if (c->num < 0 || c->left < 0 || c->left > n / 18) c->at = -1;
    }
    if (c->at < 0) return false;
    int64_t offset = pdf_parse_int(d, n, &c->at);
    int64_t gen = pdf_parse_int(d, n, &c->at);
    c->at = pdf_token_start(c->file, c->at);
    if (offset < 0 || gen < 0 || c->at >= n || (d[c->at] != 'n' && d[c->at] != 'f')) {
        c->at = -1;
        return false;
    }
    *x = {c->num++, offset, static_cast<char>(d[c->at++])};
    c->left--;
    return true;
}

int64_t xref_table_trailer(const xref_table_cursor &c, pdf_dict_view *trailer) {
    // Only a cursor that has used up its entries and stopped at the keyword passes, so a trailer
    // is not read after a damaged or half-read table.
    if (c.at < 0 || c.left != 0 || !pdf_kw_at(c.file.p, c.at, c.file.len, "trailer")) return -1;
    pdf_value v;
    int64_t end = pdf_read_value(c.file, c.at + 7, &v);
    return end >= 0 && pdf_read_dict(c.file, v, trailer) ? end : -1;
}

xref_stream_cursor::~xref_stream_cursor() { free(rows); }

bool xref_stream_open(xref_stream_cursor *c, pdf_span data, const pdf_dict_view &dict, int64_t file_len) {
    const pdf_value *w = pdf_dict_get(dict, "W"), *size = pdf_dict_get(dict, "Size"), *index = pdf_dict_get(dict, "Index");
    if (!w || w->kind != PDF_ARRAY || !size || size->kind != PDF_NUMBER) return false;
    int64_t p = w->start + 1;
    for (int32_t &width : c->widths) {
        pdf_value v;
        // Eight bytes is the most a 64-bit field can take in xref_stream_next. For /W [1 3 1] a
        // row is 5 bytes wide.
        if (!pdf_array_next(dict.s, &p, &v) || v.kind != PDF_NUMBER || v.number < 0 || v.number > 8) return false;
        width = static_cast<int32_t>(v.number);
        c->width += width;
    }
    // A zero width would be the divisor of the row count below.
    if (c->width == 0) return false;
    if (index) {
        if (index->kind != PDF_ARRAY) return false;
        pdf_value v;
        int64_t q = index->start + 1;
        while (pdf_array_next(dict.s, &q, &v)) {
            // The ranges array takes 64 numbers, which is 32 pairs of first object and count.
            if (v.kind != PDF_NUMBER || v.number < 0 || c->nranges == 64) return false;
            c->ranges[c->nranges++] = static_cast<int64_t>(v.number);
        }
        if (q < 0 || c->nranges % 2 != 0) return false;
    } else {
        c->ranges[0] = 0;
        c->ranges[1] = static_cast<int64_t>(size->number);
        c->nranges = 2;
    }
    size_t len = 0;
    c->rows = stream_rows(data, dict, c->width, &len);
    // An incomplete last row is dropped: 23 bytes at width 5 give 4 rows.
    c->nrows = len / static_cast<size_t>(c->width);
    c->file_len = file_len;
    return c->rows != nullptr;
}

bool xref_stream_next(xref_stream_cursor *c, xref_entry *x) {
    // Ranges that are used up or empty are skipped, while row runs on across them: /Index [0 1 10
    // 2] gives rows 0, 1 and 2 to objects 0, 10 and 11.
    while (c->range < c->nranges && c->i >= c->ranges[c->range + 1]) {
        c->range += 2;
        c->i = 0;
    }
    if (c->failed || c->range >= c->nranges) return false;
    // Fewer rows than the ranges promise is a failure, unlike running out of ranges.
    if (c->row >= c->nrows) {
        c->failed = true;
        return false;
    }
    const uint8_t *f = c->rows + c->row * static_cast<size_t>(c->width);
    uint64_t field[3];
    for (int j = 0; j < 3; j++) {
        field[j] = 0;
        // Fields are big-endian: the bytes 01 02 give 258. A field of width 0 stays 0, except the
        // type, which then defaults to 1, an entry in use.
        for (int b = 0; b < c->widths[j]; b++) field[j] = field[j] << 8 | *f++;
    }
    if (c->widths[0] == 0) field[0] = 1;
    // The type picks a letter of "fnc", so above 2 there is none.
    if (field[0] > 2 || field[1] > static_cast<uint64_t>(c->file_len)) {
        c->failed = true;
        return false;
    }
    *x = {c->ranges[c->range] + c->i, static_cast<int64_t>(field[1]), "fnc"[field[0]]};
    c->i++;
    c->row++;
    return true;
}
