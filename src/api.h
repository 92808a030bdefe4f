// The interface's own state: the library's error text, which the exported
// calls set and pdfsign_last_error returns.
#pragma once

// Formats into the library's error text, replacing it; cut to 1023 bytes.
void set_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The error text itself, for the routines that write it through a buffer
// of their own (err, err_size).
extern char g_err_buf[1024];
