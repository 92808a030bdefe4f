// The predicates on fields, widgets, annotations, reference lists and the
// catalog's form that the change analysis judges later definitions by.
#include "pdf/change_fields.h"

#include <cstdlib>
#include <cstring>

#include "pdf/compare.h"
#include "pdf/revision_tail.h"

namespace {

// A list of references: an array, or a reference to one, in a state.
struct ref_list {
    int64_t *num = nullptr;
    int32_t n = 0;
    ref_list() = default;
    ref_list(const ref_list &) = delete;
    ref_list &operator=(const ref_list &) = delete;
    ~ref_list() { free(num); }
};

bool read_ref_list(const judge &j, pdf_span s, const pdf_value *v, int64_t cut, ref_list *out) {
    if (!v) return true;  // absent: empty
    definition d;
    if (v->kind == PDF_REF) {
        if (!read_state(j, v->num, cut, &d)) return false;
        s = d.text;
        v = &d.top;
    }
    if (v->kind != PDF_ARRAY) return false;
    int32_t cap = 0;
    pdf_value e;
    int64_t at = v->start + 1;
    while (pdf_array_next(s, &at, &e)) {
        if (e.kind != PDF_REF) return false;
        if (out->n == cap) {
            if (cap >= (1 << 20)) return false;
            cap = cap ? cap * 2 : 16;
            void *grown = realloc(out->num, static_cast<size_t>(cap) * sizeof(int64_t));
            if (!grown) return false;
            out->num = static_cast<int64_t *>(grown);
        }
        out->num[out->n++] = e.num;
    }
    return at >= 0;
}

// Field entries are inherited: looks `key` up in a field or widget
// dictionary and then up its /Parent chain (at most 8 levels) in the state
// at cut, and returns what `found` says of the first dictionary that has
// it; false when none has it.
template <typename F>
bool field_entry(const judge &j, const pdf_dict_view &d, const char *key, int64_t cut, F found) {
    if (!d.ok) return false;
    const pdf_dict_view *at = &d;
    pdf_dict_view parents[8];
    for (int depth = 0;; depth++) {
        const pdf_value *v = pdf_dict_get(*at, key);
        if (v) return found(*at, *v);
        if (depth == 8 || !resolve_dict(j, at->s, pdf_dict_get(*at, "Parent"), cut, &parents[depth])) return false;
        at = &parents[depth];
    }
}

// The type markers that the verification's scan looks for: a signature's
// and a document time-stamp's, spaced or not.
constexpr const char *kSigMarkers[] = {"/Type /Sig", "/Type/Sig", "/Type /DocTimeStamp", "/Type/DocTimeStamp"};

// Whether the bytes [from, to) hold a type marker as the verification's
// scan looks for it, the name ending after it.
bool holds_sig_marker(const uint8_t *data, int64_t from, int64_t to) {
    for (int64_t at = from; at + 9 <= to; at++) {
        if (data[at] != '/') continue;
        for (const char *marker : kSigMarkers) {
            int64_t len = static_cast<int64_t>(strlen(marker));
            if (at + len <= to && memcmp(data + at, marker, static_cast<size_t>(len)) == 0 &&
                (at + len == to || !pdf_is_regular(data[at + len])))
                return true;
        }
    }
    return false;
}

bool is_signature_widget(judge *j, int64_t num) {
    if (j->widgets.has(num)) return true;
    if (j->not_widgets.has(num)) return false;
    definition d;
    pdf_dict_view dict;
    bool widget = read_state(*j, num, kEverything, &d) && pdf_read_dict(d.text, d.top, &dict) &&
                  pdf_dict_name_is(dict, "Subtype", "Widget") && is_signature_field(*j, dict, kEverything);
    return (widget ? j->widgets.add(num) : j->not_widgets.add(num)) && widget;
}

// The annotation types other than widgets: what a certification that
// permits annotations lets later revisions add, change or remove.
constexpr const char *kAnnotationTypes[] = {
    "Text",      "Link",      "FreeText", "Line",           "Square",     "Circle",  "Polygon",
    "PolyLine",  "Highlight", "Underline", "Squiggly",      "StrikeOut",  "Stamp",   "Caret",
    "Ink",       "Popup",     "FileAttachment", "Sound",    "Movie",      "Screen",  "PrinterMark",
    "TrapNet",   "Watermark", "3D",       "Redact",         "Projection", "RichMedia"};

// Whether object num is such an annotation in the state at cut.
bool is_plain_annotation_at(const judge &j, int64_t num, int64_t cut) {
    definition d;
    pdf_dict_view dict;
    return read_state(j, num, cut, &d) && pdf_read_dict(d.text, d.top, &dict) && is_plain_annotation(dict);
}

// A form field of any type, or a widget of one (its /FT found up the /Parent chain).
bool is_form_field(const judge &j, const pdf_dict_view &d, int64_t cut) {
    return field_entry(j, d, "FT", cut, [](const pdf_dict_view &, const pdf_value &) { return true; });
}

// A field's flags (/Ff, its own or inherited) in a state; 0 without any.
int64_t field_flags(const judge &j, const pdf_dict_view &d, int64_t cut) {
    int64_t flags = 0;
    field_entry(j, d, "Ff", cut, [&](const pdf_dict_view &, const pdf_value &v) {
        if (v.kind == PDF_NUMBER && v.number >= 0 && v.number < 4294967296.0) flags = static_cast<int64_t>(v.number);
        return true;
    });
    return flags;
}

int by_value(const void *x, const void *y) {
    int64_t a = *static_cast<const int64_t *>(x), b = *static_cast<const int64_t *>(y);
    return a < b ? -1 : a > b;
}

// Whether value is among the n ascending values at sorted.  (Not bsearch:
// glibc inlines it, and its call of the comparison through a pointer is one
// the fuzz build's function-type check cannot link in a C program.)
bool sorted_contains(const int64_t *sorted, size_t n, int64_t value) {
    size_t lo = 0, hi = n;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (sorted[mid] < value) lo = mid + 1;
        else hi = mid;
    }
    return lo < n && sorted[lo] == value;
}

