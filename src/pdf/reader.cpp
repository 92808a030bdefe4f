// PDF object reader: indexes a PDF held in memory by scanning its bytes for
// object headers, reads the trailer and cross-reference stream dictionaries,
// expands object streams (ISO 32000-1, 7.5.7), finds the catalog and
// answers lookups of objects.  Writes the reader's error text (each
// thread's own, base/thread_texts).
#include "pdf/reader.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "base/thread_texts.h"
#include "pdf/classify.h"
#include "pdf/close_scanner.h"
#include "pdf/flate.h"
#include "pdf/syntax.h"
#include "pdf/xref.h"

namespace {

constexpr int64_t OBJSTM_MAX_BYTES = 268435456;   // raw and decoded object streams
constexpr int64_t OBJSTM_MAX_N = 100000;          // objects in one object stream
// Marks the spare entry after the last one of a loaded index: its text is
// the lookup table by object number (see final_index and pj_index_slot).
constexpr int64_t INDEX_TAG = 0x706a2d696e646578;

}  // namespace

// ---------------------------------------------------------------------------
// The index and object access
// ---------------------------------------------------------------------------

int pj_push(pdf_doc *doc, const pdf_obj_entry *entry) {
    if (doc->nobjs == doc->objs_cap) {
        if (doc->objs_cap > INT32_MAX / 2) return -1;
        int32_t cap = doc->objs_cap ? doc->objs_cap * 2 : 256;
        void *grown = realloc(doc->objs, static_cast<size_t>(cap) * sizeof(pdf_obj_entry));
        if (!grown) return -1;
        doc->objs = static_cast<pdf_obj_entry *>(grown);
        // Slots past the count stay zero, so the spare entry after the last
        // one never looks like a lookup table before the load builds one.
        memset(doc->objs + doc->objs_cap, 0, static_cast<size_t>(cap - doc->objs_cap) * sizeof(pdf_obj_entry));
        doc->objs_cap = cap;
    }
    doc->objs[doc->nobjs++] = *entry;
    return 0;
}

uint8_t *pj_arena(pdf_doc *doc, size_t size) {
    if (doc->nblocks == doc->blocks_cap) {
        if (doc->blocks_cap > INT32_MAX / 2) return nullptr;
        int32_t cap = doc->blocks_cap ? doc->blocks_cap * 2 : 8;
        void *grown = realloc(doc->blocks, static_cast<size_t>(cap) * sizeof(uint8_t *));
        if (!grown) return nullptr;
        doc->blocks = static_cast<uint8_t **>(grown);
        doc->blocks_cap = cap;
    }
    uint8_t *block = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (!block) return nullptr;
    doc->blocks[doc->nblocks++] = block;
    return block;
}

void pj_err(const char *format, ...) {
    thread_texts *texts = thread_texts_get();
    if (!texts) return;  // the failing call's result still tells it
    va_list ap;
    va_start(ap, format);
    vsnprintf(texts->reader_error, sizeof texts->reader_error, format, ap);
    va_end(ap);
}

void pdf_doc_free(pdf_doc *doc) {
    if (!doc) return;
    for (int32_t i = 0; i < doc->nblocks; i++) free(doc->blocks[i]);
    free(doc->blocks);
    free(doc->objs);
    memset(doc, 0, sizeof *doc);
}

const char *pdf_doc_error(void) {
    thread_texts *texts = thread_texts_get();  // the same address on every call of a thread
    return texts ? texts->reader_error : "";
}

int64_t pdf_doc_root(const pdf_doc *doc) { return doc ? doc->root : -1; }

// After a successful load the index has a lookup table by object number:
// the spare entry after the last one points at it.  Its slot for num holds
// the index of the one entry with that number, or -1.  The result is that
// slot: -1 also when num is outside the table; -2 when there is no table.
int32_t pj_index_slot(const pdf_doc *doc, int64_t num) {
    const pdf_obj_entry *spare = &doc->objs[doc->nobjs];
    if (doc->objs_cap != doc->nobjs + 1 || spare->gen != INDEX_TAG || !spare->text) return -2;
    if (num < 0 || num >= spare->text_len) return -1;
    int32_t i;
    memcpy(&i, spare->text + num * 4, 4);
    return i >= 0 && i < doc->nobjs ? i : -1;
}

const pdf_obj_entry *pdf_obj_find(const pdf_doc *doc, int64_t num) {
    if (!doc || !doc->objs || doc->nobjs <= 0) return nullptr;
    int32_t slot = pj_index_slot(doc, num);
    if (slot != -2) return slot >= 0 && doc->objs[slot].num == num ? &doc->objs[slot] : nullptr;
    for (int32_t i = 0; i < doc->nobjs; i++)
        if (doc->objs[i].num == num) return &doc->objs[i];
    return nullptr;
}

// An object from an object stream: its whole text, up to the next object.
static int packed_text(const pdf_obj_entry *e, const uint8_t **text, int64_t *len) {
    if (!e->text || e->text_len <= 0) return -1;
    *text = e->text;
    *len = e->text_len;
    return 0;
}

