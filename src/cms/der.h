// Structural DER reading: one element read in place, walks over sibling
// elements, and BER elements of indefinite length as some signers write
// them.  Nothing is allocated; every view points into the caller's bytes.
#pragma once
#include <cstddef>
#include <cstdint>

// One element read in place.
struct der_elem {
    uint8_t tag;
    const uint8_t *start;    // the tag byte
    const uint8_t *content;
    size_t len;              // content bytes
    size_t total;            // header and content bytes
};

// Reads the element at data (size bytes readable): true when it reads.
bool read_elem(const uint8_t *data, size_t size, der_elem *e);
// The same, and the element carries the tag.
bool read_tagged(const uint8_t *data, size_t size, uint8_t tag, der_elem *e);
// read_elem that also takes constructed elements of indefinite length
// (closed by 00 00), with nesting bounded; their content then excludes the
// closing pair.
bool read_ber_elem(const uint8_t *data, size_t size, der_elem *e);

// A walk over sibling elements: the cursor and the bytes left behind it.
struct der_walk {
    const uint8_t *p;
    size_t left;
};

// A walk over the content of e.
der_walk walk_inside(const der_elem &e);
// A walk over the bytes from `from` up to `end`.
der_walk walk_range(const uint8_t *from, const uint8_t *end);
// Reads the element at the cursor, whatever its tag, and steps over it.
bool walk_take_any(der_walk *w, der_elem *e);
// Reads the element at the cursor and steps over it; false when it does not
// read or carries another tag.
bool walk_take(der_walk *w, uint8_t tag, der_elem *e);
// walk_take for elements that may be of indefinite length.
bool walk_take_ber(der_walk *w, uint8_t tag, der_elem *e);
// Takes the element at the cursor only when it carries the tag (an
// OPTIONAL or DEFAULT field): true when taken.
bool walk_take_if(der_walk *w, uint8_t tag, der_elem *e);

// True when the two elements have the same bytes, header included.
bool der_same(const der_elem &a, const der_elem &b);
// True when e is an OBJECT IDENTIFIER with the content oid[0, oid_len).
bool der_is_oid(const der_elem &e, const uint8_t *oid, size_t oid_len);
