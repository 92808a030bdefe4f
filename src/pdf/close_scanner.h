// The closes of the dictionaries the loader asks about, found in time
// linear in the data even where a hostile file nests or overlaps them:
// each answer of pdf_dict_close to the end of the data, kept by position.
#pragma once
#include <cstddef>
#include <cstdint>

// The loader needs the close of every header's dictionary, and in a hostile
// file those scans overlap: dictionaries nested one in another with a header
// at each level, thousands of unclosed dictionaries or strings in a row.  One
// scan per header would cost the square of the size.  But where the scan of
// pdf_dict_close ends depends only on what it is inside of: from a position
// inside a dictionary, the first ">>" of that dictionary ends it, whatever
// scan came by; inside a string, its first unmatched ")".  So this scanner
// works frame by frame (a nested dictionary or string is a frame of its own,
// whose answer its parent waits for) and keeps each frame's answer for the
// positions where its scan stood at a place that other scans resume from
// (after a nested frame, a ")", a line end or an escape).  A later scan
// that stands at such a position in the same kind of frame takes the answer
// at once.  The results are those of pdf_dict_close to the end of the data.

struct scan_frame;
struct scan_point;

// Answers by position and kind in an open-addressing table, and the work
// lists of one scan.  Keeping answers is best effort: when the table
// cannot grow, it stops keeping; when a work list cannot grow, the scan is
// done the plain way.
struct close_scanner {
    const uint8_t *buf;
    int64_t len;
    int64_t *keys;  // position * 4 + kind + 1; 0 marks a free slot
    int64_t *answers;
    size_t cap;     // a power of two, or 0
    size_t used;
    scan_frame *frames;
    size_t nframes, frames_cap;
    scan_point *points;
    size_t npoints, points_cap;
    int64_t eol_from, eol;  // the first line end at or after eol_from (-1: none asked yet) is eol
};

// A scanner of the len bytes at buf (borrowed), that has kept nothing yet.
void scanner_init(close_scanner *sc, const uint8_t *buf, int64_t len);
// pdf_dict_close(buf, len, start, len) through the kept answers.
int64_t scanner_close(close_scanner *sc, int64_t start);
// pdf_dict_close(buf, len, start, limit): a close found to the end of the
// data stands within the limit, or there is none within it.
int64_t scanner_close_within(close_scanner *sc, int64_t start, int64_t limit);
void scanner_free(close_scanner *sc);
