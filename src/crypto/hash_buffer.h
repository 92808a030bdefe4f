// The block buffering that SHA-256 and SHA-512 share: bytes are absorbed
// into a partial block until it is whole, and whole blocks go straight
// from the caller's data to the compression.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// Absorbs len bytes: *total_len counts every byte, block holds the first
// *total_len % kBlock bytes of the block being filled, and compress takes
// whole blocks into state.  compress is a function object (a lambda), so
// that it is called directly, never through a pointer.
template <size_t kBlock, class Word, class Compress>
inline void hash_absorb(Word *state, uint64_t *total_len, uint8_t *block, const void *data, size_t len,
                        Compress compress) {
    if (len == 0) return;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    size_t fill = (size_t)(*total_len % kBlock);
    *total_len += len;
    if (fill) {
        size_t take = kBlock - fill < len ? kBlock - fill : len;
        memcpy(block + fill, p, take);
        p += take;
        len -= take;
        if (fill + take < kBlock) return;
        compress(state, block, 1);
    }
    if (len >= kBlock) {
        size_t whole = len / kBlock;
        compress(state, p, whole);
        p += whole * kBlock;
        len -= whole * kBlock;
    }
    if (len) memcpy(block, p, len);
}