// Whether a list only grew, at its end, by references that `accept` takes.
template <typename F> bool grew_by(const ref_list &before, const ref_list &now, F accept) {
    if (now.n < before.n) return false;
    for (int32_t i = 0; i < before.n; i++)
        if (before.num[i] != now.num[i]) return false;
    if (now.n == before.n) return true;
    int64_t *sorted = static_cast<int64_t *>(malloc(static_cast<size_t>(before.n) * sizeof(int64_t) + 1));
    if (!sorted) return false;
    if (before.n) memcpy(sorted, before.num, static_cast<size_t>(before.n) * sizeof(int64_t));
    qsort(sorted, static_cast<size_t>(before.n), sizeof(int64_t), by_value);
    bool ok = true;
    for (int32_t i = before.n; ok && i < now.n; i++)
        ok = !sorted_contains(sorted, static_cast<size_t>(before.n), now.num[i]) && accept(now.num[i]);
    free(sorted);
    return ok;
}

// Whether object num may join the form's /Fields or a page's /Annots:
// under a certification that permits no changes, only a new one (the
// field or widget of a document time-stamp, judged by its own rules), so
// that no object of the certified revision comes to be shown.
bool may_join_lists(const judge &j, int64_t num) {
    return j.permits != 1 || state_of(*j.a, num, j.after.end) < 0;
}

// Whether a signature widget may join a page's /Annots: a new one (judged
// by its own rules), or, unless the certification permits no changes, one
// of the signed revision whose field a checked signature signs after the
// end; an old unsigned one would show content nobody signed.
bool may_join_annots(const judge &j, int64_t num) {
    if (state_of(*j.a, num, j.after.end) < 0) return true;
    return j.permits != 1 && field_signed_after(j, num);
}

