// The PDF object reader on arbitrary bytes: load, page walk, the form's
// field list and the accessors, with the invariants a successful load
// promises, and the loader's shared scans checked against plain ones; also
// the scanning primitives and the lexer's values.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pdf/form_fields.h"
#include "pdf/pages.h"
#include "pdf/reader.h"
#include "pdf/syntax.h"

// The accessors and the plain scans run over each object's key range, which
// in a hostile file may reach the end of the data: they are tried on the
// first objects only, so that the target's own cost stays linear.
constexpr int32_t ACCESSOR_OBJECTS = 64;
// The page walk entry by entry, against the one through tables, on
// documents small enough for it.
constexpr int32_t WALK_OBJECTS = 1000;

// The page list, or the failure, of a walk from num.
static void walk(const pdf_doc *doc, int64_t num, bool tables, uint8_t *visited, int *result, pj_page_list *list) {
    memset(visited, 0, static_cast<size_t>(doc->max_obj) + 2);
    pj_walk w = {doc, visited, tables ? -1 : INT64_MAX, nullptr, nullptr};
    *list = {nullptr, 0, 0};
    *result = pj_resolve(&w, num, list, 0);
    free(w.kinds);
    free(w.kids);
}

static void check_walks(const pdf_doc *doc) {
    uint8_t *visited = static_cast<uint8_t *>(malloc(static_cast<size_t>(doc->max_obj) + 2));
    if (!visited) abort();
    for (int32_t i = 0; i < doc->nobjs && i < 4; i++) {
        int r1, r2;
        pj_page_list a, b;
        walk(doc, doc->objs[i].num, false, visited, &r1, &a);
        walk(doc, doc->objs[i].num, true, visited, &r2, &b);
        if (r1 != r2 || a.n != b.n || (a.n && memcmp(a.v, b.v, static_cast<size_t>(a.n) * sizeof(int64_t)) != 0))
            abort();
        free(a.v);
        free(b.v);
    }
    free(visited);
}

// The form's field list: every walk ends, pages fall inside the document,
// names and types are terminated within their room.
static void check_fields(const pdf_doc *doc) {
    int64_t *pages = nullptr;
    int count = pdf_doc_pages(doc, &pages);
    free(pages);
    form_field_list list = {};
    list_form_fields(doc, &list);
    for (int32_t i = 0; i < list.n; i++) {
        const form_field &f = list.v[i];
        if (f.page < 0 || f.page > (count > 0 ? count : 0)) abort();
        if (!memchr(f.name, 0, sizeof f.name) || !memchr(f.type, 0, sizeof f.type) || !f.type[0]) abort();
    }
    form_field_list_free(&list);
}

static bool inside(const uint8_t *data, size_t size, const uint8_t *text, int64_t len) {
    return len >= 0 && text >= data && static_cast<size_t>(text - data) <= size &&
           static_cast<size_t>(len) <= size - static_cast<size_t>(text - data);
}

static void check_loaded(const pdf_doc *doc, const uint8_t *data, size_t size) {
    if (doc->nobjs < 1 || !pdf_obj_find(doc, pdf_doc_root(doc))) abort();
    for (int32_t i = 0; i < doc->nobjs; i++) {
        const pdf_obj_entry &e = doc->objs[i];
        if (e.num < 1 || e.num > 8388607 || e.num > doc->max_obj) abort();
        if (pdf_obj_find(doc, e.num) != &e) abort();  // numbers are unique
        if (e.in_objstm) {
            if (!e.text || e.text_len <= 0 || e.hdr != -1 || e.has_stream) abort();
        } else if (e.hdr < 0 || e.body < 0 || e.endobj < 0 ||
                   (e.has_stream && (e.stream_start < 0 || e.stream_start > e.stream_end ||
                                     e.stream_end > static_cast<int64_t>(size)))) {
            abort();
        }
    }
    int64_t *pages = nullptr;
    int count = pdf_doc_pages(doc, &pages);
    if ((count > 0) != (pages != nullptr) || count == 0) abort();
    for (int i = 0; i < count; i++)
        if (!pdf_obj_find(doc, pages[i])) abort();
    free(pages);

    if (doc->nobjs <= WALK_OBJECTS) check_walks(doc);

    for (int32_t i = 0; i < doc->nobjs && i < ACCESSOR_OBJECTS; i++) {
        const pdf_obj_entry &e = doc->objs[i];
        if (!e.in_objstm && e.dict >= 0 && e.stream_kw != pdf_dict_stream_kw(data, static_cast<int64_t>(size), e.dict))
            abort();
        const uint8_t *text;
        int64_t len;
        if (pdf_obj_dict(doc, e.num, &text, &len) == 0 && !e.in_objstm &&
            (!inside(data, size, text, len) || len < 4 || text[0] != '<' || text[len - 1] != '>'))
            abort();
        if (pdf_obj_text(doc, e.num, &text, &len) == 0 && !e.in_objstm && !inside(data, size, text, len))
            abort();
    }
}

// The values the lexer reads at the first few places, each within a window
// so that the target's own reads stay short: their extents lie in the
// window, their decoded bytes end, and a dictionary's view holds its
// entries in order of their keys.
static void check_values(const uint8_t *data, int64_t len) {
    for (int64_t at = 0, tries = 0; at < len && tries < 16; tries++) {
        pdf_span s = {data + at, len - at < 4096 ? len - at : 4096};
        pdf_value v;
        int64_t end = pdf_read_value(s, 0, &v);
        if (end < 0) {
            at++;
            continue;
        }
        if (end > s.len || v.start < 0 || v.start >= end || v.end != end) abort();
        if (v.kind == PDF_NAME || v.kind == PDF_LITERAL || v.kind == PDF_HEX) {
            pdf_decoder d = pdf_decoder_of(s, v);
            for (int64_t n = 0; pdf_next_byte(&d) >= 0;)
                if (++n > s.len) abort();
        }
        pdf_dict_view view;
        if (v.kind == PDF_DICT && pdf_read_dict(s, v, &view)) {
            for (int32_t i = 0; i < view.n; i++) {
                const pdf_entry &e = view.entries[i];
                if (e.key.start <= v.start || e.val.end >= v.end) abort();
                if (i > 0 && pdf_compare_names(s, view.entries[i - 1].key, s, e.key) >= 0) abort();
            }
        }
        at += end;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int64_t len = static_cast<int64_t>(size);
    pdf_doc doc;
    if (pdf_doc_load(data, len, &doc) == 0) {
        if (pdf_doc_error()[0]) abort();
        check_loaded(&doc, data, size);
        check_fields(&doc);
    } else if (!pdf_doc_error()[0]) {
        abort();
    }
    pdf_doc_free(&doc);
    pdf_doc_free(&doc);  // a freed record may be freed again

    int64_t pos = 0;
    pdf_parse_int(data, len, &pos);
    if (pos < 0 || pos > len) abort();
    int64_t at = pdf_find_name(data, len, 0, len, "Type");
    if (at >= len || (at >= 0 && data[at] != '/')) abort();
    // Dictionary closes from the first few "<", each within a window so that
    // the target's own scans stay short.
    int closes = 0;
    for (at = pdf_skip_ws(data, 0, len); at < len && closes < 16; at = pdf_skip_ws(data, at + 1, len))
        if (data[at] == '<') {
            int64_t close = pdf_dict_close(data, len, at, at + 4096);
            if (close >= 0 && (close <= at || close + 1 >= len || data[close] != '>' || data[close + 1] != '>'))
                abort();
            closes++;
        }
    check_values(data, len);
    return 0;
}
