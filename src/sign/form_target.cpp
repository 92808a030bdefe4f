// The existing signature field a signature goes into: found by its fully
// qualified name in the one walk of the field tree, its widget's rectangle
// read, its /Lock resolved to the fields it names; and those objects
// written again in the update.
#include "sign/form_target.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "base/text.h"
#include "pdf/form_fields.h"
#include "sign/dict_text.h"
#include "sign/update.h"

namespace {

static_assert(kMaxRewritten == 2 + kMaxLockedFields, "room for the field, its widget and what it locks");
static_assert(kMaxLockedFields == 512 && kMaxLockNames == 4096, "the limits that the fault's text names");

// The /Ff bit that makes a field read-only.
constexpr int64_t kReadOnly = 1;

// What a /Lock dictionary asks for.
enum lock_action { LOCK_NONE, LOCK_ALL, LOCK_INCLUDE, LOCK_EXCLUDE };

// The field names of a /Lock's /Fields, each zero-terminated, one after the other.
struct name_list {
    char *text = nullptr;
    size_t len = 0;
    int32_t count = 0;
    name_list() = default;
    name_list(const name_list &) = delete;
    name_list &operator=(const name_list &) = delete;
    ~name_list() { free(text); }
    bool add(const char *name) {
        size_t n = strlen(name) + 1;
        char *grown = static_cast<char *>(realloc(text, len + n));
        if (!grown) return false;
        memcpy(grown + len, name, n);
        text = grown;
        len += n;
        ++count;
        return true;
    }
    bool has(const char *name) const {
        for (size_t at = 0; at < len; at += strlen(text + at) + 1)
            if (strcmp(text + at, name) == 0) return true;
        return false;
    }
};

pdf_span text_span(const char *text) {
    return {reinterpret_cast<const uint8_t *>(text), static_cast<int64_t>(strlen(text))};
}

// The value of `key` (a name without its "/") in the inner text s of a
// dictionary, the entries before it read by the lexer: false when none has it.
bool inner_value(pdf_span s, const char *key, pdf_value *v) {
    pdf_value name;
    for (int64_t at = 0;;) {
        at = pdf_read_value(s, at, &name, 1);
        if (at < 0 || name.kind != PDF_NAME) return false;
        int64_t end = pdf_read_value(s, at, v, 1);
        if (end < 0) return false;
        if (pdf_name_is(s, name, key)) return true;
        at = end;
    }
}

// The dictionary that `key` of the inner text holds inline, or by
// reference in doc: its text and value.  False when there is none.
bool dict_of_key(const pdf_doc *doc, pdf_span s, const char *key, pdf_span *text, pdf_value *dict) {
    pdf_value v;
    if (!inner_value(s, key, &v)) return false;
    if (v.kind == PDF_DICT) {
        *text = s, *dict = v;
        return true;
    }
    const uint8_t *bytes = nullptr;
    int64_t len = 0;
    if (v.kind != PDF_REF || pdf_obj_dict(doc, v.num, &bytes, &len) != 0 || !bytes) return false;
    *text = {bytes, len};
    return pdf_read_value(*text, 0, dict) >= 0 && dict->kind == PDF_DICT;
}

// The action and names of the field's /Lock; LOCK_NONE without one that
// reads.  Reading stops at kMaxLockNames + 1 names.
lock_action read_lock(const pdf_doc *doc, const char *field_dict, name_list *names, bool *short_of_memory) {
    pdf_span s;
    pdf_value lock, action, fields;
    if (!dict_of_key(doc, text_span(field_dict), "Lock", &s, &lock) || !pdf_dict_find(s, lock, "Action", &action))
        return LOCK_NONE;
    lock_action what = pdf_name_is(s, action, "All")       ? LOCK_ALL
                       : pdf_name_is(s, action, "Include") ? LOCK_INCLUDE
                       : pdf_name_is(s, action, "Exclude") ? LOCK_EXCLUDE
                                                           : LOCK_NONE;
    if (what == LOCK_ALL || what == LOCK_NONE || !pdf_dict_find(s, lock, "Fields", &fields)) return what;
    pdf_span arrays = s;
    if (fields.kind == PDF_REF) {
        const uint8_t *bytes = nullptr;
        int64_t len = 0;
        if (pdf_obj_text(doc, fields.num, &bytes, &len) != 0 || !bytes) return what;
        arrays = {bytes, len};
        if (pdf_read_value(arrays, 0, &fields) < 0) return what;
    }
    if (fields.kind != PDF_ARRAY) return what;
    pdf_value elem;
    for (int64_t at = fields.start + 1; names->count <= kMaxLockNames && pdf_array_next(arrays, &at, &elem);) {
        if (elem.kind != PDF_LITERAL && elem.kind != PDF_HEX) continue;
        uint8_t bytes[kFieldNameRoom];
        char name[kFieldNameRoom];
        size_t len = pdf_decoded_bytes(arrays, elem, bytes, sizeof bytes);
        pdf_text_bytes_to_utf8(bytes, len, name, sizeof name);
        if (!names->add(name)) *short_of_memory = true;
    }
    return what;
}

// Whether the lock makes field f read-only: it is a field of its own
// object, not the one signed, not read-only already, and the action takes it.
bool is_locked(const form_field &f, lock_action action, const name_list &names, int64_t signed_num) {
    if (!f.named || f.num <= 0 || f.num == signed_num || (f.flags & kReadOnly)) return false;
    switch (action) {
    case LOCK_ALL: return f.terminal;
    case LOCK_INCLUDE: return names.has(f.name);
    case LOCK_EXCLUDE: return f.terminal && !names.has(f.name);
    case LOCK_NONE: break;
    }
    return false;
}

// Keeps the fields that the signed field's /Lock names.
target_fault read_locked(const pdf_doc *doc, const form_field_list &list, form_target *out) {
    name_list names;
    bool short_of_memory = false;
    lock_action action = read_lock(doc, out->field_dict, &names, &short_of_memory);
    if (short_of_memory) return TARGET_NO_MEMORY;
    if (names.count > kMaxLockNames) return TARGET_LOCKS_TOO_MANY;
    int32_t count = 0;
    for (int32_t i = 0; i < list.n; ++i) count += is_locked(list.v[i], action, names, out->field);
    if (count == 0) return TARGET_OK;
    if (count > kMaxLockedFields) return TARGET_LOCKS_TOO_MANY;
    out->locked = static_cast<kept_field *>(calloc(static_cast<size_t>(count), sizeof(kept_field)));
    if (!out->locked) return TARGET_NO_MEMORY;
    for (int32_t i = 0; i < list.n; ++i) {
        const form_field &f = list.v[i];
        if (!is_locked(f, action, names, out->field)) continue;
        kept_field &k = out->locked[out->nlocked];
        k.num = static_cast<int32_t>(f.num);
        k.flags = f.flags;
        if (copy_object_dict(doc, f.num, &k.dict) != 0) return TARGET_NO_MEMORY;
        ++out->nlocked;
    }
    return TARGET_OK;
}

// The widget's rectangle, lower left corner first, and whether it has an area.
void keep_rect(const form_field &f, form_target *out) {
    if (!f.has_rect) return;
    const double *c = f.rect;
    double x1 = c[0] < c[2] ? c[0] : c[2], y1 = c[1] < c[3] ? c[1] : c[3];
    double x2 = c[0] < c[2] ? c[2] : c[0], y2 = c[1] < c[3] ? c[3] : c[1];
    const double r[4] = {x1, y1, x2, y2};
    for (int i = 0; i < 4; ++i) {
        if (!(r[i] > -1e7 && r[i] < 1e7)) return;  // no page is that large
        out->rect[i] = static_cast<float>(r[i]);
    }
    out->has_area = x2 - x1 >= 1 && y2 - y1 >= 1;
}

// The field of that name that takes the signature: its objects and lock.
target_fault take_field(const pdf_doc *doc, const form_field_list &list, const form_field &f, form_target *out) {
    if (!f.terminal || strcmp(f.type, "Sig") != 0) return TARGET_NOT_SIGNATURE;
    if (f.is_signed) return TARGET_SIGNED;
    if (f.flags & kReadOnly) return TARGET_READ_ONLY;
    if (f.num <= 0 || f.widget <= 0) return TARGET_INLINE;
    out->field = static_cast<int32_t>(f.num);
    out->widget = static_cast<int32_t>(f.widget);
    if (copy_object_dict(doc, f.num, &out->field_dict) != 0 ||
        (f.widget != f.num && copy_object_dict(doc, f.widget, &out->widget_dict) != 0))
        return TARGET_NO_MEMORY;
    keep_rect(f, out);
    return read_locked(doc, list, out);
}

// Whether the inner text of the catalog's /Perms names a certification.
bool names_certification(const char *perms) {
    pdf_value v;
    return perms && inner_value(text_span(perms), "DocMDP", &v);
}

// "N 0 obj" and the dictionary: `kept` (an inner text) less `drop` (each
// key "/" and a name; NULL ends the list), then `added`.
int put_object(byte_buf *out, int32_t num, const char *kept, const char *const *drop, const char *added) {
    scratch_text texts[2] = {};
    const char *now = kept;
    for (int i = 0; drop[i]; ++i) {
        scratch_text &next = texts[i & 1];
        if (text_without_key(now, drop[i], &next) != 0) return -1;
        now = next.text;
    }
    put_format(out, "%d 0 obj\n<<", num);
    put_text(out, now);
    put_text(out, added);
    put_text(out, " >>\nendobj\n");
    return 0;
}

void note_rewritten(sign_update *u, int32_t num, size_t at) {
    if (u->nrewritten < kMaxRewritten) u->rewritten[u->nrewritten++] = {num, at};
}

// Writes one object again with /V referring to the signature, and /AP
// when it gets the appearance.
int put_signed_object(byte_buf *out, sign_update *u, int32_t num, const char *dict, bool looks) {
    static const char *const kValue[] = {"/V", nullptr};
    static const char *const kValueAndLook[] = {"/V", "/AP", nullptr};
    char added[96];
    if (looks) snprintf(added, sizeof added, " /V %d 0 R /AP << /N %d 0 R >>", u->sig, u->appearance);
    else snprintf(added, sizeof added, " /V %d 0 R", u->sig);
    size_t at = u->base + out->len;
    if (put_object(out, num, dict, looks ? kValueAndLook : kValue, added) != 0) return -1;
    note_rewritten(u, num, at);
    return 0;
}

}  // namespace

