// Long-term validation of a written document: the validation data of its
// signatures in the DSS, then, for an archive, a document time-stamp.
#pragma once
#include <cstddef>

#include "pdfsign.h"

// Appends to the output open at fd (its first *size bytes a complete,
// signed PDF) what the options ask: with `ltv` the DSS update for the
// signatures whose objects begin at or after new_from (0: all; a signing
// call gives its input's size, so that only its own signature's data are
// fetched), the certificates' issuers also looked up in the trust store at
// trust_path (NULL: the system's bundle); then with `archive_timestamp` a document
// time-stamp from tsa_url.  Grows *size: 0, or -1 with the reason in why.
int add_long_term_updates(int fd, size_t *size, const char *name, const pdfsign_options &o,
                          const char *trust_path, size_t new_from, char *why, size_t why_size);

// Why the options cannot ask for long-term validation as they do (an
// archive time-stamp without the DSS or without an authority; when
// signing, the DSS without a signature time-stamp; when extending,
// nothing asked), or NULL when they can.
const char *long_term_fault(const pdfsign_options &o, bool signing);
