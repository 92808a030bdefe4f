// Structural DER reading: elements read in place, walks over siblings, and
// the BER indefinite lengths of some signers.  The element header itself is
// read by asn1_read_elem.
#include "cms/der.h"

#include <cstring>

#include "cms/asn1.h"

bool read_elem(const uint8_t *data, size_t size, der_elem *e) {
    e->start = data;
    return asn1_read_elem(data, size, &e->tag, &e->content, &e->len, &e->total) == 0;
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
    bool indefinite = size >= 2 && data[1] == 0x80 && (data[0] & 0x20);
    if (!indefinite) return read_elem(data, size, e);
    if (depth >= kMaxIndefiniteDepth) return false;
    for (size_t at = 2; at < size;) {
        if (size - at >= 2 && data[at] == 0 && data[at + 1] == 0) {
            *e = {data[0], data, data + 2, at - 2, at + 2};
            return true;
        }
        der_elem inner;
        if (!read_ber_nested(data + at, size - at, &inner, depth + 1)) return false;
        at += inner.total;
    }
    return false;
}

bool read_ber_elem(const uint8_t *data, size_t size, der_elem *e) {
    return read_ber_nested(data, size, e, 0);
}

der_walk walk_inside(const der_elem &e) { return {e.content, e.len}; }

der_walk walk_range(const uint8_t *from, const uint8_t *end) {
    return {from, static_cast<size_t>(end - from)};
}

bool walk_take_any(der_walk *w, der_elem *e) {
    if (!read_elem(w->p, w->left, e)) return false;
    w->p += e->total;
    w->left -= e->total;
    return true;
}

bool walk_take(der_walk *w, uint8_t tag, der_elem *e) {
    return walk_take_any(w, e) && e->tag == tag;
}

bool walk_take_ber(der_walk *w, uint8_t tag, der_elem *e) {
    if (!read_ber_elem(w->p, w->left, e) || e->tag != tag) return false;
    w->p += e->total;
    w->left -= e->total;
    return true;
}

bool walk_take_if(der_walk *w, uint8_t tag, der_elem *e) {
    if (w->left == 0 || w->p[0] != tag) return false;
    return walk_take_any(w, e);
}

bool der_same(const der_elem &a, const der_elem &b) {
    return a.total == b.total && memcmp(a.start, b.start, a.total) == 0;
}

bool der_is_oid(const der_elem &e, const uint8_t *oid, size_t oid_len) {
    return e.tag == 0x06 && e.len == oid_len && memcmp(e.content, oid, oid_len) == 0;
}
