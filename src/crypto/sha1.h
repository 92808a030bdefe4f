// SHA-1, HMAC-SHA1 and PBKDF2-HMAC-SHA1: internal routines, for the
// legacy PKCS#12 containers and PBES2 keys that still derive with them.
#pragma once
#include <cstddef>
#include <cstdint>

struct sha1_ctx {
    uint32_t state[5];
    uint64_t total_len;  // bytes absorbed, modulo 2^64
    uint8_t block[64];   // the first total_len % 64 bytes are buffered
};

constexpr size_t kSha1Length = 20;
constexpr size_t kSha1Block = 64;

void sha1_init(sha1_ctx *ctx);
void sha1_update(sha1_ctx *ctx, const void *data, size_t len);
void sha1_final(sha1_ctx *ctx, uint8_t out[kSha1Length]);
void sha1(const void *data, size_t len, uint8_t out[kSha1Length]);

// HMAC-SHA1 (RFC 2104) of msg under key; out may be msg.
void hmac_sha1(const uint8_t *key, size_t key_len, const uint8_t *msg, size_t msg_len, uint8_t out[kSha1Length]);

// PBKDF2 with HMAC-SHA1 (RFC 8018 section 5.2), the default PRF of PBES2:
// out[0, out_len) from the password, the salt and iterations (at least 1).
void pbkdf2_sha1(const uint8_t *password, size_t password_len, const uint8_t *salt, size_t salt_len,
                 int32_t iterations, uint8_t *out, size_t out_len);