// Whether every entry of `before` is in `now` (which may hold more) with a
// value that same(before's, now's) accepts.  Both are in key order: one merge.
template <typename F> bool entries_kept(const pdf_dict_view &before, const pdf_dict_view &now, F same) {
    if (!before.ok || !now.ok) return false;
    int32_t k = 0;
    for (int32_t i = 0; i < before.n; i++) {
        while (k < now.n && pdf_compare_names(now.s, now.entries[k].key, before.s, before.entries[i].key) < 0) k++;
        if (k == now.n || pdf_compare_names(now.s, now.entries[k].key, before.s, before.entries[i].key) != 0 ||
            !same(before.entries[i].val, now.entries[k].val))
            return false;
    }
    return true;
}

// Whether the form's default resources (/DR) only gained entries: every
// kind of resource it had (/Font, ...) still maps each of its names to the
// same thing, so that no field is drawn anew with another font.  A default
// appearance (/DA) may be added, never changed.
bool form_defaults_kept(const judge &j, const pdf_dict_view &old_form, const pdf_dict_view &new_form) {
    pdf_budget *work = &j.a->work;
    const pdf_value *da = pdf_dict_get(old_form, "DA"), *new_da = pdf_dict_get(new_form, "DA");
    if (da && (!new_da || !pdf_values_equal(old_form.s, *da, new_form.s, *new_da, work, 1))) return false;
    const pdf_value *dr = pdf_dict_get(old_form, "DR");
    if (!dr) return true;
    pdf_dict_view before, now;
    if (!resolve_dict(j, old_form.s, dr, j.after.end, &before) ||
        !resolve_dict(j, new_form.s, pdf_dict_get(new_form, "DR"), kEverything, &now))
        return false;
    return entries_kept(before, now, [&](const pdf_value &was, const pdf_value &is) {
        if (pdf_values_equal(before.s, was, now.s, is, work, 1)) return true;
        pdf_dict_view kind_before, kind_now;
        return resolve_dict(j, before.s, &was, j.after.end, &kind_before) &&
               resolve_dict(j, now.s, &is, kEverything, &kind_now) &&
               entries_kept(kind_before, kind_now, [&](const pdf_value &x, const pdf_value &y) {
                   return pdf_values_equal(kind_before.s, x, kind_now.s, y, work, 2);
               });
    });
}

// Whether a list of annotations changed only as a certification that
// permits annotations allows: what it lost were annotations other than
// widgets, what it gained are such annotations or signature widgets that
// may_join_annots lets in.
bool annotations_changed_only(judge *j, const ref_list &before, const ref_list &now) {
    auto contains = [](const ref_list &list, int64_t num) {
        for (int32_t i = 0; i < list.n; i++)
            if (list.num[i] == num) return true;
        return false;
    };
    if (static_cast<int64_t>(before.n) * now.n > (int64_t{1} << 24)) return false;  // no quadratic walk of a huge list
    for (int32_t i = 0; i < before.n; i++)
        if (!contains(now, before.num[i]) && !is_plain_annotation_at(*j, before.num[i], j->after.end)) return false;
    for (int32_t i = 0; i < now.n; i++)
        if (!contains(before, now.num[i]) && !(is_signature_widget(j, now.num[i]) && may_join_annots(*j, now.num[i])) &&
            !is_plain_annotation_at(*j, now.num[i], kEverything))
            return false;
    return true;
}

// Whether an annotation list, before and now, changed only as the rules
// allow: grown by signature widgets that may_join_annots lets in, or under
// a certification that permits annotations, as annotations_changed_only says.
bool annots_kept(judge *j, const ref_list &before, const ref_list &now) {
    if (j->permits >= 3) return annotations_changed_only(j, before, now);
    return grew_by(before, now, [&](int64_t num) { return is_signature_widget(j, num) && may_join_annots(*j, num); });
}

}  // namespace

bool read_state(const judge &j, int64_t num, int64_t cut, definition *d) {
    int32_t i = state_of(*j.a, num, cut);
    if (i < 0) return false;
    *d = definition_of(*j.a, i);
    return d->readable;
}

bool resolve_dict(const judge &j, pdf_span s, const pdf_value *v, int64_t cut, pdf_dict_view *out) {
    if (!v) return false;
    if (v->kind == PDF_DICT) return pdf_read_dict(s, *v, out);
    definition d;
    return v->kind == PDF_REF && read_state(j, v->num, cut, &d) && pdf_read_dict(d.text, d.top, out);
}

