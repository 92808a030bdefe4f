// Texts beyond ASCII: UTF-8 decoding and encoding, the string forms a
// signature's texts take in a PDF (escaped literals, UTF-16BE text strings
// in hexadecimal, the WinAnsi bytes of a simple font), and the string types
// of X.509 names decoded to UTF-8.  A leaf: it calls nothing of the library.
#pragma once
#include <cstddef>
#include <cstdint>

// The character that stands for an ill-formed sequence.
constexpr uint32_t kReplacementChar = 0xFFFD;

/* ---- UTF-8 ------------------------------------------------------------------ */

// Decodes the UTF-8 sequence at s (n >= 1 bytes readable): its code point,
// with *len the bytes it takes.  An ill-formed sequence (a stray
// continuation byte, an overlong form, a surrogate, a value above U+10FFFF,
// a truncated sequence) gives U+FFFD for its maximal subpart (Unicode 15,
// section 3.9), so that decoding resumes at the first byte that cannot
// belong to it.
uint32_t utf8_decode(const uint8_t *s, size_t n, size_t *len);
// Writes the UTF-8 form of the code point (at most U+10FFFF, no surrogate)
// into out: its length, 1 to 4.
size_t utf8_encode(uint32_t c, char out[4]);

// True when no byte of the zero-terminated text is 0x80 or above; a NULL
// text counts as ASCII.
bool text_is_ascii(const char *text);

// The length of the longest prefix of the first len bytes of UTF-8 text
// that ends on a character boundary and is at most max bytes long.
size_t utf8_cut_length(const char *text, size_t len, size_t max);

/* ---- PDF strings --------------------------------------------------------------- */

// Writes the printable ASCII of src, with ( ) and \ escaped, into the 128
// bytes of dst as the text of a PDF literal string (at most 127 bytes):
// the form of a text that is all ASCII.  Control bytes, DEL and every byte
// from 0x80 up are dropped.
void pdf_escape_string(const char *src, char *dst);

// Most UTF-16 code units that a text beyond ASCII keeps (the byte-order
// mark not counted): as many characters as an ASCII text keeps bytes.
constexpr size_t kShownTextUnits = 126;
// Room for the longest form of a shown text: "<FEFF", 126 code units in
// hexadecimal and ">", or 126 octal escapes; then the NUL.
constexpr size_t kShownTextSize = 512;

// Writes the zero-terminated UTF-8 text src into dst as a whole PDF string
// token.  An ASCII text is the literal string "(...)" of
// pdf_escape_string; any other is a text string in UTF-16BE with its byte-
// order mark, in hexadecimal: "<FEFF...>", with ill-formed UTF-8 as
// U+FFFD, control characters dropped and at most kShownTextUnits code
// units, a surrogate pair never split.
void pdf_text_string(const char *src, char dst[kShownTextSize]);
// Writes the text of a literal string that shows src in a font with
// /WinAnsiEncoding.  An ASCII text as pdf_escape_string writes it; any
// other as the WinAnsi bytes of the characters that pdf_text_string keeps
// ("?" for those the encoding lacks), bytes from 0x80 up in octal.
void pdf_winansi_string(const char *src, char dst[kShownTextSize]);

// The bytes of a PDF text string as zero-terminated UTF-8 in out (size >= 1
// bytes): UTF-16BE after the byte-order mark FE FF, any other bytes read as
// UTF-8 (ASCII stays, bytes of other encodings become U+FFFD).  Cut as
// x509_string_to_utf8 cuts.
void pdf_text_bytes_to_utf8(const uint8_t *bytes, size_t len, char *out, size_t size);

/* ---- X.509 names ------------------------------------------------------------------ */

// The value of an X.509 directory string (RFC 5280) as zero-terminated
// UTF-8 in out (size >= 1 bytes), by its DER tag: UTF8String (0C) decoded
// as UTF-8, BMPString (1E) as UTF-16BE, UniversalString (1C) as UTF-32BE,
// TeletexString (14) as Latin-1, and every other type (PrintableString,
// IA5String, ...) as UTF-8, which ASCII is.  Ill-formed units become
// U+FFFD; the text ends at the first U+0000 and before the first character
// that does not fit whole.
void x509_string_to_utf8(uint8_t tag, const uint8_t *value, size_t len, char *out, size_t size);
