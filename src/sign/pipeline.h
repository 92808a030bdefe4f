// The signing pipeline: credentials, the input copied and hashed, the
// update written and sealed, the output committed.
#pragma once
#include <cstddef>

#include "pdfsign.h"
#include "sign/signer.h"
#include "sign/warnings.h"

// The one signing routine behind the signing entry points: 1 when the
// signed copy was written, 0 otherwise.  `why` (why_size bytes, at least
// 1) is emptied first and then holds the reason of a failure; *warnings
// is emptied first and then holds what the call did otherwise than asked
// (sign/warnings.h).
int do_sign(const char *input_path, const char *output_path, const char *cert_path,
            const char *password, const pdfsign_options &options, char *why, size_t why_size,
            sign_warnings *warnings);
// The same, the signed copy written to the caller's open descriptor
// output_fd (from its position on, once complete; it stays open).
int do_sign_to_descriptor(const char *input_path, int output_fd, const char *cert_path,
                          const char *password, const pdfsign_options &options, char *why,
                          size_t why_size, sign_warnings *warnings);
// Adds long-term validation data to the signed document at input_path,
// into output_path (which may be the input): the DSS for all its
// signatures (the options' ltv), then a document time-stamp (their
// archive_timestamp, from tsa_url); issuers of the certificates are also
// looked up in the trust store at trust_path (NULL: the system's bundle).
// 1 when the output was written, 0 with the reason in why.
int do_extend(const char *input_path, const char *output_path, const pdfsign_options &options,
              const char *trust_path, char *why, size_t why_size);
// Signs input_path into output_path, or (when output_fd is not negative)
// into the caller's descriptor, with a signer already loaded; s may sign
// on other threads at the same time.  1 or 0 as do_sign.  With a deferred
// signer, *prepared (when not null) receives the digest to sign.
int sign_with_signer(signer *s, const char *input_path, const char *output_path, int output_fd,
                     const pdfsign_options &options, char *why, size_t why_size, sign_warnings *warnings,
                     deferred_key *prepared);
