// Whole files read into memory.  A leaf beside base/bytes: it calls nothing
// of the library but the huge-page advice.
#pragma once
#include <cstddef>
#include <cstdint>

// Result of read_whole_file.
enum read_result {
    READ_OK = 0,
    READ_CANNOT_OPEN = -1,  // errno tells why (EISDIR for a folder)
    READ_BAD_SIZE = -2,     // no size to read by: not a regular file
    READ_NO_MEMORY = -3,
    READ_EMPTY = -4,
    READ_TOO_LARGE = -5,    // above the caller's limit
};

// Reads a whole file into one allocation with `spare` bytes of room after
// its contents.  READ_OK with *data (the caller frees it) and *n, the bytes
// actually read; otherwise the reason, the file closed.  A directory cannot
// be opened.
read_result read_whole_file(const char *path, long max_size, size_t spare, uint8_t **data,
                            size_t *n);
