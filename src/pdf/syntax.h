// PDF syntax (ISO 32000-1, 7.2 and 7.3): the byte classes, the raw scans
// the reader is built on, and tokens and values read over spans of bytes of
// known length.  The one lexer of the library: every reader of PDF text,
// whole files or windows of them (pdf/window_tokens.h), reads through it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "pdfsign.h"  // pdf_skip_ws, pdf_parse_int, pdf_find_name, pdf_dict_close: defined here

/* ---- Byte classes ------------------------------------------------------------

   ISO 32000-1, 7.2.2, puts every byte in one of three classes: white space
   (NUL, TAB, LF, FF, CR, SP), delimiters ( ) < > [ ] { } / %, and regular
   bytes (all others).  The reader's raw scans (pdf_find_name, pdf_kw_at,
   the header scan) keep an older contract that draws its lines with ASCII
   letters and digits instead, and the header scan and the texts that
   signing copies also use the C locale's space class (SP, TAB, LF, VT, FF,
   CR: a vertical tab, no NUL).  All of them are defined here, once. */

enum : uint8_t {
    PDF_WHITE = 1,      // ISO white space
    PDF_DELIMITER = 2,  // ISO delimiters
    PDF_DIGIT = 4,      // 0-9
    PDF_LETTER = 8,     // A-Z, a-z
    PDF_C_SPACE = 16,   // isspace() in the C locale
};

struct pdf_byte_classes {
    uint8_t of[256];
    constexpr pdf_byte_classes() : of() {
        for (char c : {'\0', ' ', '\t', '\n', '\f', '\r'}) of[static_cast<uint8_t>(c)] |= PDF_WHITE;
        for (char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) of[static_cast<uint8_t>(c)] |= PDF_DELIMITER;
        for (int c = '0'; c <= '9'; c++) of[c] |= PDF_DIGIT;
        for (int c = 'A'; c <= 'Z'; c++) of[c] |= PDF_LETTER;
        for (int c = 'a'; c <= 'z'; c++) of[c] |= PDF_LETTER;
        for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) of[static_cast<uint8_t>(c)] |= PDF_C_SPACE;
    }
};
inline constexpr pdf_byte_classes kPdfBytes;

inline bool pdf_is_white(uint8_t c) { return kPdfBytes.of[c] & PDF_WHITE; }
inline bool pdf_is_delimiter(uint8_t c) { return kPdfBytes.of[c] & PDF_DELIMITER; }
inline bool pdf_is_regular(uint8_t c) { return !(kPdfBytes.of[c] & (PDF_WHITE | PDF_DELIMITER)); }
inline bool pdf_is_digit(uint8_t c) { return kPdfBytes.of[c] & PDF_DIGIT; }
inline bool pdf_is_alnum(uint8_t c) { return kPdfBytes.of[c] & (PDF_DIGIT | PDF_LETTER); }
inline bool pdf_is_c_space(uint8_t c) { return kPdfBytes.of[c] & PDF_C_SPACE; }
// A byte that continues a name for the raw scans (pdf_find_name): a
// letter, a digit, "+", "-" or "_".
inline bool pdf_continues_name(uint8_t c) { return pdf_is_alnum(c) || c == '+' || c == '-' || c == '_'; }
// The value of a hexadecimal digit, or -1.
int pdf_hex_value(uint8_t c);

/* ---- Raw scans ---------------------------------------------------------------

   Over a buffer and its length; positions are signed 64-bit, -1 for none.
   They match byte patterns where they stand, inside strings and nested
   dictionaries too: the reader asks them over ranges it chooses.  Besides
   the four exported ones (include/pdfsign.h): */

// 1 when keyword stands at pos as a whole word (no letter or digit on
// either side), else 0.  Inline: the loader's header scan asks it all
// through a file.
inline int pdf_kw_at(const uint8_t *buf, int64_t pos, int64_t len, const char *keyword) {
    int64_t k = static_cast<int64_t>(strlen(keyword));
    if (pos < 0 || k > len - pos || memcmp(buf + pos, keyword, static_cast<size_t>(k)) != 0) return 0;
    if (pos > 0 && pdf_is_alnum(buf[pos - 1])) return 0;
    return pos + k == len || !pdf_is_alnum(buf[pos + k]);
}
// Position of the first whole-word occurrence of keyword at or after from.
int64_t pdf_find_kw(const uint8_t *buf, int64_t len, int64_t from, const char *keyword);
// Position of the last whole-word occurrence of keyword that begins before
// `before`.
int64_t pdf_find_kw_last(const uint8_t *buf, int64_t len, int64_t before, const char *keyword);
// Position of the "stream" keyword after the dictionary that closes (its
// ">>") at close, past white space only; -1 when close is or none follows.
int64_t pdf_stream_kw_after(const uint8_t *buf, int64_t len, int64_t close);
// Position of the "stream" keyword after the dictionary that opens at dict.
int64_t pdf_dict_stream_kw(const uint8_t *buf, int64_t len, int64_t dict);
// The first integer of at least min read after an occurrence of /name in
// [first, to), the first occurrence standing at first (-1: none): read
// from the occurrence's slash plus skip, the parse bounded by bound; -1
// when no occurrence has one.
int64_t pdf_int_after_occurrence(const uint8_t *buf, int64_t first, int64_t to, int64_t bound,
                                 const char *name, int64_t skip, int64_t min);
// The same for the occurrences of /name in [from, to).
int64_t pdf_int_after_name(const uint8_t *buf, int64_t from, int64_t to, int64_t bound, const char *name,
                           int64_t skip, int64_t min);

