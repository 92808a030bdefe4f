// Signing's edits of dictionary texts: the texts that the update writes
// again (catalog, page, AcroForm) are copied from the input as the inner
// text of their dictionary, a zero-terminated text that the lexer reads
// entry by entry; an edit cuts one entry out whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pdfsign.h"

// Replaces *out with the inner text of the dictionary that opens `text`
// (after white space and comments): literal strings normalised, NUL bytes
// outside them made spaces.  0, or -1 with *out untouched.
int copy_dict_inner(const uint8_t *text, int64_t len, char **out, size_t *cap);
// Copies src into *out, growing it; *out is left as it was when it cannot grow.
void set_str(char **out, size_t *cap, const char *src);
// *out becomes the inner text src without the entry of `key` ("/" and the
// name; the first such entry, those before it readable) from its key to the
// end of its value, or to the end of src when the value does not read: 0,
// or -1 (key absent or no memory) with *out untouched.  src must not be *out.
int dict_remove_key(const char *src, const char *key, char **out, size_t *cap);
// *out becomes the inner text of the array that `key` holds in `inner`,
// written inline or as a reference to an array object of doc; unchanged when
// there is no such array.
void dict_array_inner_doc(const pdf_doc *doc, const char *inner, const char *key, char **out,
                          size_t *cap);
// *out becomes the inner text of the dictionary that `key` holds in
// `inner`, written inline: 0, or -1 with *out untouched.
int dict_inline_dict_inner(const char *inner, const char *key, char **out, size_t *cap);
// *out becomes the inner text of object num's dictionary: 0, or -1 with
// *out untouched.
int copy_object_dict(const pdf_doc *doc, int64_t num, char **out);
// The object number that the value of `key` in `inner` refers to, or -1
// when it is no reference.
int64_t dict_reference(const char *inner, const char *key);

// A growable text of one writing step, released with it.
struct scratch_text {
    char *text;
    size_t cap;
    ~scratch_text() { free(text); }
};

// *out becomes src without key and its value, or the whole of src when the
// key is not in it: 0, or -1 when the text cannot be built.
int text_without_key(const char *src, const char *key, scratch_text *out);
