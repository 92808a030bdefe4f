// The page tree: from the catalog's /Pages down through the nodes' /Kids to
// the pages, in order, with a visited set against cycles and a depth bound;
// entries asked one by one until the bytes scanned call for tables.
#include "pdf/pages.h"

#include <cstdlib>

#include "pdf/classify.h"
#include "pdf/reader.h"
#include "pdf/syntax.h"

namespace {

constexpr int MAX_TREE_DEPTH = 64;  // page-tree levels below the start
// Pages a walk may list: a page listed twice counts twice, but a list longer
// than the objects a file can hold comes only from nodes that share their
// kids, and would take time and memory without end.
constexpr int32_t MAX_PAGE_ENTRIES = PJ_MAX_OBJ_NUM + 1;

}  // namespace

void pj_pv_push(pj_page_list *list, int64_t num) {
    if (list->n == list->cap) {
        if (list->cap > INT32_MAX / 2) return;
        int32_t cap = list->cap ? list->cap * 2 : 64;
        void *grown = realloc(list->v, static_cast<size_t>(cap) * sizeof(int64_t));
        if (!grown) return;
        list->v = static_cast<int64_t *>(grown);
        list->cap = cap;
    }
    list->v[list->n++] = num;
}

namespace {

// The numbers of the /Kids array whose content begins at p in b, up to its
// "]" or to: their count, storing at most max of them into out.
int read_kid_numbers(const uint8_t *b, int64_t p, int64_t to, int64_t *out, int max) {
    int count = 0;
    for (p = pdf_skip_ws(b, p, to); p < to && b[p] != ']';) {
        if (!pdf_is_digit(b[p])) {
            p++;
            continue;
        }
        int64_t v = pdf_parse_int(b, to, &p);
        if (v > 0) {
            if (out && count < max) out[count] = v;
            if (count < INT32_MAX) count++;
        }
        p = pdf_skip_ws(b, p, to);
        if (p < to && pdf_is_digit(b[p])) pdf_parse_int(b, to, &p);
        p = pdf_skip_ws(b, p, to);
        if (p < to && b[p] == 'R') p++;
        p = pdf_skip_ws(b, p, to);
    }
    return count;
}

}  // namespace

int pj_parse_refs(const pdf_doc *doc, const pdf_obj_entry *entry, int64_t *out, int max) {
    const uint8_t *b;
    int64_t blen, from, to;
    if (!pj_key_range(doc, entry, &b, &blen, &from, &to)) return -1;
    int64_t p = pj_first_kids_array(b, from, to);
    return p < 0 ? -1 : read_kid_numbers(b, p, to, out, max);
}

namespace {

// Builds the walk's tables of every entry's classification and /Kids array;
// false when memory is short.
bool build_walk_tables(pj_walk *w) {
    size_t n = static_cast<size_t>(w->doc->nobjs);
    int32_t count = 0;
    pj_ranked *order = pj_direct_by_dict(w->doc, &count);
    w->kinds = static_cast<int8_t *>(malloc(n ? n : 1));
    w->kids = static_cast<int64_t *>(malloc((n ? n : 1) * sizeof(int64_t)));
    bool built = order && w->kinds && w->kids;
    if (built) {
        pj_classify_all(w->doc, order, count, w->kinds);
        pj_kids_all(w->doc, order, count, w->kids);
    } else {
        free(w->kinds);
        free(w->kids);
        w->kinds = nullptr;
        w->kids = nullptr;
    }
    free(order);
    return built;
}

// True when the walk is to use its tables for this entry: they are built
// once the key ranges asked about entry by entry add up to the budget.
bool use_tables(pj_walk *w, const pdf_obj_entry *e) {
    if (w->kinds) return true;
    const uint8_t *b;
    int64_t blen, from, to;
    if (!pj_key_range(w->doc, e, &b, &blen, &from, &to)) return false;
    w->budget -= to - from;
    if (w->budget >= 0) return false;
    if (build_walk_tables(w)) return true;
    w->budget = INT64_MAX;  // memory is short: on entry by entry
    return false;
}

int walk_kind(pj_walk *w, const pdf_obj_entry *e) {
    return use_tables(w, e) ? w->kinds[e - w->doc->objs] : pj_obj_type(w->doc, e);
}

int walk_refs(pj_walk *w, const pdf_obj_entry *e, int64_t *out, int max) {
    if (!use_tables(w, e)) return pj_parse_refs(w->doc, e, out, max);
    int64_t p = w->kids[e - w->doc->objs];
    const uint8_t *b;
    int64_t blen, from, to;
    if (p < 0 || !pj_key_range(w->doc, e, &b, &blen, &from, &to)) return -1;
    return read_kid_numbers(b, p, to, out, max);
}

// The walk visits the kids of a node one after another; in a large file
// their entries and dictionaries are rarely in the cache, so they are
// fetched some kids ahead: the entry first, its keys later.
constexpr int PREFETCH_ENTRY = 16;
constexpr int PREFETCH_KEYS = 8;

// A hint that the cache line holding p is needed soon.  Volatile assembly,
// because the compiler drops a prefetch builtin inside a function whose
// only effect it is.
void prefetch(const void *p) { asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char *>(p))); }

