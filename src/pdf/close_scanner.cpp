// The close scanner: frames of dictionaries and strings scanned once, their
// answers kept in an open-addressing table by position and kind of frame,
// and the plain scan of pdf_dict_close for short or memory-starved cases.
#include "pdf/close_scanner.h"

#include <cstdlib>
#include <cstring>

#include "pdf/syntax.h"

enum frame_kind : uint8_t {
    IN_DICT,    // inside a dictionary: the answer is its ">>"
    IN_STRING,  // inside a literal string: the answer is its ")"
    AT_TOP,     // a scan that began at a lone "<": the close of the first "<<" met at depth 0
    TOP_FAILS,  // kept for AT_TOP: the depth at or below which a scan from there runs out
};

// Answers nearer than this are not kept, and a frame keeps its places at
// least this far apart: scanning that far again is cheap, an ordinary file
// keeps almost nothing, and a hostile one keeps a small part of its size.
constexpr int64_t MEMO_SPACING = 256;

struct scan_frame {
    frame_kind kind;
    int64_t depth;      // AT_TOP only: the scan's depth, 0 or below
    size_t pending;     // its first place in the list of places
    int64_t last;       // its last place kept, or INT64_MIN
};

// A place where a frame's scan stood; for AT_TOP also its depth there and
// the highest depth it reached from there until its next place.
struct scan_point {
    int64_t pos;
    frame_kind kind;
    int64_t depth;
    int64_t peak;
};

