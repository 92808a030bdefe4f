// The Document Security Store: the certificates and revocation data with
// which a document's signatures can still be validated once their
// authorities are gone, added by an incremental update as the catalog's
// /DSS, with a /VRI entry for each signature.
#pragma once
#include <cstddef>

#include "cms/trust_path.h"

// Appends to the output open at fd, whose first *size bytes are a complete
// PDF, an update whose catalog names a /DSS that holds, for every
// signature and document time-stamp of the document (new_from > 0: only
// those whose objects begin at or after that offset, the ones just
// written): the certificates of
// its SignedData and of its time-stamp token, with their issuers from
// `issuers` (may be NULL) up to a self-signed one; for each of them but
// the self-signed ones an OCSP response or a CRL fetched from the
// network (each exchange within timeout_seconds) and checked; and a /VRI
// entry, keyed by the upper-case hexadecimal SHA-1 of the DER value in its
// /Contents, naming those.  A time-stamp token of the authority of a
// document time-stamp to come (authority_token, may be NULL) adds that
// authority's certificates and their data, without an entry.  The entries
// of a DSS the document has are kept.  Grows *size by the update: 0, or -1 with the reason in why
// (why_size bytes), and then nothing is written.  `name` names the output
// in messages.
int append_dss(int fd, size_t *size, const char *name, size_t new_from, const trust_store *issuers,
               const uint8_t *authority_token, size_t authority_token_len, int timeout_seconds, char *why,
               size_t why_size);
