// Change analysis: whether the revisions after a signed one only add
// signatures.  Every definition of the file is read once; each one after a
// signed revision's end gets its role and is judged against the state there.
#include "pdf/changes.h"

#include <cstdlib>
#include <cstring>

#include "pdf/change_analysis.h"
#include "pdf/change_fields.h"
#include "pdf/compare.h"
#include "pdf/file_image.h"
#include "pdf/reader.h"
#include "pdf/revision_tail.h"
#include "pdf/xref.h"

namespace {

// Whether a definition is an XMP metadata stream.
bool is_metadata_stream(const definition &d) {
    pdf_dict_view dict;
    return d.readable && d.has_stream && pdf_read_dict(d.text, d.top, &dict) && pdf_dict_name_is(dict, "Type", "Metadata") &&
           pdf_dict_name_is(dict, "Subtype", "XML");
}

// Whether two stretches of stream data of the same length hold the same
// bytes: compared in the file where its image leaves them out.
bool same_stream_data(const analysis &a, pdf_span x, pdf_span y) {
    size_t len = static_cast<size_t>(x.len), at_x = static_cast<size_t>(x.p - a.data),
           at_y = static_cast<size_t>(y.p - a.data);
    if (!a.image || (image_holds(a.image, at_x, at_x + len) && image_holds(a.image, at_y, at_y + len)))
        return memcmp(x.p, y.p, len) == 0;
    return window_equal(a.file, at_x, at_y, len);
}

bool definitions_equal(analysis *a, const definition &x, const definition &y) {
    if (!x.readable || !y.readable || x.has_stream != y.has_stream) return false;
    if (!pdf_values_equal(x.text, x.top, y.text, y.top, &a->work, 0)) return false;
    if (!x.has_stream) return true;
    a->work.left -= x.data.len;
    return a->work.left >= 0 && x.data.len == y.data.len && same_stream_data(*a, x.data, y.data);
}

// What a later definition is, for the rules.
enum role { R_SAME, R_SIGNATURE, R_FIELD, R_FORM, R_CONTAINER, R_ALLOWED, R_NEW, R_OTHER };

// The role of definition i (of number num) after the end.
role role_of(judge *j, int32_t i, int64_t num, const num_set &form_arrays, const int64_t *pages,
             int32_t npages) {
    analysis &a = *j->a;
    definition d = definition_of(a, i), old;
    if (!d.readable || j->unsure.has(num)) return R_OTHER;
    bool existed = read_state(*j, num, j->after.end, &old);
    if (state_of(a, num, j->after.end) >= 0 && !existed) return R_OTHER;  // an old text that does not read
    if (existed && definitions_equal(&a, old, d)) return R_SAME;
    if (!existed && a.min_ref[first_slot_of(a, num)] < j->after.end) return R_OTHER;  // fills a dangling reference

    pdf_dict_view dict, old_dict;
    bool is_dict = d.top.kind == PDF_DICT && pdf_read_dict(d.text, d.top, &dict);
    if (existed && old.top.kind == PDF_DICT) pdf_read_dict(old.text, old.top, &old_dict);
    if (d.top.kind == PDF_DICT && !is_dict) return R_OTHER;

    // A field that only became read-only, as a signature's /Lock makes it.
    if (j->permits != 1 && is_dict && old_dict.ok && !d.has_stream && only_made_read_only(*j, old_dict, dict))
        return R_ALLOWED;
    // Under a certification that permits form filling: a field filled in.
    if (j->permits >= 2 && is_dict && old_dict.ok && !d.has_stream && only_filled_in(*j, old_dict, dict))
        return R_FIELD;
    // Under one that permits annotations: an annotation other than a
    // widget, new or changed.
    if (j->permits >= 3 && is_dict && !d.has_stream && is_plain_annotation(dict) &&
        (!existed || is_plain_annotation(old_dict)))
        return R_FIELD;

    // Fields first: a dictionary that is a field and says it is a signature
    // is judged by what it shows.
    const bool field = is_dict && is_signature_field(*j, dict, kEverything);
    // Under a certification that permits no changes, only document
    // time-stamps sign after it.
    if (is_dict && !field && is_signature_type(dict)) {
        bool permitted = !existed && scanned_signature(a, i) && (j->permits != 1 || is_document_timestamp(a, i));
        return permitted ? R_SIGNATURE : R_OTHER;
    }
    if (is_dict && !existed && (pdf_dict_name_is(dict, "Type", "ObjStm") || pdf_dict_name_is(dict, "Type", "XRef")))
        return R_CONTAINER;
    if (field && j->permits == 1) return !d.has_stream && timestamp_field_after(*j, num, dict) ? R_FIELD : R_OTHER;
    if (field) {
        // A field that nobody signs may only be one that shows and does
        // nothing: its appearance or its actions would otherwise be
        // unsigned content on the page.
        if (d.has_stream || (!field_signed_after(*j, num) && !inert_field(dict))) return R_OTHER;
        if (!existed) return R_FIELD;
        // An unsigned field may be signed (its /V, /AP and /AS set); a
        // signed one stays as its signature found it.
        static const char *const kFieldKeys[] = {"V", "AP", "AS", nullptr};
        if (!is_signature_field(*j, old_dict, j->after.end) || field_is_signed(*j, old_dict, j->after.end) ||
            !pdf_dicts_equal_except(old_dict, dict, kFieldKeys, &a.work, 0))
            return R_OTHER;
        return R_FIELD;
    }
    if (num == j->after.root) {
        // Under a certification that permits no changes, the metadata too stays.
        static const char *const kCatalogKeys[] = {"AcroForm", "DSS", "Metadata", nullptr};
        static const char *const kNoChangesKeys[] = {"AcroForm", "DSS", nullptr};
        const char *const *keys = j->permits == 1 ? kNoChangesKeys : kCatalogKeys;
        if (!is_dict || !old_dict.ok || d.has_stream || !pdf_dicts_equal_except(old_dict, dict, keys, &a.work, 0))
            return R_OTHER;
        for (const char *const *k = keys; *k; k++)
            if (pdf_dict_get(old_dict, *k) && !pdf_dict_get(dict, *k)) return R_OTHER;
        return form_only_gained_signatures(j) ? R_ALLOWED : R_OTHER;
    }
    if (form_arrays.has(num) && !d.has_stream)
        return form_only_gained_signatures(j) ? (is_dict ? R_FORM : R_ALLOWED) : R_OTHER;
    if (is_dict && old_dict.ok && pdf_dict_name_is(dict, "Type", "Page") && pdf_dict_name_is(old_dict, "Type", "Page"))
        return !d.has_stream && page_only_gained_widgets(j, old_dict, dict) ? R_ALLOWED : R_OTHER;
    if (d.top.kind == PDF_ARRAY && !d.has_stream && annots_object_only_grew(j, num, pages, npages))
        return R_ALLOWED;
    for (int32_t k = 0; k < j->after.ninfo; k++)
        if (j->after.info[k] == num)  // a new one, or the one the signed revision named
            return j->permits != 1 && is_dict && !d.has_stream && (!existed || num == j->after.signed_info) ? R_ALLOWED
                                                                                                          : R_OTHER;
    if (j->permits != 1 && is_metadata_stream(d) && (!existed || is_metadata_stream(old))) return R_ALLOWED;
    return existed ? R_OTHER : R_NEW;
}

// The objects a catalog names for the form, the form's /Fields array and
// the DSS, by reference (-1 where it names none so).
enum catalog_role { ROLE_FORM, ROLE_FIELDS, ROLE_DSS, kRoles };

void catalog_roles(const judge &j, const pdf_dict_view &cat, int64_t cut, int64_t roles[kRoles]) {
    pdf_dict_view form;
    roles[ROLE_FORM] = pdf_dict_ref(cat, "AcroForm");
    roles[ROLE_FIELDS] = resolve_dict(j, cat.s, pdf_dict_get(cat, "AcroForm"), cut, &form) ? pdf_dict_ref(form, "Fields") : -1;
    roles[ROLE_DSS] = pdf_dict_ref(cat, "DSS");
}

// Whether every definition after the end serves signatures, or, under a
// certification (permits 1 to 3), makes only the changes it permits: under
// 1, validation data (the DSS) and document time-stamps alone.
bool only_signatures_after(analysis *a, int64_t end, int permits) {
    judge j;
    j.a = a;
    j.after.end = end;
    j.permits = permits;
    int64_t startxref;
    int32_t encrypted;
    pj_trailer_of(a->data, end, &j.after.root, &startxref, &encrypted);
    if (j.after.root < 0 || startxref < 0 || encrypted) return false;
    if (!walk_tail(*a, &j.after, startxref)) return false;
    if (!read_signed_view(*a, startxref, end, &j.unsure, &j.after.signed_info)) return false;

    // The numbers the rules look up: the form and its /Fields array, and
    // the DSS, as the catalog names them in the signed state and in every
    // later revision; and the pages the new widgets name.  A later catalog
    // may name new objects for these, or the ones the signed catalog named,
    // but no other object of the signed revision: that object would be
    // judged by rules that are not its own.
    num_set form_arrays, dss, pages, later;
    definition od, nd;
    pdf_dict_view oc, nc;
    if (!read_catalogs(j, &od, &oc, &nd, &nc)) return false;
    int64_t signed_roles[kRoles];
    catalog_roles(j, oc, end, signed_roles);
    for (int32_t i = 0; i < a->h.doc.nobjs; i++) {
        int64_t at = position_of(*a, i);
        bool signed_catalog = i == state_of(*a, j.after.root, end);
        if (a->h.doc.objs[i].num != j.after.root || (at < end && !signed_catalog)) continue;
        definition d = definition_of(*a, i);
        pdf_dict_view cat;
        if (!d.readable || !pdf_read_dict(d.text, d.top, &cat)) continue;
        int64_t roles[kRoles];
        catalog_roles(j, cat, signed_catalog ? end : kEverything, roles);
        for (int r = 0; r < kRoles; r++) {
            if (roles[r] < 0) continue;
            if (roles[r] != signed_roles[r] && state_of(*a, roles[r], end) >= 0) return false;
            if (!(r == ROLE_DSS ? dss : form_arrays).add(roles[r])) return false;
        }
    }

    for (int32_t i = 0; i < a->h.doc.nobjs; i++) {
        if (position_of(*a, i) < end) continue;
        if (!later.add(a->h.doc.objs[i].num)) return false;
        definition d = definition_of(*a, i);
        pdf_dict_view w;
        if (!d.readable || !pdf_read_dict(d.text, d.top, &w)) continue;
        bool annotation = pdf_dict_name_is(w, "Subtype", "Widget") || (permits >= 3 && is_plain_annotation(w));
        if (annotation && pdf_dict_ref(w, "P") >= 0 && !pages.add(pdf_dict_ref(w, "P"))) return false;
    }

    // Each later definition by its role.  New objects of no role of their
    // own pass when signature objects, the form or the DSS reach them
    // through new objects, or when nothing else refers to them (a writer's
    // leftovers, which nothing shows).
    num_set reached, pending, referred;
    for (int32_t i = 0; i < a->h.doc.nobjs; i++) {
        if (position_of(*a, i) < end) continue;
        int64_t num = a->h.doc.objs[i].num;
        role r = dss.has(num) ? R_FORM : role_of(&j, i, num, form_arrays, pages.v, pages.n);
        if (r == R_OTHER) return false;
        if (r == R_NEW && !pending.add(num)) return false;
        if ((r == R_SIGNATURE || r == R_FIELD || r == R_FORM) && !reached.add(num)) return false;
        if (r == R_ALLOWED || r == R_SAME || r == R_CONTAINER) {
            bool ok = true;
            for_each_reference(definition_of(*a, i).text, [&](int64_t ref) { ok = ok && referred.add(ref); });
            if (!ok) return false;
        }
    }
    for (int32_t k = 0; k < reached.n; k++) {  // reached grows as it is walked
        definition d;
        if (!read_state(j, reached.v[k], kEverything, &d)) continue;
        bool ok = true;
        for_each_reference(d.text, [&](int64_t num) {
            if (ok && state_of(*a, num, end) < 0 && later.has(num)) ok = reached.add(num);
        });
        if (!ok) return false;
    }
    for (int32_t k = 0; k < pending.n; k++)
        if (!reached.has(pending.v[k]) && referred.has(pending.v[k])) return false;
    return a->work.left >= 0;
}

// Whether a run of the image is data that the analysis never reads but to
// compare it: it lies within the stream data of the last direct definition
// before it, as the load found it, and that stream is neither an object
// stream nor a cross-reference stream, whose data the load and the walks
// decode.
bool run_left_out(const analysis &a, const image_run &run) {
    int32_t lo = 0, hi = a.h.ndirect;  // the first direct definition at or after the run
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (a.h.doc.objs[mid].hdr < static_cast<int64_t>(run.start)) lo = mid + 1;
        else hi = mid;
    }
    if (lo == 0) return false;
    const pdf_obj_entry &e = a.h.doc.objs[lo - 1];
    if (!e.has_stream || e.stream_kw < 0 || e.endobj < 0 || e.stream_start > static_cast<int64_t>(run.start) ||
        e.stream_end < static_cast<int64_t>(run.end))
        return false;
    return pdf_find_name(a.data, a.n, e.body, e.stream_kw, "ObjStm") < 0 &&
           pdf_find_name(a.data, a.n, e.body, e.stream_kw, "XRef") < 0;
}