/* ---- Tokens and values -------------------------------------------------------

   A span is a text of PDF syntax: an object's value, a dictionary, a
   trailer, a window of a file.  Token reads skip white space and comments
   first, and take the ISO byte classes: a name or a number runs to the
   next byte that is not regular. */

struct pdf_span {
    const uint8_t *p;
    int64_t len;
};

// Past white space and comments: the start of the next token, or s.len.
int64_t pdf_token_start(pdf_span s, int64_t at);
// The end of the run of regular bytes at `at` (a name's after its "/", a
// number's, a keyword's).
int64_t pdf_regular_end(pdf_span s, int64_t at);
// The end of the literal string whose "(" is at `at` (balanced
// parentheses, backslash escapes), or -1 when it does not close.
int64_t pdf_literal_end(pdf_span s, int64_t at);

enum pdf_kind : uint8_t {
    PDF_NUMBER,   // number: its value
    PDF_NAME,     // "/" and regular bytes
    PDF_LITERAL,  // ( ... )
    PDF_HEX,      // < ... >
    PDF_WORD,     // true, false, null, or another run of regular bytes
    PDF_REF,      // "num gen R": its object and generation numbers
    PDF_ARRAY,    // [ ... ]
    PDF_DICT,     // << ... >>
};

// One value: its kind and extent [start, end) in its span.
struct pdf_value {
    pdf_kind kind;
    int64_t start, end;
    double number;     // PDF_NUMBER (and the object number of a PDF_REF)
    int64_t num, gen;  // PDF_REF
};

// Arrays and dictionaries nest at most this deep below the value read.
constexpr int kPdfMaxDepth = 32;

// Reads the value at `at` (white space and comments before it skipped)
// into v; returns its end, or -1 when it does not read (a string or
// container that does not close, a stray delimiter, nesting too deep).
// `depth` is how deep the value stands already, for reads inside one.
int64_t pdf_read_value(pdf_span s, int64_t at, pdf_value *v, int depth = 0);
// Reads the number whose first byte is at `at`; when it and the next
// number are integers followed by "R", the three make a reference.
// Returns the end, or -1 when the bytes are no number.
int64_t pdf_read_number(pdf_span s, int64_t at, pdf_value *v);

// The elements of an array one at a time: *at starts just after its "["
// (v.start + 1).  True with the next element in *elem and *at past it;
// false at the closing "]", or with *at -1 when an element does not read.
bool pdf_array_next(pdf_span s, int64_t *at, pdf_value *elem, int depth = 1);

struct pdf_entry {
    pdf_value key, val;
};
// The entries of a dictionary one at a time, in the order written: *at
// starts just after its "<<" (v.start + 2).  True with the next entry
// (its key a name) in *e and *at past its value; false at the closing
// ">>", or with *at -1 when the entry does not read.
bool pdf_dict_next(pdf_span s, int64_t *at, pdf_entry *e);
// The value of the first entry of the dictionary dict whose key is the
// name `key` (decoded, without its slash); false when there is none, or
// the dictionary does not read up to it.
bool pdf_dict_find(pdf_span s, const pdf_value &dict, const char *key, pdf_value *val);

/* ---- Decoded bytes -----------------------------------------------------------

   What a name (#xx escapes), a literal string (escapes, line ends) or a
   hexadecimal string (white space skipped, an odd last digit as if
   followed by 0) stands for, one byte at a time. */

struct pdf_decoder {
    pdf_span s;
    pdf_kind kind;
    int64_t at, end;
};
pdf_decoder pdf_decoder_of(pdf_span s, const pdf_value &v);
// The next decoded byte, or -1 after the last.
int pdf_next_byte(pdf_decoder *d);
// The decoded bytes of the string or name v of s, at most size of them
// written to out: their count.
size_t pdf_decoded_bytes(pdf_span s, const pdf_value &v, uint8_t *out, size_t size);
bool pdf_decoded_equal(pdf_decoder a, pdf_decoder b);
// The order of two names by their decoded bytes: -1, 0 or 1.
int pdf_compare_names(pdf_span sa, const pdf_value &a, pdf_span sb, const pdf_value &b);
// Whether v is the name `name` (decoded, without its slash).
bool pdf_name_is(pdf_span s, const pdf_value &v, const char *name);

/* ---- Dictionary views --------------------------------------------------------

   The entries of one dictionary in the order of their keys, for lookups
   and comparisons.  A dictionary that does not read, or names a key twice,
   has no view (ok false): what it means is not certain. */

struct pdf_dict_view {
    pdf_span s = {nullptr, 0};
    pdf_entry *entries = nullptr;
    int32_t n = 0;
    bool ok = false;
    pdf_dict_view() = default;
    pdf_dict_view(const pdf_dict_view &) = delete;
    pdf_dict_view &operator=(const pdf_dict_view &) = delete;
    ~pdf_dict_view();
};

// Reads the dictionary `dict` of span s into out (emptied first); false,
// with out->ok false, when it is no dictionary, does not read, names a key
// twice or has more than 65536 entries, or memory is short.
bool pdf_read_dict(pdf_span s, const pdf_value &dict, pdf_dict_view *out);
// The value of key, or NULL.
const pdf_value *pdf_dict_get(const pdf_dict_view &d, const char *key);
// Whether the value of key is the name `name`.
bool pdf_dict_name_is(const pdf_dict_view &d, const char *key, const char *name);
// The object number the value of key refers to, or -1.
int64_t pdf_dict_ref(const pdf_dict_view &d, const char *key);
