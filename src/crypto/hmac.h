// HMAC (RFC 2104) over SHA-256, SHA-384 and SHA-512, on a message given as a
// list of pieces: for the generators that key an HMAC with secrets, such
// as the deterministic ECDSA nonces.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "crypto/rsa_padding.h"

// A piece of an HMAC's message.
struct hmac_piece {
    const uint8_t *data;
    size_t len;
};

// out[0 .. rsa_hash_length(hash)) = HMAC of the concatenated pieces under
// key, for hash SHA-256, SHA-384 or SHA-512.  out may overlap the key or a
// piece.
void hmac_pieces(rsa_hash hash, const uint8_t *key, size_t key_len, const hmac_piece *pieces, int count,
                 uint8_t *out);
