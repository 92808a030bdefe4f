// Keys that sign later, elsewhere: the certificate's key stands in for a
// signature made in a second step.  The SignedData is built around a
// placeholder value of the longest length the key makes, and the digest
// that the real signature must sign is kept for the caller.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/sha2_hash.h"
#include "cms/x509.h"

// One call's hold on a deferred key: the signer's certificate key (its EC
// point a view into the certificate the call keeps), and the digest of the
// signed attributes once the SignedData has been built.
struct deferred_key {
    public_key certified;
    uint8_t digest[kMaxDigestLength];
    size_t digest_len;  // 0 until the SignedData asked for its signature
};

// Keeps digest (len bytes) as the one to sign and writes the placeholder
// value (room zero bytes) into sig.
void deferred_key_sign(deferred_key *key, const uint8_t *digest, size_t len, uint8_t *sig, size_t room);
