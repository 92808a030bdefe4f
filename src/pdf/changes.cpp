// Change analysis: what the revisions after a signed one do to a document.
// Every definition of the file is read once (the reader's history load); the
// state at the end of a signed revision is compared, object by object, with
// what the bytes after it define, and only changes that serve signatures pass.
#include "pdf/changes.h"

#include <cstdlib>
#include <cstring>

#include "pdf/compare.h"
#include "pdf/file_image.h"
#include "pdf/reader.h"
#include "pdf/syntax.h"
#include "pdf/xref.h"

namespace {

/* ---- The file's definitions ------------------------------------------------ */

// One object's definition as the analysis reads it: its value's text, and
// its stream data when it has some.
struct definition {
    pdf_span text;
    pdf_span data;
    bool has_stream;
    pdf_value top;
    bool readable;
};

struct analysis {
    const uint8_t *data;
    int64_t n;
    window_reader *file;       // where data is a file's image: the file, for what the image leaves out
    const file_image *image;
    pj_history h;
    int32_t *by_num;    // definition indexes by number, then position, then index
    int32_t count;      // definitions in by_num
    int64_t *min_ref;   // per by_num slot: the first position that refers to its number
    pdf_budget work;
};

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

int by_number_then_position(const void *x, const void *y, void *context) {
    const analysis &a = *static_cast<const analysis *>(context);
    int32_t i = *static_cast<const int32_t *>(x), j = *static_cast<const int32_t *>(y);
    const pdf_obj_entry *objs = a.h.doc.objs;
    if (objs[i].num != objs[j].num) return objs[i].num < objs[j].num ? -1 : 1;
    int64_t p = position_of(a, i), q = position_of(a, j);
    if (p != q) return p < q ? -1 : 1;
    return i < j ? -1 : i > j;
}

// The first slot of by_num holding number num, or -1.
int32_t first_slot_of(const analysis &a, int64_t num) {
    int32_t lo = 0, hi = a.count;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (a.h.doc.objs[a.by_num[mid]].num < num) lo = mid + 1;
        else hi = mid;
    }
    return lo < a.count && a.h.doc.objs[a.by_num[lo]].num == num ? lo : -1;
}

// The definition of num that stands in the state before position cut (the
// last one written before it), or -1.  A number's slots are in position
// order, so both ends are found by halving.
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

// Calls f(num) for each "num gen R" written in text.
template <typename F> void for_each_reference(pdf_span text, F f) {
    for (int64_t at = 0; at < text.len; at++) {
        if (!pdf_is_digit(text.p[at]) || (at > 0 && pdf_is_regular(text.p[at - 1]))) continue;
        pdf_value v;
        int64_t end = pdf_read_number(text, at, &v);
        if (end < 0) continue;
        if (v.kind == PDF_REF) f(v.num);
        at = (v.kind == PDF_REF ? end : at + 1) - 1;
        while (at + 1 < text.len && pdf_is_digit(text.p[at + 1])) at++;
    }
}

// Sorts the definitions by number and notes, for each number, the first
// position where any definition refers to it.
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

/* ---- The bytes after a signed revision ------------------------------------- */

// What one end's later bytes hold, as the walk over them finds it.
struct tail {
    int64_t end;         // the signed revision's end
    int64_t root;        // its catalog
    int64_t info[8];     // document information dictionaries the later trailers name
    int32_t ninfo;
    int64_t signed_info; // the one the signed revision's last section names, or -1
};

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

// Walks the bytes after the revision end: objects, cross-reference
// sections chained to the ones before, "startxref" naming the last of
// them, comments and white space, and nothing else.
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

/* ---- What changed ---------------------------------------------------------- */

// A set of object numbers: a bit per number for the questions, and the
// members in the order they came for the walks.
struct num_set {
    uint8_t *bits = nullptr;
    int64_t *v = nullptr;
    int32_t n = 0, cap = 0;
    int64_t highest = -1;
    num_set() = default;
    num_set(const num_set &) = delete;
    num_set &operator=(const num_set &) = delete;
    ~num_set() {
        free(bits);
        free(v);
    }
    bool has(int64_t x) const { return x >= 0 && x <= highest && (bits[x >> 3] >> (x & 7) & 1); }
    bool add(int64_t x) {
        if (x < 0 || x > PJ_MAX_OBJ_NUM) return false;
        if (!bits) {
            bits = static_cast<uint8_t *>(calloc(PJ_MAX_OBJ_NUM / 8 + 1, 1));
            if (!bits) return false;
            highest = PJ_MAX_OBJ_NUM;
        }
        if (has(x)) return true;
        if (n == cap) {
            cap = cap ? cap * 2 : 32;
            void *grown = realloc(v, static_cast<size_t>(cap) * sizeof(int64_t));
            if (!grown) return false;
            v = static_cast<int64_t *>(grown);
        }
        bits[x >> 3] = static_cast<uint8_t>(bits[x >> 3] | 1 << (x & 7));
        v[n++] = x;
        return true;
    }
};

