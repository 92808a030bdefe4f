// The signing pipeline's copy of its input.  The kernel copies the input
// into the output file (copy_file_range: no bytes pass through this
// process), piece by piece, and the hash of the signed range follows each
// piece on a second thread, reading it back from the output file: what is
// hashed is what the output holds, whatever happens to the input meanwhile.
// The index then reads a mapping of that copy, our own exclusive file.
#include "io/signing_copy.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/output_file.h"

// Bytes copied before the hash is told: large enough for few calls, small
// enough that the hash starts at once.
static constexpr size_t kCopyPiece = 8u << 20;

static bool is_write_error(int error) {
    return error == EFBIG || error == ENOSPC || error == EDQUOT;
}

// The copy through a buffer, for files that copy_file_range cannot copy
// (another file system on an older kernel, special files).
static copy_result copy_by_buffer(int in_fd, int out_fd, size_t n, prefix_hash *hash) {
    static constexpr size_t kBuffer = 64 * 1024;
    uint8_t buf[kBuffer];
    for (size_t at = 0; at < n;) {
        size_t want = n - at < kBuffer ? n - at : kBuffer;
        if (!file_pread(in_fd, buf, want, at)) return COPY_READ_FAILED;
        if (!file_pwrite(out_fd, buf, want, at)) return COPY_WRITE_FAILED;
        at += want;
        if (hash) prefix_hash_ready(hash, at);
    }
    return COPY_OK;
}

copy_result copy_input(int in_fd, int out_fd, size_t n, prefix_hash *hash) {
    off_t in_at = 0, out_at = 0;
    while (static_cast<size_t>(in_at) < n) {
        size_t left = n - static_cast<size_t>(in_at);
        file_read_seam();
        ssize_t copied = copy_file_range(in_fd, &in_at, out_fd, &out_at,
                                         left < kCopyPiece ? left : kCopyPiece, 0);
        if (copied < 0 && errno == EINTR) continue;
        if (copied < 0 && is_write_error(errno)) return COPY_WRITE_FAILED;
        if (copied < 0 && in_at == 0 &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
            return copy_by_buffer(in_fd, out_fd, n, hash);
        if (copied <= 0) return COPY_READ_FAILED;  // the input ended early, or a read failed
        if (hash) prefix_hash_ready(hash, static_cast<size_t>(in_at));
    }
    return COPY_OK;
}

bool map_copy(mapped_copy *m, int fd, size_t n) {
    void *p = mmap(nullptr, n, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return false;
    m->data = static_cast<const uint8_t *>(p);
    m->len = n;
    return true;
}

void unmap_copy(mapped_copy *m) {
    if (m->data) munmap(const_cast<uint8_t *>(m->data), m->len);
    m->data = nullptr;
}
