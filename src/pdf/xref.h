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

// Where a reading hands its entries: call(f, entry) for each, false to stop.
struct xref_sink {
    bool (*call)(void *f, const xref_entry &entry);
    void *f;
};
// A sink that calls f(entry) (a lambda, say), which must outlive it.
template <typename F> xref_sink xref_sink_of(F &f) {
    return {[](void *g, const xref_entry &entry) { return (*static_cast<F *>(g))(entry); }, &f};
}

// Reads the cross-reference table at `at` ("xref") of the file, handing
// each entry to sink, and its trailer dictionary into `trailer`; returns
// the position after that dictionary, or -1 when it does not read or the
// sink stops it.
int64_t xref_read_table(pdf_span file, int64_t at, xref_sink sink, pdf_dict_view *trailer);
// Hands each entry of a cross-reference stream (its dictionary, and its
// stream data as written) to sink; false when the stream does not read
// (a filter other than /FlateDecode, a predictor other than PNG's, a
// width, /Index or offset that does not fit, an offset beyond file_len) or
// the sink stops it.
bool xref_read_stream(pdf_span data, const pdf_dict_view &dict, int64_t file_len, xref_sink sink);
