// DER (X.690) in place: element headers, walks, BER indefinite lengths,
// time elements, and writing elements (minimal lengths, SET OF order).
#include "cms/der.h"

#include <cstdlib>
#include <cstring>

/* ---- Reading ---------------------------------------------------------------- */

int der_read_header(const uint8_t *data, size_t size, uint8_t *tag_out, const uint8_t **content_out,
                    size_t *content_len_out, size_t *total_len_out) {
    // The tag is written before the length is checked, so after -1 tag_out may be set while the
    // other outputs are not.
    if (size < 2) return -1;
    *tag_out = data[0];
    size_t header = 2;
    size_t len = data[1];
    if (len & 0x80) {
        size_t k = len & 0x7F;
        // A length byte of 80, the indefinite form, gives k = 0 and is refused here;
        // read_ber_nested handles it. The test against size keeps the loop inside the data. For 82
        // 01 2C, k is 2, len becomes 300 and header 4.
        if (k < 1 || k > 4 || k + 2 > size) return -1;
        len = 0;
        for (size_t i = 0; i < k; i++) len = len << 8 | data[2 + i];
        header = k + 2;
    }
    // header is at most size by now, so the subtraction cannot wrap, while header + len could
    // where size_t has 32 bits.
    if (len > size - header) return -1;
    *content_out = data + header;
    *content_len_out = len;
    *total_len_out = header + len;
    return 0;
}

// e->start, and often the tag, are set even on failure, so the element means something only after
// true.
bool read_elem(const uint8_t *data, size_t size, der_elem *e) {
    e->start = data;
    return der_read_header(data, size, &e->tag, &e->content, &e->len, &e->total) == 0;
}

bool read_tagged(const uint8_t *data, size_t size, uint8_t tag, der_elem *e) {
    return read_elem(data, size, e) && e->tag == tag;
}

// Signers built on NSS (poppler's pdfsig among them) write the outer levels
// of a SignedData in BER: constructed elements of indefinite length (length
// byte 80) closed by an end-of-contents pair 00 00.  An indefinite element
// is measured by walking what it holds.
static constexpr int kMaxIndefiniteDepth = 8;

static bool read_ber_nested(const uint8_t *data, size_t size, der_elem *e, int depth) {
    // Only a constructed tag (bit 20) may have indefinite length; a primitive one with length byte
    // 80 goes to read_elem, which refuses it.
    bool indefinite = size >= 2 && data[1] == 0x80 && (data[0] & 0x20);
    if (!indefinite) return read_elem(data, size, e);
    // Bounds the recursion: indefinite elements nest eight deep, and a ninth level fails. Elements
    // of definite length return above and do not count.
    if (depth >= kMaxIndefiniteDepth) return false;
    for (size_t at = 2; at < size;) {
        // Tested before the next child is read, since 00 00 would otherwise read as an empty
        // element of tag 0. For 30 80 02 01 05 00 00 the pair is met at 5: the content length is
        // 3, without the pair, and the total is 7.
        if (size - at >= 2 && data[at] == 0 && data[at + 1] == 0) {
            *e = {data[0], data, data + 2, at - 2, at + 2};
            return true;
        }
        der_elem inner;
        if (!read_ber_nested(data + at, size - at, &inner, depth + 1)) return false;
        at += inner.total;
    }
    // The data ended before the closing pair.
    return false;
}

bool read_ber_elem(const uint8_t *data, size_t size, der_elem *e) {
    return read_ber_nested(data, size, e, 0);
}

der_walk walk_inside(const der_elem &e) { return {e.content, e.len}; }

// end must not lie before from, or the length wraps to a huge value.
der_walk walk_range(const uint8_t *from, const uint8_t *end) {
    return {from, static_cast<size_t>(end - from)};
}

bool walk_take_any(der_walk *w, der_elem *e) {
    if (!read_elem(w->p, w->left, e)) return false;
    w->p += e->total;
    w->left -= e->total;
    return true;
}

// An element of another tag is still stepped over, so a false here cannot be followed by a try for
// a different tag; walk_take_if and walk_take_field leave the walk in place for that.
bool walk_take(der_walk *w, uint8_t tag, der_elem *e) {
    return walk_take_any(w, e) && e->tag == tag;
}

bool walk_take_ber(der_walk *w, uint8_t tag, der_elem *e) {
    if (!read_ber_elem(w->p, w->left, e) || e->tag != tag) return false;
    w->p += e->total;
    w->left -= e->total;
    return true;
}