bool is_signature_field(const judge &j, const pdf_dict_view &d, int64_t cut) {
    return field_entry(j, d, "FT", cut, [](const pdf_dict_view &at, const pdf_value &ft) { return pdf_name_is(at.s, ft, "Sig"); });
}

bool field_is_signed(const judge &j, const pdf_dict_view &d, int64_t cut) {
    return field_entry(j, d, "V", cut, [](const pdf_dict_view &, const pdf_value &) { return true; });
}

bool is_signature_type(const pdf_dict_view &dict) {
    return pdf_dict_name_is(dict, "Type", "Sig") || pdf_dict_name_is(dict, "Type", "DocTimeStamp");
}

bool is_document_timestamp(const analysis &a, int32_t i) {
    definition d = definition_of(a, i);
    pdf_dict_view dict;
    return d.readable && pdf_read_dict(d.text, d.top, &dict) && pdf_dict_name_is(dict, "Type", "DocTimeStamp");
}

bool scanned_signature(const analysis &a, int32_t i) {
    if (i < 0 || i >= a.h.ndirect) return false;
    const pdf_obj_entry &e = a.h.doc.objs[i];
    definition d = definition_of(a, i);
    pdf_dict_view dict;
    return !e.in_objstm && e.endobj > e.hdr && d.readable && pdf_read_dict(d.text, d.top, &dict) &&
           is_signature_type(dict) && holds_sig_marker(a.data, e.hdr, e.endobj);
}

bool field_signed_after(const judge &j, int64_t num, bool timestamp_only) {
    definition d;
    pdf_dict_view dict;
    if (!read_state(j, num, kEverything, &d) || !pdf_read_dict(d.text, d.top, &dict)) return false;
    return field_entry(j, dict, "V", kEverything, [&](const pdf_dict_view &, const pdf_value &v) {
        int32_t now = v.kind == PDF_REF ? state_of(*j.a, v.num, kEverything) : -1;
        return now >= 0 && state_of(*j.a, v.num, j.after.end) < 0 && scanned_signature(*j.a, now) &&
               (!timestamp_only || is_document_timestamp(*j.a, now));
    });
}

bool inert_field(const pdf_dict_view &d) {
    if (pdf_dict_get(d, "A") || pdf_dict_get(d, "AA")) return false;
    if (!pdf_dict_name_is(d, "Subtype", "Widget")) return !pdf_dict_get(d, "Rect");
    const pdf_value *rect = pdf_dict_get(d, "Rect");
    if (!rect || rect->kind != PDF_ARRAY) return false;
    double c[4];
    int64_t at = rect->start + 1;
    for (double &x : c) {
        pdf_value v;
        if (!pdf_array_next(d.s, &at, &v) || v.kind != PDF_NUMBER) return false;
        x = v.number;
    }
    return c[0] == c[2] || c[1] == c[3];
}

bool is_plain_annotation(const pdf_dict_view &d) {
    if (!d.ok || pdf_dict_get(d, "FT") || pdf_dict_get(d, "Kids")) return false;
    // /Parent makes a dictionary a field's kid; a popup's names the annotation it belongs to.
    if (pdf_dict_get(d, "Parent") && !pdf_dict_name_is(d, "Subtype", "Popup")) return false;
    for (const char *type : kAnnotationTypes)
        if (pdf_dict_name_is(d, "Subtype", type)) return true;
    return false;
}

bool only_made_read_only(const judge &j, const pdf_dict_view &old_dict, const pdf_dict_view &now) {
    static const char *const kFlagsKey[] = {"Ff", nullptr};
    const pdf_value *ff = pdf_dict_get(now, "Ff");
    if (!ff || ff->kind != PDF_NUMBER || !is_form_field(j, old_dict, j.after.end) ||
        !pdf_dicts_equal_except(old_dict, now, kFlagsKey, &j.a->work, 0))
        return false;
    return ff->number == static_cast<double>(field_flags(j, old_dict, j.after.end) | 1);
}

