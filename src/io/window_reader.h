// Reading a file in bounded windows: positioned reads into one buffer of
// fixed size, byte searches that stream through the file, and a seam for
// the tests that truncates a file between two reads.
#pragma once
#include <cstddef>
#include <cstdint>

// The longest span that a caller asks for at once, beyond the window.
constexpr size_t kWindowSpanMax = 4096;
// The window that verification reads by, unless the tests set another.
constexpr size_t kDefaultWindow = 1u << 16;

struct window_reader {
    int fd;
    size_t size;    // the file's size when it was opened: positions stay below it
    size_t window;  // bytes a streaming search reads at a time
    uint8_t *buf;   // room for window + kWindowSpanMax bytes
    size_t start;   // buf holds the file's bytes [start, start + len)
    size_t len;
    bool failed;    // a read failed or came short: the file changed while it was read
};

// Opens path for reading by windows of `window` bytes (at least 1).  False,
// with errno set, when the file cannot be opened, is a folder, or no memory
// is left for the buffer (errno ENOMEM).  Other files than regular ones
// read as empty.
bool window_open(window_reader *r, const char *path, size_t window);
void window_close(window_reader *r);

// Reads len bytes at offset pos of fd into out (the positioned read every
// window goes through, the test seam called before it): true when all of
// them came.
bool file_pread(int fd, uint8_t *out, size_t len, size_t pos);
// Counts a read of a file about to begin against the thread's test seam.
void file_read_seam(void);

// The bytes [pos, pos + len) of the file (pos + len <= size, len at most
// window + kWindowSpanMax), valid until the next call on r.  Bytes that
// cannot be read read as zero, and r->failed is set.
const uint8_t *window_span(window_reader *r, size_t pos, size_t len);
// The byte at pos (< size).
inline uint8_t window_byte(window_reader *r, size_t pos) {
    if (pos - r->start < r->len) return r->buf[pos - r->start];
    return *window_span(r, pos, 1);
}

// Position of the first occurrence of text (at most kWindowSpanMax bytes)
// lying wholly in [from, to), or -1.
int64_t window_find(window_reader *r, size_t from, size_t to, const char *text);
// Position of the first byte c in [from, to), or -1.
int64_t window_find_byte(window_reader *r, size_t from, size_t to, uint8_t c);
// Position of the last occurrence of text lying wholly in [from, to), or -1.
int64_t window_find_last(window_reader *r, size_t from, size_t to, const char *text);
// Whether the len bytes at a equal the len bytes at b (a + len and b + len
// at most size), read through the buffer by halves; false too when a read
// fails (and r->failed is set).
bool window_equal(window_reader *r, size_t a, size_t b, size_t len);

// The test seam: the file at path is truncated to `size` bytes just before
// the read that comes after `reads` more reads of any file by the calling
// thread and the hashing threads it starts (0: before the next one).  Once
// only; a NULL path disarms it.  Other threads are not affected.
void file_truncate_after_reads(const char *path, long size, unsigned long reads);
// The calling thread's seam (NULL when none is armed), and its sharing by
// a thread that reads on the caller's behalf.
struct read_seam;
read_seam *file_read_seam_current(void);
void file_read_seam_share(read_seam *seam);
