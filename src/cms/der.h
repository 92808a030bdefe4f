// DER (X.690) in place: one element read at a time, walks over sibling
// elements, the BER indefinite lengths that some signers write, the time
// elements, and the writing of elements into a byte buffer.  Reading
// allocates nothing; every view points into the caller's bytes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/time.h"

/* ---- Reading ---------------------------------------------------------------- */

// Reads the header of the one element whose tag byte is at data, with size
// bytes readable from there: 0 with the tag, a view of the content (inside
// data), the content length and the total length (header plus content);
// -1 when the header is malformed (indefinite or over-long length) or the
// element does not fit.  The tag is set whenever two bytes are readable.
// High tag numbers are not recognised.
int der_read_header(const uint8_t *data, size_t size, uint8_t *tag_out, const uint8_t **content_out,
                    size_t *content_len_out, size_t *total_len_out);

// One element read in place.
struct der_elem {
    uint8_t tag;             // 0 for an element that is absent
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
// Reads the element at the cursor into *field and steps over it when it
// carries the tag (any tag when tag is 0); otherwise *field is cleared (tag
// 0: absent) and the cursor stays where it failed.
bool walk_take_field(der_walk *w, uint8_t tag, der_elem *field);
// The number of elements that read one after the other in e's content.
size_t count_elements(const der_elem &e);

// True when the two elements have the same bytes, header included.
bool der_same(const der_elem &a, const der_elem &b);
// True when e is an OBJECT IDENTIFIER with the content oid[0, oid_len).
bool der_is_oid(const der_elem &e, const uint8_t *oid, size_t oid_len);
// True when the AlgorithmIdentifier names oid, with absent or NULL
// parameters.
bool der_algorithm_is(const der_elem &algorithm, const uint8_t *oid, size_t oid_len);

// The tag byte (06) of the first OBJECT IDENTIFIER element in data[0, size)
// whose content is oid[0, oid_len), by a plain byte scan; NULL when none.
// For containers whose layout varies by producer (PKCS#12); signed
// messages are walked instead.
const uint8_t *find_oid(const uint8_t *data, size_t size, const uint8_t *oid, size_t oid_len);

/* ---- Time elements ---------------------------------------------------------- */

// The moment of a UTCTime (YYMMDDHHMMSSZ) or GeneralizedTime
// (YYYYMMDDHHMMSSZ, no fraction) element; false for any other form.
bool der_time_read(const der_elem &time, civil_time *t);
// der_time_read in seconds since 1970; false also when a field is out of
// range.
bool der_time_seconds(const der_elem &time, int64_t *seconds);
// The date alone of a UTCTime or GeneralizedTime element, whatever follows
// it (the form that names a certificate's validity); false for any other.
bool der_date_read(const der_elem &time, civil_time *t);

/* ---- Writing ---------------------------------------------------------------- */

// Writes the identifier and minimal length octets of an element with len
// content bytes into head (room for 6); their count, or 0 when len needs
// more than four length bytes.
size_t der_header(uint8_t tag, size_t len, uint8_t head[6]);
// Appends the header of an element with len content bytes.
void buf_put_header(byte_buf *buf, uint8_t tag, size_t len);
// Appends one whole element: header, then the content.
void buf_put_tlv(byte_buf *buf, uint8_t tag, const void *content, size_t len);
// Appends an OBJECT IDENTIFIER element.
void buf_put_oid(byte_buf *buf, const uint8_t *oid, size_t oid_len);
// Appends an AlgorithmIdentifier with NULL parameters.
void buf_put_algorithm(byte_buf *buf, const uint8_t *oid, size_t oid_len);
// Replaces the buffer's content C by the element tag, minimal DER length of
// C, C.  Content of 2^32 bytes or more cannot be wrapped: the buffer is then
// released like a failed append.
void buf_wrap_tlv(byte_buf *buf, uint8_t tag);
// Appends the child's bytes wrapped as one element, then releases the
// child; a failed child releases out too.
void buf_put_wrapped(byte_buf *out, byte_buf *child, uint8_t tag);

// Sorts the elements of the buffer (the content of a SET OF) into the
// ascending order of their encodings, as DER orders a SET OF (X.690
// 11.6).  False when the content does not read as elements or memory runs
// out.
bool sort_set_of(byte_buf *content);
