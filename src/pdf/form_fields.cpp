// The interactive form's field tree: the walk along /Kids that names each
// field, carries its inheritable entries down and keeps it as a record,
// and the list of terminal fields with the page of their first widget.
#include "pdf/form_fields.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.h"

namespace {

constexpr int kMaxDepth = 32;          // field levels below /Fields
constexpr int32_t kMaxNodes = 100000;  // fields and widgets visited at most

// One walk of the field tree.
struct field_walk {
    const pdf_doc *doc;
    uint8_t *visited;  // a bit per object number up to doc->max_obj, or NULL
    int32_t nodes;
    form_field_list *out;
};

// What a field passes down to its kids.
struct inherited {
    const char *name;
    const char *type;
    bool has_value;
    int64_t flags;
};

// True the first time object num is asked for (every time when no bitmap
// could be had: the node bound still ends the walk).
bool first_visit(field_walk *w, int64_t num) {
    if (num < 1 || num > w->doc->max_obj) return false;
    if (!w->visited) return true;
    uint8_t bit = static_cast<uint8_t>(1u << (num & 7));
    if (w->visited[num >> 3] & bit) return false;
    w->visited[num >> 3] |= bit;
    return true;
}

// The value at the start of object num's text, when it is of kind `kind`.
bool read_object(const pdf_doc *doc, int64_t num, pdf_kind kind, pdf_span *s, pdf_value *v) {
    const uint8_t *text = nullptr;
    int64_t len = 0;
    int got = kind == PDF_DICT ? pdf_obj_dict(doc, num, &text, &len) : pdf_obj_text(doc, num, &text, &len);
    if (got != 0 || !text) return false;
    *s = {text, len};
    return pdf_read_value(*s, 0, v) >= 0 && v->kind == kind;
}

// name becomes parent, a period when neither is empty, and partial; cut
// to its room.
void join_name(const char *parent, const char *partial, char name[kFieldNameRoom]) {
    size_t at = 0;
    for (const char *piece : {parent, *parent && *partial ? "." : "", partial})
        for (; *piece && at + 1 < kFieldNameRoom; ++piece) name[at++] = *piece;
    name[at] = 0;
}

// The first widget of a field: the field itself without kids, else its
// first kid.  In: the field's text, dictionary and object number.
void first_widget(const pdf_doc *doc, pdf_span *s, pdf_value *widget, int64_t *num) {
    pdf_value kids, first;
    pdf_span arrays = *s;
    if (!pdf_dict_find(*s, *widget, "Kids", &kids)) return;
    if (kids.kind == PDF_REF && !read_object(doc, kids.num, PDF_ARRAY, &arrays, &kids)) return;
    int64_t at = kids.start + 1;
    if (kids.kind != PDF_ARRAY || !pdf_array_next(arrays, &at, &first)) return;
    if (first.kind == PDF_DICT) {
        *s = arrays, *widget = first, *num = 0;
    } else if (first.kind == PDF_REF) {
        pdf_span object;
        pdf_value dict;
        if (read_object(doc, first.num, PDF_DICT, &object, &dict)) *s = object, *widget = dict, *num = first.num;
    }
}

// The four numbers of the widget's /Rect.
bool widget_rect(pdf_span s, const pdf_value &widget, double rect[4]) {
    pdf_value r, number;
    if (!pdf_dict_find(s, widget, "Rect", &r) || r.kind != PDF_ARRAY) return false;
    int64_t at = r.start + 1;
    for (int i = 0; i < 4; ++i) {
        if (!pdf_array_next(s, &at, &number) || number.kind != PDF_NUMBER) return false;
        rect[i] = number.number;
    }
    return true;
}

// What a field tells of its first widget: its number, /P and /Rect.
void read_first_widget(const pdf_doc *doc, pdf_span s, const pdf_value &node, int64_t num, form_field *field) {
    pdf_value widget = node, p;
    first_widget(doc, &s, &widget, &num);
    field->widget = num;
    field->has_rect = widget_rect(s, widget, field->rect);
    if (pdf_dict_find(s, widget, "P", &p) && p.kind == PDF_REF) field->page_ref = p.num;
}

bool list_push(form_field_list *list, const form_field &field) {
    if (list->n == list->cap) {
        int32_t cap = list->cap ? list->cap * 2 : 16;
        auto *grown = static_cast<form_field *>(realloc(list->v, static_cast<size_t>(cap) * sizeof(form_field)));
        if (!grown) return false;
        list->v = grown;
        list->cap = cap;
    }
    list->v[list->n++] = field;
    return true;
}

bool walk_node(field_walk *w, pdf_span s, const pdf_value &node, int64_t num, const inherited &from,
               int depth);

// Each element of the array [open, ...) of s: a reference to a field
// object, or a field written inline.  Whether any field below has a /T.
bool walk_elements(field_walk *w, pdf_span s, int64_t at, const inherited &from, int depth) {
    bool named = false;
    pdf_value elem;
    while (w->nodes < kMaxNodes && pdf_array_next(s, &at, &elem)) {
        pdf_span object;
        pdf_value dict;
        if (elem.kind == PDF_DICT)
            named |= walk_node(w, s, elem, 0, from, depth);
        else if (elem.kind == PDF_REF && first_visit(w, elem.num) &&
                 read_object(w->doc, elem.num, PDF_DICT, &object, &dict))
            named |= walk_node(w, object, dict, elem.num, from, depth);
    }
    return named;
}

// The kids of a field: an array written inline or an array object.
bool walk_kids(field_walk *w, pdf_span s, const pdf_value &kids, const inherited &from, int depth) {
    if (kids.kind == PDF_ARRAY) return walk_elements(w, s, kids.start + 1, from, depth + 1);
    pdf_span object;
    pdf_value array;
    if (kids.kind != PDF_REF || !first_visit(w, kids.num) ||
        !read_object(w->doc, kids.num, PDF_ARRAY, &object, &array))
        return false;
    return walk_elements(w, object, array.start + 1, from, depth + 1);
}

// The field type of node, its own /FT or the one it inherits.
void node_type(pdf_span s, const pdf_value &node, const char *inherited_type, char type[8]) {
    pdf_value ft;
    if (!pdf_dict_find(s, node, "FT", &ft) || ft.kind != PDF_NAME) {
        strcpy(type, inherited_type);
        return;
    }
    size_t len = pdf_decoded_bytes(s, ft, reinterpret_cast<uint8_t *>(type), 7);
    type[len] = 0;
    for (size_t i = 0; i < len; ++i)
        if (type[i] < 0x21 || type[i] > 0x7e) type[i] = '?';  // a name to print as it is
}

// A field or widget: its partial name /T, when it has one, joins the
// parent's fully qualified name with a period; then its kids, and then
// the field is kept.  Whether it or a node below it has a /T.
bool walk_node(field_walk *w, pdf_span s, const pdf_value &node, int64_t num, const inherited &from,
               int depth) {
    if (depth > kMaxDepth || ++w->nodes > kMaxNodes) return false;
    form_field field = {};
    join_name(from.name, "", field.name);
    pdf_value t, v, kids;
    if (pdf_dict_find(s, node, "T", &t) && (t.kind == PDF_LITERAL || t.kind == PDF_HEX)) {
        uint8_t bytes[kFieldNameRoom];
        char partial[kFieldNameRoom];
        size_t len = pdf_decoded_bytes(s, t, bytes, sizeof bytes);
        pdf_text_bytes_to_utf8(bytes, len, partial, sizeof partial);
        join_name(from.name, partial, field.name);
        field.named = true;
    }
    node_type(s, node, from.type, field.type);
    bool has_value = from.has_value;
    if (pdf_dict_find(s, node, "V", &v))
        has_value = !(v.kind == PDF_WORD && v.end - v.start == 4 && memcmp(s.p + v.start, "null", 4) == 0);
    pdf_value ff;
    field.flags = pdf_dict_find(s, node, "Ff", &ff) && ff.kind == PDF_NUMBER && ff.number >= 0 &&
                          ff.number < 4294967296.0
                      ? static_cast<int64_t>(ff.number)
                      : from.flags;
    field.num = num;
    inherited down = {field.name, field.type, has_value, field.flags};
    bool named_below = pdf_dict_find(s, node, "Kids", &kids) && walk_kids(w, s, kids, down, depth);
    if (!field.named && depth > 0) return named_below;
    field.terminal = !named_below;
    field.is_signed = strcmp(field.type, "Sig") == 0 && has_value;
    read_first_widget(w->doc, s, node, num, &field);
    if (!list_push(w->out, field)) w->out->short_of_memory = true;
    return true;
}

/* ---- The list ------------------------------------------------------------- */

// An object number and the 1-based page it belongs to.
struct page_of {
    int64_t num;
    int32_t page;
};

int compare_page_of(const void *a, const void *b) {
    int64_t x = static_cast<const page_of *>(a)->num, y = static_cast<const page_of *>(b)->num;
    return x < y ? -1 : x > y;
}

// Object numbers sorted for lookups: of the pages, or of the annotations
// that the pages' /Annots arrays refer to.
struct page_table {
    page_of *v;
    int32_t n;
    int32_t cap;
};

void table_push(page_table *t, int64_t num, int32_t page) {
    if (t->n == t->cap) {
        int32_t cap = t->cap ? t->cap * 2 : 64;
        auto *grown = static_cast<page_of *>(realloc(t->v, static_cast<size_t>(cap) * sizeof(page_of)));
        if (!grown) return;
        t->v = grown;
        t->cap = cap;
    }
    t->v[t->n++] = {num, page};
}

void sort_table(page_table *t) {
    if (t->n > 1) qsort(t->v, static_cast<size_t>(t->n), sizeof(page_of), compare_page_of);
}

// The page that num belongs to, or 0: a binary search of the sorted table
// (glibc's bsearch is inline, and would call the order through a pointer).
int32_t table_page(const page_table &t, int64_t num) {
    int32_t low = 0, high = t.n;
    while (low < high) {
        int32_t mid = low + (high - low) / 2;
        if (t.v[mid].num < num) low = mid + 1;
        else high = mid;
    }
    return low < t.n && t.v[low].num == num ? t.v[low].page : 0;
}

// The references of page's /Annots (an array inline or an array object)
// into t.
void add_page_annots(const pdf_doc *doc, int64_t page_num, int32_t page, page_table *t) {
    pdf_span s, arrays;
    pdf_value dict, annots, array;
    if (!read_object(doc, page_num, PDF_DICT, &s, &dict) || !pdf_dict_find(s, dict, "Annots", &annots)) return;
    if (annots.kind == PDF_ARRAY) {
        arrays = s, array = annots;
    } else if (annots.kind != PDF_REF || !read_object(doc, annots.num, PDF_ARRAY, &arrays, &array)) {
        return;
    }
    int64_t at = array.start + 1;
    pdf_value elem;
    while (pdf_array_next(arrays, &at, &elem))
        if (elem.kind == PDF_REF) table_push(t, elem.num, page);
}

// The pages of a listing, and, built at the first widget without a usable
// /P, the annotations of each page.
struct page_finder {
    const pdf_doc *doc;
    int64_t *pages;
    int32_t page_count;
    page_table page_nums;
    page_table annots;
    bool annots_read;
};

int32_t page_of_annotation(page_finder *f, int64_t num) {
    if (!f->annots_read) {
        f->annots_read = true;
        for (int32_t i = 0; i < f->page_count; ++i) add_page_annots(f->doc, f->pages[i], i + 1, &f->annots);
        sort_table(&f->annots);
    }
    return table_page(f->annots, num);
}

// The page of a field's first widget, or 0.
int32_t widget_page(page_finder *f, const form_field &field) {
    int32_t page = field.page_ref > 0 ? table_page(f->page_nums, field.page_ref) : 0;
    return page || field.widget <= 0 ? page : page_of_annotation(f, field.widget);
}

// The /Fields array of the catalog's /AcroForm, each given inline or by
// reference: false when there is none.
bool find_fields(const pdf_doc *doc, pdf_span *s, pdf_value *fields) {
    pdf_span catalog, form;
    pdf_value root, acroform, form_dict;
    if (!read_object(doc, pdf_doc_root(doc), PDF_DICT, &catalog, &root) ||
        !pdf_dict_find(catalog, root, "AcroForm", &acroform))
        return false;
    if (acroform.kind == PDF_DICT) {
        form = catalog, form_dict = acroform;
    } else if (acroform.kind != PDF_REF || !read_object(doc, acroform.num, PDF_DICT, &form, &form_dict)) {
        return false;
    }
    if (!pdf_dict_find(form, form_dict, "Fields", fields)) return false;
    *s = form;
    return fields->kind == PDF_ARRAY ||
           (fields->kind == PDF_REF && read_object(doc, fields->num, PDF_ARRAY, s, fields));
}

}  // namespace

