// SHA-256, SHA-384 and SHA-512 (and SHA-1) behind one context, the kind
// chosen at run time; SHA-384 runs on SHA-512's steps.
#include "crypto/sha2_hash.h"

// Dispatches on the kind that sha2_init stores in the context, so init must come first for update
// and final to reach the member it set up. A kind that matches no test runs as SHA-512.
void sha2_init(sha2_ctx *h, rsa_hash hash) {
    h->hash = hash;
    if (hash == RSA_HASH_SHA1) sha1_init(&h->s1);
    else if (hash == RSA_HASH_SHA256) qv_sha256_init(&h->s256);
    else if (hash == RSA_HASH_SHA384) qv_sha384_init(&h->s512);
    else qv_sha512_init(&h->s512);
}

void sha2_update(sha2_ctx *h, const void *data, size_t len) {
    // SHA-384 needs no branch here, since it differs from SHA-512 only in its initial value and
    // output length.
    if (h->hash == RSA_HASH_SHA1) sha1_update(&h->s1, data, len);
    else if (h->hash == RSA_HASH_SHA256) qv_sha256_update(&h->s256, data, len);
    else qv_sha512_update(&h->s512, data, len);
}

// Writes 48 bytes to out for SHA-384 and 64 for SHA-512.
void sha2_final(sha2_ctx *h, uint8_t *out) {
    if (h->hash == RSA_HASH_SHA1) sha1_final(&h->s1, out);
    else if (h->hash == RSA_HASH_SHA256) qv_sha256_final(&h->s256, out);
    else if (h->hash == RSA_HASH_SHA384) qv_sha384_final(&h->s512, out);
    else qv_sha512_final(&h->s512, out);
}

void sha2_digest(rsa_hash hash, const void *data, size_t len, uint8_t *out) {
    sha2_ctx h;
    sha2_init(&h, hash);
    sha2_update(&h, data, len);
    sha2_final(&h, out);
}
