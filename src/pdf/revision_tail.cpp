// The index of a file's definitions by number and position, and the checks
// of the sections a later revision writes against the state they follow.
#include "pdf/revision_tail.h"

#include <cstdlib>

#include "pdf/xref.h"

namespace {

int by_number_then_position(const void *x, const void *y, void *context) {
    const analysis &a = *static_cast<const analysis *>(context);
    int32_t i = *static_cast<const int32_t *>(x), j = *static_cast<const int32_t *>(y);
    const pdf_obj_entry *objs = a.h.doc.objs;
    if (objs[i].num != objs[j].num) return objs[i].num < objs[j].num ? -1 : 1;
    int64_t p = position_of(a, i), q = position_of(a, j);
    if (p != q) return p < q ? -1 : 1;
    return i < j ? -1 : i > j;
}

// Whether an entry of a later section agrees with the state the file
// defines just before position cut, and names a later definition: an entry
// that sends a reader back into the signed bytes could pick a definition
// other than the one the signed revision showed.
bool entry_agrees(const analysis &a, const xref_entry &x, int64_t cut, int64_t end) {
    int32_t d = state_of(a, x.num, cut);
    if (x.type == 'f') return d < 0 || x.num == 0;
    if (d < 0 || position_of(a, d) < end) return false;
    const pdf_obj_entry &e = a.h.doc.objs[d];
    if (x.type == 'n') return !e.in_objstm && e.hdr == x.offset;
    return e.in_objstm && a.h.doc.objs[a.h.container[d - a.h.ndirect]].num == x.offset;
}

// The keys of a trailer (or of a cross-reference stream's dictionary) that
// the walk checks: the same catalog, no encryption, a /Prev that chains to
// the section before.
bool trailer_agrees(const pdf_dict_view &t, tail *after, int64_t prev_section) {
    if (!t.ok || pdf_dict_get(t, "Encrypt") || pdf_dict_get(t, "XRefStm")) return false;
    if (pdf_dict_ref(t, "Root") != after->root) return false;
    const pdf_value *prev = pdf_dict_get(t, "Prev");
    if (!prev || prev->kind != PDF_NUMBER || prev->number != static_cast<double>(prev_section)) return false;
    int64_t info = pdf_dict_ref(t, "Info");
    if (info >= 0) {
        if (after->ninfo == static_cast<int32_t>(sizeof after->info / sizeof after->info[0])) return false;
        after->info[after->ninfo++] = info;
    }
    return true;
}

// The file's bytes, for the readers of its sections.
pdf_span file_of(const analysis &a) { return {a.data, a.n}; }

// Calls f(entry) for each entry of the cross-reference stream definition
// d, whose dictionary is dict, while it returns true; false when the
// stream does not read or f stops it.
template <typename F> bool each_stream_entry(const analysis &a, const definition &d, const pdf_dict_view &dict, F f) {
    xref_stream_cursor c;
    xref_entry x;
    if (!d.has_stream || !xref_stream_open(&c, d.data, dict, a.n)) return false;
    while (xref_stream_next(&c, &x))
        if (!f(x)) return false;
    return !c.failed;
}

// The same for the table at `at`, and its trailer into `trailer`: the
// position after the trailer, or -1.
template <typename F> int64_t each_table_entry(const analysis &a, int64_t at, F f, pdf_dict_view *trailer) {
    xref_table_cursor c = xref_table_at(file_of(a), at);
    xref_entry x;
    while (xref_table_next(&c, &x))
        if (!f(x)) return -1;
    return xref_table_trailer(c, trailer);
}

// Checks a later cross-reference table at `at` against the state; returns
// the position after its trailer dictionary, or -1 when it is unreadable or
// disagrees.
int64_t check_xref_table(const analysis &a, int64_t at, tail *after, int64_t prev_section) {
    pdf_dict_view t;
    int64_t end = each_table_entry(a, at, [&](const xref_entry &x) { return entry_agrees(a, x, at, after->end); }, &t);
    return end >= 0 && trailer_agrees(t, after, prev_section) ? end : -1;
}

// Checks a later cross-reference stream written at `at` against the state.
bool check_xref_stream(const analysis &a, const definition &d, const pdf_dict_view &dict, int64_t at,
                       tail *after, int64_t prev_section) {
    return trailer_agrees(dict, after, prev_section) &&
           each_stream_entry(a, d, dict, [&](const xref_entry &x) { return entry_agrees(a, x, at + 1, after->end); });
}

// The index of the direct definition whose header is at `at`, or -1.
int32_t direct_at(const analysis &a, int64_t at) {
    int32_t lo = 0, hi = a.h.ndirect;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (a.h.doc.objs[mid].hdr < at) lo = mid + 1;
        else hi = mid;
    }
    return lo < a.h.ndirect && a.h.doc.objs[lo].hdr == at ? lo : -1;
}

}  // namespace