// What the signed revision's own cross-reference sections show, from its
// last section back along /Prev (a hybrid file's /XRefStm first), checked
// against the state the definitions give at the end: a number whose last
// definition before the end is not the one the sections name (one hidden
// in the signed bytes, or an object they free or do not list) goes into
// `unsure`, since a viewer shows something else than what the comparisons
// would take for it.  Also the document information dictionary that the
// last section names (-1 for none).  False when a section does not read.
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

// The comparisons one end needs, over the state at its end (old) and the
// state of the whole file (now).
struct judge {
    analysis *a = nullptr;
    tail after = {};
    int permits = 0;  // the signature's certification level: 0 approval, 1 none, 2 forms, 3 annotations
    int form = -1;  // -1 not yet judged, else whether the form only gained signature fields
    num_set widgets, not_widgets;  // the answers of is_signature_widget so far
    num_set unsure;                // numbers whose signed state the sections do not show
};

constexpr int64_t kEverything = INT64_MAX;

// The definition of num in a state, read; false when there is none or it
// does not read.
bool read_state(const judge &j, int64_t num, int64_t cut, definition *d) {
    int32_t i = state_of(*j.a, num, cut);
    if (i < 0) return false;
    *d = definition_of(*j.a, i);
    return d->readable;
}

// The dictionary a value is or refers to, in a state.
bool resolve_dict(const judge &j, pdf_span s, const pdf_value *v, int64_t cut, pdf_dict_view *out) {
    if (!v) return false;
    if (v->kind == PDF_DICT) return pdf_read_dict(s, *v, out);
    definition d;
    return v->kind == PDF_REF && read_state(j, v->num, cut, &d) && pdf_read_dict(d.text, d.top, out);
}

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

// A signature field, or a widget whose field (up its /Parent chain) is one.
bool is_signature_field(const judge &j, const pdf_dict_view &d, int64_t cut) {
    return field_entry(j, d, "FT", cut, [](const pdf_dict_view &at, const pdf_value &ft) { return pdf_name_is(at.s, ft, "Sig"); });
}

