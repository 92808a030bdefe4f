// The page tree: the walk behind pdf_doc_pages (include/pdfsign.h), from the
// catalog's /Pages through the nodes' /Kids to the pages, in order.
#pragma once
#include "pdfsign.h"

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
