// What the keys of an index entry say: where its keys lie, whether it is a
// page or a page-tree node, where its /Kids array begins; asked of one entry,
// or of every entry at once in one pass over the data.
#pragma once
#include "pdfsign.h"

// Key-range bytes that the catalog search and the page walk scan entry by
// entry, beyond a part of the data, before they ask every entry at once.
constexpr int64_t WALK_BUDGET_EXTRA = 1 << 20;

// What pj_obj_type tells.
enum pj_kind { PJ_OTHER = 0, PJ_PAGE = 1, PJ_PAGE_NODE = 2 };

// Where the key range of an entry written directly in the file ends: at
// "stream", or at "endobj", or at the end of the data.
int64_t pj_key_end(const pdf_doc *doc, const pdf_obj_entry *e);
// The range whose keys describe an entry: its text when it comes from an
// object stream; else from its dictionary to "stream", or to "endobj", or to
// the end of the data.  False when the entry has none.
bool pj_key_range(const pdf_doc *doc, const pdf_obj_entry *e, const uint8_t **base, int64_t *base_len,
                  int64_t *from, int64_t *to);
// PJ_PAGE for a page (/Type /Page), PJ_PAGE_NODE for a page-tree node
// (/Type /Pages), else PJ_OTHER: the first /Type of its key range whose
// value is a name beginning with Page decides.
int pj_obj_type(const pdf_doc *doc, const pdf_obj_entry *entry);
// Where the array of the first /Kids in [from, to) of b that has one
// begins (after its "["), or -1.
int64_t pj_first_kids_array(const uint8_t *b, int64_t from, int64_t to);

/* ---- Questions asked of every entry at once ------------------------------------

   The catalog search and the page walk ask each entry what the first /Type
   (or /Kids) of its key range says.  Key ranges of a hostile file overlap:
   thousands of unclosed dictionaries share one distant "endobj", or nest
   with a header at each level, and asking entry by entry would scan the
   shared bytes again for each.  Asked of all entries at once, in order of
   where their ranges begin, the answers come from one pass: the first
   occurrence of the name at or after a position that holds over the whole
   data is the same for every range that begins before it, and only the end
   of each range is checked against it. */

// One pass over the occurrences of /name for starts taken in increasing
// order: every occurrence in [known, next) has been looked at, and `hit` is
// the first one there that holds (-1: none).
struct pj_name_sweep {
    const uint8_t *buf;
    int64_t len;
    const char *name;
    int64_t name_len;
    int64_t known;
    int64_t next;
    int64_t hit;
};
// A pass over the data of doc for /name, which it borrows.
pj_name_sweep pj_sweep_of(const pdf_doc *doc, const char *name);
// The first whole-name occurrence of /name in [from, to): that of
// pdf_find_name in a range that no name can end (the key range of a stream,
// which ends in ">>" and white space before "stream"; a dictionary's text).
// A start below the one before begins the pass anew, so only increasing
// starts share work.
int64_t pj_first_name(pj_name_sweep *s, int64_t from, int64_t to);

struct pj_ranked {
    int64_t start;
    int32_t index;
};
// The entries written directly with a dictionary, in order of where their
// dictionaries begin (the index nearly always is in that order already);
// *n their count.  Null when memory is short; the caller frees the list.
pj_ranked *pj_direct_by_dict(const pdf_doc *doc, int32_t *n);
// pj_obj_type of every entry into kinds, given the n direct entries with
// a dictionary in order (pj_direct_by_dict).
void pj_classify_all(const pdf_doc *doc, const pj_ranked *order, int32_t n, int8_t *kinds);
// Where the /Kids array of every entry begins (after its "[", in the
// entry's own bytes), or -1 without one; the direct entries as for
// pj_classify_all.
void pj_kids_all(const pdf_doc *doc, const pj_ranked *order, int32_t n, int64_t *kids);
