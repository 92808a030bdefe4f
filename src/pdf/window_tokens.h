// Tokens of a file read by windows (io/window_reader.h): the lexer of
// pdf/syntax.h over stretches of at most kWindowSpanMax bytes, for readers
// that never hold the whole file, such as the verifier's discovery; and the
// reads of a file's bytes that such a reader needs beside tokens (long
// hexadecimal strings, the start of an object, the end of a revision).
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

// The value whose token begins at or after pos (white space and comments
// skipped), read within kWindowSpanMax bytes of pos: true with its stretch
// in *text and the value, in the stretch's positions, in *v.  False when it
// does not read there whole.
bool window_value_at(window_reader *r, size_t pos, size_t to, window_text *text, pdf_value *v);
// Where the first token at or after pos begins (white space and comments
// skipped), with its first byte in *first; -1 when none begins within
// kWindowSpanMax bytes of pos.
int64_t window_token_start(window_reader *r, size_t pos, size_t to, uint8_t *first);
// True when pos is the file's end or its byte is no regular one: a name or
// keyword that reaches pos ends there.
bool window_name_ends(window_reader *r, size_t pos);

// Position of the ">" that closes the hexadecimal string whose "<" is at
// open, looked for up to `to` (a string of any length), or -1.
int64_t window_hex_end(window_reader *r, size_t open, size_t to);
// True when every byte of [from, to) is a hexadecimal digit.
bool window_all_hex(window_reader *r, size_t from, size_t to);
// Decodes the `digits` bytes at `from` pair by pair, up to the first pair
// that is not two hexadecimal digits (an odd last digit is ignored): the
// bytes written to out (room for digits / 2).
size_t window_hex_pairs(window_reader *r, size_t from, size_t digits, uint8_t *out);

// Where the object holding pos begins: just past the "obj" keyword that
// precedes pos within `reach` bytes (an "endobj" there is none), else pos.
size_t window_object_start(window_reader *r, size_t pos, size_t reach);
// True when the file's bytes up to `end` close a revision (is_revision_end
// of pdf/changes.h, which looks at the seven bytes before end at most).
bool window_closes_revision(window_reader *r, size_t end);
