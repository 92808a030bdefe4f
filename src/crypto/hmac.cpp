// HMAC over the SHA-2 hashes: the key padded to the hash's block, the
// inner hash over the pieces, the outer hash over the inner digest.
#include "crypto/hmac.h"

#include <string.h>

#include "crypto/digest.h"

namespace {

size_t block_length(rsa_hash hash) { return hash == RSA_HASH_SHA256 ? 64 : 128; }

}  // namespace

void hmac_pieces(rsa_hash hash, const uint8_t *key, size_t key_len, const hmac_piece *pieces, int count,
                 uint8_t *out) {
    const size_t block = block_length(hash), digest = (size_t)rsa_hash_length(hash);
    uint8_t k0[128] = {0}, pad[128], inner[64];
    hash_ctx h;
    if (key_len > block) {
        hash_init(&h, hash);
        hash_update(&h, key, key_len);
        hash_final(&h, k0);
    } else if (key_len) {
        memcpy(k0, key, key_len);
    }
    for (size_t i = 0; i < block; ++i) pad[i] = k0[i] ^ 0x36;
    hash_init(&h, hash);
    hash_update(&h, pad, block);
    for (int i = 0; i < count; ++i) hash_update(&h, pieces[i].data, pieces[i].len);
    hash_final(&h, inner);
    for (size_t i = 0; i < block; ++i) pad[i] = k0[i] ^ 0x5c;
    hash_init(&h, hash);
    hash_update(&h, pad, block);
    hash_update(&h, inner, digest);
    hash_final(&h, out);
    explicit_bzero(k0, sizeof k0);
    explicit_bzero(pad, sizeof pad);
    explicit_bzero(inner, sizeof inner);
    explicit_bzero(&h, sizeof h);
}
