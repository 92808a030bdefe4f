/* batch -- the inputs are shared out by a counter that each thread takes
 * the next number from; messages and the progress line go out under one
 * lock so that lines do not mix. */
#define _GNU_SOURCE
#include "batch.h"

#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct batch {
    pdfsign_signer *signer;
    const char *const *inputs;
    int count;
    const char *output_dir;
    const pdfsign_options *options;
    int progress;      /* standard error is a terminal */
    int next;          /* the next input to take */
    int done, failed;  /* under `lock` */
    pthread_mutex_t lock;
};

const char *batch_output_name(const char *input) {
    const char *slash = strrchr(input, '/');
    return slash ? slash + 1 : input;
}

/* The progress line, written over the last one. */
static void show_progress(const struct batch *b) {
    if (b->progress) fprintf(stderr, "\rsigned %d of %d", b->done - b->failed, b->count);
}

/* Each line of text as "pdfsign: INPUT: [warning: ]LINE", control
 * characters shown as '?', after the progress line is cleared. */
static void tell(const struct batch *b, const char *input, const char *kind, const char *text) {
    if (b->progress) fputs("\r\033[K", stderr);
    while (*text) {
        size_t len = strcspn(text, "\n");
        fprintf(stderr, "pdfsign: %s: %s", input, kind);
        for (size_t i = 0; i < len; i++) {
            unsigned char c = (unsigned char)text[i];
            fputc(c < 0x20 || c == 0x7f ? '?' : c, stderr);
        }
        fputc('\n', stderr);
        text += len + (text[len] == '\n');
    }
}

/* Signs one input and tells how it went. */
static void sign_one(struct batch *b, const char *input) {
    char output[PATH_MAX];
    int fits = snprintf(output, sizeof output, "%s/%s", b->output_dir, batch_output_name(input)) < (int)sizeof output;
    int signed_ok = fits && pdfsign_signer_sign(b->signer, input, output, b->options);
    const char *why = fits ? pdfsign_last_error() : "the output's name is too long";
    pthread_mutex_lock(&b->lock);
    b->done++;
    if (!signed_ok) {
        b->failed++;
        tell(b, input, "", why);
    } else {
        tell(b, input, "warning: ", pdfsign_last_warnings());
    }
    show_progress(b);
    pthread_mutex_unlock(&b->lock);
}

static void *sign_share(void *arg) {
    struct batch *b = arg;
    for (;;) {
        int i = __atomic_fetch_add(&b->next, 1, __ATOMIC_RELAXED);
        if (i >= b->count) return NULL;
        sign_one(b, b->inputs[i]);
    }
}

int sign_batch(pdfsign_signer *signer, const char *const *inputs, int count, const char *output_dir, int jobs,
               const pdfsign_options *options) {
    struct batch b = {signer, inputs, count, output_dir, options, isatty(STDERR_FILENO), 0, 0, 0,
                      PTHREAD_MUTEX_INITIALIZER};
    if (jobs > count) jobs = count;
    if (jobs < 1) jobs = 1;
    pthread_t *threads = calloc((size_t)jobs, sizeof *threads);
    if (!threads) return -1;
    int started = 0;
    while (started < jobs && pthread_create(&threads[started], NULL, sign_share, &b) == 0) started++;
    if (started == 0) sign_share(&b); /* no thread to be had: this one signs them all */
    for (int i = 0; i < started; i++) pthread_join(threads[i], NULL);
    free(threads);
    if (b.progress && count) fputc('\n', stderr);
    return b.failed;
}