namespace {

size_t memo_slot(const close_scanner *sc, int64_t key) {
    uint64_t h = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15u;
    return static_cast<size_t>(h ^ (h >> 32)) & (sc->cap - 1);
}

bool memo_get(const close_scanner *sc, int64_t pos, frame_kind kind, int64_t *answer) {
    if (sc->cap == 0) return false;
    int64_t key = pos * 4 + kind + 1;
    for (size_t i = memo_slot(sc, key);; i = (i + 1) & (sc->cap - 1)) {
        if (sc->keys[i] == 0) return false;
        if (sc->keys[i] == key) {
            *answer = sc->answers[i];
            return true;
        }
    }
}

void memo_insert(close_scanner *sc, int64_t key, int64_t answer) {
    size_t i = memo_slot(sc, key);
    while (sc->keys[i] != 0 && sc->keys[i] != key) i = (i + 1) & (sc->cap - 1);
    if (sc->keys[i] == 0) sc->used++;
    sc->keys[i] = key;
    sc->answers[i] = answer;
}

bool memo_grow(close_scanner *sc) {
    size_t cap = sc->cap ? sc->cap * 2 : 1024;
    if (cap > SIZE_MAX / sizeof(int64_t)) return false;
    int64_t *keys = static_cast<int64_t *>(calloc(cap, sizeof(int64_t)));
    int64_t *answers = static_cast<int64_t *>(malloc(cap * sizeof(int64_t)));
    if (!keys || !answers) {
        free(keys);
        free(answers);
        return false;
    }
    close_scanner old = *sc;
    sc->keys = keys;
    sc->answers = answers;
    sc->cap = cap;
    sc->used = 0;
    for (size_t i = 0; i < old.cap; i++)
        if (old.keys[i] != 0) memo_insert(sc, old.keys[i], old.answers[i]);
    free(old.keys);
    free(old.answers);
    return true;
}

void memo_put(close_scanner *sc, int64_t pos, frame_kind kind, int64_t answer) {
    if (sc->used + 1 > sc->cap / 2 && !memo_grow(sc)) return;
    memo_insert(sc, pos * 4 + kind + 1, answer);
}

// Appends to a work list; false when it cannot grow.
template <typename T>
bool list_push(T **items, size_t *n, size_t *cap, const T &item) {
    if (*n == *cap) {
        size_t grown = *cap ? *cap * 2 : 64;
        void *p = realloc(*items, grown * sizeof(T));
        if (!p) return false;
        *items = static_cast<T *>(p);
        *cap = grown;
    }
    (*items)[(*n)++] = item;
    return true;
}

// The first CR or LF at or after p, or -1.  A comment that one scan skips
// may hold where other scans begin (a header's dictionary after the "%"),
// and theirs end at the same line end: it is remembered.
int64_t line_end(close_scanner *sc, int64_t p) {
    if (sc->eol_from >= 0 && p >= sc->eol_from && (sc->eol < 0 || p <= sc->eol)) return sc->eol;
    int64_t q = p;
    while (q < sc->len && sc->buf[q] != '\r' && sc->buf[q] != '\n') q++;
    sc->eol_from = p;
    sc->eol = q < sc->len ? q : -1;
    return sc->eol;
}

// A scan from a lone "<" that ran out failed from each of its places at its
// depth there, and so would any scan deeper there; so would a shallower one
// that never climbs back to depth 0: it stands as many levels above this
// scan all the way, and this scan never went above its highest depth.
void keep_top_failures(close_scanner *sc, size_t first) {
    int64_t highest = INT64_MIN;
    for (size_t i = sc->npoints; i-- > first;) {
        const scan_point &at = sc->points[i];
        if (at.peak > highest) highest = at.peak;
        int64_t fails_at = at.depth - highest > at.depth ? at.depth - highest : at.depth;
        memo_put(sc, at.pos, TOP_FAILS, fails_at);
    }
}

// The answer of a frame of the given kind whose scan stands at p, or -2
// when a work list could not grow.
int64_t scan_frames(close_scanner *sc, frame_kind kind, int64_t p) {
    const uint8_t *buf = sc->buf;
    const int64_t len = sc->len;
    sc->nframes = sc->npoints = 0;
    if (!list_push(&sc->frames, &sc->nframes, &sc->frames_cap, scan_frame{kind, 0, 0, INT64_MIN})) return -2;
    bool resume = true;  // p is a place where other scans may stand too
    int64_t answer;
    for (;;) {
        scan_frame *f = &sc->frames[sc->nframes - 1];
        if (resume) {
            int64_t fails_at;
            if ((f->kind != AT_TOP || f->depth == 0) && memo_get(sc, p, f->kind, &answer)) goto finish;
            if (f->kind == AT_TOP && memo_get(sc, p, TOP_FAILS, &fails_at) && f->depth <= fails_at) {
                answer = -1;
                goto finish;
            }
            if (len - p >= MEMO_SPACING && p - MEMO_SPACING >= f->last) {
                if (!list_push(&sc->points, &sc->npoints, &sc->points_cap, scan_point{p, f->kind, f->depth, f->depth}))
                    return -2;
                f->last = p;
            }
        }
        resume = false;
        if (p >= len) {
            answer = -1;
            goto finish;
        }
        if (f->kind == IN_STRING) {
            uint8_t c = buf[p];
            if (c == '\\') {
                p += p + 1 < len ? 2 : 1;
                resume = true;
            } else if (c == '(') {
                if (!list_push(&sc->frames, &sc->nframes, &sc->frames_cap, scan_frame{IN_STRING, 0, sc->npoints, INT64_MIN}))
                    return -2;
                p++;
                resume = true;
            } else if (c == ')') {
                answer = p;
                goto finish;
            } else {
                p++;
            }
            continue;
        }
        switch (buf[p]) {
        case '<':
            if (p + 1 == len) {
                answer = -1;
                goto finish;
            }
            if (buf[p + 1] != '<') {
                p++;
                resume = f->kind == AT_TOP;  // where a scan from this lone "<" begins
            } else if (f->kind == IN_DICT || f->depth == 0) {
                if (!list_push(&sc->frames, &sc->nframes, &sc->frames_cap, scan_frame{IN_DICT, 0, sc->npoints, INT64_MIN}))
                    return -2;
                p += 2;
                resume = true;
            } else {
                f->depth++;
                p += 2;
                // An AT_TOP frame is the outermost: the last place is its own.
                if (sc->npoints > 0 && sc->points[sc->npoints - 1].peak < f->depth)
                    sc->points[sc->npoints - 1].peak = f->depth;
            }
            break;
        case '>':
            if (p + 1 == len) {
                answer = -1;
                goto finish;
            }
            if (buf[p + 1] != '>') {
                p++;
            } else if (f->kind == IN_DICT) {
                answer = p;
                goto finish;
            } else {
                f->depth--;
                p += 2;
            }
            break;
        case '(':
            if (p + 1 == len) {
                answer = -1;
                goto finish;
            }
            if (!list_push(&sc->frames, &sc->nframes, &sc->frames_cap, scan_frame{IN_STRING, 0, sc->npoints, INT64_MIN}))
                return -2;
            p++;
            resume = true;
            break;
        case '%':
            p = line_end(sc, p);
            if (p < 0) {
                answer = -1;
                goto finish;
            }
            p++;
            resume = true;
            break;
        case ')':
        case '\r':
        case '\n':  // where scans resume after a string or a comment
            p++;
            resume = true;
            break;
        default:
            p++;
        }
        continue;

    finish:
        // The answer holds for every place the frame's scan stood at; a
        // frame that runs out takes its enclosing ones with it.
        for (;;) {
            scan_frame done = sc->frames[--sc->nframes];
            if (done.kind == AT_TOP && answer < 0) {
                keep_top_failures(sc, done.pending);
            } else {
                for (size_t i = done.pending; i < sc->npoints; i++)
                    if ((answer < 0 || answer - sc->points[i].pos >= MEMO_SPACING) &&
                        (done.kind != AT_TOP || sc->points[i].depth == 0))
                        memo_put(sc, sc->points[i].pos, sc->points[i].kind, answer);
            }
            sc->npoints = done.pending;
            if (sc->nframes == 0) return answer;
            if (answer < 0) continue;  // the enclosing frame runs out as well
            if (done.kind == IN_STRING) {
                p = answer + 1;
                break;
            }
            // The first dictionary at depth 0 answers a scan from a lone "<".
            if (sc->frames[sc->nframes - 1].kind == AT_TOP) continue;
            p = answer + 2;
            break;
        }
        resume = true;
    }
}

}  // namespace

