// The signing pipeline's copy of its input: the input's bytes copied into
// the new output file by the kernel, hashed on a second thread as they land
// there, and mapped from that private copy for the document index.
#pragma once
#include <cstddef>
#include <cstdint>

#include "io/prefix_hash.h"

enum copy_result { COPY_OK = 0, COPY_READ_FAILED = -1, COPY_WRITE_FAILED = -2 };

// Copies the first n bytes of in_fd to the start of out_fd, telling hash
// (when given) how far they are ready after each piece.  COPY_READ_FAILED when the input
// ends early or cannot be read (it changed under us), COPY_WRITE_FAILED
// when the output cannot take them.
copy_result copy_input(int in_fd, int out_fd, size_t n, prefix_hash *hash);

// A read-only shared mapping of the private copy, whose pages the reader
// may release behind its scan (pj_doc_load_mapped).
struct mapped_copy {
    const uint8_t *data;
    size_t len;
};

// Maps the first n bytes of fd: false when that fails.
bool map_copy(mapped_copy *m, int fd, size_t n);
void unmap_copy(mapped_copy *m);