void walk_form_fields(const pdf_doc *doc, pdf_span fields, form_field_list *out) {
    field_walk w = {doc, nullptr, 0, out};
    if (doc->max_obj >= 0)
        w.visited = static_cast<uint8_t *>(calloc(static_cast<size_t>(doc->max_obj) / 8 + 1, 1));
    walk_elements(&w, fields, 0, {"", "", false, 0}, 0);
    free(w.visited);
}

void form_field_list_free(form_field_list *list) {
    free(list->v);
    *list = {};
}

void list_form_fields(const pdf_doc *doc, form_field_list *out) {
    pdf_span s;
    pdf_value fields;
    if (!find_fields(doc, &s, &fields)) return;
    pdf_span inner = {s.p + fields.start + 1, fields.end - fields.start - 1};
    walk_form_fields(doc, inner, out);
    page_finder f = {doc, nullptr, 0, {}, {}, false};
    f.page_count = pdf_doc_pages(doc, &f.pages);
    for (int32_t i = 0; i < f.page_count; ++i) table_push(&f.page_nums, f.pages[i], i + 1);
    sort_table(&f.page_nums);
    int32_t kept = 0;
    for (int32_t i = 0; i < out->n; ++i) {
        form_field &field = out->v[i];
        if (!field.terminal || !field.type[0]) continue;
        field.page = widget_page(&f, field);
        if (kept != i) out->v[kept] = field;
        ++kept;
    }
    out->n = kept;
    free(f.pages);
    free(f.page_nums.v);
    free(f.annots.v);
}