const char *target_fault_text(target_fault fault) {
    switch (fault) {
    case TARGET_NOT_SIGNATURE: return "is not a signature field";
    case TARGET_SIGNED: return "is signed already";
    case TARGET_INLINE: return "or its widget is written inside another object, which cannot be signed into";
    case TARGET_READ_ONLY: return "is read-only (locked by another signature)";
    case TARGET_LOCKS_TOO_MANY: return "locks more than 512 fields, or names more than 4096";
    case TARGET_NO_MEMORY: return "could not be read: out of memory";
    case TARGET_OK: break;
    }
    return "";
}

void form_target_free(form_target *t) {
    free(t->field_dict);
    free(t->widget_dict);
    for (int32_t i = 0; i < t->nlocked; ++i) free(t->locked[i].dict);
    free(t->locked);
    *t = {};
}

target_fault read_form_target(const pdf_doc *doc, const char *fields, const char *name,
                              const char *perms, form_target *out) {
    out->document_signed = names_certification(perms);
    if (!fields) return TARGET_OK;
    form_field_list list = {};
    walk_form_fields(doc, text_span(fields), &list);
    // A list cut short may miss a signed field: the document then counts as signed.
    target_fault fault = list.short_of_memory && name ? TARGET_NO_MEMORY : TARGET_OK;
    if (list.short_of_memory) out->document_signed = true;
    const form_field *named = nullptr;
    for (int32_t i = 0; i < list.n; ++i) {
        const form_field &f = list.v[i];
        if (f.is_signed) out->document_signed = true;
        if (name && f.named && !named && strcmp(f.name, name) == 0) named = &f;
    }
    if (fault == TARGET_OK && named) fault = take_field(doc, list, *named, out);
    form_field_list_free(&list);
    return fault;
}

int write_form_target(byte_buf *out, sign_update *u, const form_target &t) {
    static const char *const kFlags[] = {"/Ff", nullptr};
    // A widget of its own gets the value too: a reader may look for it in
    // the widget of a field that has kids.
    bool merged = t.widget == t.field;
    if (put_signed_object(out, u, t.field, t.field_dict, u->appearance && merged) != 0 ||
        (!merged && put_signed_object(out, u, t.widget, t.widget_dict, u->appearance != 0) != 0))
        return -1;
    char added[48];
    for (int32_t i = 0; i < t.nlocked; ++i) {
        size_t at = u->base + out->len;
        snprintf(added, sizeof added, " /Ff %lld", static_cast<long long>(t.locked[i].flags | kReadOnly));
        if (put_object(out, t.locked[i].num, t.locked[i].dict, kFlags, added) != 0) return -1;
        note_rewritten(u, t.locked[i].num, at);
    }
    return 0;
}
