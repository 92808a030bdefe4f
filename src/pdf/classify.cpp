// Classification of index entries by their keys: one entry at a time by
// plain searches, or every entry at once through name sweeps over the
// entries taken in order of where their dictionaries begin.
#include "pdf/classify.h"

#include <cstdlib>
#include <cstring>

#include "pdf/syntax.h"

namespace {

// The classification that the /Type at n gives a key range ending at to:
// 1 page, 2 page-tree node, 0 another name beginning with Page, or -1 when
// its value is no such name and the next /Type decides.
int type_at(const uint8_t *b, int64_t n, int64_t to) {
    int64_t p = pdf_skip_ws(b, n + 5, to);
    if (to - p < 2 || b[p] != '/' || to - (p + 1) < 4 || memcmp(b + p + 1, "Page", 4) != 0) return -1;
    int64_t after = p + 5;
    if (after == to || !pdf_is_alnum(b[after])) return 1;
    if (b[after] == 's' && (after + 1 == to || !pdf_is_alnum(b[after + 1]))) return 2;
    return 0;
}

// Where the array of the /Kids at n begins (after its "["), in a key range
// ending at to; -1 when no array follows.
int64_t kids_array_at(const uint8_t *b, int64_t n, int64_t to) {
    int64_t t = pdf_skip_ws(b, n + 5, to);
    return t < to && b[t] == '[' ? t + 1 : -1;
}

// The first position in [from, to) where /name stands as a whole name and
// Holds::at(buf, len, position) is true; -1 when none.  A start below the
// one before begins the pass anew, so only increasing starts share work.
template <typename Holds>
int64_t sweep_first(pj_name_sweep *s, int64_t from, int64_t to) {
    if (from < s->known || from >= s->next) {
        s->known = s->next = from;
        s->hit = -1;
    }
    if (s->hit >= 0) return s->hit < to ? s->hit : -1;
    for (;;) {
        int64_t a = pdf_find_name(s->buf, s->len, s->next, to, s->name);
        if (a < 0) {
            if (to - s->name_len > s->next) s->next = to - s->name_len;  // later ones may still fit a longer range
            return -1;
        }
        s->next = a + 1;
        int64_t after = a + 1 + s->name_len;
        if ((after == s->len || !pdf_continues_name(s->buf[after])) && Holds::at(s->buf, s->len, a)) {
            s->hit = a;
            return a;
        }
    }
}

// What an occurrence must be to answer, judged over the whole data.
struct type_holds {  // a /Type that decides the classification
    static bool at(const uint8_t *buf, int64_t len, int64_t n) { return type_at(buf, n, len) >= 0; }
};
struct kids_hold {  // a /Kids with an array
    static bool at(const uint8_t *buf, int64_t len, int64_t n) { return kids_array_at(buf, n, len) >= 0; }
};
struct name_holds {  // any
    static bool at(const uint8_t *, int64_t, int64_t) { return true; }
};

int ranked_cmp(const void *a, const void *b) {
    const pj_ranked *x = static_cast<const pj_ranked *>(a), *y = static_cast<const pj_ranked *>(b);
    if (x->start != y->start) return x->start < y->start ? -1 : 1;
    return x->index < y->index ? -1 : x->index > y->index;
}

}  // namespace

int64_t pj_key_end(const pdf_doc *doc, const pdf_obj_entry *e) {
    return e->stream_kw > 0 ? e->stream_kw : e->endobj > 0 ? e->endobj : doc->len;
}

bool pj_key_range(const pdf_doc *doc, const pdf_obj_entry *e, const uint8_t **base, int64_t *base_len,
                  int64_t *from, int64_t *to) {
    if (e->in_objstm) {
        if (!e->text || e->text_len <= 0) return false;
        *base = e->text;
        *base_len = e->text_len;
        *from = 0;
        *to = e->text_len;
        return true;
    }
    if (e->dict < 0) return false;
    *base = doc->data;
    *base_len = doc->len;
    *from = e->dict;
    *to = pj_key_end(doc, e);
    return true;
}

