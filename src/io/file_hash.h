// A file's leading bytes absorbed into a hash of the SHA-2 kind chosen, by
// positioned reads in one pass, where no copy runs beside it (a document
// time-stamp over a file already written).
#pragma once
#include <cstddef>

#include "crypto/sha2_hash.h"

// Absorbs the first n bytes of fd into ctx, read `window` bytes at a time:
// true, or false when memory runs out or a read comes short (the file
// changed while it was read).
bool hash_file_prefix(int fd, size_t n, size_t window, sha2_ctx *ctx);
