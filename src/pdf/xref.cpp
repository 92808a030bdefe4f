// Cross-reference sections: the loader's raw reading of the trailers along
// /Prev, and the strict reading of a table's or a stream's entries, with
// the stream's rows decoded (Flate, PNG predictors) and split by /W.
#include "pdf/xref.h"

#include <cstdlib>
#include <cstring>

#include "pdf/flate.h"

namespace {

constexpr int MAX_XREF_SECTIONS = 32;  // cross-reference stream dictionaries the loader reads

// The decoded data of a cross-reference stream, rows of `width` bytes;
// NULL when its filter or predictor is not one this reads.
uint8_t *stream_rows(pdf_span data, const pdf_dict_view &dict, int32_t width, size_t *size) {
    const pdf_value *filter = pdf_dict_get(dict, "Filter");
    const pdf_value *parms = pdf_dict_get(dict, "DecodeParms");
    if (filter && !pdf_name_is(dict.s, *filter, "FlateDecode")) return nullptr;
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
    int64_t sx = -1;
    for (int64_t p = len - 9; p >= 0; p--) {  // the last "startxref"
        const void *s = memrchr(d, 's', static_cast<size_t>(p + 1));
        if (!s) break;
        p = static_cast<const uint8_t *>(s) - d;
        if (pdf_kw_at(d, p, len, "startxref")) {
            sx = p;
            break;
        }
    }
    if (sx < 0) return;
    int64_t pos = sx + 9;
    int64_t off = pdf_parse_int(d, len, &pos);
    if (off < 0 || off >= len) return;
    doc->startxref = off;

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
        if (p >= len || !pdf_is_digit(d[p])) return;
        pdf_parse_int(d, len, &p);
        p = pdf_skip_ws(d, p, len);
        if (p < len && pdf_is_digit(d[p])) pdf_parse_int(d, len, &p);
        p = pdf_skip_ws(d, p, len);
        if (!pdf_kw_at(d, p, len, "obj")) return;
        int64_t f = pdf_skip_ws(d, p + 3, len);
        int64_t end = len;
        if (f < len && d[f] == '<') {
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
    doc.root = doc.startxref = doc.size = -1;
    pj_read_trailers(&doc);
    *root = doc.root;
    *startxref = doc.startxref;
    *encrypted = doc.encrypted;
}

int64_t xref_read_table(pdf_span file, int64_t at, xref_sink sink, pdf_dict_view *trailer) {
    const uint8_t *d = file.p;
    int64_t n = file.len;
    int64_t p = at + 4;
    for (;;) {
        p = pdf_token_start(file, p);
        if (pdf_kw_at(d, p, n, "trailer")) break;
        int64_t first = pdf_parse_int(d, n, &p), count = pdf_parse_int(d, n, &p);
        if (first < 0 || count < 0 || count > n / 18) return -1;
        for (int64_t i = 0; i < count; i++) {
            int64_t offset = pdf_parse_int(d, n, &p);
            int64_t gen = pdf_parse_int(d, n, &p);
            p = pdf_token_start(file, p);
            if (offset < 0 || gen < 0 || p >= n || (d[p] != 'n' && d[p] != 'f')) return -1;
            xref_entry x = {first + i, offset, static_cast<char>(d[p++])};
            if (!sink.call(sink.f, x)) return -1;
        }
    }
    pdf_value v;
    int64_t end = pdf_read_value(file, p + 7, &v);
    return end >= 0 && pdf_read_dict(file, v, trailer) ? end : -1;
}

bool xref_read_stream(pdf_span data, const pdf_dict_view &dict, int64_t file_len, xref_sink sink) {
    const pdf_value *w = pdf_dict_get(dict, "W"), *size = pdf_dict_get(dict, "Size"), *index = pdf_dict_get(dict, "Index");
    if (!w || w->kind != PDF_ARRAY || !size || size->kind != PDF_NUMBER) return false;
    int32_t widths[3], width = 0, k = 0;
    int64_t p = w->start + 1;
    for (; k < 3; k++) {
        pdf_value v;
        if (!pdf_array_next(dict.s, &p, &v) || v.kind != PDF_NUMBER || v.number < 0 || v.number > 8) return false;
        widths[k] = static_cast<int32_t>(v.number);
        width += widths[k];
    }
    if (width == 0) return false;
    size_t len = 0;
    uint8_t *rows = stream_rows(data, dict, width, &len);
    if (!rows) return false;
    int64_t ranges[64], nranges = 0;
    if (index) {
        if (index->kind != PDF_ARRAY) nranges = -1;
        pdf_value v;
        int64_t q = index->start + 1;
        while (nranges >= 0 && pdf_array_next(dict.s, &q, &v)) {
            if (v.kind != PDF_NUMBER || v.number < 0 || nranges == 64) nranges = -1;
            else ranges[nranges++] = static_cast<int64_t>(v.number);
        }
        if (q < 0) nranges = -1;
    } else {
        ranges[0] = 0;
        ranges[1] = static_cast<int64_t>(size->number);
        nranges = 2;
    }
    bool ok = nranges >= 0 && nranges % 2 == 0;
    size_t row = 0, rows_total = len / static_cast<size_t>(width);
    for (int64_t r = 0; ok && r < nranges; r += 2) {
        for (int64_t i = 0; ok && i < ranges[r + 1]; i++, row++) {
            if (row >= rows_total) {
                ok = false;
                break;
            }
            const uint8_t *f = rows + row * static_cast<size_t>(width);
            uint64_t field[3];
            for (int j = 0; j < 3; j++) {
                field[j] = 0;
                for (int b = 0; b < widths[j]; b++) field[j] = field[j] << 8 | *f++;
            }
            if (widths[0] == 0) field[0] = 1;
            if (field[0] > 2 || field[1] > static_cast<uint64_t>(file_len)) {
                ok = false;
                break;
            }
            xref_entry x = {ranges[r] + i, static_cast<int64_t>(field[1]), "fnc"[field[0]]};
            ok = sink.call(sink.f, x);
        }
    }
    free(rows);
    return ok;
}
