// Cross-reference sections and trailers: what the loader takes from the
// trailers (the catalog, /Size, /Prev, /Encrypt), and the strict reading of
// one section, table or stream, entry by entry, for the change analysis.
#pragma once
#include "pdf/syntax.h"

/* ---- The loader's trailers ---------------------------------------------------

   The loader never reads the entries of a section: from the last
   "startxref" it follows one table trailer, or up to 32 cross-reference
   stream dictionaries along /Prev, and reads their keys as raw bytes. */

// Reads /Root and /Size into doc (when still unknown) from the dictionary
// text in [from, to); returns its /Prev, or -1.
int64_t pj_trailer_keys(pdf_doc *doc, int64_t from, int64_t to);
// Fills doc's startxref, root, size, xref_stream and encrypted from the
// trailers of its data (the loader's step 5).
void pj_read_trailers(pdf_doc *doc);
// What the loader reads from the trailers of len bytes at data: the
// catalog number they name (-1: none), the offset after the last
// "startxref" (-1: none) and whether one names /Encrypt.
void pj_trailer_of(const uint8_t *data, int64_t len, int64_t *root, int64_t *startxref,
                   int32_t *encrypted);

/* ---- One section, entry by entry -------------------------------------------- */

// One cross-reference entry: 'n' in use at offset, 'c' packed in object
// stream `offset`, 'f' free.
struct xref_entry {
    int64_t num, offset;
    char type;
};

// A cross-reference table's entries, one at a time.
struct xref_table_cursor {
    pdf_span file;
    int64_t at;    // where the reading goes on; -1 once the table does not read
    int64_t num;   // the next entry's object number
    int64_t left;  // entries left in the subsection
};
// A cursor over the table whose "xref" keyword stands at `at` in the file.
xref_table_cursor xref_table_at(pdf_span file, int64_t at);
// True with the next entry in *x; false after the last (at "trailer") or
// when the table does not read (c->at -1).
bool xref_table_next(xref_table_cursor *c, xref_entry *x);
// Once every entry is read: the trailer dictionary into `trailer`, and the
// position after it; -1 when it does not read.
int64_t xref_table_trailer(const xref_table_cursor &c, pdf_dict_view *trailer);

// A cross-reference stream's entries, one at a time, from its decoded rows.
struct xref_stream_cursor {
    uint8_t *rows = nullptr;  // owned
    size_t nrows = 0, row = 0;
    int32_t widths[3] = {0, 0, 0};
    int32_t width = 0;
    int64_t ranges[64] = {};  // /Index: pairs of a first number and a count
    int64_t nranges = 0;
    int64_t range = 0, i = 0;  // the pair being read, and the entry within it
    int64_t file_len = 0;
    bool failed = false;       // a row did not read
    xref_stream_cursor() = default;
    xref_stream_cursor(const xref_stream_cursor &) = delete;
    xref_stream_cursor &operator=(const xref_stream_cursor &) = delete;
    ~xref_stream_cursor();
};
// Opens the entries of a cross-reference stream (its dictionary, and its
// stream data as written); false when it does not read: a filter other
// than /FlateDecode, a predictor other than PNG's, a /W or /Index that
// does not fit.
bool xref_stream_open(xref_stream_cursor *c, pdf_span data, const pdf_dict_view &dict, int64_t file_len);
// True with the next entry in *x; false after the last, or with c->failed
// when a row is missing or names a type above 2 or an offset beyond the
// file's length.
bool xref_stream_next(xref_stream_cursor *c, xref_entry *x);
