// One running hash of the four that signatures use (SHA-1, SHA-256,
// SHA-384, SHA-512), chosen by rsa_hash: for the code that digests
// whatever a signature names.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "crypto/rsa_padding.h"
#include "crypto/sha1.h"
#include "pdfsign.h"

// The longest digest, SHA-512's.
constexpr size_t kMaxDigestLength = 64;

struct hash_ctx {
    rsa_hash hash;
    union {
        qv_sha256_ctx sha256;
        qv_sha512_ctx sha512;  // SHA-384 runs on the same steps
        sha1_ctx sha1;
    };
};

void hash_init(hash_ctx *h, rsa_hash hash);
void hash_update(hash_ctx *h, const void *data, size_t len);
// out[0 .. rsa_hash_length(h->hash)) = the digest.
void hash_final(hash_ctx *h, uint8_t *out);
// The digest of data[0, len) by hash into out.
void hash_once(rsa_hash hash, const void *data, size_t len, uint8_t *out);