void prefetch_entry(const pdf_doc *doc, int64_t num) {
    int32_t i = pj_index_slot(doc, num);
    if (i < 0) return;
    prefetch(&doc->objs[i]);
    prefetch(&doc->objs[i].text_len);
}

void prefetch_keys(const pdf_doc *doc, int64_t num) {
    const pdf_obj_entry *e = pdf_obj_find(doc, num);
    const uint8_t *keys = !e ? nullptr : e->in_objstm ? e->text : e->dict >= 0 ? doc->data + e->dict : nullptr;
    if (!keys) return;
    prefetch(keys);
    prefetch(keys + 63);  // "/Type /Page" may cross into the next line
}

}  // namespace

int pj_resolve(pj_walk *w, int64_t num, pj_page_list *list, int depth) {
    const pdf_doc *doc = w->doc;
    const pdf_obj_entry *e = pdf_obj_find(doc, num);
    if (!e || depth > MAX_TREE_DEPTH) return -1;
    int type = walk_kind(w, e);
    if (type == PJ_PAGE) {
        if (list->n >= MAX_PAGE_ENTRIES) return -1;
        pj_pv_push(list, num);
        return 1;
    }
    if (type != PJ_PAGE_NODE) return -1;
    if (num >= 0 && num <= doc->max_obj) {
        if (w->visited[num]) return -1;
        w->visited[num] = 1;
    }
    int count = walk_refs(w, e, nullptr, 0);
    if (count < 0) return 0;
    int64_t *kids = static_cast<int64_t *>(malloc(static_cast<size_t>(count > 0 ? count : 1) * sizeof(int64_t)));
    if (!kids) return -1;
    int n = walk_refs(w, e, kids, count);
    if (n > count) n = count;
    if (n <= 0) {
        free(kids);
        return 0;
    }
    for (int i = 0; i < n; i++) {
        if (i + PREFETCH_ENTRY < n) prefetch_entry(doc, kids[i + PREFETCH_ENTRY]);
        if (i + PREFETCH_KEYS < n) prefetch_keys(doc, kids[i + PREFETCH_KEYS]);
        const pdf_obj_entry *kid = pdf_obj_find(doc, kids[i]);
        int kind = kid ? walk_kind(w, kid) : 0;
        if (kind == PJ_PAGE && list->n < MAX_PAGE_ENTRIES) {
            pj_pv_push(list, kids[i]);
        } else if (kind != PJ_PAGE_NODE || pj_resolve(w, kids[i], list, depth + 1) < 0) {
            free(kids);
            return -1;
        }
    }
    free(kids);
    return list->n;
}

int pdf_doc_pages(const pdf_doc *doc, int64_t **pages) {
    if (!pages) return -1;
    *pages = nullptr;
    if (!doc) return -1;
    const pdf_obj_entry *catalog = pdf_obj_find(doc, doc->root);
    if (!catalog) {
        pj_err("catalog object %ld not found", static_cast<long>(doc->root));
        return -1;
    }
    int64_t start = -1;
    int type = pj_obj_type(doc, catalog);
    if (type == PJ_PAGE || type == PJ_PAGE_NODE) {
        start = doc->root;
    } else if (catalog->in_objstm ? catalog->text != nullptr : catalog->dict >= 0) {
        const uint8_t *b = catalog->in_objstm ? catalog->text : doc->data;
        int64_t from = catalog->in_objstm ? 0 : catalog->dict;
        int64_t to = catalog->in_objstm ? catalog->text_len : catalog->endobj > 0 ? catalog->endobj : doc->len;
        start = pdf_int_after_name(b, from, to, to, "Pages", 6, 1);
    }
    if (start <= 0) {
        pj_err("catalog (obj %ld) has no /Pages reference", static_cast<long>(doc->root));
        return -1;
    }
    uint8_t *visited = static_cast<uint8_t *>(calloc(static_cast<size_t>(doc->max_obj) + 2, 1));
    if (!visited) {
        pj_err("out of memory");
        return -1;
    }
    // The key ranges of an ordinary tree add up to a small part of the data.
    pj_walk walk = {doc, visited, 2 * doc->len + WALK_BUDGET_EXTRA, nullptr, nullptr};
    pj_page_list list = {nullptr, 0, 0};
    int r = pj_resolve(&walk, start, &list, 0);
    free(walk.kinds);
    free(walk.kids);
    free(visited);
    if (r > 0) {
        *pages = list.v;
        return list.n;
    }
    free(list.v);
    pj_err("could not resolve the page tree (%s)", r < 0 ? "tree is broken" : "document has no pages");
    return -1;
}