// Whether the signature field that d is or belongs to holds a value (a
// signature) in the state at cut.
bool field_is_signed(const judge &j, const pdf_dict_view &d, int64_t cut) {
    return field_entry(j, d, "V", cut, [](const pdf_dict_view &, const pdf_value &) { return true; });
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

// Whether the dictionary says it is a signature or a document time-stamp.
bool is_signature_type(const pdf_dict_view &dict) {
    return pdf_dict_name_is(dict, "Type", "Sig") || pdf_dict_name_is(dict, "Type", "DocTimeStamp");
}

// Whether definition i is a document time-stamp's dictionary.
bool is_document_timestamp(const analysis &a, int32_t i) {
    definition d = definition_of(a, i);
    pdf_dict_view dict;
    return d.readable && pdf_read_dict(d.text, d.top, &dict) && pdf_dict_name_is(dict, "Type", "DocTimeStamp");
}

// Whether definition i is a signature dictionary that the verification
// finds and checks: a direct object (its /Contents is written in place, so
// never one inside an object stream) whose bytes spell the type marker the
// verification scans for.
bool scanned_signature(const analysis &a, int32_t i) {
    if (i < 0 || i >= a.h.ndirect) return false;
    const pdf_obj_entry &e = a.h.doc.objs[i];
    definition d = definition_of(a, i);
    pdf_dict_view dict;
    return !e.in_objstm && e.endobj > e.hdr && d.readable && pdf_read_dict(d.text, d.top, &dict) &&
           is_signature_type(dict) && holds_sig_marker(a.data, e.hdr, e.endobj);
}

// Whether object num, a signature field or widget, is signed after the
// end: in the file's last state its value refers to a signature dictionary
// (with `timestamp_only`, a document time-stamp) that the signed revision
// did not hold and that the verification checks (an older one would sign
// nothing of what came after).
bool field_signed_after(const judge &j, int64_t num, bool timestamp_only = false) {
    definition d;
    pdf_dict_view dict;
    if (!read_state(j, num, kEverything, &d) || !pdf_read_dict(d.text, d.top, &dict)) return false;
    return field_entry(j, dict, "V", kEverything, [&](const pdf_dict_view &, const pdf_value &v) {
        int32_t now = v.kind == PDF_REF ? state_of(*j.a, v.num, kEverything) : -1;
        return now >= 0 && state_of(*j.a, v.num, j.after.end) < 0 && scanned_signature(*j.a, now) &&
               (!timestamp_only || is_document_timestamp(*j.a, now));
    });
}

// Whether a field or widget dictionary shows and does nothing: no action
// (/A, /AA, which may run when the page opens), and not a widget, or a
// widget whose /Rect has no area.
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

// Whether a dictionary is an annotation other than a widget, and no field.
bool is_plain_annotation(const pdf_dict_view &d) {
    if (!d.ok || pdf_dict_get(d, "FT") || pdf_dict_get(d, "Kids")) return false;
    // /Parent makes a dictionary a field's kid; a popup's names the annotation it belongs to.
    if (pdf_dict_get(d, "Parent") && !pdf_dict_name_is(d, "Subtype", "Popup")) return false;
    for (const char *type : kAnnotationTypes)
        if (pdf_dict_name_is(d, "Subtype", type)) return true;
    return false;
}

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

// Whether a field, before and now, only became read-only: nothing but
// /Ff differs, and /Ff is the flags it had with bit 1 set (a signature's
// /Lock marks the fields it names so).
bool only_made_read_only(const judge &j, const pdf_dict_view &old_dict, const pdf_dict_view &now) {
    static const char *const kFlagsKey[] = {"Ff", nullptr};
    const pdf_value *ff = pdf_dict_get(now, "Ff");
    if (!ff || ff->kind != PDF_NUMBER || !is_form_field(j, old_dict, j.after.end) ||
        !pdf_dicts_equal_except(old_dict, now, kFlagsKey, &j.a->work, 0))
        return false;
    return ff->number == static_cast<double>(field_flags(j, old_dict, j.after.end) | 1);
}

// Whether a field that is no signature field, before and now, was only
// filled in: its value and appearance (/V, /AP, /AS) alone differ.
bool only_filled_in(const judge &j, const pdf_dict_view &old_dict, const pdf_dict_view &now) {
    static const char *const kValueKeys[] = {"V", "AP", "AS", nullptr};
    return is_form_field(j, old_dict, j.after.end) && is_form_field(j, now, kEverything) &&
           !is_signature_field(j, old_dict, j.after.end) && !is_signature_field(j, now, kEverything) &&
           pdf_dicts_equal_except(old_dict, now, kValueKeys, &j.a->work, 0);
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

// Whether a signature field, new after the end, is what a certification
// that permits no changes still lets a later revision add: the field or
// widget of a document time-stamp made after the end, showing and doing
// nothing.
bool timestamp_field_after(const judge &j, int64_t num, const pdf_dict_view &dict) {
    return state_of(*j.a, num, j.after.end) < 0 && inert_field(dict) && field_signed_after(j, num, true);
}

// The catalog, before and now.
bool read_catalogs(const judge &j, definition *old_def, pdf_dict_view *old_cat, definition *now_def,
                   pdf_dict_view *now_cat) {
    return read_state(j, j.after.root, j.after.end, old_def) && pdf_read_dict(old_def->text, old_def->top, old_cat) &&
           read_state(j, j.after.root, kEverything, now_def) && pdf_read_dict(now_def->text, now_def->top, now_cat);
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

// Whether the form only gained signature fields: its other keys but
// /SigFlags, /DA and /DR as before, /DA and /DR at most added to, and
// /Fields grown by signature fields.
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

// Whether a page, before (old, in the signed state) and now, differs only
// in /Annots, changed as annots_kept allows.
bool page_only_gained_widgets(judge *j, const pdf_dict_view &old_page, const pdf_dict_view &now_page) {
    static const char *const kPageKeys[] = {"Annots", nullptr};
    if (!pdf_dicts_equal_except(old_page, now_page, kPageKeys, &j->a->work, 0)) return false;
    ref_list before, now;
    return read_ref_list(*j, old_page.s, pdf_dict_get(old_page, "Annots"), j->after.end, &before) &&
           read_ref_list(*j, now_page.s, pdf_dict_get(now_page, "Annots"), kEverything, &now) &&
           annots_kept(j, before, now);
}

// The pages whose /Annots array is object num, among the pages that the
// new widgets name; whether each of them only gained widgets (false when
// there is none).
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
