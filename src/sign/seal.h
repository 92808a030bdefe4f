// Sealing an update: the room that its SignedData takes in /Contents, then
// the digest over the byte range, the SignedData built and written in,
// time-stamped when an authority is named.
#pragma once
#include <cstddef>
#include <ctime>

#include "base/bytes.h"
#include "cms/credentials.h"
#include "cms/signing_key.h"
#include "crypto/sha2_hash.h"
#include "sign/update.h"

// Room for a time-stamp token beside the SignedData: tokens of public
// authorities, their certificates included, take 2 to 8 KiB.  A larger one
// is asked for once more with its size and kTimestampSlack reserved.
constexpr size_t kTimestampRoom = 12288;

// Slack beside a time-stamp token asked for again because the first did
// not fit: a second token may differ by a few bytes (its serial number,
// its time).
constexpr size_t kTimestampSlack = 1024;

// The digits to reserve in /Contents: the fixed reservation for a plain
// signature; for PAdES or a time-stamp, the SignedData's measured size
// (with a dummy digest, and the signature value at the longest the key
// makes: ECDSA values vary by a few bytes) and room for the token.  0, with the reason in why (why_size bytes), when the
// SignedData cannot be built.
size_t contents_digits_for(const qv_pfx *pfx, const cert_chain *chain, const signing_key &key,
                           const pdfsign_options &o, char *why, size_t why_size);

// Fills in the byte range of the update, completes the digest (`input`
// holds the state after the input's bytes, which precede the update, in
// the key's digest), signs it with key and writes the SignedData into /Contents, time-stamped when the options
// name an authority: 0, or -1 with the reason in why.  A
// time-stamped SignedData that does not fit leaves its size in *needed
// (else 0).
int seal_signature(byte_buf *update, const sign_update *u, const sha2_ctx *input,
                   const struct tm *date, const qv_pfx *pfx, const cert_chain *chain, const signing_key &key,
                   const pdfsign_options &o, size_t *needed, char *why, size_t why_size);
