// Bytes in memory: the growable buffer, owned copies, wiping secrets and
// huge-page advice.
#include "base/bytes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

// Builds byte sequences in a growable buffer, and copies, wipes and tunes plain allocations.
// Formatted text is first laid out on the stack and then takes the same append as raw bytes, so
// both share one failure state, a null data pointer. A buffer must be initialised before its first
// append.
bool buf_init(byte_buf *buf, size_t cap) {
    buf->len = 0;
    buf->cap = cap ? cap : 1;
    buf->data = static_cast<uint8_t *>(malloc(buf->cap));
    if (!buf->data) buf->cap = 0;
    return buf->data != nullptr;
}

void buf_put(byte_buf *buf, const void *bytes, size_t len) {
    if (!buf->data) return;
    if (len > buf->cap - buf->len) {
        size_t cap = buf->cap;
        while (len > cap - buf->len) {
            if (cap > SIZE_MAX / 2) {
                buf_free(buf);
                return;
            }
            cap *= 2;
        }
        uint8_t *grown = static_cast<uint8_t *>(realloc(buf->data, cap));
        if (!grown) {
            buf_free(buf);
            return;
        }
        buf->data = grown;
        buf->cap = cap;
    }
    if (len) memcpy(buf->data + buf->len, bytes, len);
    buf->len += len;
}

void buf_vformat(byte_buf *buf, const char *format, va_list args) {
    char text[2048];
    int len = vsnprintf(text, sizeof text, format, args);
    // vsnprintf returns the full length without the terminator, so 2047 fits and 2048 would
    // already be cut.
    if (len < 0 || static_cast<size_t>(len) >= sizeof text) {
        buf_free(buf);
        return;
    }
    buf_put(buf, text, static_cast<size_t>(len));
}

void buf_format(byte_buf *buf, const char *format, ...) {
    va_list args;
    va_start(args, format);
    buf_vformat(buf, format, args);
    va_end(args);
}

void buf_free(byte_buf *buf) {
    free(buf->data);
    buf->data = nullptr;
    buf->len = 0;
    buf->cap = 0;
}

uint8_t *copy_bytes(const uint8_t *bytes, size_t len) {
    // Asking for at least one byte keeps null meaning only that memory ran out, even for an empty
    // input.
    uint8_t *copy = static_cast<uint8_t *>(malloc(len ? len : 1));
    if (copy && len) memcpy(copy, bytes, len);
    return copy;
}

void wipe_free(uint8_t *bytes, size_t len) {
    if (!bytes) return;
    explicit_bzero(bytes, len);
    free(bytes);
}

// A large buffer is better served by huge pages: far fewer page faults
// while a file is read into it and fewer TLB misses while it is hashed.
void advise_huge_pages(void *data, size_t n) {
    constexpr size_t kPage = 4096, kWorthIt = 8u << 20;
    if (n < kWorthIt) return;
    // madvise needs a page-aligned start. Rounding inwards keeps to whole pages of this buffer:
    // data 0x1010 with n 0x800000 gives 0x2000 to 0x801000.
    uintptr_t from = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~uintptr_t(kPage - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(data) + n) & ~uintptr_t(kPage - 1);
    madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
}
