// One pass of a SHA-2 hash over a file's leading bytes, keeping the state at
// regular checkpoints; a digest of the bytes [0, end) then starts from the
// checkpoint before end.  The pass may run on a thread of its own while the
// caller reads or writes the same file elsewhere: it has its own buffer,
// reads only bytes it has been told are ready, and shares nothing else
// with the caller until it has ended.
#include "io/prefix_hash.h"

#include <cstdlib>
#include <cstring>

// At most this many checkpoints: their memory stays bounded whatever the
// file's size, and a digest re-reads at most size / kMaxMarks bytes.
static constexpr size_t kMaxMarks = 1024;

// Bytes the pass may read beyond `done` (waiting until there are some);
// 0 when it is to stop.
static size_t wait_ready(prefix_hash *h, size_t done) {
    pthread_mutex_lock(&h->lock);
    while (h->may_wait && !h->stop && h->ready <= done) pthread_cond_wait(&h->more, &h->lock);
    size_t ready = h->stop ? done : h->ready;
    pthread_mutex_unlock(&h->lock);
    return ready - done;
}

static void run_pass(prefix_hash *h) {
    sha2_ctx ctx;
    sha2_init(&ctx, h->kind);
    h->marks[0] = ctx;
    size_t done = 0;
    while (done < h->limit) {
        size_t n = wait_ready(h, done);
        if (n == 0) break;
        if (n > h->chunk) n = h->chunk;
        if (!file_pread(h->fd, h->buf, n, done)) {
            h->failed = true;
            break;
        }
        sha2_update(&ctx, h->buf, n);
        done += n;
        if (done % h->interval == 0) h->marks[done / h->interval] = ctx;
    }
    h->state = ctx;
    h->done = done;
    h->nmarks = done / h->interval + 1;
}

static void *pass_thread(void *arg) {
    prefix_hash *h = static_cast<prefix_hash *>(arg);
    file_read_seam_share(h->seam);  // its reads count as the caller's
    run_pass(h);
    return nullptr;
}

bool prefix_hash_start(prefix_hash *h, int fd, size_t window, size_t limit, size_t ready,
                       bool thread, rsa_hash kind) {
    memset(h, 0, sizeof *h);
    h->fd = fd;
    h->kind = kind;
    h->limit = limit;
    h->ready = ready;
    h->chunk = (window + 63) / 64 * 64;
    size_t spans = limit / h->chunk + 1;  // chunks in the file, rounded up
    h->interval = h->chunk * ((spans + kMaxMarks - 1) / kMaxMarks);
    h->marks = static_cast<sha2_ctx *>(malloc((limit / h->interval + 1) * sizeof *h->marks));
    h->buf = static_cast<uint8_t *>(malloc(h->chunk));
    if (!h->marks || !h->buf) {
        free(h->marks);
        free(h->buf);
        h->marks = nullptr;
        h->buf = nullptr;
        return false;
    }
    pthread_mutex_init(&h->lock, nullptr);
    pthread_cond_init(&h->more, nullptr);
    // Set before the thread starts, which reads it: with a thread the pass
    // waits for the writer; without one, every byte is ready when it runs.
    h->may_wait = thread;
    h->seam = file_read_seam_current();
    h->threaded = thread && pthread_create(&h->thread, nullptr, pass_thread, h) == 0;
    if (!h->threaded) h->may_wait = false;
    return true;
}

void prefix_hash_ready(prefix_hash *h, size_t ready) {
    pthread_mutex_lock(&h->lock);
    if (ready > h->ready) h->ready = ready;
    pthread_cond_signal(&h->more);
    pthread_mutex_unlock(&h->lock);
}

void prefix_hash_finish(prefix_hash *h, bool cancel) {
    if (!h->marks) return;  // ended and freed already
    if (cancel) {
        pthread_mutex_lock(&h->lock);
        h->stop = true;
        pthread_cond_signal(&h->more);
        pthread_mutex_unlock(&h->lock);
    }
    if (h->threaded) {
        pthread_join(h->thread, nullptr);
        h->threaded = false;
    } else if (!cancel && !h->stop) {
        run_pass(h);
    }
    h->stop = true;  // the pass has ended: a later finish has nothing to do
}

void prefix_hash_free(prefix_hash *h) {
    if (!h->marks) return;
    prefix_hash_finish(h, true);
    pthread_cond_destroy(&h->more);
    pthread_mutex_destroy(&h->lock);
    free(h->marks);
    free(h->buf);
    h->marks = nullptr;
    h->buf = nullptr;
}

void window_digest(window_reader *r, sha2_ctx *ctx, size_t from, size_t to) {
    for (size_t at = from; at < to;) {
        size_t n = to - at < r->window ? to - at : r->window;
        sha2_update(ctx, window_span(r, at, n), n);
        at += n;
    }
}

bool prefix_hash_state_at(const prefix_hash *h, window_reader *r, size_t end, sha2_ctx *out) {
    size_t k = end / h->interval;
    if (end > h->limit || k >= h->nmarks) return false;
    *out = h->marks[k];
    window_digest(r, out, k * h->interval, end);
    return true;
}