int pdf_obj_dict(const pdf_doc *doc, int64_t num, const uint8_t **text, int64_t *len) {
    const pdf_obj_entry *e = pdf_obj_find(doc, num);
    if (!e) return -1;
    if (e->in_objstm) return packed_text(e, text, len);
    const uint8_t *b;
    int64_t blen, from, to;
    if (!pj_key_range(doc, e, &b, &blen, &from, &to)) return -1;
    int64_t close = pdf_dict_close(doc->data, doc->len, e->dict, to);
    if (close < 0) return -1;
    *text = doc->data + e->dict;
    *len = close - e->dict + 2;
    return 0;
}

int pdf_obj_text(const pdf_doc *doc, int64_t num, const uint8_t **text, int64_t *len) {
    const pdf_obj_entry *e = pdf_obj_find(doc, num);
    if (!e) return -1;
    if (e->in_objstm) return packed_text(e, text, len);
    int64_t end = e->endobj > 0 ? e->endobj : doc->len;
    int64_t start = e->dict >= 0 ? e->dict : e->body > 0 ? e->body : e->hdr;
    if (start <= 0 || start >= end || end > doc->len) return -1;
    *text = doc->data + start;
    *len = end - start;
    return 0;
}

// ---------------------------------------------------------------------------
// The loader
// ---------------------------------------------------------------------------