// The history of a file's image: loaded, and loaded again with the bytes of
// every run that the load does not show to be such data; after a few
// rounds, with all of them.  False when no memory is left or a read failed.
bool load_image_history(analysis *a, file_image *img) {
    constexpr int kRounds = 3;
    for (int round = 0;; round++) {
        if (pj_history_load(img->data, a->n, &a->h) != 0) return true;  // no object: nothing to judge
        bool again = false;
        for (int32_t i = 0; i < img->nruns; i++) {
            img->runs[i].bring_in = round == kRounds || !run_left_out(*a, img->runs[i]);
            again = again || img->runs[i].bring_in;
        }
        if (!again) return true;
        pj_history_free(&a->h);
        if (!image_bring_in(img, a->file)) return false;
    }
}

// The answers of one history over every end, each under its signature's
// certification level (permits: NULL when every one is an approval).
void judge_ends(analysis *a, const int64_t *ends, const uint8_t *permits, int count, bool *only_signatures) {
    a->work.left = 8 * a->n + (64 << 20);
    bool loaded = a->h.doc.nobjs > 0 && !a->h.incomplete && index_analysis(a);
    for (int i = 0; loaded && i < count; i++)
        only_signatures[i] = only_signatures_after(a, ends[i], permits ? permits[i] : 0);
    free(a->by_num);
    free(a->min_ref);
}

}  // namespace