int64_t position_of(const analysis &a, int32_t i) {
    const pdf_obj_entry *objs = a.h.doc.objs;
    return i < a.h.ndirect ? objs[i].hdr : objs[a.h.container[i - a.h.ndirect]].hdr;
}

definition definition_of(const analysis &a, int32_t i) {
    const pdf_obj_entry &e = a.h.doc.objs[i];
    definition d = {};
    if (e.in_objstm) {
        d.text = {e.text, e.text_len};
    } else {
        int64_t end = e.stream_kw > 0 ? e.stream_kw : e.endobj;
        if (end < e.body) end = e.body;
        d.text = {a.data + e.body, end - e.body};
        d.has_stream = e.has_stream && e.stream_start >= 0 && e.stream_end >= e.stream_start;
        if (d.has_stream) d.data = {a.data + e.stream_start, e.stream_end - e.stream_start};
    }
    d.readable = pdf_read_value(d.text, 0, &d.top, 0) >= 0;
    return d;
}

int32_t first_slot_of(const analysis &a, int64_t num) {
    int32_t lo = 0, hi = a.count;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (a.h.doc.objs[a.by_num[mid]].num < num) lo = mid + 1;
        else hi = mid;
    }
    return lo < a.count && a.h.doc.objs[a.by_num[lo]].num == num ? lo : -1;
}

int32_t state_of(const analysis &a, int64_t num, int64_t cut) {
    int32_t first = first_slot_of(a, num);
    if (first < 0) return -1;
    int32_t lo = first, hi = a.count;  // the end of the number's slots
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (a.h.doc.objs[a.by_num[mid]].num <= num) lo = mid + 1;
        else hi = mid;
    }
    int32_t end = lo;
    lo = first;
    hi = end;  // the first slot at or after cut
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (position_of(a, a.by_num[mid]) < cut) lo = mid + 1;
        else hi = mid;
    }
    return lo > first ? a.by_num[lo - 1] : -1;
}

bool index_analysis(analysis *a) {
    int32_t total = a->h.doc.nobjs;
    a->by_num = static_cast<int32_t *>(malloc(static_cast<size_t>(total) * sizeof(int32_t)));
    a->min_ref = static_cast<int64_t *>(malloc(static_cast<size_t>(total) * sizeof(int64_t)));
    if (!a->by_num || !a->min_ref) return false;
    for (int32_t i = 0; i < total; i++) {
        a->by_num[i] = i;
        a->min_ref[i] = INT64_MAX;
    }
    a->count = total;
    qsort_r(a->by_num, static_cast<size_t>(total), sizeof(int32_t), by_number_then_position, a);
    for (int32_t i = 0; i < total; i++) {
        int64_t at = position_of(*a, i);
        for_each_reference(definition_of(*a, i).text, [&](int64_t num) {
            int32_t slot = first_slot_of(*a, num);
            if (slot >= 0 && at < a->min_ref[slot]) a->min_ref[slot] = at;
        });
    }
    return true;
}

