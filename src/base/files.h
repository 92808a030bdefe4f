// Whole files read into memory.  A leaf beside base/bytes: it calls nothing
// of the library but the huge-page advice.
#pragma once
#include <cstddef>
#include <cstdint>

// Result of read_whole_file.
enum read_result { READ_OK = 0, READ_CANNOT_OPEN = -1, READ_BAD_SIZE = -2, READ_NO_MEMORY = -3 };

// Reads a whole file into one allocation with `spare` bytes of room after
// its contents.  READ_OK with *data (the caller frees it) and *n, the bytes
// actually read; READ_BAD_SIZE when the size is below 1, unknown or above
// max_size.  A directory cannot be opened.
read_result read_whole_file(const char *path, long max_size, size_t spare, uint8_t **data,
                            size_t *n);
