// Bytes in memory: the growable buffer that builders append to, owned
// copies, the wiping of secrets, and advice on how a large buffer is
// backed.  A leaf: it calls nothing of the library.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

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
// Appends printf-formatted text of less than 2048 bytes; a longer result
// releases the buffer, as a failed append does.
void buf_format(byte_buf *buf, const char *format, ...) __attribute__((format(printf, 2, 3)));
void buf_vformat(byte_buf *buf, const char *format, va_list args);
// Releases the bytes and empties the buffer.
void buf_free(byte_buf *buf);

// A new allocation holding bytes[0, len) (one byte when len is 0), or NULL.
uint8_t *copy_bytes(const uint8_t *bytes, size_t len);

// Overwrites len secret bytes in a way the compiler keeps, then frees them.
// Does nothing for NULL.
void wipe_free(uint8_t *bytes, size_t len);

// Advises huge pages for a large buffer of n bytes (fewer page faults as
// it fills); only advice, which the kernel may ignore.
void advise_huge_pages(void *data, size_t n);