namespace {

// The result of the last search for a keyword: the first occurrence at or
// after `from` is `hit` (-1: none).  Any later search that starts between
// the two has the same answer, which keeps repeated searches linear.
struct kw_memo {
    int64_t from;
    int64_t hit;
};

int64_t find_kw_memo(const pdf_doc *doc, int64_t from, const char *keyword, kw_memo *memo) {
    if (memo->from >= 0 && from >= memo->from && (memo->hit < 0 || from <= memo->hit)) return memo->hit;
    memo->from = from < 0 ? 0 : from;
    memo->hit = pdf_find_kw(doc->data, doc->len, from, keyword);
    return memo->hit;
}

// The names that the loader looks for in the key ranges of streams, each
// found in one pass for ranges in increasing order: a hostile file may nest
// stream dictionaries, each range holding all the inner ones.
struct stream_keys {
    pj_name_sweep length, objstm, flate, filter, n, first;
};

struct loader {
    pdf_doc *doc = nullptr;
    int64_t max_num = 0;       // highest object number of any entry so far
    int32_t *first = nullptr;  // index of the first entry of each number (step 3), or null
    kw_memo endobj = {-1, -1};
    kw_memo endstream = {-1, -1};
    close_scanner closes = {};
    stream_keys keys = {};
    pj_name_sweep scan_lengths = {};  // /Length of the streams as the header scan meets them
    uint8_t *objstm = nullptr;  // which of the first nmarked entries are object streams (steps 6, 7)
    int32_t nmarked = 0;
    pj_history *history = nullptr;  // a history load: where each packed entry came from
    int32_t containers_cap = 0;
    bool mapped = false;  // the bytes are a file mapping: release the pages scanned
    pj_load_notes *notes = nullptr;  // what the caller wants noted, or null
    int64_t refs_done = 0;           // the references before this offset are noted
    ~loader() {
        free(first);
        free(objstm);
        scanner_free(&closes);
    }
};

// pdf_dict_stream_kw for the header scan.
int64_t header_stream_kw(loader *ld, int64_t dict) {
    return pdf_stream_kw_after(ld->doc->data, ld->doc->len, scanner_close(&ld->closes, dict));
}

// Where the data of a stream begins: after the line end that follows the
// "stream" keyword at kw.
int64_t stream_data_start(const uint8_t *data, int64_t len, int64_t kw) {
    int64_t k = kw + 6;
    if (k >= len) return k;
    int64_t p = k;
    while (p < len && (data[p] == ' ' || data[p] == '\t')) p++;
    if (p >= len) return k + 1;
    if (data[p] == '\r') return p + 1 < len && data[p + 1] == '\n' ? p + 2 : p + 1;
    if (data[p] == '\n') return p + 1;
    return k + 1;
}

// Notes a header whose object does not close, when it is the first in the
// file so far.
void note_unclosed(loader *ld, int64_t at, int64_t num) {
    pj_load_notes *notes = ld->notes;
    if (!notes || (notes->unclosed_at >= 0 && notes->unclosed_at <= at)) return;
    notes->unclosed_at = at;
    notes->unclosed_num = num;
}

void note_named(loader *ld, int64_t num) {
    if (ld->notes && num <= PJ_MAX_OBJ_NUM && num > ld->notes->highest_named)
        ld->notes->highest_named = num;
}

// The object number of the reference "num gen R" whose "R" stands at r in
// d (len bytes), or -1 when there is none: the R and both numbers stand as
// whole tokens, parted by white space.
int64_t reference_at(const uint8_t *d, int64_t len, int64_t r) {
    if (r + 1 < len && pdf_is_regular(d[r + 1])) return -1;
    int64_t p = r - 1;
    if (p < 0 || !pdf_is_white(d[p])) return -1;
    while (p >= 0 && pdf_is_white(d[p])) p--;
    if (p < 0 || !pdf_is_digit(d[p])) return -1;
    while (p >= 0 && pdf_is_digit(d[p])) p--;
    if (p < 0 || !pdf_is_white(d[p])) return -1;
    while (p >= 0 && pdf_is_white(d[p])) p--;
    if (p < 0 || !pdf_is_digit(d[p])) return -1;
    int64_t end = p + 1;
    while (p >= 0 && pdf_is_digit(d[p])) p--;
    if ((p >= 0 && pdf_is_regular(d[p])) || end - (p + 1) > 7) return -1;
    int64_t num = 0;
    for (int64_t i = p + 1; i < end; i++) num = num * 10 + (d[i] - '0');
    return num;
}

// Notes the references whose "R" stands in [from, to) of d (len bytes).
void note_references(loader *ld, const uint8_t *d, int64_t len, int64_t from, int64_t to) {
    for (int64_t r = from; r < to;) {
        const void *hit = memchr(d + r, 'R', static_cast<size_t>(to - r));
        if (!hit) break;
        r = static_cast<const uint8_t *>(hit) - d;
        note_named(ld, reference_at(d, len, r));
        r++;
    }
}

// Notes the references of the file's bytes up to `to`, once each.
void note_file_references(loader *ld, int64_t to) {
    if (!ld->notes || to <= ld->refs_done) return;
    note_references(ld, ld->doc->data, ld->doc->len, ld->refs_done, to);
    ld->refs_done = to;
}

// The /Length that the key range of stream entry e writes, found through
// sweep (step 3.1): the integer, or -1 when none reads; *indirect tells
// whether it is the object number of a reference "num gen R".
int64_t written_length(const pdf_doc *doc, pj_name_sweep *sweep, const pdf_obj_entry *e, bool *indirect) {
    const uint8_t *d = doc->data;
    int64_t kw = e->stream_kw;
    *indirect = false;
    for (int64_t n = pj_first_name(sweep, e->dict, kw); n >= 0; n = pdf_find_name(d, doc->len, n + 1, kw, "Length")) {
        int64_t p = pdf_skip_ws(d, n + 8, kw);
        if (p >= kw) return -1;
        if (d[p] == '[') {
            int64_t last = -1;
            for (int64_t c = p + 1; c < kw && d[c] != ']';) {
                int64_t t = c;
                int64_t v = pdf_parse_int(d, kw, &t);
                if (v >= 0) last = v;
                c = t > c ? t : c + 1;
            }
            if (last >= 0) return last;
        } else if (pdf_is_digit(d[p]) || d[p] == '-') {
            int64_t v = pdf_parse_int(d, kw, &p);
            if (v < 0) continue;
            int64_t t = pdf_skip_ws(d, p, kw);
            if (t >= kw || !pdf_is_digit(d[t])) return v;
            pdf_parse_int(d, kw, &t);
            t = pdf_skip_ws(d, t, kw);
            if (t >= kw || d[t] != 'R' || pdf_is_alnum(d[t + 1])) return v;
            *indirect = true;
            return v;
        }
    }
    return -1;
}

// Whether a stream's data of l bytes from start end where "endstream"
// follows (after white space): the length checks out.
bool length_fits(const uint8_t *d, int64_t len, int64_t start, int64_t l) {
    if (l > len - start || start + l <= 0) return false;
    int64_t p = pdf_skip_ws(d, start + l, len);
    return len - p >= 9 && memcmp(d + p, "endstream", 9) == 0;
}

// The reference scan passes over the data of the stream entry e when its
// /Length is written directly and checks out: those bytes are no object's
// text, only what "n g R" they may hold by chance.  A stream whose header
// lies in data passed over already, or whose length is indirect or wrong,
// is scanned as it stands.
void skip_stream_data(loader *ld, const pdf_obj_entry &e) {
    if (!ld->notes || e.stream_start < ld->refs_done) return;
    bool indirect;
    int64_t l = written_length(ld->doc, &ld->scan_lengths, &e, &indirect);
    if (l <= 0 || indirect || !length_fits(ld->doc->data, ld->doc->len, e.stream_start, l)) return;
    note_file_references(ld, e.stream_start);
    ld->refs_done = e.stream_start + l;
}

// Step 2 for the "obj" keyword at q: the entry of the header that ends
// there, recorded when it qualifies.
void scan_header(loader *ld, int64_t q) {
    pdf_doc *doc = ld->doc;
    const uint8_t *d = doc->data;
    int64_t len = doc->len;

    int64_t p = q - 1;
    while (p > 0 && pdf_is_c_space(d[p])) p--;
    if (p == 0 || !pdf_is_digit(d[p])) return;
    while (p > 0 && pdf_is_digit(d[p - 1])) p--;
    if (p == 0) return;
    int64_t gen_start = p;
    p = gen_start - 1;
    if (!pdf_is_c_space(d[p])) return;
    while (p > 0 && pdf_is_c_space(d[p])) p--;
    if (!pdf_is_digit(d[p])) return;
    while (p > 0 && pdf_is_digit(d[p - 1])) p--;
    // Both runs of digits end before a separator, where the parse stops.
    int64_t num_start = p, num_at = p, gen_at = gen_start;
    int64_t num = pdf_parse_int(d, len, &num_at);
    if (num < 1 || num > PJ_MAX_OBJ_NUM) return;
    note_named(ld, num);

    pdf_obj_entry e;
    memset(&e, 0, sizeof e);
    e.num = num;
    e.gen = pdf_parse_int(d, len, &gen_at);
    e.hdr = num_start;
    e.body = pdf_skip_ws(d, q + 3, len);
    e.dict = e.body < len && d[e.body] == '<' ? e.body : -1;
    e.stream_kw = e.stream_start = e.stream_end = e.endobj = -1;
    if (e.dict >= 0) {
        int64_t s = header_stream_kw(ld, e.dict);
        if (s >= 0) {
            e.has_stream = 1;
            e.stream_kw = s;
            e.stream_start = stream_data_start(d, len, s);
            skip_stream_data(ld, e);
        } else {
            e.endobj = find_kw_memo(doc, e.dict, "endobj", &ld->endobj);
            if (e.endobj < 0) return note_unclosed(ld, num_start, num);
        }
    } else {
        e.endobj = find_kw_memo(doc, q + 3, "endobj", &ld->endobj);
        if (e.endobj < 0) return note_unclosed(ld, num_start, num);
    }
    if (pj_push(doc, &e) == 0 && num > ld->max_num) ld->max_num = num;
}

// Gives back the whole pages of the file mapping `data` (page-aligned)
// that lie in [from, to); touched again, they read back from the file.
// Returns where the next release begins.
int64_t release_pages(const uint8_t *data, int64_t from, int64_t to) {
    constexpr int64_t kPage = 4096;
    int64_t end = to / kPage * kPage;
    if (end > from) madvise(const_cast<uint8_t *>(data) + from, static_cast<size_t>(end - from), MADV_DONTNEED);
    return end > from ? end : from;
}

// Step 2: every "obj" keyword at q >= 2 with at least one byte after it.
// Only positions with a "j" two bytes on are tried.
void scan_headers(loader *ld) {
    const uint8_t *d = ld->doc->data;
    int64_t len = ld->doc->len;
    if (len < 4) return;
    constexpr int64_t kReleaseEvery = 4 << 20;
    int64_t q = 2, released = 0;
    while (q <= len - 4) {
        // A mapping is searched a stretch at a time, its pages released behind.
        int64_t stretch = len - 4 - q + 1;
        if (ld->mapped && stretch > kReleaseEvery) stretch = kReleaseEvery;
        const void *j = memchr(d + q + 2, 'j', static_cast<size_t>(stretch));
        if (!j) {
            if (q + stretch > len - 4) break;
            q += stretch;
        } else {
            q = static_cast<const uint8_t *>(j) - d - 2;
            if (d[q] == 'o' && d[q + 1] == 'b' && pdf_kw_at(d, q, len, "obj")) scan_header(ld, q);
            q++;
        }
        if (ld->mapped && q - released >= kReleaseEvery) {
            note_file_references(ld, q);
            released = release_pages(d, released, q);
        }
    }
    note_file_references(ld, len);
}

// The first entry of each object number, for /Length references (step 3).
const pdf_obj_entry *first_entry(loader *ld, int64_t num) {
    pdf_doc *doc = ld->doc;
    if (!ld->first && ld->max_num > 0) {
        ld->first = static_cast<int32_t *>(malloc(static_cast<size_t>(ld->max_num + 1) * sizeof(int32_t)));
        if (ld->first) {
            memset(ld->first, 0xff, static_cast<size_t>(ld->max_num + 1) * sizeof(int32_t));
            for (int32_t i = doc->nobjs - 1; i >= 0; i--) ld->first[doc->objs[i].num] = i;
        }
    }
    if (!ld->first) return pdf_obj_find(doc, num);
    if (num < 1 || num > ld->max_num || ld->first[num] < 0) return nullptr;
    return &doc->objs[ld->first[num]];
}

// The /Length of a stream entry (step 3.1-3.2), or -1 when it cannot be had.
int64_t stream_length(loader *ld, const pdf_obj_entry *e) {
    bool indirect;
    int64_t v = written_length(ld->doc, &ld->keys.length, e, &indirect);
    if (v < 0 || !indirect) return v;
    // An indirect length: the integer that the referenced object holds.
    const pdf_obj_entry *ref = first_entry(ld, v);
    if (!ref || ref->has_stream) return -1;
    int64_t pos = ref->body;
    int64_t value = pdf_parse_int(ld->doc->data, ld->doc->len, &pos);
    return value >= 0 ? value : -1;
}

// Step 3: where each stream's data end, and its "endobj".
void stream_extents(loader *ld) {
    pdf_doc *doc = ld->doc;
    const uint8_t *d = doc->data;
    int64_t len = doc->len;
    for (int32_t i = 0; i < doc->nobjs; i++) {
        pdf_obj_entry *e = &doc->objs[i];
        if (!e->has_stream) continue;
        int64_t l = stream_length(ld, e);
        if (l < 0) continue;
        int64_t start = e->stream_start;
        if (length_fits(d, len, start, l)) {
            e->stream_end = start + l;
        } else {
            int64_t f = find_kw_memo(doc, start + 1, "endstream", &ld->endstream);
            if (f < 0) {
                e->stream_end = len;
            } else if (d[f - 1] == '\n') {
                e->stream_end = f - 1 > start && d[f - 2] == '\r' ? f - 2 : f - 1;
            } else {
                e->stream_end = d[f - 1] == '\r' ? f - 1 : f;
            }
        }
        e->endobj = find_kw_memo(doc, e->stream_end + 1, "endobj", &ld->endobj);
        if (e->endobj < 0) note_unclosed(ld, e->hdr, e->num);
    }
}

bool has_range(const pdf_obj_entry *e) {
    return e->has_stream && e->stream_start >= 0 && e->stream_start < e->stream_end;
}

// True when pos lies in one of the sorted ranges, whose running maximum of
// ends is reach.
bool inside_ranges(const pj_range *r, const int64_t *reach, int64_t n, int64_t pos) {
    int64_t lo = 0, hi = n;  // find the first range that starts after pos
    while (lo < hi) {
        int64_t mid = lo + (hi - lo) / 2;
        if (r[mid].start <= pos) lo = mid + 1;
        else hi = mid;
    }
    return lo > 0 && pos < reach[lo - 1];
}

void remove_entry(pdf_doc *doc, int32_t j) { doc->objs[j] = doc->objs[--doc->nobjs]; }

// Step 4: drops stream objects without an extent or "endobj", and every
// header that lies inside stream data.
void remove_non_objects(pdf_doc *doc) {
    int64_t n = 0;
    for (int32_t i = 0; i < doc->nobjs; i++) n += has_range(&doc->objs[i]);
    pj_range *r = static_cast<pj_range *>(malloc(static_cast<size_t>(n ? n : 1) * sizeof(pj_range)));
    int64_t *reach = static_cast<int64_t *>(malloc(static_cast<size_t>(n ? n : 1) * sizeof(int64_t)));
    if (r && reach) {
        int64_t k = 0;
        for (int32_t i = 0; i < doc->nobjs; i++)
            if (has_range(&doc->objs[i])) r[k++] = {doc->objs[i].stream_start, doc->objs[i].stream_end};
        qsort(r, static_cast<size_t>(n), sizeof(pj_range), pj_rng_cmp);
        for (int64_t i = 0; i < n; i++) reach[i] = i > 0 && reach[i - 1] > r[i].end ? reach[i - 1] : r[i].end;
        for (int32_t j = 0; j < doc->nobjs;) {
            const pdf_obj_entry *e = &doc->objs[j];
            if ((e->has_stream && e->endobj == -1) || inside_ranges(r, reach, n, e->hdr)) remove_entry(doc, j);
            else j++;
        }
    } else {
        for (int32_t j = 0; j < doc->nobjs;) {
            const pdf_obj_entry *e = &doc->objs[j];
            bool drop = e->has_stream && e->endobj == -1;
            for (int32_t i = 0; i < doc->nobjs && !drop; i++) {
                const pdf_obj_entry *o = &doc->objs[i];
                drop = i != j && has_range(o) && o->stream_start <= e->hdr && e->hdr < o->stream_end;
            }
            if (drop) remove_entry(doc, j);
            else j++;
        }
    }
    free(r);
    free(reach);
}

// Whether an entry is an object stream itself: its dictionary names /ObjStm.
bool is_object_stream(const pdf_doc *doc, const pdf_obj_entry *e) {
    if (!e->has_stream || e->dict < 0) return false;
    int64_t to = e->stream_kw > 0 ? e->stream_kw : doc->len;
    return pdf_find_name(doc->data, doc->len, e->dict, to, "ObjStm") >= 0;
}

// Marks which entries are object streams, their dictionaries taken in order
// (steps 6 and 7 ask of each).  Without memory, nothing is marked and the
// two steps ask entry by entry.
void mark_object_streams(loader *ld) {
    const pdf_doc *doc = ld->doc;
    int32_t n;
    pj_ranked *order = pj_direct_by_dict(doc, &n);
    ld->objstm = static_cast<uint8_t *>(calloc(static_cast<size_t>(doc->nobjs) + 1, 1));
    if (order && ld->objstm) {
        for (int32_t k = 0; k < n; k++) {
            const pdf_obj_entry *e = &doc->objs[order[k].index];
            if (e->has_stream)
                ld->objstm[order[k].index] = pj_first_name(&ld->keys.objstm, e->dict, pj_key_end(doc, e)) >= 0;
        }
        ld->nmarked = doc->nobjs;
    }
    free(order);
}

bool marked_object_stream(const loader *ld, int32_t i) {
    if (i < ld->nmarked) return ld->objstm[i];
    return is_object_stream(ld->doc, &ld->doc->objs[i]);
}

// Decodes the Flate data of an object stream into a block of the record:
// the first try gets eight times the compressed size plus 64 bytes, a retry
// the whole ceiling, whose unused end is then given back.  The result, and
// the ceiling, are those of quadrupling the capacity until it fits.
uint8_t *inflate_object_stream(pdf_doc *doc, const uint8_t *raw, int64_t raw_len, int64_t *out_len) {
    int64_t cap = raw_len <= (OBJSTM_MAX_BYTES - 64) / 8 ? 8 * raw_len + 64 : OBJSTM_MAX_BYTES;
    uint8_t *block = pj_arena(doc, static_cast<size_t>(cap));
    if (!block) return nullptr;
    size_t n;
    if (inflate_decompress(raw, static_cast<size_t>(raw_len), block, static_cast<size_t>(cap), &n) == 0) {
        *out_len = static_cast<int64_t>(n);
        return block;
    }
    // The failed try's block is released at once instead of staying with the record.
    free(block);
    doc->nblocks--;
    if (cap == OBJSTM_MAX_BYTES) return nullptr;
    block = pj_arena(doc, static_cast<size_t>(OBJSTM_MAX_BYTES));
    if (!block) return nullptr;
    if (inflate_decompress(raw, static_cast<size_t>(raw_len), block, OBJSTM_MAX_BYTES, &n) != 0) {
        free(block);
        doc->nblocks--;
        return nullptr;
    }
    void *fitted = realloc(block, n ? n : 1);
    if (fitted) doc->blocks[doc->nblocks - 1] = block = static_cast<uint8_t *>(fitted);
    *out_len = static_cast<int64_t>(n);
    return block;
}

// Records, for a history load, that the entry just appended came from the
// object stream at index `container`; false when that cannot be recorded.
bool note_container(loader *ld, int32_t container) {
    pj_history *h = ld->history;
    int32_t at = ld->doc->nobjs - 1 - h->ndirect;
    if (at >= ld->containers_cap) {
        if (ld->containers_cap > INT32_MAX / 2) return false;
        int32_t cap = ld->containers_cap ? ld->containers_cap * 2 : 256;
        void *grown = realloc(h->container, static_cast<size_t>(cap) * sizeof(int32_t));
        if (!grown) return false;
        h->container = static_cast<int32_t *>(grown);
        ld->containers_cap = cap;
    }
    h->container[at] = container;
    return true;
}

// A history load goes on past an object stream that cannot be read whole,
// and says so; a plain load passes over it quietly.
void note_unread(loader *ld) {
    if (ld->history) ld->history->incomplete = 1;
}

// Step 6 for one entry: when it is an object stream, appends its objects.
// -1 fails the load (a filter that cannot be decoded).
int expand_object_stream(loader *ld, int32_t index) {
    pdf_doc *doc = ld->doc;
    const pdf_obj_entry e = doc->objs[index];  // pj_push may move the index
    if (e.in_objstm || !marked_object_stream(ld, index)) return 0;
    stream_keys *keys = &ld->keys;
    const uint8_t *d = doc->data;
    int64_t len = doc->len;
    int64_t to = e.stream_kw > 0 ? e.stream_kw : len;
    int64_t raw_len = e.stream_end - e.stream_start;
    if (raw_len < 1 || raw_len > OBJSTM_MAX_BYTES) {
        note_unread(ld);
        return 0;
    }

    const uint8_t *raw = d + e.stream_start;
    uint8_t *block;
    int64_t size;
    if (pj_first_name(&keys->flate, e.dict, to) >= 0) {
        block = inflate_object_stream(doc, raw, raw_len, &size);
    } else if (pj_first_name(&keys->filter, e.dict, to) >= 0) {
        if (ld->history) {
            note_unread(ld);
            return 0;
        }
        pj_err("object stream %ld uses a /Filter this build cannot decode", static_cast<long>(e.num));
        return -1;
    } else {
        int64_t cap = raw_len <= (OBJSTM_MAX_BYTES - 64) / 8 ? 8 * raw_len + 64 : OBJSTM_MAX_BYTES;
        block = pj_arena(doc, static_cast<size_t>(cap));
        if (block) memcpy(block, raw, static_cast<size_t>(raw_len));
        size = raw_len;
    }
    if (!block) {
        note_unread(ld);
        return 0;
    }

    int64_t n = pdf_int_after_occurrence(d, pj_first_name(&keys->n, e.dict, to), to, len, "N", 2, 1);
    int64_t first = pdf_int_after_occurrence(d, pj_first_name(&keys->first, e.dict, to), to, len, "First", 6, 0);
    if (n < 1 || first < 0 || n > OBJSTM_MAX_N || first > size) {
        note_unread(ld);
        return 0;
    }
    int64_t *nums = static_cast<int64_t *>(malloc(static_cast<size_t>(n) * sizeof(int64_t)));
    int64_t *offs = static_cast<int64_t *>(malloc(static_cast<size_t>(n) * sizeof(int64_t)));
    bool ok = nums && offs;
    int64_t pos = 0;
    for (int64_t i = 0; ok && i < n; i++) {
        nums[i] = pdf_parse_int(block, size, &pos);
        offs[i] = pdf_parse_int(block, size, &pos);
        ok = nums[i] >= 0 && offs[i] >= 0;
    }
    if (!ok) note_unread(ld);
    for (int64_t i = 0; ok && i < n; i++) {
        if (nums[i] < 1 || nums[i] > PJ_MAX_OBJ_NUM || offs[i] >= size - first) {
            note_unread(ld);
            continue;
        }
        int64_t start = first + offs[i];
        int64_t obj_len = i + 1 < n ? offs[i + 1] - offs[i] : size - start;
        if (obj_len <= 0) {
            note_unread(ld);
            continue;
        }
        if (obj_len > size - start) obj_len = size - start;
        pdf_obj_entry o;
        memset(&o, 0, sizeof o);
        o.num = nums[i];
        o.hdr = -1;
        o.dict = o.stream_kw = o.stream_start = o.stream_end = o.endobj = -1;
        o.in_objstm = 1;
        o.text = block + start;
        o.text_len = obj_len;
        if (pj_push(doc, &o) != 0 || (ld->history && !note_container(ld, index))) {
            note_unread(ld);
            if (ld->history) break;
        }
    }
    free(nums);
    free(offs);
    return 0;
}

// Step 6: every object stream written directly in the file, in index order.
// The objects they hold and the references inside them are noted.
int expand_object_streams(loader *ld) {
    mark_object_streams(ld);
    for (int32_t i = 0; i < ld->doc->nobjs; i++)
        if (expand_object_stream(ld, i) != 0) return -1;
    for (int32_t i = 0; ld->notes && i < ld->doc->nobjs; i++) {
        const pdf_obj_entry *e = &ld->doc->objs[i];
        if (!e->in_objstm) continue;
        note_named(ld, e->num);
        note_references(ld, e->text, e->text_len, 0, e->text_len);
    }
    return 0;
}

// The largest object number among the entries.
int64_t highest_number(const pdf_doc *doc) {
    int64_t max = 0;
    for (int32_t i = 0; i < doc->nobjs; i++)
        if (doc->objs[i].num > max) max = doc->objs[i].num;
    return max;
}

// Step 7: one entry per object number.  A direct definition beats one in an
// object stream; among each kind the last in the index wins.  The maps are
// sized by the highest number present; the direct map becomes the lookup
// table of the new index, kept after its spare entry.
int final_index(const loader *ld, int64_t *max_kept) {
    pdf_doc *doc = ld->doc;
    int64_t slots = highest_number(doc) + 1;
    size_t entries = (static_cast<size_t>(doc->nobjs) + 1) * sizeof(pdf_obj_entry);
    size_t map_bytes = static_cast<size_t>(slots) * sizeof(int32_t);
    pdf_obj_entry *objs = static_cast<pdf_obj_entry *>(calloc(1, entries + map_bytes));
    int32_t *compressed = static_cast<int32_t *>(malloc(map_bytes));
    if (!objs || !compressed) {
        free(objs);
        free(compressed);
        pj_err("out of memory");
        return -1;
    }
    int32_t *direct = reinterpret_cast<int32_t *>(reinterpret_cast<uint8_t *>(objs) + entries);
    memset(direct, 0xff, map_bytes);
    memset(compressed, 0xff, map_bytes);
    for (int32_t i = 0; i < doc->nobjs; i++) {
        const pdf_obj_entry *e = &doc->objs[i];
        if (e->in_objstm) compressed[e->num] = i;
        else if (!marked_object_stream(ld, i)) direct[e->num] = i;
    }
    int32_t kept = 0;
    *max_kept = 0;
    for (int32_t i = 0; i < doc->nobjs; i++) {
        const pdf_obj_entry *e = &doc->objs[i];
        bool keep = e->in_objstm ? direct[e->num] == -1 && compressed[e->num] == i : direct[e->num] == i;
        if (!keep) continue;
        objs[kept++] = *e;
        if (e->num > *max_kept) *max_kept = e->num;
    }
    // Every number with a direct definition is kept, so rewriting the slots
    // of the kept entries leaves the direct map an exact lookup table.
    for (int32_t k = 0; k < kept; k++) direct[objs[k].num] = k;
    free(compressed);
    free(doc->objs);
    doc->objs = objs;
    doc->nobjs = kept;
    doc->objs_cap = kept + 1;
    objs[kept].gen = INDEX_TAG;
    objs[kept].text = reinterpret_cast<const uint8_t *>(direct);
    objs[kept].text_len = slots;
    if (kept == 0) {
        pj_err("no usable PDF objects");
        return -1;
    }
    return 0;
}

// Whether an entry is neither a page nor a page-tree node, given its
// classification, and has a dictionary that names /Catalog, asked entry by
// entry: the way of the catalog search when memory for its tables is short.
bool names_catalog(const pdf_doc *doc, const pdf_obj_entry *e, int kind) {
    const uint8_t *text;
    int64_t text_len;
    return kind == 0 && pdf_obj_dict(doc, e->num, &text, &text_len) == 0 &&
           pdf_find_name(text, text_len, 0, text_len, "Catalog") >= 0;
}

// The index of the first entry that is neither a page nor a page-tree node
// and whose dictionary names /Catalog, or -1.  Entries are asked one by one
// while the key ranges looked at add up to less than the data (an ordinary
// file finds its catalog so); past that, every entry is classified at once,
// the closes of the dictionaries come from the loader's scanner, and
// /Catalog is looked for in one pass over the dictionaries in order.
int32_t catalog_entry(const pdf_doc *doc, close_scanner *closes) {
    int64_t budget = doc->len + WALK_BUDGET_EXTRA;
    int32_t i = 0;
    for (; i < doc->nobjs; i++) {
        const pdf_obj_entry *e = &doc->objs[i];
        if (!e->in_objstm && e->dict >= 0 && (budget -= 2 * (pj_key_end(doc, e) - e->dict)) < 0) break;
        if (names_catalog(doc, e, pj_obj_type(doc, e))) return i;
    }
    if (i == doc->nobjs) return -1;

    const size_t n = static_cast<size_t>(doc->nobjs);
    int8_t *kinds = static_cast<int8_t *>(malloc(n ? n : 1));
    int32_t count = 0;
    pj_ranked *order = kinds ? pj_direct_by_dict(doc, &count) : nullptr;
    int32_t found = -1;
    if (!order) {  // memory is short: on one by one
        for (; i < doc->nobjs && found < 0; i++)
            if (names_catalog(doc, &doc->objs[i], pj_obj_type(doc, &doc->objs[i]))) found = i;
        free(kinds);
        return found;
    }
    pj_classify_all(doc, order, count, kinds);
    constexpr int8_t CATALOG = 4;  // a direct dictionary of kind 0 that names /Catalog
    pj_name_sweep names = pj_sweep_of(doc, "Catalog");
    for (int32_t k = 0; k < count; k++) {
        int32_t j = order[k].index;
        const pdf_obj_entry *e = &doc->objs[j];
        if (kinds[j] != 0) continue;
        int64_t close = scanner_close_within(closes, e->dict, pj_key_end(doc, e));
        if (close >= 0 && pj_first_name(&names, e->dict, close + 2) >= 0) kinds[j] = CATALOG;
    }
    for (; i < doc->nobjs && found < 0; i++) {  // those before were asked already
        const pdf_obj_entry *e = &doc->objs[i];
        if (e->in_objstm ? names_catalog(doc, e, kinds[i]) : kinds[i] == CATALOG) found = i;
    }
    free(kinds);
    free(order);
    return found;
}

// Step 8: the trailer's /Root, else the first dictionary that is neither a
// page nor a page-tree node and names /Catalog.
int find_catalog(pdf_doc *doc, close_scanner *closes) {
    if (doc->root >= 0 && pdf_obj_find(doc, doc->root)) return 0;
    int64_t said = doc->root;
    int32_t found = catalog_entry(doc, closes);
    doc->root = found >= 0 ? doc->objs[found].num : -1;
    if (found >= 0) return 0;
    pj_err("no /Root catalog%s (trailer said obj %ld)", "", static_cast<long>(said));
    return -1;
}

}  // namespace

