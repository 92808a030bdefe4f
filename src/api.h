// The interface's internal entry points: the calling thread's error text,
// which the exported calls set and pdfsign_last_error returns, and
// verification with a chosen way of reading, for the tests.
#pragma once
#include "cms/trust_path.h"
#include "verify/verify.h"

// Formats into the calling thread's error text, replacing it; cut to 1023
// bytes.  Without memory for the thread's texts, the text is lost.
void set_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The report of the file at path, read as `reading` says (the exported
// calls read by kDefaultReading); with a trust store, the chains and the
// revocation are judged too, with data fetched when `online`, as of `now`
// (0: the clock's).  The report and the error text are the calling
// thread's, valid until its next call into the library.
const char *verify_with_reading(const char *path, const trust_store *store, const verify_reading &reading,
                                bool online = false, int64_t now = 0);
