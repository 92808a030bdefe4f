// The change analysis's image of a file: one pass of the window reader
// finds the data of the streams by their keywords, and everything else is
// read into an anonymous reservation at its own position.  The stretches
// left out are only a guess at stream data (a "stream" inside a string looks
// the same): the analysis checks them against its own load and brings in
// the bytes of any that are not.
#include "pdf/file_image.h"

#include <cstdlib>
#include <sys/mman.h>

#include "pdf/syntax.h"

// Where the data of a stream begins when the "stream" at k is the keyword,
// a whole word, with its end of line after it (spaces and tabs before that
// allowed): just after the end of line; else 0.
static size_t data_after_keyword(window_reader *r, size_t k) {
    if (k > 0 && pdf_is_regular(window_byte(r, k - 1))) return 0;  // "endstream", or another word
    size_t p = k + 6;
    while (p < r->size && (window_byte(r, p) == ' ' || window_byte(r, p) == '\t')) p++;
    if (p >= r->size) return 0;
    uint8_t c = window_byte(r, p);
    if (c == '\n') return p + 1;
    if (c != '\r') return 0;
    return p + 1 < r->size && window_byte(r, p + 1) == '\n' ? p + 2 : p + 1;
}

// Reads the file's bytes [from, to) into the image.
static bool copy_span(file_image *img, window_reader *r, size_t from, size_t to) {
    if (from >= to) return true;
    if (file_pread(r->fd, img->data + from, to - from, from)) return true;
    r->failed = true;
    return false;
}

static bool add_run(file_image *img, size_t start, size_t end) {
    if (img->nruns == img->cap) {
        if (img->cap > INT32_MAX / 2) return false;
        int32_t cap = img->cap ? img->cap * 2 : 16;
        void *grown = realloc(img->runs, static_cast<size_t>(cap) * sizeof(image_run));
        if (!grown) return false;
        img->runs = static_cast<image_run *>(grown);
        img->cap = cap;
    }
    img->runs[img->nruns++] = {start, end, false};
    return true;
}

// Reserves the image: pages that are never written take no memory, and
// none is made a huge page, which a few bytes written would fill whole.
static bool reserve(file_image *img, size_t size) {
    void *p = mmap(nullptr, size ? size : 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p == MAP_FAILED) return false;
    madvise(p, size ? size : 1, MADV_NOHUGEPAGE);
    img->data = static_cast<uint8_t *>(p);
    img->size = size;
    return true;
}

bool image_read(file_image *img, window_reader *r, size_t min_run) {
    *img = {};
    if (!reserve(img, r->size)) return false;
    size_t size = r->size, copied = 0;  // the image holds [0, copied) but for its runs
    for (size_t at = 0; at < size;) {
        int64_t k = window_find(r, at, size, "stream");
        if (k < 0) break;
        at = static_cast<size_t>(k) + 6;
        size_t start = data_after_keyword(r, static_cast<size_t>(k));
        if (!start) continue;
        int64_t f = window_find(r, start, size, "endstream");
        if (f < 0) break;
        size_t end = static_cast<size_t>(f);
        while (end > start && pdf_is_white(window_byte(r, end - 1))) end--;
        at = static_cast<size_t>(f) + 9;
        if (end - start < min_run) continue;
        if (!copy_span(img, r, copied, start) || !add_run(img, start, end)) return false;
        copied = end;
    }
    return copy_span(img, r, copied, size) && !r->failed;
}

bool image_bring_in(file_image *img, window_reader *r) {
    int32_t kept = 0;
    for (int32_t i = 0; i < img->nruns; i++) {
        const image_run run = img->runs[i];
        if (!run.bring_in) img->runs[kept++] = run;
        else if (!copy_span(img, r, run.start, run.end)) return false;
    }
    img->nruns = kept;
    return true;
}

bool image_holds(const file_image *img, size_t from, size_t to) {
    int32_t lo = 0, hi = img->nruns;  // the first run that ends after from
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (img->runs[mid].end <= from) lo = mid + 1;
        else hi = mid;
    }
    return lo == img->nruns || img->runs[lo].start >= to || from >= to;
}

void image_free(file_image *img) {
    if (img->data) munmap(img->data, img->size ? img->size : 1);
    free(img->runs);
    *img = {};
}
