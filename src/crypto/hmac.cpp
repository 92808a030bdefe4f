// HMAC over the SHA-2 hashes: the key padded to the hash's block, the
// inner hash over the pieces, the outer hash over the inner digest.
#include "crypto/hmac.h"

#include <string.h>

#include "crypto/sha2_hash.h"

namespace {

size_t block_length(rsa_hash hash) { return hash == RSA_HASH_SHA256 ? 64 : 128; }

}  // namespace

void hmac_pieces(rsa_hash hash, const uint8_t *key, size_t key_len, const hmac_piece *pieces, int count,
                 uint8_t *out) {
    const size_t block = block_length(hash), digest = (size_t)rsa_hash_length(hash);
    uint8_t k0[128] = {0}, pad[128], inner[64];
    sha2_ctx h;
    if (key_len > block) {
        sha2_init(&h, hash);
        sha2_update(&h, key, key_len);
        sha2_final(&h, k0);
    } else if (key_len) {
        memcpy(k0, key, key_len);
    }
    for (size_t i = 0; i < block; ++i) pad[i] = k0[i] ^ 0x36;
    sha2_init(&h, hash);
    sha2_update(&h, pad, block);
    for (int i = 0; i < count; ++i) sha2_update(&h, pieces[i].data, pieces[i].len);
    sha2_final(&h, inner);
    for (size_t i = 0; i < block; ++i) pad[i] = k0[i] ^ 0x5c;
    sha2_init(&h, hash);
    sha2_update(&h, pad, block);
    sha2_update(&h, inner, digest);
    sha2_final(&h, out);
    explicit_bzero(k0, sizeof k0);
    explicit_bzero(pad, sizeof pad);
    explicit_bzero(inner, sizeof inner);
    explicit_bzero(&h, sizeof h);
}
