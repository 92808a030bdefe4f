// The name of the new signature field, unique among the fully qualified
// names of the document's fields: the walk of the field tree that collects
// the names it could repeat, and the choice of the first free one.
#include "sign/field_names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "pdf/syntax.h"

namespace {

constexpr char kPrefix[] = "Signature_";
constexpr size_t kPrefixLen = sizeof kPrefix - 1;
constexpr int kMaxDepth = 32;          // field levels below /Fields
constexpr int32_t kMaxNodes = 100000;  // fields and widgets visited at most
// Room for a fully qualified name while it is built; longer ones cannot be
// the new field's and are not kept.
constexpr size_t kNameRoom = 256;

// One walk of the field tree.
struct field_walk {
    const pdf_doc *doc;
    uint8_t *visited;  // a bit per object number up to doc->max_obj, or NULL
    int32_t nodes;
    taken_names *out;
};

// Whether text is a name that field_name_for could write: the prefix, then
// digits and underscores only, and short enough.
bool could_be_taken(const char *text) {
    size_t len = strlen(text);
    if (len <= kPrefixLen || len >= kFieldNameSize || memcmp(text, kPrefix, kPrefixLen) != 0)
        return false;
    for (size_t i = kPrefixLen; i < len; ++i)
        if (!pdf_is_digit(static_cast<uint8_t>(text[i])) && text[i] != '_') return false;
    return true;
}

void keep_name(taken_names *out, const char *name) {
    size_t n = strlen(name) + 1;
    char *grown = static_cast<char *>(realloc(out->text, out->len + n));
    if (!grown) return;
    memcpy(grown + out->len, name, n);
    out->text = grown;
    out->len += n;
}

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

void walk_node(field_walk *w, pdf_span s, const pdf_value &node, const char *parent, int depth);

// name becomes parent, a period when neither is empty, and partial; cut
// to its room, which no name that could be taken fills.
void join_name(const char *parent, const char *partial, char name[kNameRoom]) {
    size_t at = 0;
    for (const char *piece : {parent, *parent && *partial ? "." : "", partial})
        for (; *piece && at + 1 < kNameRoom; ++piece) name[at++] = *piece;
    name[at] = 0;
}

// Each element of the array [open, ...) of s: a reference to a field
// object, or a field written inline.
void walk_elements(field_walk *w, pdf_span s, int64_t at, const char *parent, int depth) {
    pdf_value elem;
    while (w->nodes < kMaxNodes && pdf_array_next(s, &at, &elem)) {
        if (elem.kind == PDF_DICT) {
            walk_node(w, s, elem, parent, depth);
        } else if (elem.kind == PDF_REF && first_visit(w, elem.num)) {
            const uint8_t *text = nullptr;
            int64_t len = 0;
            pdf_value dict;
            if (pdf_obj_dict(w->doc, elem.num, &text, &len) != 0 || !text) continue;
            pdf_span object = {text, len};
            if (pdf_read_value(object, 0, &dict) >= 0 && dict.kind == PDF_DICT)
                walk_node(w, object, dict, parent, depth);
        }
    }
}

// The kids of a field: an array written inline or an array object.
void walk_kids(field_walk *w, pdf_span s, const pdf_value &kids, const char *name, int depth) {
    if (kids.kind == PDF_ARRAY) {
        walk_elements(w, s, kids.start + 1, name, depth + 1);
        return;
    }
    const uint8_t *text = nullptr;
    int64_t len = 0;
    pdf_value array;
    if (kids.kind != PDF_REF || !first_visit(w, kids.num) ||
        pdf_obj_text(w->doc, kids.num, &text, &len) != 0 || !text)
        return;
    pdf_span object = {text, len};
    if (pdf_read_value(object, 0, &array) >= 0 && array.kind == PDF_ARRAY)
        walk_elements(w, object, array.start + 1, name, depth + 1);
}

// A field or widget: its partial name /T, when it has one, joins the
// parent's fully qualified name with a period; then its kids.
void walk_node(field_walk *w, pdf_span s, const pdf_value &node, const char *parent, int depth) {
    if (depth > kMaxDepth || ++w->nodes > kMaxNodes) return;
    char name[kNameRoom];
    join_name(parent, "", name);
    pdf_value t;
    if (pdf_dict_find(s, node, "T", &t) && (t.kind == PDF_LITERAL || t.kind == PDF_HEX)) {
        uint8_t bytes[kNameRoom];
        char partial[kNameRoom];
        size_t len = pdf_decoded_bytes(s, t, bytes, sizeof bytes);
        pdf_text_bytes_to_utf8(bytes, len, partial, sizeof partial);
        join_name(parent, partial, name);
        if (could_be_taken(name)) keep_name(w->out, name);
    }
    pdf_value kids;
    if (pdf_dict_find(s, node, "Kids", &kids)) walk_kids(w, s, kids, name, depth);
}

bool is_taken(const taken_names &taken, const char *name) {
    for (size_t at = 0; at < taken.len; at += strlen(taken.text + at) + 1)
        if (strcmp(taken.text + at, name) == 0) return true;
    return false;
}

}  // namespace

void taken_names_free(taken_names *names) {
    free(names->text);
    names->text = nullptr;
    names->len = 0;
}

void read_taken_names(const pdf_doc *doc, const char *fields, taken_names *out) {
    if (!fields) return;
    field_walk w = {doc, nullptr, 0, out};
    if (doc->max_obj >= 0)
        w.visited = static_cast<uint8_t *>(calloc(static_cast<size_t>(doc->max_obj) / 8 + 1, 1));
    pdf_span s = {reinterpret_cast<const uint8_t *>(fields), static_cast<int64_t>(strlen(fields))};
    walk_elements(&w, s, 0, "", 0);
    free(w.visited);
}

void field_name_for(const taken_names &taken, long now, char out[kFieldNameSize]) {
    snprintf(out, kFieldNameSize, "%s%ld", kPrefix, now);
    // Each taken name rules out one candidate at most, so one past their
    // count is always free.
    size_t count = 0;
    for (size_t at = 0; at < taken.len; at += strlen(taken.text + at) + 1) ++count;
    for (size_t k = 2; is_taken(taken, out) && k <= count + 2; ++k)
        snprintf(out, kFieldNameSize, "%s%ld_%zu", kPrefix, now, k);
}