bool is_revision_end(const uint8_t *data, size_t n, size_t end) {
    if (end > n || end < 5) return false;
    if (memcmp(data + end - 5, "%%EOF", 5) == 0) return true;
    size_t marker = end;
    if (data[marker - 1] == '\n') marker--;
    if (marker > 0 && data[marker - 1] == '\r') marker--;
    return marker < end && marker >= 5 && memcmp(data + marker - 5, "%%EOF", 5) == 0;
}

void later_revisions_only_sign(const uint8_t *data, size_t n, const int64_t *ends, int count,
                               bool *only_signatures, const uint8_t *permits) {
    for (int i = 0; i < count; i++) only_signatures[i] = false;
    analysis a = {};
    a.data = data;
    a.n = static_cast<int64_t>(n);
    if (pj_history_load(data, a.n, &a.h) == 0) judge_ends(&a, ends, permits, count, only_signatures);
    pj_history_free(&a.h);
}

bool file_revisions_only_sign(window_reader *r, const int64_t *ends, int count, bool *only_signatures,
                              const uint8_t *permits) {
    for (int i = 0; i < count; i++) only_signatures[i] = false;
    file_image img;
    analysis a = {};
    bool read = image_read(&img, r, r->window);
    a.data = img.data;
    a.n = static_cast<int64_t>(r->size);
    a.file = r;
    a.image = &img;
    read = read && load_image_history(&a, &img);
    if (read) judge_ends(&a, ends, permits, count, only_signatures);
    pj_history_free(&a.h);
    image_free(&img);
    return read && !r->failed;
}
