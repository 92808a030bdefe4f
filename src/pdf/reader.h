// PDF object reader: the internal routines behind the exported pdf_ calls
// (include/pdfsign.h), shared with the signing service and the tests.
// Everything works on raw bytes of known length; positions are signed
// 64-bit offsets and -1 means none.
#pragma once
#include "pdfsign.h"

// The index.
// Appends a copy of entry; a failed growth drops it (result -1).
int pj_push(pdf_doc *doc, const pdf_obj_entry *entry);
// A block of size bytes (1 when 0) owned by doc until pdf_doc_free, or NULL.
uint8_t *pj_arena(pdf_doc *doc, size_t size);
// Formats the reader's error text (pdf_doc_error).
void pj_err(const char *format, ...) __attribute__((format(printf, 1, 2)));
// 1 for a page (/Type /Page), 2 for a page-tree node (/Type /Pages), else 0.
int pj_obj_type(const pdf_doc *doc, const pdf_obj_entry *entry);

// The loader.
// A stream's data range, for the removal of headers inside stream data.
struct pj_range {
    int64_t start;
    int64_t end;
};
// qsort order of pj_range by start.
int pj_rng_cmp(const void *a, const void *b);
// Reads /Root and /Size into doc (when still unknown) from the dictionary
// text in [from, to); returns its /Prev, or -1.
int64_t pj_trailer_keys(pdf_doc *doc, int64_t from, int64_t to);

// The page walk.
struct pj_page_list {
    int64_t *v;
    int32_t n;
    int32_t cap;
};
// Appends num (64 slots first, then doubling); a failed growth drops it.
void pj_pv_push(pj_page_list *list, int64_t num);
// Object numbers of the /Kids array of entry: the count, storing at most
// max of them into out when out is given; -1 without a /Kids array.
int pj_parse_refs(const pdf_doc *doc, const pdf_obj_entry *entry, int64_t *out, int max);
// A page walk: its document and visited set, and how it asks entries for
// their classification and /Kids: entry by entry while the key ranges
// scanned stay within budget, then from tables built for all entries at once.
struct pj_walk {
    const pdf_doc *doc;
    uint8_t *visited;  // one byte per object number 0 to max_obj + 1
    int64_t budget;    // key-range bytes still to be scanned entry by entry
    int8_t *kinds;     // the tables, once built (the walk frees them)
    int64_t *kids;
};
// Appends the pages below object num to list: the list's count, 0 for a
// node without kids, -1 for a broken tree.
int pj_resolve(pj_walk *walk, int64_t num, pj_page_list *list, int depth);

// The loader.
// pdf_doc_load; with `mapped`, data must be a shared mapping of a file
// (page-aligned), and the pages its scan for object headers has passed are
// released as it goes (MADV_DONTNEED), so that they take no memory: later
// reads here and there bring single pages back from the file.
int pj_doc_load_mapped(const uint8_t *data, int64_t len, pdf_doc *doc, bool mapped);

// Every definition of a document, as the loader's header scan finds them
// before it keeps one per object number: what a comparison of the file's
// revisions needs.
struct pj_history {
    pdf_doc doc;          // entries [0, ndirect): written directly (object streams and
                          // cross-reference streams included), in the order of their
                          // headers; then the objects of the object streams
    int32_t ndirect;
    int32_t *container;   // for entry ndirect + i: the index of its object stream
    int32_t incomplete;   // 1 when an object stream could not be read whole
};
// Indexes every definition of len bytes at data (borrowed until
// pj_history_free).  Numbers may repeat, and pdf_obj_find answers by a
// plain search.  0, or -1 with a text in pdf_doc_error() when there is no
// object.  Call pj_history_free afterwards in either case.  `mapped` as for
// pj_doc_load_mapped.
int pj_history_load(const uint8_t *data, int64_t len, pj_history *history, bool mapped = false);
void pj_history_free(pj_history *history);
// What the loader reads from the trailers of len bytes at data: the
// catalog number they name (-1: none), the offset after the last
// "startxref" (-1: none) and whether one names /Encrypt.
void pj_trailer_of(const uint8_t *data, int64_t len, int64_t *root, int64_t *startxref,
                   int32_t *encrypted);