void scanner_init(close_scanner *sc, const uint8_t *buf, int64_t len) {
    memset(sc, 0, sizeof *sc);
    sc->buf = buf;
    sc->len = len;
    sc->eol_from = -1;
}

// Dictionaries that close within this many bytes are scanned the plain way:
// a close found within a limit is the close without one.
constexpr int64_t PLAIN_SCAN_BYTES = 512;

int64_t scanner_close(close_scanner *sc, int64_t start) {
    const uint8_t *buf = sc->buf;
    if (start < 0 || start >= sc->len || buf[start] != '<' || start + 1 == sc->len)
        return pdf_dict_close(buf, sc->len, start, sc->len);
    int64_t near = pdf_dict_close(buf, sc->len, start, sc->len - start > PLAIN_SCAN_BYTES ? start + PLAIN_SCAN_BYTES : sc->len);
    if (near >= 0) return near;
    int64_t answer = buf[start + 1] == '<' ? scan_frames(sc, IN_DICT, start + 2) : scan_frames(sc, AT_TOP, start + 1);
    return answer == -2 ? pdf_dict_close(buf, sc->len, start, sc->len) : answer;
}

int64_t scanner_close_within(close_scanner *sc, int64_t start, int64_t limit) {
    if (limit < 0 || limit > sc->len) limit = sc->len;
    int64_t close = scanner_close(sc, start);
    return close >= 0 && close + 2 <= limit ? close : -1;
}

void scanner_free(close_scanner *sc) {
    free(sc->keys);
    free(sc->answers);
    free(sc->frames);
    free(sc->points);
}
