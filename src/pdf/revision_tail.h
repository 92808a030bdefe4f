// The index of a file's definitions (the state at any position) and the
// walk of the bytes after a signed revision: its cross-reference sections,
// trailers and "startxref", and what the signed revision's own sections show.
#pragma once
#include "pdf/change_analysis.h"

// Where definition i stands: its header, or its object stream's.
int64_t position_of(const analysis &a, int32_t i);

// Definition i as the analysis reads it: its text, its stream data.
definition definition_of(const analysis &a, int32_t i);

// The first slot of by_num holding number num, or -1.
int32_t first_slot_of(const analysis &a, int64_t num);

// The definition of num that stands in the state before position cut (the
// last one written before it), or -1.  A number's slots are in position
// order, so both ends are found by halving.
int32_t state_of(const analysis &a, int64_t num, int64_t cut);

// Calls f(num) for each "num gen R" written in text.
template <typename F> void for_each_reference(pdf_span text, F f) {
    for (int64_t at = 0; at < text.len; at++) {
        if (!pdf_is_digit(text.p[at]) || (at > 0 && pdf_is_regular(text.p[at - 1]))) continue;
        pdf_value v;
        int64_t end = pdf_read_number(text, at, &v);
        if (end < 0) continue;
        if (v.kind == PDF_REF) f(v.num);
        at = (v.kind == PDF_REF ? end : at + 1) - 1;
        while (at + 1 < text.len && pdf_is_digit(text.p[at + 1])) at++;
    }
}

// Sorts the definitions by number and notes, for each number, the first
// position where any definition refers to it.
bool index_analysis(analysis *a);

// Walks the bytes after the revision end: objects, cross-reference
// sections chained to the ones before, "startxref" naming the last of
// them, comments and white space, and nothing else.
bool walk_tail(const analysis &a, tail *after, int64_t old_startxref);

// What the signed revision's own cross-reference sections show, from its
// last section back along /Prev (a hybrid file's /XRefStm first), checked
// against the state the definitions give at the end: a number whose last
// definition before the end is not the one the sections name (one hidden
// in the signed bytes, or an object they free or do not list) goes into
// `unsure`, since a viewer shows something else than what the comparisons
// would take for it.  Also the document information dictionary that the
// last section names (-1 for none).  False when a section does not read.
bool read_signed_view(const analysis &a, int64_t startxref, int64_t end, num_set *unsure, int64_t *info);
