// PDF object reader: the index of a document's objects, its loader and the
// lookups behind the exported pdf_ calls (include/pdfsign.h), shared with
// the signing service, the change analysis and the tests.
// Everything works on raw bytes of known length; positions are signed
// 64-bit offsets and -1 means none.
#pragma once
#include "pdfsign.h"

// The highest object number the reader accepts.
constexpr int64_t PJ_MAX_OBJ_NUM = 8388607;

// The index.
// Appends a copy of entry; a failed growth drops it (result -1).
int pj_push(pdf_doc *doc, const pdf_obj_entry *entry);
// A block of size bytes (1 when 0) owned by doc until pdf_doc_free, or NULL.
uint8_t *pj_arena(pdf_doc *doc, size_t size);
// Formats the reader's error text (pdf_doc_error).
void pj_err(const char *format, ...) __attribute__((format(printf, 1, 2)));
// After a load, the index of the entry with number num: -1 when there is
// none, -2 when the index has no lookup table (pdf_obj_find then searches).
int32_t pj_index_slot(const pdf_doc *doc, int64_t num);

// The loader.
// A stream's data range, for the removal of headers inside stream data.
struct pj_range {
    int64_t start;
    int64_t end;
};
// qsort order of pj_range by start.
int pj_rng_cmp(const void *a, const void *b);
// What a load saw of the file beyond the objects it kept, for a writer
// that adds objects: the numbers already named, and the first object that
// does not close.
struct pj_load_notes {
    int64_t highest_named;  // highest number of any object header (kept or dropped), of any
                            // reference "num gen R" in the file or in its object streams, and
                            // of /Size - 1; at most PJ_MAX_OBJ_NUM
    int64_t unclosed_num;   // an object header with no "endobj" after it: its number and
    int64_t unclosed_at;    // offset (the first such header in the file), or -1 for both
};
// pdf_doc_load; with `mapped`, data must be a shared mapping of a file
// (page-aligned), and the pages its scan for object headers has passed are
// released as it goes (MADV_DONTNEED), so that they take no memory: later
// reads here and there bring single pages back from the file.  With
// notes, a successful load fills them in.
int pj_doc_load_mapped(const uint8_t *data, int64_t len, pdf_doc *doc, bool mapped,
                       pj_load_notes *notes = nullptr);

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
// object.  Call pj_history_free afterwards in either case.
int pj_history_load(const uint8_t *data, int64_t len, pj_history *history);
void pj_history_free(pj_history *history);
