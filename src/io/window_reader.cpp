// Reading a file in bounded windows: one buffer of fixed size filled by
// positioned reads, so that memory stays the same whatever the file's size,
// and searches that carry an overlap from one window to the next; and the
// positioned read loop that all reading of files goes through.  A read
// that comes short (the file was truncated under us) never faults: its
// bytes read as zero and the reader remembers the failure.
#include "io/window_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The test seam, armed by one thread: the file to truncate, and how many
// reads to let pass first.  The reads counted are the arming thread's and
// those of the hashing threads it starts, which share its seam.
struct read_seam {
    char *path;
    long size;
    unsigned long left;  // reads still to let pass (atomic)
    int armed;           // atomic; cleared by the read that truncates
};
static thread_local read_seam *t_seam;  // armed by this thread, or shared with it

bool window_open(window_reader *r, const char *path, size_t window) {
    memset(r, 0, sizeof *r);
    r->fd = -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {  // a folder is no file to read
        close(fd);
        errno = EISDIR;
        return false;
    }
    if (window < 1) window = 1;
    r->buf = static_cast<uint8_t *>(malloc(window + kWindowSpanMax));
    if (!r->buf) {
        close(fd);
        errno = ENOMEM;
        return false;
    }
    r->fd = fd;
    r->size = S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;  // no size to trust
    r->window = window;
    return true;
}

void window_close(window_reader *r) {
    if (r->fd >= 0) close(r->fd);
    free(r->buf);
    r->fd = -1;
    r->buf = nullptr;
    r->len = 0;
}

void file_truncate_after_reads(const char *path, long size, unsigned long reads) {
    if (t_seam) {
        free(t_seam->path);
        free(t_seam);
        t_seam = nullptr;
    }
    if (!path) return;
    read_seam *seam = static_cast<read_seam *>(calloc(1, sizeof *seam));
    char *copy = strdup(path);
    if (!seam || !copy) {
        free(seam);
        free(copy);
        return;
    }
    *seam = {copy, size, reads, 1};
    t_seam = seam;
}

read_seam *file_read_seam_current(void) { return t_seam; }

void file_read_seam_share(read_seam *seam) { t_seam = seam; }

void file_read_seam(void) {
    read_seam *seam = t_seam;
    if (!seam || !__atomic_load_n(&seam->armed, __ATOMIC_ACQUIRE)) return;
    if (__atomic_fetch_sub(&seam->left, 1, __ATOMIC_ACQ_REL) != 0) return;
    if (__atomic_exchange_n(&seam->armed, 0, __ATOMIC_ACQ_REL) && truncate(seam->path, seam->size) != 0) {}
}

bool file_pread(int fd, uint8_t *out, size_t len, size_t pos) {
    file_read_seam();
    while (len) {
        ssize_t got = pread(fd, out, len, static_cast<off_t>(pos));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        pos += static_cast<size_t>(got);
        len -= static_cast<size_t>(got);
    }
    return true;
}

// Fills the buffer with the bytes from `at` on: a window, or `len` bytes
// when that is more (at most window + kWindowSpanMax), short at the end.
static void load_at(window_reader *r, size_t at, size_t len) {
    size_t want = len > r->window ? len : r->window;
    size_t n = r->size - at < want ? r->size - at : want;
    if (!file_pread(r->fd, r->buf, n, at)) {
        memset(r->buf, 0, n);
        r->failed = true;
    }
    r->start = at;
    r->len = n;
}

static bool holds(const window_reader *r, size_t pos, size_t len) {
    return pos >= r->start && pos - r->start <= r->len && r->len - (pos - r->start) >= len;
}

const uint8_t *window_span(window_reader *r, size_t pos, size_t len) {
    if (!holds(r, pos, len)) {
        // A little before pos is kept too: checks often look just behind.
        size_t room = r->window + kWindowSpanMax;
        size_t back = r->window / 4 < room - len ? r->window / 4 : room - len;
        back = pos < back ? pos : back;
        load_at(r, pos - back, back + len);
    }
    return r->buf + (pos - r->start);
}

// The first occurrence of needle[0, m) in the n bytes at p, or NULL.
static const uint8_t *find_in(const uint8_t *p, size_t n, const char *needle, size_t m) {
    if (m == 1) return static_cast<const uint8_t *>(memchr(p, needle[0], n));
    return static_cast<const uint8_t *>(memmem(p, n, needle, m));
}

static int64_t find_forward(window_reader *r, size_t from, size_t to, const char *text, size_t m) {
    if (to > r->size) to = r->size;
    if (m == 0 || m > kWindowSpanMax) return -1;
    for (size_t pos = from; pos < to && to - pos >= m;) {
        if (!holds(r, pos, m)) load_at(r, pos, r->window + m - 1);
        size_t end = r->start + r->len < to ? r->start + r->len : to;
        const uint8_t *hit = find_in(r->buf + (pos - r->start), end - pos, text, m);
        if (hit) return static_cast<int64_t>(r->start + static_cast<size_t>(hit - r->buf));
        if (end >= to) break;
        pos = end - m + 1;  // an occurrence may straddle the window's end
    }
    return -1;
}

int64_t window_find(window_reader *r, size_t from, size_t to, const char *text) {
    return find_forward(r, from, to, text, strlen(text));
}

int64_t window_find_byte(window_reader *r, size_t from, size_t to, uint8_t c) {
    char text = static_cast<char>(c);
    return find_forward(r, from, to, &text, 1);
}

int64_t window_find_last(window_reader *r, size_t from, size_t to, const char *text) {
    size_t m = strlen(text);
    if (to > r->size) to = r->size;
    if (m == 0 || m > kWindowSpanMax) return -1;
    for (size_t end = to; end > from && end - from >= m;) {
        // The window that ends at `end`, reaching back as far as it holds.
        size_t room = r->window + m - 1;
        size_t lo = end - from < room ? from : end - room;
        if (!holds(r, lo, end - lo)) load_at(r, lo, end - lo);
        const uint8_t *p = r->buf + (lo - r->start);
        for (size_t i = end - lo - m + 1; i-- > 0;)
            if (memcmp(p + i, text, m) == 0) return static_cast<int64_t>(lo + i);
        if (lo == from) break;
        end = lo + m - 1;  // an occurrence may straddle the window's start
    }
    return -1;
}

bool window_equal(window_reader *r, size_t a, size_t b, size_t len) {
    size_t half = (r->window + kWindowSpanMax) / 2;
    r->len = 0;  // the buffer holds no window of the file from here on
    for (size_t done = 0; done < len;) {
        size_t n = len - done < half ? len - done : half;
        if (!file_pread(r->fd, r->buf, n, a + done) || !file_pread(r->fd, r->buf + half, n, b + done)) {
            r->failed = true;
            return false;
        }
        if (memcmp(r->buf, r->buf + half, n) != 0) return false;
        done += n;
    }
    return true;
}