// Also false when the tag matches but the element does not read. The walk then stays put, so a
// caller that checks for left == 0 at the end notices the damage.
bool walk_take_if(der_walk *w, uint8_t tag, der_elem *e) {
    if (w->left == 0 || w->p[0] != tag) return false;
    return walk_take_any(w, e);
}

// A tag of 0 accepts any element. On a miss the field is zeroed, so its tag 0 marks it as absent,
// and the walk is unmoved because only the copy advanced.
bool walk_take_field(der_walk *w, uint8_t tag, der_elem *field) {
    der_walk at = *w;
    if (walk_take_any(&at, field) && (tag == 0 || field->tag == tag)) {
        *w = at;
        return true;
    }
    memset(field, 0, sizeof *field);
    return false;
}

// Counting stops at the first child that does not read, without reporting it.
size_t count_elements(const der_elem &e) {
    der_walk w = walk_inside(e);
    der_elem child;
    size_t n = 0;
    while (walk_take_any(&w, &child)) n++;
    return n;
}

bool der_same(const der_elem &a, const der_elem &b) {
    // Two absent elements (no bytes, no start) are the same, compared by nothing.
    return a.total == b.total && (a.total == 0 || memcmp(a.start, b.start, a.total) == 0);
}

bool der_is_oid(const der_elem &e, const uint8_t *oid, size_t oid_len) {
    return e.tag == 0x06 && e.len == oid_len && memcmp(e.content, oid, oid_len) == 0;
}

// The parameters may be absent or an empty NULL; any others make the answer false, even when the
// OID matches.
bool der_algorithm_is(const der_elem &algorithm, const uint8_t *oid, size_t oid_len) {
    der_walk w = walk_inside(algorithm);
    der_elem id, params;
    if (!walk_take(&w, 0x06, &id) || !der_is_oid(id, oid, oid_len)) return false;
    if (w.left == 0) return true;
    return walk_take(&w, 0x05, &params) && params.len == 0 && w.left == 0;
}

// Scans bytes without regard to element boundaries, so a match may lie at any depth or inside
// another value. The result points at the OID's tag, not its content.
const uint8_t *find_oid(const uint8_t *data, size_t size, const uint8_t *oid, size_t oid_len) {
    if (!data || size < oid_len + 2) return nullptr;
    const uint8_t *p = data;
    // The last place where tag, length byte and OID still fit: with size 20 and a 9-byte OID it is
    // offset 9, whose match ends at byte 19.
    const uint8_t *last = data + (size - oid_len - 2);
    while (p <= last) {
        p = static_cast<const uint8_t *>(memchr(p, 0x06, static_cast<size_t>(last - p) + 1));
        if (!p) return nullptr;
        if (p[1] == oid_len && memcmp(p + 2, oid, oid_len) == 0) return p;
        p++;
    }
    return nullptr;
}

/* ---- Time elements ---------------------------------------------------------- */

static constexpr uint8_t kUtcTime = 0x17, kGeneralizedTime = 0x18;

bool der_time_read(const der_elem &time, civil_time *t) {
    if (time.tag == kUtcTime) return read_utc_time(time.content, time.len, t);
    // 15 is the length of YYYYMMDDHHMMSSZ, which shuts out fractions of a second and zone offsets.
    return time.tag == kGeneralizedTime && time.len == 15 &&
           read_generalized_time(time.content, time.len, t);
}

bool der_time_seconds(const der_elem &time, int64_t *seconds) {
    civil_time t;
    return der_time_read(time, &t) && civil_seconds(t, seconds);
}

bool der_date_read(const der_elem &time, civil_time *t) {
    if (time.tag == kUtcTime) return read_utc_date(time.content, time.len, t);
    return time.tag == kGeneralizedTime && read_generalized_date(time.content, time.len, t);
}

/* ---- Writing ---------------------------------------------------------------- */

size_t der_header(uint8_t tag, size_t len, uint8_t head[6]) {
    head[0] = tag;
    if (len < 0x80) {
        head[1] = static_cast<uint8_t>(len);
        return 2;
    }
    // k is at most 4, so the header fits the six bytes of head; a longer length gives 0, which
    // callers must treat as failure. A len of 300 is written as 82 01 2C.
    size_t k = len <= 0xFF ? 1 : len <= 0xFFFF ? 2 : len <= 0xFFFFFF ? 3 : len <= 0xFFFFFFFF ? 4 : 0;
    if (!k) return 0;
    head[1] = static_cast<uint8_t>(0x80 | k);
    for (size_t i = 0; i < k; i++) head[2 + i] = static_cast<uint8_t>(len >> (8 * (k - 1 - i)));
    return k + 2;
}