bool only_filled_in(const judge &j, const pdf_dict_view &old_dict, const pdf_dict_view &now) {
    static const char *const kValueKeys[] = {"V", "AP", "AS", nullptr};
    return is_form_field(j, old_dict, j.after.end) && is_form_field(j, now, kEverything) &&
           !is_signature_field(j, old_dict, j.after.end) && !is_signature_field(j, now, kEverything) &&
           pdf_dicts_equal_except(old_dict, now, kValueKeys, &j.a->work, 0);
}

bool timestamp_field_after(const judge &j, int64_t num, const pdf_dict_view &dict) {
    return state_of(*j.a, num, j.after.end) < 0 && inert_field(dict) && field_signed_after(j, num, true);
}

bool read_catalogs(const judge &j, definition *old_def, pdf_dict_view *old_cat, definition *now_def,
                   pdf_dict_view *now_cat) {
    return read_state(j, j.after.root, j.after.end, old_def) && pdf_read_dict(old_def->text, old_def->top, old_cat) &&
           read_state(j, j.after.root, kEverything, now_def) && pdf_read_dict(now_def->text, now_def->top, now_cat);
}

bool form_only_gained_signatures(judge *j) {
    if (j->form >= 0) return j->form != 0;
    definition od, nd;
    pdf_dict_view oc, nc, of, nf;
    bool ok = read_catalogs(*j, &od, &oc, &nd, &nc);
    const pdf_value *old_form = ok ? pdf_dict_get(oc, "AcroForm") : nullptr;
    const pdf_value *new_form = ok ? pdf_dict_get(nc, "AcroForm") : nullptr;
    if (ok && !new_form) ok = !old_form;
    if (ok && new_form) {
        static const char *const kFormKeys[] = {"Fields", "SigFlags", "DA", "DR", nullptr};
        if (old_form) ok = resolve_dict(*j, oc.s, old_form, j->after.end, &of);
        else of.ok = true;
        ok = ok && resolve_dict(*j, nc.s, new_form, kEverything, &nf) &&
             pdf_dicts_equal_except(of, nf, kFormKeys, &j->a->work, 0) && form_defaults_kept(*j, of, nf);
        ref_list before, now;
        ok = ok && read_ref_list(*j, of.s, old_form ? pdf_dict_get(of, "Fields") : nullptr, j->after.end, &before) &&
             read_ref_list(*j, nf.s, pdf_dict_get(nf, "Fields"), kEverything, &now) &&
             grew_by(before, now, [&](int64_t num) {
                 definition d;
                 pdf_dict_view f;
                 return read_state(*j, num, kEverything, &d) && pdf_read_dict(d.text, d.top, &f) &&
                        is_signature_field(*j, f, kEverything) && may_join_lists(*j, num);
             });
    }
    j->form = ok ? 1 : 0;
    return ok;
}

bool page_only_gained_widgets(judge *j, const pdf_dict_view &old_page, const pdf_dict_view &now_page) {
    static const char *const kPageKeys[] = {"Annots", nullptr};
    if (!pdf_dicts_equal_except(old_page, now_page, kPageKeys, &j->a->work, 0)) return false;
    ref_list before, now;
    return read_ref_list(*j, old_page.s, pdf_dict_get(old_page, "Annots"), j->after.end, &before) &&
           read_ref_list(*j, now_page.s, pdf_dict_get(now_page, "Annots"), kEverything, &now) &&
           annots_kept(j, before, now);
}

bool annots_object_only_grew(judge *j, int64_t num, const int64_t *pages, int32_t npages) {
    bool found = false;
    for (int32_t i = 0; i < npages; i++) {
        definition od, nd;
        pdf_dict_view op, np;
        if (!read_state(*j, pages[i], kEverything, &nd) || !pdf_read_dict(nd.text, nd.top, &np)) continue;
        if (pdf_dict_ref(np, "Annots") != num) continue;
        if (!read_state(*j, pages[i], j->after.end, &od) || !pdf_read_dict(od.text, od.top, &op) ||
            !page_only_gained_widgets(j, op, np))
            return false;
        found = true;
    }
    return found;
}
