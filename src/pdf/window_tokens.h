// Tokens of a file read by windows (io/window_reader.h): the lexer of
// pdf/syntax.h over stretches of at most kWindowSpanMax bytes, for readers
// that never hold the whole file, such as the verifier's discovery.
#pragma once
#include <cstddef>
#include <cstdint>

#include "io/window_reader.h"
#include "pdf/syntax.h"

// A stretch of the file for the lexer: the file's bytes [base, base +
// s.len), valid until the next read of the window reader.  Positions that
// the lexer gives in s are the file's minus base.
struct window_text {
    pdf_span s;
    size_t base;
    bool cut;  // the stretch ends before what was asked for: a token that reaches its end may go on
};

// The file's bytes [pos, to) (pos <= to <= the file's size), at most
// kWindowSpanMax of them.
window_text window_text_at(window_reader *r, size_t pos, size_t to);
// Position of the first name /name written in [from, to) as a whole name
// (its bytes as given, no regular byte after them), or -1.
int64_t window_find_name(window_reader *r, size_t from, size_t to, const char *name);
// The value of the first whole name /key in [from, to), read within
// kWindowSpanMax bytes of the key: true with its stretch in *text and the
// value, in the stretch's positions, in *v.  False when there is no such
// key, or its value does not read there whole.
bool window_key_value(window_reader *r, size_t from, size_t to, const char *key, window_text *text, pdf_value *v);
