// The four hashes behind one context: each call goes to the hash that the
// context was started with.
#include "crypto/digest.h"

// Streaming digests run as hash_init, hash_update once per piece of input, then hash_final; the
// stored hash tag tells the later calls which union member is live, so it must stay unchanged in
// between.
void hash_init(hash_ctx *h, rsa_hash hash) {
    h->hash = hash;
    switch (hash) {
    case RSA_HASH_SHA256: qv_sha256_init(&h->sha256); break;
    case RSA_HASH_SHA384: qv_sha384_init(&h->sha512); break;
    case RSA_HASH_SHA512: qv_sha512_init(&h->sha512); break;
    case RSA_HASH_SHA1: sha1_init(&h->sha1); break;
    }
}

void hash_update(hash_ctx *h, const void *data, size_t len) {
    switch (h->hash) {
    case RSA_HASH_SHA256: qv_sha256_update(&h->sha256, data, len); break;
    // SHA-384 differs from SHA-512 only in its starting values and shorter output, so updates
    // share a case while init and final cannot.
    case RSA_HASH_SHA384:
    case RSA_HASH_SHA512: qv_sha512_update(&h->sha512, data, len); break;
    case RSA_HASH_SHA1: sha1_update(&h->sha1, data, len); break;
    }
}

// Writes as many bytes as the started hash yields, from 20 for SHA-1 to 64 for SHA-512.
void hash_final(hash_ctx *h, uint8_t *out) {
    switch (h->hash) {
    case RSA_HASH_SHA256: qv_sha256_final(&h->sha256, out); break;
    case RSA_HASH_SHA384: qv_sha384_final(&h->sha512, out); break;
    case RSA_HASH_SHA512: qv_sha512_final(&h->sha512, out); break;
    case RSA_HASH_SHA1: sha1_final(&h->sha1, out); break;
    }
}

void hash_once(rsa_hash hash, const void *data, size_t len, uint8_t *out) {
    hash_ctx h;
    hash_init(&h, hash);
    hash_update(&h, data, len);
    hash_final(&h, out);
}
