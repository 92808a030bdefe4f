// One pass over a file's leading bytes into a SHA-2 hash of any kind,
// through the positioned read loop of the window reader (and its seam).
#include "io/file_hash.h"

#include <cstdlib>

#include "io/window_reader.h"

bool hash_file_prefix(int fd, size_t n, size_t window, sha2_ctx *ctx) {
    uint8_t *buf = static_cast<uint8_t *>(malloc(window ? window : 1));
    if (!buf) return false;
    bool read = true;
    for (size_t done = 0; read && done < n; done += window) {
        size_t take = n - done < window ? n - done : window;
        read = file_pread(fd, buf, take, done);
        if (read) sha2_update(ctx, buf, take);
    }
    free(buf);
    return read;
}
