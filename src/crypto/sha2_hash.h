// One running hash of the SHA-2 kind chosen at run time (SHA-256, SHA-384
// or SHA-512), for the callers that take the digest as a parameter:
// signatures over a chosen digest, PSS's MGF1, HMAC; and SHA-1 on the same
// context, for verifying the old signatures that name it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "crypto/rsa_padding.h"
#include "crypto/sha1.h"
#include "pdfsign.h"

// The longest digest: SHA-512's.
constexpr size_t kMaxDigestLength = 64;

struct sha2_ctx {
    rsa_hash hash;  // SHA-256, -384, -512, or SHA-1
    qv_sha256_ctx s256;
    qv_sha512_ctx s512;
    sha1_ctx s1;
};

void sha2_init(sha2_ctx *h, rsa_hash hash);
void sha2_update(sha2_ctx *h, const void *data, size_t len);
// out[0 .. rsa_hash_length(h->hash)) = the digest.
void sha2_final(sha2_ctx *h, uint8_t *out);
// The digest of data in one call.
void sha2_digest(rsa_hash hash, const void *data, size_t len, uint8_t *out);