int pj_obj_type(const pdf_doc *doc, const pdf_obj_entry *entry) {
    const uint8_t *b;
    int64_t blen, from, to;
    if (!pj_key_range(doc, entry, &b, &blen, &from, &to)) return 0;
    for (int64_t n = pdf_find_name(b, blen, from, to, "Type"); n >= 0; n = pdf_find_name(b, blen, n + 1, to, "Type")) {
        int kind = type_at(b, n, to);
        if (kind >= 0) return kind;
    }
    return 0;
}

int64_t pj_first_kids_array(const uint8_t *b, int64_t from, int64_t to) {
    for (int64_t n = pdf_find_name(b, to, from, to, "Kids"); n >= 0; n = pdf_find_name(b, to, n + 1, to, "Kids")) {
        int64_t at = kids_array_at(b, n, to);
        if (at >= 0) return at;
    }
    return -1;
}

pj_name_sweep pj_sweep_of(const pdf_doc *doc, const char *name) {
    return {doc->data, doc->len, name, static_cast<int64_t>(strlen(name)), 0, 0, -1};
}

int64_t pj_first_name(pj_name_sweep *s, int64_t from, int64_t to) { return sweep_first<name_holds>(s, from, to); }

pj_ranked *pj_direct_by_dict(const pdf_doc *doc, int32_t *n) {
    pj_ranked *r = static_cast<pj_ranked *>(malloc((static_cast<size_t>(doc->nobjs) + 1) * sizeof(pj_ranked)));
    if (!r) return nullptr;
    int32_t k = 0;
    bool sorted = true;
    for (int32_t i = 0; i < doc->nobjs; i++) {
        const pdf_obj_entry &e = doc->objs[i];
        if (e.in_objstm || e.dict < 0) continue;
        if (k > 0 && r[k - 1].start > e.dict) sorted = false;
        r[k++] = {e.dict, i};
    }
    if (!sorted) qsort(r, static_cast<size_t>(k), sizeof(pj_ranked), ranked_cmp);
    *n = k;
    return r;
}

void pj_classify_all(const pdf_doc *doc, const pj_ranked *order, int32_t n, int8_t *kinds) {
    for (int32_t i = 0; i < doc->nobjs; i++)  // texts from object streams do not overlap
        kinds[i] = static_cast<int8_t>(doc->objs[i].in_objstm ? pj_obj_type(doc, &doc->objs[i]) : 0);
    pj_name_sweep types = pj_sweep_of(doc, "Type");
    for (int32_t k = 0; k < n; k++) {
        const pdf_obj_entry *e = &doc->objs[order[k].index];
        int64_t to = pj_key_end(doc, e);
        int64_t at = sweep_first<type_holds>(&types, e->dict, to);
        int kind = at >= 0 ? type_at(doc->data, at, to) : 0;
        kinds[order[k].index] = static_cast<int8_t>(kind > 0 ? kind : 0);
    }
}

void pj_kids_all(const pdf_doc *doc, const pj_ranked *order, int32_t n, int64_t *kids) {
    for (int32_t i = 0; i < doc->nobjs; i++) {
        const pdf_obj_entry &e = doc->objs[i];
        kids[i] = e.in_objstm && e.text ? pj_first_kids_array(e.text, 0, e.text_len) : -1;
    }
    pj_name_sweep sweep = pj_sweep_of(doc, "Kids");
    for (int32_t k = 0; k < n; k++) {
        const pdf_obj_entry *e = &doc->objs[order[k].index];
        int64_t to = pj_key_end(doc, e);
        int64_t at = sweep_first<kids_hold>(&sweep, e->dict, to);
        kids[order[k].index] = at >= 0 ? kids_array_at(doc->data, at, to) : -1;
    }
}
