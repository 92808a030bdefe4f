// PDF object reader: indexes a PDF held in memory by scanning its bytes for
// object headers, reads the trailer and cross-reference stream dictionaries,
// expands object streams (ISO 32000-1, 7.5.7) and answers lookups of
// objects, of the catalog and of the pages.  Owns the reader's error text.
#include "pdfobj.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "inflate.h"

namespace {

constexpr int64_t MAX_OBJ_NUM = 8388607;          // highest object number accepted
constexpr int64_t OBJSTM_MAX_BYTES = 268435456;   // raw and decoded object streams
constexpr int64_t OBJSTM_MAX_N = 100000;          // objects in one object stream
constexpr int MAX_XREF_SECTIONS = 32;             // cross-reference stream dictionaries read
constexpr int MAX_TREE_DEPTH = 64;                // page-tree levels below the start
// Marks the spare entry after the last one of a loaded index: its text is
// the lookup table by object number (see final_index and index_slot).
constexpr int64_t INDEX_TAG = 0x706a2d696e646578;

char g_err[512];

// PDF white space (ISO 32000-1, 7.2.2): NUL, TAB, LF, FF, CR, SP.
bool is_ws(uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
// The separators before "obj" in a header: SP, TAB, LF, VT, FF, CR.
bool is_space(uint8_t c) { return c == 32 || (c >= 9 && c <= 13); }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
bool is_alnum(uint8_t c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// The range whose keys describe an entry: its text when it comes from an
// object stream; else from its dictionary to "stream", or to "endobj", or to
// the end of the data.  False when the entry has none.
bool key_range(const pdf_doc *doc, const pdf_obj_entry *e, const uint8_t **base, int64_t *base_len,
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
    *to = e->stream_kw > 0 ? e->stream_kw : e->endobj > 0 ? e->endobj : doc->len;
    return true;
}

// The first integer of at least min after an occurrence of /name in
// [from, to), read from the occurrence's slash plus skip and bounded by
// bound; -1 when no occurrence has one.
int64_t int_after_name(const uint8_t *buf, int64_t from, int64_t to, int64_t bound, const char *name,
                       int64_t skip, int64_t min) {
    for (int64_t n = pdf_find_name(buf, bound, from, to, name); n >= 0;
         n = pdf_find_name(buf, bound, n + 1, to, name)) {
        int64_t pos = n + skip;
        int64_t v = pdf_parse_int(buf, bound, &pos);
        if (v >= min) return v;
    }
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Scanning
// ---------------------------------------------------------------------------

int64_t pdf_skip_ws(const uint8_t *buf, int64_t pos, int64_t len) {
    if (pos < 0) return pos;
    while (pos < len && is_ws(buf[pos])) pos++;
    return pos;
}

// Digit runs longer than a signed 64-bit value holds saturate at INT64_MAX
// (every digit is still consumed), so the parse stays defined.
int64_t pdf_parse_int(const uint8_t *buf, int64_t len, int64_t *pos) {
    if (!pos || *pos < 0) return -1;
    int64_t p = pdf_skip_ws(buf, *pos, len);
    if (p >= len) return -1;
    bool negative = false;
    if (buf[p] == '+' || buf[p] == '-') {
        negative = buf[p] == '-';
        if (++p >= len) return -1;
    }
    if (!is_digit(buf[p])) return -1;
    int64_t v = 0;
    for (; p < len && is_digit(buf[p]); p++) {
        int d = buf[p] - '0';
        v = v > (INT64_MAX - d) / 10 ? INT64_MAX : v * 10 + d;
    }
    *pos = p;
    return negative ? -v : v;
}

int64_t pdf_find_name(const uint8_t *buf, int64_t len, int64_t from, int64_t to, const char *name) {
    int64_t l = static_cast<int64_t>(strlen(name));
    int64_t end = to < len ? to : len;
    int64_t a = from < 0 ? 0 : from;
    if (a >= end) return -1;
    while (a + 1 + l <= end) {
        const void *slash = memchr(buf + a, '/', static_cast<size_t>(end - l - a));
        if (!slash) return -1;
        a = static_cast<const uint8_t *>(slash) - buf;
        if (memcmp(buf + a + 1, name, static_cast<size_t>(l)) == 0) {
            int64_t after = a + 1 + l;
            if (after == end) return a;
            uint8_t c = buf[after];
            if (!is_alnum(c) && c != '+' && c != '-' && c != '_') return a;
        }
        a++;
    }
    return -1;
}

namespace {

// The "<<" still open when a dictionary scan ran out, oldest first: the
// first OPEN_MAX positions are kept, the rest only counted.
constexpr int64_t OPEN_MAX = int64_t{1} << 22;

struct open_stack {
    int64_t *pos;
    int64_t n;      // positions kept
    int64_t cap;
    int64_t extra;  // opens beyond those kept
};

void open_push(open_stack *s, int64_t p) {
    if (s->extra == 0 && s->n == s->cap && s->cap < OPEN_MAX) {
        int64_t cap = s->cap ? s->cap * 2 : 64;
        void *grown = realloc(s->pos, static_cast<size_t>(cap) * sizeof(int64_t));
        if (grown) {
            s->pos = static_cast<int64_t *>(grown);
            s->cap = cap;
        }
    }
    if (s->extra == 0 && s->n < s->cap) s->pos[s->n++] = p;
    else s->extra++;
}

void open_pop(open_stack *s) {
    if (s->extra > 0) s->extra--;
    else if (s->n > 0) s->n--;
}

// The scan of pdf_dict_close over [start, end).  With rec, each "<<" met is
// pushed and each ">>" that does not end the dictionary pops, so that a
// failed scan leaves in rec the "<<" that no ">>" matched.
int64_t dict_close_scan(const uint8_t *buf, int64_t start, int64_t end, open_stack *rec) {
    if (start < 0 || end <= start) return -1;
    int64_t depth = 0;
    int64_t p = start;
    while (p < end) {
        uint8_t c = buf[p];
        if (c == '<') {
            if (p + 1 == end) return -1;
            if (buf[p + 1] == '<') {
                depth++;
                if (rec) open_push(rec, p);
                p += 2;
            } else {
                p++;
            }
        } else if (c == '>') {
            if (p + 1 == end) return -1;
            if (buf[p + 1] == '>') {
                if (--depth == 0) return p;
                if (rec) open_pop(rec);
                p += 2;
            } else {
                p++;
            }
        } else if (c == '(') {
            if (p + 1 == end) return -1;
            int64_t parens = 1;
            int64_t q = p + 1;
            for (; q < end; q++) {
                if (buf[q] == '\\') {
                    if (q + 1 < end) q++;
                } else if (buf[q] == '(') {
                    parens++;
                } else if (buf[q] == ')' && --parens == 0) {
                    break;
                }
            }
            if (q >= end) return -1;
            p = q + 1;  // past the closing parenthesis
        } else if (c == '%') {
            while (p < end && buf[p] != '\r' && buf[p] != '\n') p++;
            if (p >= end) return -1;
            p++;
        } else {
            p++;
        }
    }
    return -1;
}

}  // namespace

int64_t pdf_dict_close(const uint8_t *buf, int64_t len, int64_t start, int64_t limit) {
    return dict_close_scan(buf, start, limit >= 0 && limit <= len ? limit : len, nullptr);
}

int pj_kw_at(const uint8_t *buf, int64_t pos, int64_t len, const char *keyword) {
    int64_t k = static_cast<int64_t>(strlen(keyword));
    if (pos < 0 || k > len - pos || memcmp(buf + pos, keyword, static_cast<size_t>(k)) != 0) return 0;
    if (pos > 0 && is_alnum(buf[pos - 1])) return 0;
    return pos + k == len || !is_alnum(buf[pos + k]);
}

int64_t pj_find_kw(const uint8_t *buf, int64_t len, int64_t from, const char *keyword) {
    size_t k = strlen(keyword);
    int64_t p = from < 0 ? 0 : from;
    while (p < len && static_cast<int64_t>(k) <= len - p) {
        const void *hit = memmem(buf + p, static_cast<size_t>(len - p), keyword, k);
        if (!hit) return -1;
        p = static_cast<const uint8_t *>(hit) - buf;
        if (pj_kw_at(buf, p, len, keyword)) return p;
        p++;
    }
    return -1;
}

// The "stream" keyword after a dictionary that closes at close, or -1.
static int64_t stream_kw_after(const uint8_t *buf, int64_t len, int64_t close) {
    if (close < 0) return -1;
    int64_t p = pdf_skip_ws(buf, close + 2, len);
    return pj_kw_at(buf, p, len, "stream") ? p : -1;
}

int64_t pj_dict_stream_kw(const uint8_t *buf, int64_t len, int64_t dict) {
    return stream_kw_after(buf, len, pdf_dict_close(buf, len, dict, len));
}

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
    va_list ap;
    va_start(ap, format);
    vsnprintf(g_err, sizeof g_err, format, ap);
    va_end(ap);
}

int pj_obj_type(const pdf_doc *doc, const pdf_obj_entry *entry) {
    const uint8_t *b;
    int64_t blen, from, to;
    if (!key_range(doc, entry, &b, &blen, &from, &to)) return 0;
    for (int64_t n = pdf_find_name(b, blen, from, to, "Type"); n >= 0; n = pdf_find_name(b, blen, n + 1, to, "Type")) {
        int64_t p = pdf_skip_ws(b, n + 5, to);
        if (to - p < 2 || b[p] != '/' || to - (p + 1) < 4 || memcmp(b + p + 1, "Page", 4) != 0) continue;
        int64_t after = p + 5;
        if (after == to || !is_alnum(b[after])) return 1;
        if (b[after] == 's' && (after + 1 == to || !is_alnum(b[after + 1]))) return 2;
        return 0;
    }
    return 0;
}

void pdf_doc_free(pdf_doc *doc) {
    if (!doc) return;
    for (int32_t i = 0; i < doc->nblocks; i++) free(doc->blocks[i]);
    free(doc->blocks);
    free(doc->objs);
    memset(doc, 0, sizeof *doc);
}

const char *pdf_doc_error(void) { return g_err; }

int64_t pdf_doc_root(const pdf_doc *doc) { return doc ? doc->root : -1; }

// After a successful load the index has a lookup table by object number:
// the spare entry after the last one points at it.  Its slot for num holds
// the index of the one entry with that number, or -1.  The result is that
// slot: -1 also when num is outside the table; -2 when there is no table.
static int32_t index_slot(const pdf_doc *doc, int64_t num) {
    const pdf_obj_entry *spare = &doc->objs[doc->nobjs];
    if (doc->objs_cap != doc->nobjs + 1 || spare->gen != INDEX_TAG || !spare->text) return -2;
    if (num < 0 || num >= spare->text_len) return -1;
    int32_t i;
    memcpy(&i, spare->text + num * 4, 4);
    return i >= 0 && i < doc->nobjs ? i : -1;
}

const pdf_obj_entry *pdf_obj_find(const pdf_doc *doc, int64_t num) {
    if (!doc || !doc->objs || doc->nobjs <= 0) return nullptr;
    int32_t slot = index_slot(doc, num);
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
    if (!key_range(doc, e, &b, &blen, &from, &to)) return -1;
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
    memo->hit = pj_find_kw(doc->data, doc->len, from, keyword);
    return memo->hit;
}

struct loader {
    pdf_doc *doc;
    int64_t max_num;      // highest object number of any entry so far
    int32_t *first;       // index of the first entry of each number (step 3), or null
    kw_memo endobj;
    kw_memo endstream;
    open_stack unclosed;  // left open by the last dictionary scan that ran out
    int64_t unclosed_next;
    open_stack scratch;   // the scan under way
};

// pj_dict_stream_kw for the header scan, whose dictionaries come in
// increasing order.  A "<<" that an earlier scan to the end of the data
// left unmatched would run out the same way (the scan's course from a
// position does not depend on where it began, and no later ">>" matches
// it), so it fails without a scan: a file of many unclosed dictionaries
// costs one pass, not one pass per dictionary.
int64_t header_stream_kw(loader *ld, int64_t dict) {
    const uint8_t *d = ld->doc->data;
    int64_t len = ld->doc->len;
    open_stack *u = &ld->unclosed;
    while (ld->unclosed_next < u->n && u->pos[ld->unclosed_next] < dict) ld->unclosed_next++;
    if (ld->unclosed_next < u->n && u->pos[ld->unclosed_next] == dict) return -1;
    ld->scratch.n = ld->scratch.extra = 0;
    int64_t close = dict_close_scan(d, dict, len, &ld->scratch);
    if (close < 0) {
        open_stack t = ld->unclosed;
        ld->unclosed = ld->scratch;
        ld->scratch = t;
        ld->unclosed_next = 0;
    }
    return stream_kw_after(d, len, close);
}

// The value of a run of digits, saturated at INT64_MAX.
int64_t digits_value(const uint8_t *buf, int64_t from, int64_t to) {
    int64_t v = 0;
    for (int64_t p = from; p <= to; p++) {
        int d = buf[p] - '0';
        v = v > (INT64_MAX - d) / 10 ? INT64_MAX : v * 10 + d;
    }
    return v;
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

// Step 2 for the "obj" keyword at q: the entry of the header that ends
// there, recorded when it qualifies.
void scan_header(loader *ld, int64_t q) {
    pdf_doc *doc = ld->doc;
    const uint8_t *d = doc->data;
    int64_t len = doc->len;

    int64_t p = q - 1;
    while (p > 0 && is_space(d[p])) p--;
    if (p == 0 || !is_digit(d[p])) return;
    int64_t gen_end = p;
    while (p > 0 && is_digit(d[p - 1])) p--;
    if (p == 0) return;
    int64_t gen_start = p;
    p = gen_start - 1;
    if (!is_space(d[p])) return;
    while (p > 0 && is_space(d[p])) p--;
    int64_t num_start, num_end;
    if (p == 0) {
        if (!is_digit(d[0])) return;
        num_start = num_end = 0;
    } else {
        if (!is_digit(d[p])) return;
        num_end = p;
        while (p > 0 && is_digit(d[p - 1])) p--;
        num_start = p;
    }
    int64_t num = digits_value(d, num_start, num_end);
    if (num < 1 || num > MAX_OBJ_NUM) return;

    pdf_obj_entry e;
    memset(&e, 0, sizeof e);
    e.num = num;
    e.gen = digits_value(d, gen_start, gen_end);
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
        } else {
            e.endobj = find_kw_memo(doc, e.dict, "endobj", &ld->endobj);
            if (e.endobj < 0) return;
        }
    } else {
        e.endobj = find_kw_memo(doc, q + 3, "endobj", &ld->endobj);
        if (e.endobj < 0) return;
    }
    if (pj_push(doc, &e) == 0 && num > ld->max_num) ld->max_num = num;
}

// Step 2: every "obj" keyword at q >= 2 with at least one byte after it.
// Only positions with a "j" two bytes on are tried.
void scan_headers(loader *ld) {
    const uint8_t *d = ld->doc->data;
    int64_t len = ld->doc->len;
    if (len < 4) return;
    int64_t q = 2;
    while (q <= len - 4) {
        const void *j = memchr(d + q + 2, 'j', static_cast<size_t>(len - 4 - q + 1));
        if (!j) break;
        q = static_cast<const uint8_t *>(j) - d - 2;
        if (d[q] == 'o' && d[q + 1] == 'b' && pj_kw_at(d, q, len, "obj")) scan_header(ld, q);
        q++;
    }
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
    const pdf_doc *doc = ld->doc;
    const uint8_t *d = doc->data;
    int64_t kw = e->stream_kw;
    for (int64_t n = pdf_find_name(d, doc->len, e->dict, kw, "Length"); n >= 0;
         n = pdf_find_name(d, doc->len, n + 1, kw, "Length")) {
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
        } else if (is_digit(d[p]) || d[p] == '-') {
            int64_t v = pdf_parse_int(d, kw, &p);
            if (v < 0) continue;
            int64_t t = pdf_skip_ws(d, p, kw);
            if (t >= kw || !is_digit(d[t])) return v;
            pdf_parse_int(d, kw, &t);
            t = pdf_skip_ws(d, t, kw);
            if (t >= kw || d[t] != 'R' || is_alnum(d[t + 1])) return v;
            // An indirect length: the integer that the referenced object holds.
            const pdf_obj_entry *ref = first_entry(ld, v);
            if (!ref || ref->has_stream) return -1;
            int64_t pos = ref->body;
            int64_t value = pdf_parse_int(d, doc->len, &pos);
            return value >= 0 ? value : -1;
        }
    }
    return -1;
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
        bool fits = false;
        if (l <= len - start && start + l > 0) {
            int64_t p = pdf_skip_ws(d, start + l, len);
            fits = len - p >= 9 && memcmp(d + p, "endstream", 9) == 0;
        }
        if (fits) {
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

// Step 5: the trailer, or the chain of cross-reference stream dictionaries.
void read_trailers(pdf_doc *doc) {
    const uint8_t *d = doc->data;
    int64_t len = doc->len;
    int64_t sx = -1;
    for (int64_t p = len - 9; p >= 0; p--) {  // the last "startxref"
        const void *s = memrchr(d, 's', static_cast<size_t>(p + 1));
        if (!s) break;
        p = static_cast<const uint8_t *>(s) - d;
        if (pj_kw_at(d, p, len, "startxref")) {
            sx = p;
            break;
        }
    }
    if (sx < 0) return;
    int64_t pos = sx + 9;
    int64_t off = pdf_parse_int(d, len, &pos);
    if (off < 0 || off >= len) return;
    doc->startxref = off;

    for (int sections = 0;;) {
        int64_t p = pdf_skip_ws(d, off, len);
        if (pj_kw_at(d, p, len, "xref")) {
            int64_t t = pj_find_kw(d, len, p + 4, "trailer");
            if (t < 0) return;
            int64_t f = pdf_skip_ws(d, t + 7, len);
            int64_t end = pj_find_kw(d, len, f, "startxref");
            if (end < 0) end = len;
            if (f < end && d[f] == '<') {
                pj_trailer_keys(doc, f, end);
                if (pdf_find_name(d, len, f, end, "Encrypt") >= 0) doc->encrypted = 1;
            }
            return;
        }
        if (p >= len || !is_digit(d[p])) return;
        pdf_parse_int(d, len, &p);
        p = pdf_skip_ws(d, p, len);
        if (p < len && is_digit(d[p])) pdf_parse_int(d, len, &p);
        p = pdf_skip_ws(d, p, len);
        if (!pj_kw_at(d, p, len, "obj")) return;
        int64_t f = pdf_skip_ws(d, p + 3, len);
        int64_t end = len;
        if (f < len && d[f] == '<') {
            int64_t s = pj_dict_stream_kw(d, len, f);
            if (s > 0) end = s;
        }
        if (sections == 0) doc->xref_stream = 1;
        int64_t prev = pj_trailer_keys(doc, f, end);
        if (pdf_find_name(d, len, f, end, "Encrypt") >= 0) doc->encrypted = 1;
        if (prev < 0 || prev >= len || ++sections >= MAX_XREF_SECTIONS) return;
        off = prev;
    }
}

// Whether an entry is an object stream itself: its dictionary names /ObjStm.
bool is_object_stream(const pdf_doc *doc, const pdf_obj_entry *e) {
    if (!e->has_stream || e->dict < 0) return false;
    int64_t to = e->stream_kw > 0 ? e->stream_kw : doc->len;
    return pdf_find_name(doc->data, doc->len, e->dict, to, "ObjStm") >= 0;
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

// Step 6 for one entry: when it is an object stream, appends its objects.
// -1 fails the load (a filter that cannot be decoded).
int expand_object_stream(pdf_doc *doc, int32_t index) {
    const pdf_obj_entry e = doc->objs[index];  // pj_push may move the index
    if (e.in_objstm || !is_object_stream(doc, &e)) return 0;
    const uint8_t *d = doc->data;
    int64_t len = doc->len;
    int64_t to = e.stream_kw > 0 ? e.stream_kw : len;
    int64_t raw_len = e.stream_end - e.stream_start;
    if (raw_len < 1 || raw_len > OBJSTM_MAX_BYTES) return 0;

    const uint8_t *raw = d + e.stream_start;
    uint8_t *block;
    int64_t size;
    if (pdf_find_name(d, len, e.dict, to, "FlateDecode") >= 0) {
        block = inflate_object_stream(doc, raw, raw_len, &size);
    } else if (pdf_find_name(d, len, e.dict, to, "Filter") >= 0) {
        pj_err("object stream %ld uses a /Filter this build cannot decode", static_cast<long>(e.num));
        return -1;
    } else {
        int64_t cap = raw_len <= (OBJSTM_MAX_BYTES - 64) / 8 ? 8 * raw_len + 64 : OBJSTM_MAX_BYTES;
        block = pj_arena(doc, static_cast<size_t>(cap));
        if (block) memcpy(block, raw, static_cast<size_t>(raw_len));
        size = raw_len;
    }
    if (!block) return 0;

    int64_t n = int_after_name(d, e.dict, to, len, "N", 2, 1);
    int64_t first = int_after_name(d, e.dict, to, len, "First", 6, 0);
    if (n < 1 || first < 0 || n > OBJSTM_MAX_N || first > size) return 0;
    int64_t *nums = static_cast<int64_t *>(malloc(static_cast<size_t>(n) * sizeof(int64_t)));
    int64_t *offs = static_cast<int64_t *>(malloc(static_cast<size_t>(n) * sizeof(int64_t)));
    bool ok = nums && offs;
    int64_t pos = 0;
    for (int64_t i = 0; ok && i < n; i++) {
        nums[i] = pdf_parse_int(block, size, &pos);
        offs[i] = pdf_parse_int(block, size, &pos);
        ok = nums[i] >= 0 && offs[i] >= 0;
    }
    for (int64_t i = 0; ok && i < n; i++) {
        if (nums[i] < 1 || nums[i] > MAX_OBJ_NUM || offs[i] >= size - first) continue;
        int64_t start = first + offs[i];
        int64_t obj_len = i + 1 < n ? offs[i + 1] - offs[i] : size - start;
        if (obj_len <= 0) continue;
        if (obj_len > size - start) obj_len = size - start;
        pdf_obj_entry o;
        memset(&o, 0, sizeof o);
        o.num = nums[i];
        o.hdr = -1;
        o.dict = o.stream_kw = o.stream_start = o.stream_end = o.endobj = -1;
        o.in_objstm = 1;
        o.text = block + start;
        o.text_len = obj_len;
        pj_push(doc, &o);
    }
    free(nums);
    free(offs);
    return 0;
}

// Step 6: every object stream written directly in the file, in index order.
int expand_object_streams(pdf_doc *doc) {
    for (int32_t i = 0; i < doc->nobjs; i++)
        if (expand_object_stream(doc, i) != 0) return -1;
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
int final_index(pdf_doc *doc, int64_t *max_kept) {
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
        else if (!is_object_stream(doc, e)) direct[e->num] = i;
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

// Step 8: the trailer's /Root, else the first dictionary that is neither a
// page nor a page-tree node and names /Catalog.
int find_catalog(pdf_doc *doc) {
    if (doc->root >= 0 && pdf_obj_find(doc, doc->root)) return 0;
    int64_t said = doc->root;
    doc->root = -1;
    for (int32_t i = 0; i < doc->nobjs; i++) {
        const pdf_obj_entry *e = &doc->objs[i];
        const uint8_t *text;
        int64_t text_len;
        if (pj_obj_type(doc, e) != 0 || pdf_obj_dict(doc, e->num, &text, &text_len) != 0) continue;
        if (pdf_find_name(text, text_len, 0, text_len, "Catalog") >= 0) {
            doc->root = e->num;
            return 0;
        }
    }
    pj_err("no /Root catalog%s (trailer said obj %ld)", "", static_cast<long>(said));
    return -1;
}

}  // namespace

int pj_rng_cmp(const void *a, const void *b) {
    int64_t x = static_cast<const pj_range *>(a)->start;
    int64_t y = static_cast<const pj_range *>(b)->start;
    return x < y ? -1 : x > y ? 1 : 0;
}

int64_t pj_trailer_keys(pdf_doc *doc, int64_t from, int64_t to) {
    const uint8_t *d = doc->data;
    int64_t root = int_after_name(d, from, to, doc->len, "Root", 6, 1);
    if (root > 0 && doc->root == -1) doc->root = root;
    int64_t size = int_after_name(d, from, to, doc->len, "Size", 6, 0);
    if (size >= 0 && doc->size == -1) doc->size = size;
    return int_after_name(d, from, to, doc->len, "Prev", 6, 0);
}

int pdf_doc_load(const uint8_t *data, int64_t len, pdf_doc *doc) {
    if (!doc) return -1;
    memset(doc, 0, sizeof *doc);
    doc->data = data;
    doc->len = data && len > 0 ? len : 0;
    doc->root = doc->startxref = doc->size = -1;
    g_err[0] = '\0';

    loader ld = {doc, 0, nullptr, {-1, -1}, {-1, -1}, {nullptr, 0, 0, 0}, 0, {nullptr, 0, 0, 0}};
    scan_headers(&ld);
    free(ld.unclosed.pos);
    free(ld.scratch.pos);
    stream_extents(&ld);
    free(ld.first);
    remove_non_objects(doc);
    if (doc->nobjs == 0) {
        pj_err("no PDF objects found");
        return -1;
    }
    read_trailers(doc);
    if (expand_object_streams(doc) != 0) return -1;
    int64_t max_kept;
    if (final_index(doc, &max_kept) != 0 || find_catalog(doc) != 0) return -1;
    doc->max_obj = max_kept;
    if (doc->size >= 1) {
        doc->has_size = 1;
        if (doc->size - 1 > doc->max_obj && doc->size <= MAX_OBJ_NUM + 1) doc->max_obj = doc->size - 1;
    } else {
        doc->size = -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The page tree
// ---------------------------------------------------------------------------

void pj_pv_push(pj_page_list *list, int64_t num) {
    if (list->n == list->cap) {
        if (list->cap > INT32_MAX / 2) return;
        int32_t cap = list->cap ? list->cap * 2 : 64;
        void *grown = realloc(list->v, static_cast<size_t>(cap) * sizeof(int64_t));
        if (!grown) return;
        list->v = static_cast<int64_t *>(grown);
        list->cap = cap;
    }
    list->v[list->n++] = num;
}

int pj_parse_refs(const pdf_doc *doc, const pdf_obj_entry *entry, int64_t *out, int max) {
    const uint8_t *b;
    int64_t blen, from, to;
    if (!key_range(doc, entry, &b, &blen, &from, &to)) return -1;
    int64_t p = -1;
    for (int64_t n = pdf_find_name(b, blen, from, to, "Kids"); n >= 0; n = pdf_find_name(b, blen, n + 1, to, "Kids")) {
        int64_t t = pdf_skip_ws(b, n + 5, to);
        if (t < to && b[t] == '[') {
            p = t + 1;
            break;
        }
    }
    if (p < 0) return -1;
    int count = 0;
    for (p = pdf_skip_ws(b, p, to); p < to && b[p] != ']';) {
        if (!is_digit(b[p])) {
            p++;
            continue;
        }
        int64_t v = pdf_parse_int(b, to, &p);
        if (v > 0) {
            if (out && count < max) out[count] = v;
            if (count < INT32_MAX) count++;
        }
        p = pdf_skip_ws(b, p, to);
        if (p < to && is_digit(b[p])) pdf_parse_int(b, to, &p);
        p = pdf_skip_ws(b, p, to);
        if (p < to && b[p] == 'R') p++;
        p = pdf_skip_ws(b, p, to);
    }
    return count;
}

// The walk visits the kids of a node one after another; in a large file
// their entries and dictionaries are rarely in the cache, so they are
// fetched some kids ahead: the entry first, its keys later.
constexpr int PREFETCH_ENTRY = 16;
constexpr int PREFETCH_KEYS = 8;

// A hint that the cache line holding p is needed soon.  Volatile assembly,
// because the compiler drops a prefetch builtin inside a function whose
// only effect it is.
static void prefetch(const void *p) { asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char *>(p))); }

static void prefetch_entry(const pdf_doc *doc, int64_t num) {
    int32_t i = index_slot(doc, num);
    if (i < 0) return;
    prefetch(&doc->objs[i]);
    prefetch(&doc->objs[i].text_len);
}

static void prefetch_keys(const pdf_doc *doc, int64_t num) {
    const pdf_obj_entry *e = pdf_obj_find(doc, num);
    const uint8_t *keys = !e ? nullptr : e->in_objstm ? e->text : e->dict >= 0 ? doc->data + e->dict : nullptr;
    if (!keys) return;
    prefetch(keys);
    prefetch(keys + 63);  // "/Type /Page" may cross into the next line
}

int pj_resolve(const pdf_doc *doc, int64_t num, pj_page_list *list, uint8_t *visited, int depth) {
    const pdf_obj_entry *e = pdf_obj_find(doc, num);
    if (!e || depth > MAX_TREE_DEPTH) return -1;
    int type = pj_obj_type(doc, e);
    if (type == 1) {
        pj_pv_push(list, num);
        return 1;
    }
    if (type != 2) return -1;
    if (num >= 0 && num <= doc->max_obj) {
        if (visited[num]) return -1;
        visited[num] = 1;
    }
    int count = pj_parse_refs(doc, e, nullptr, 0);
    if (count < 0) return 0;
    int64_t *kids = static_cast<int64_t *>(malloc(static_cast<size_t>(count > 0 ? count : 1) * sizeof(int64_t)));
    if (!kids) return -1;
    int n = pj_parse_refs(doc, e, kids, count);
    if (n > count) n = count;
    if (n <= 0) {
        free(kids);
        return 0;
    }
    for (int i = 0; i < n; i++) {
        if (i + PREFETCH_ENTRY < n) prefetch_entry(doc, kids[i + PREFETCH_ENTRY]);
        if (i + PREFETCH_KEYS < n) prefetch_keys(doc, kids[i + PREFETCH_KEYS]);
        const pdf_obj_entry *kid = pdf_obj_find(doc, kids[i]);
        int kind = kid ? pj_obj_type(doc, kid) : 0;
        if (kind == 1) {
            pj_pv_push(list, kids[i]);
        } else if (kind != 2 || pj_resolve(doc, kids[i], list, visited, depth + 1) < 0) {
            free(kids);
            return -1;
        }
    }
    free(kids);
    return list->n;
}

int pdf_doc_pages(const pdf_doc *doc, int64_t **pages) {
    if (!pages) return -1;
    *pages = nullptr;
    if (!doc) return -1;
    const pdf_obj_entry *catalog = pdf_obj_find(doc, doc->root);
    if (!catalog) {
        pj_err("catalog object %ld not found", static_cast<long>(doc->root));
        return -1;
    }
    int64_t start = -1;
    int type = pj_obj_type(doc, catalog);
    if (type == 1 || type == 2) {
        start = doc->root;
    } else if (catalog->in_objstm ? catalog->text != nullptr : catalog->dict >= 0) {
        const uint8_t *b = catalog->in_objstm ? catalog->text : doc->data;
        int64_t from = catalog->in_objstm ? 0 : catalog->dict;
        int64_t to = catalog->in_objstm ? catalog->text_len : catalog->endobj > 0 ? catalog->endobj : doc->len;
        start = int_after_name(b, from, to, to, "Pages", 6, 1);
    }
    if (start <= 0) {
        pj_err("catalog (obj %ld) has no /Pages reference", static_cast<long>(doc->root));
        return -1;
    }
    uint8_t *visited = static_cast<uint8_t *>(calloc(static_cast<size_t>(doc->max_obj) + 2, 1));
    if (!visited) {
        pj_err("out of memory");
        return -1;
    }
    pj_page_list list = {nullptr, 0, 0};
    int r = pj_resolve(doc, start, &list, visited, 0);
    free(visited);
    if (r > 0) {
        *pages = list.v;
        return list.n;
    }
    free(list.v);
    pj_err("could not resolve the page tree (%s)", r < 0 ? "tree is broken" : "document has no pages");
    return -1;
}