int pj_rng_cmp(const void *a, const void *b) {
    int64_t x = static_cast<const pj_range *>(a)->start;
    int64_t y = static_cast<const pj_range *>(b)->start;
    return x < y ? -1 : x > y ? 1 : 0;
}

namespace {

// Steps 2 to 4 for a record emptied to hold data: every object header, the
// extents of the streams, and nothing that lies inside stream data.  -1
// when no object is left.
int index_definitions(loader *ld, const uint8_t *data, int64_t len, pdf_doc *doc) {
    memset(doc, 0, sizeof *doc);
    doc->data = data;
    doc->len = data && len > 0 ? len : 0;
    doc->root = doc->startxref = doc->size = -1;
    if (thread_texts *texts = thread_texts_peek()) texts->reader_error[0] = '\0';

    ld->doc = doc;
    scanner_init(&ld->closes, doc->data, doc->len);
    ld->keys = {pj_sweep_of(doc, "Length"), pj_sweep_of(doc, "ObjStm"), pj_sweep_of(doc, "FlateDecode"),
                pj_sweep_of(doc, "Filter"),  pj_sweep_of(doc, "N"),      pj_sweep_of(doc, "First")};
    ld->scan_lengths = pj_sweep_of(doc, "Length");
    scan_headers(ld);
    stream_extents(ld);
    free(ld->first);
    ld->first = nullptr;
    remove_non_objects(doc);
    if (doc->nobjs == 0) {
        pj_err("no PDF objects found");
        return -1;
    }
    return 0;
}

int hdr_cmp(const void *a, const void *b) {
    int64_t x = static_cast<const pdf_obj_entry *>(a)->hdr;
    int64_t y = static_cast<const pdf_obj_entry *>(b)->hdr;
    return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

int pdf_doc_load(const uint8_t *data, int64_t len, pdf_doc *doc) {
    return pj_doc_load_mapped(data, len, doc, false);
}

int pj_doc_load_mapped(const uint8_t *data, int64_t len, pdf_doc *doc, bool mapped,
                       pj_load_notes *notes) {
    if (!doc) return -1;
    loader ld;
    ld.mapped = mapped;
    ld.notes = notes;
    if (notes) *notes = {0, -1, -1};
    if (index_definitions(&ld, data, len, doc) != 0) return -1;
    pj_read_trailers(doc);
    if (expand_object_streams(&ld) != 0) return -1;
    int64_t max_kept;
    if (final_index(&ld, &max_kept) != 0 || find_catalog(doc, &ld.closes) != 0) return -1;
    doc->max_obj = max_kept;
    if (doc->size >= 1) {
        doc->has_size = 1;
        if (doc->size - 1 > doc->max_obj && doc->size <= PJ_MAX_OBJ_NUM + 1) doc->max_obj = doc->size - 1;
    } else {
        doc->size = -1;
    }
    if (notes && doc->max_obj > notes->highest_named) notes->highest_named = doc->max_obj;
    return 0;
}

int pj_history_load(const uint8_t *data, int64_t len, pj_history *history) {
    if (!history) return -1;
    memset(history, 0, sizeof *history);
    loader ld;
    ld.history = history;
    pdf_doc *doc = &history->doc;
    if (index_definitions(&ld, data, len, doc) != 0) return -1;
    qsort(doc->objs, static_cast<size_t>(doc->nobjs), sizeof(pdf_obj_entry), hdr_cmp);
    history->ndirect = doc->nobjs;
    pj_read_trailers(doc);
    expand_object_streams(&ld);
    int64_t highest = 0;
    for (int32_t i = 0; i < doc->nobjs; i++)
        if (doc->objs[i].num > highest) highest = doc->objs[i].num;
    doc->max_obj = highest;
    return 0;
}

void pj_history_free(pj_history *history) {
    if (!history) return;
    pdf_doc_free(&history->doc);
    free(history->container);
    memset(history, 0, sizeof *history);
}
