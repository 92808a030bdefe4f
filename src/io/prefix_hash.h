// A SHA-2 hash of a file's leading bytes in one pass, with the state kept
// at checkpoints, so that the digests of many ranges that begin at the file's
// start (the signed ranges of every signature) share that pass.  The pass
// may run on a second thread, behind a writer that tells it how far the
// file is ready.
#pragma once
#include <pthread.h>

#include "crypto/sha2_hash.h"
#include "pdfsign.h"
#include "io/window_reader.h"

struct prefix_hash {
    int fd;                     // the file, read by positioned reads of its own
    size_t chunk;               // bytes read at a time, a multiple of 64
    size_t interval;            // bytes between checkpoints, a multiple of chunk
    size_t limit;               // bytes to hash
    size_t ready;               // bytes the pass may read so far (guarded by lock)
    rsa_hash kind;              // the digest the pass computes
    sha2_ctx *marks;            // marks[k]: the state after k * interval bytes
    size_t nmarks;              // checkpoints reached
    sha2_ctx state;             // once the pass has ended: the state after `done` bytes
    size_t done;
    uint8_t *buf;
    bool stop;                  // set (under lock) to end the pass early
    bool failed;                // a read failed: the file changed under us
    bool threaded;
    bool may_wait;              // the pass runs beside a writer and waits for it
    read_seam *seam;            // the caller's test seam, for the pass's thread
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t more;        // signalled when ready or stop change
};

// Prepares the hash by `kind` of the first `limit` bytes of fd, by reads of
// about `window` bytes, of which the first `ready` may be read at once;
// with `thread`, the pass starts on a thread of its own when one can be
// made.  Otherwise it runs in prefix_hash_finish.  False without memory.
bool prefix_hash_start(prefix_hash *h, int fd, size_t window, size_t limit, size_t ready,
                       bool thread, rsa_hash kind);
// Lets the pass read the first `ready` bytes (never fewer than before).
void prefix_hash_ready(prefix_hash *h, size_t ready);
// Runs the pass to its end, or waits until it has ended; with `cancel`,
// ends it early instead.
void prefix_hash_finish(prefix_hash *h, bool cancel);
void prefix_hash_free(prefix_hash *h);

// Absorbs the file's bytes [from, to) into ctx, read through r.
void window_digest(window_reader *r, sha2_ctx *ctx, size_t from, size_t to);
// The state after the first `end` bytes of the file (the pass finished),
// from the checkpoint before it and the bytes after it read through r.
// False when the pass did not get that far.
bool prefix_hash_state_at(const prefix_hash *h, window_reader *r, size_t end, sha2_ctx *out);
