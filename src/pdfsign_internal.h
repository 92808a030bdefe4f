// Signing and verification services: the internal routines behind the
// exported pdfsign_ interface, declared for the tests.
#pragma once
#include "pdfsign.h"

// Formats into the library's error text, replacing it; cut to 1023 bytes.
void set_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The one signing routine behind pdfsign_sign and pdfsign_sign_visible:
// 1 when the signed copy was written, 0 with an error text otherwise.
int do_sign(const char *input_path, const char *output_path, const char *cert_path,
            const char *password, int visible, int page, float x, float y, float width,
            float height, const char *reason, const char *location);

// Result of read_whole_file.
enum read_result { READ_OK = 0, READ_CANNOT_OPEN = -1, READ_BAD_SIZE = -2, READ_NO_MEMORY = -3 };

// Reads a whole file into one allocation with `spare` bytes of room after
// its contents.  READ_OK with *data (the caller frees it) and *n, the bytes
// actually read; READ_BAD_SIZE when the size is below 1, unknown or above
// max_size.
read_result read_whole_file(const char *path, long max_size, size_t spare, uint8_t **data,
                            size_t *n);

// Position of the first "/Type /Sig" at or after `from`, or, only when there
// is none, of the first "/Type/Sig"; -1 when neither occurs.
int64_t find_sig_marker(const uint8_t *data, size_t n, size_t from);
// Position of the first occurrence of `text` in data[from, n), or -1.
int64_t find_text(const uint8_t *data, size_t n, size_t from, const char *text);

// Escapes a text for a JSON string in place (quote, backslash, control
// characters and DEL), cut to fit `size` bytes without splitting an escape.
void json_escape_member(char *text, size_t size);
