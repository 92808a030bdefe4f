// The JSON report of a verification, rendered from its records.
#pragma once
#include <cstddef>

#include "cms/trust_path.h"
#include "verify/verify.h"

// Escapes a text for a JSON string in place (quote, backslash, control
// characters and DEL), ill-formed UTF-8 made U+FFFD, cut to fit `size`
// bytes without splitting an escape or a character.
void json_escape_member(char *text, size_t size);

// Writes the report of `count` records (at least one) into out (size bytes,
// cut to fit); with a trust store, each signature also tells its chain.  A
// document with signatures left unchecked is not proven intact.  The
// records' texts are escaped in place.  False when no memory is left to
// render it (out is then untouched).
bool report_write(sig_report *records, int count, const trust_store *store, bool unchecked,
                  char *out, size_t size);
// Appends to the report object in report (size bytes) the member that tells
// why the trust store gave no anchor, as report_write does, when the store
// has such a reason and the member fits.
void report_add_trust_error(char *report, size_t size, const trust_store *store);