void buf_put_header(byte_buf *buf, uint8_t tag, size_t len) {
    uint8_t head[6];
    size_t n = der_header(tag, len, head);
    if (!n) buf_free(buf);
    buf_put(buf, head, n);
}

void buf_put_tlv(byte_buf *buf, uint8_t tag, const void *content, size_t len) {
    buf_put_header(buf, tag, len);
    buf_put(buf, content, len);
}

void buf_put_oid(byte_buf *buf, const uint8_t *oid, size_t oid_len) {
    buf_put_tlv(buf, 0x06, oid, oid_len);
}

void buf_put_algorithm(byte_buf *buf, const uint8_t *oid, size_t oid_len) {
    static constexpr uint8_t kNull[] = {0x05, 0x00};
    // The first 2 is the OID's own header, which holds for OIDs under 128 bytes. A 9-byte OID
    // gives 13.
    buf_put_header(buf, 0x30, 2 + oid_len + sizeof kNull);
    buf_put_oid(buf, oid, oid_len);
    buf_put(buf, kNull, sizeof kNull);
}

void buf_wrap_tlv(byte_buf *buf, uint8_t tag) {
    if (!buf->data) return;
    // Taken before buf_put, which raises buf->len.
    size_t len = buf->len;
    uint8_t head[6];
    size_t n = der_header(tag, len, head);
    if (!n) {
        buf_free(buf);
        return;
    }
    buf_put(buf, head, n);  // grows the buffer by the header's size
    if (!buf->data) return;
    // The header bytes appended above only made room; the content now moves up by n and the header
    // goes in front. The ranges overlap, hence memmove.
    memmove(buf->data + n, buf->data, len);
    memcpy(buf->data, head, n);
}

// Consumes the child in every case. A child without data frees out as well, so a failed part
// cannot leave an outer element that silently lacks it.
void buf_put_wrapped(byte_buf *out, byte_buf *child, uint8_t tag) {
    buf_wrap_tlv(child, tag);
    if (child->data) buf_put(out, child->data, child->len);
    else buf_free(out);
    buf_free(child);
}

// DER order of SET OF elements: their encodings compared as octet strings,
// the shorter padded with zeros at its end.
static int compare_encodings(const void *a, const void *b) {
    const der_elem *x = static_cast<const der_elem *>(a), *y = static_cast<const der_elem *>(b);
    size_t common = x->total < y->total ? x->total : y->total;
    int order = memcmp(x->start, y->start, common);
    if (order) return order;
    // An encoding carries its own length, so one element cannot be the beginning of a longer one;
    // equal common bytes mean duplicates, and the result is 0.
    return x->total < y->total ? -1 : x->total > y->total ? 1 : 0;
}

// Takes the bare elements, so it must run before buf_wrap_tlv adds the SET header. 04 01 FF sorts
// before 04 02 00 00, as the length byte decides first. On false the content is unchanged.
bool sort_set_of(byte_buf *content) {
    if (!content->data) return false;
    der_walk w = {content->data, content->len};
    der_elem e;
    size_t count = 0;
    while (walk_take_any(&w, &e)) count++;
    // Bytes left over mean that an element did not read; an empty set is already in order.
    if (w.left || count == 0) return w.left == 0;
    der_elem *elems = static_cast<der_elem *>(malloc(count * sizeof *elems));
    // elems points into content->data, so sorting in place would overwrite elements not yet
    // copied.
    uint8_t *sorted = static_cast<uint8_t *>(malloc(content->len));
    bool ok = elems && sorted;
    if (ok) {
        w = {content->data, content->len};
        for (size_t i = 0; i < count; i++) walk_take_any(&w, &elems[i]);
        qsort(elems, count, sizeof *elems, compare_encodings);
        size_t at = 0;
        for (size_t i = 0; i < count; i++) {
            memcpy(sorted + at, elems[i].start, elems[i].total);
            at += elems[i].total;
        }
        // The elements fill the content exactly, as the first walk left nothing over, so sorted is
        // written in full.
        memcpy(content->data, sorted, content->len);
    }
    free(elems);
    free(sorted);
    return ok;
}
