// Certificates and signed messages: DER reading and writing, X.509,
// credentials (PEM, PKCS#12) and PKCS#7 SignedData.  Declares the internal
// routines that the signing and verification services and the tests use.
#pragma once
#include "pdfsign.h"

// A growable byte buffer.  An append that cannot grow the buffer releases it
// and leaves it empty with data == NULL; later appends then do nothing, so
// a builder appends freely and checks `data` once at the end.
struct byte_buf {
    uint8_t *data;
    size_t len;
    size_t cap;
};

// Allocates the first capacity (never 0).  False when that fails.
bool buf_init(byte_buf *buf, size_t cap);
// Appends len bytes, doubling the capacity until they fit.
void buf_put(byte_buf *buf, const void *bytes, size_t len);
// Releases the bytes and empties the buffer.
void buf_free(byte_buf *buf);