bool walk_tail(const analysis &a, tail *after, int64_t old_startxref) {
    pdf_span s = file_of(a);
    int64_t section = old_startxref;
    for (int64_t at = after->end;;) {
        at = pdf_token_start(s, at);
        if (at >= a.n) return true;
        if (pdf_is_digit(a.data[at])) {
            int32_t i = direct_at(a, at);
            if (i < 0 || a.h.doc.objs[i].endobj < 0) return false;
            definition d = definition_of(a, i);
            pdf_dict_view dict;
            if (d.readable && d.top.kind == PDF_DICT && pdf_read_dict(d.text, d.top, &dict) &&
                pdf_dict_name_is(dict, "Type", "XRef")) {
                if (!check_xref_stream(a, d, dict, at, after, section)) return false;
                section = at;
            }
            at = a.h.doc.objs[i].endobj + 6;
        } else if (pdf_kw_at(a.data, at, a.n, "xref")) {
            int64_t end = check_xref_table(a, at, after, section);
            if (end < 0) return false;
            section = at;
            at = end;
        } else if (pdf_kw_at(a.data, at, a.n, "startxref")) {
            int64_t p = at + 9;
            if (pdf_parse_int(a.data, a.n, &p) != section) return false;
            at = p;
        } else {
            return false;
        }
    }
}

bool read_signed_view(const analysis &a, int64_t startxref, int64_t end, num_set *unsure, int64_t *info) {
    pdf_span s = file_of(a);
    num_set listed;
    auto note = [&](const xref_entry &x) {
        if (x.num < 0 || x.num > PJ_MAX_OBJ_NUM) return false;
        if (listed.has(x.num)) return true;  // a newer section, or the hybrid's stream, named it
        if (!listed.add(x.num)) return false;
        int32_t d = state_of(a, x.num, end);
        if (d < 0 || x.num == 0) return true;
        const pdf_obj_entry &e = a.h.doc.objs[d];
        bool shown = false;
        if (x.type == 'n') shown = !e.in_objstm && pdf_token_start(s, x.offset) == e.hdr;
        else if (x.type == 'c') shown = e.in_objstm && a.h.doc.objs[a.h.container[d - a.h.ndirect]].num == x.offset;
        return shown || unsure->add(x.num);
    };
    auto stream_at = [&](int64_t at, pdf_dict_view *dict) {
        int32_t i = at >= 0 && at < end ? direct_at(a, at) : -1;
        if (i < 0) return false;
        definition d = definition_of(a, i);
        return d.readable && pdf_read_dict(d.text, d.top, dict) && pdf_dict_name_is(*dict, "Type", "XRef") &&
               each_stream_entry(a, d, *dict, note);
    };
    constexpr int kMaxSections = 1024;
    int64_t seen[kMaxSections];
    *info = -1;
    for (int64_t section = startxref, k = 0; section >= 0; k++) {
        if (k == kMaxSections || section >= end) return false;
        for (int64_t i = 0; i < k; i++)
            if (seen[i] == section) return false;
        seen[k] = section;
        pdf_dict_view t;
        if (pdf_kw_at(a.data, section, a.n, "xref")) {
            pdf_dict_view first;  // the trailer, for /XRefStm, before the table's entries count
            if (each_table_entry(a, section, [](const xref_entry &) { return true; }, &first) < 0) return false;
            const pdf_value *hybrid = pdf_dict_get(first, "XRefStm");
            pdf_dict_view stream;
            if (hybrid && (hybrid->kind != PDF_NUMBER || !stream_at(static_cast<int64_t>(hybrid->number), &stream)))
                return false;
            if (each_table_entry(a, section, note, &t) < 0) return false;
        } else if (!stream_at(section, &t)) {
            return false;
        }
        if (k == 0) *info = pdf_dict_ref(t, "Info");
        const pdf_value *prev = pdf_dict_get(t, "Prev");
        if (prev && (prev->kind != PDF_NUMBER || prev->number < 0 || prev->number >= static_cast<double>(end)))
            return false;
        section = prev ? static_cast<int64_t>(prev->number) : -1;
    }
    for (int32_t i = 0; i < a.h.doc.nobjs; i++)  // defined before the end, listed nowhere
        if (position_of(a, i) < end && !listed.has(a.h.doc.objs[i].num) && !unsure->add(a.h.doc.objs[i].num))
            return false;
    return true;
}
