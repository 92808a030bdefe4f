// SHA-256 family (placeholder until the primitives land).
#include "sha256.h"

// Empty bodies that let callers link: each call returns at once, reads none of its arguments and
// leaves context and output buffers untouched.
void qv_sha256_init(qv_sha256_ctx *) {}
void qv_sha256_update(qv_sha256_ctx *, const void *, size_t) {}
void qv_sha256_final(qv_sha256_ctx *, uint8_t *) {}
void qv_sha256(const void *, size_t, uint8_t *) {}
void qv_hmac_sha256(const uint8_t *, size_t, const uint8_t *, size_t, uint8_t *) {}
void qv_pbkdf2_sha256(const uint8_t *, size_t, const uint8_t *, size_t, int32_t, uint8_t *, size_t) {}
