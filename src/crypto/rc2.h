// RC2 decryption: internal routines, for the certificate and key bags of
// legacy PKCS#12 containers (pbeWithSHAAnd128BitRC2-CBC and
// pbeWithSHAAnd40BitRC2-CBC).
#pragma once
#include <cstddef>
#include <cstdint>

// The 64 expanded key words.  Key material; wiped by whoever made it.
struct rc2_key {
    uint16_t k[64];
};

// The key expansion of RFC 2268 section 2 for a key of 1 to 128 bytes and
// an effective key length of 1 to 1024 bits; false, with ctx untouched,
// outside those.
bool rc2_set_key(rc2_key *ctx, const uint8_t *key, size_t key_len, int32_t effective_bits);
// The decryption of one block (RFC 2268 section 4); out may be in.
void rc2_decrypt_block(const rc2_key *ctx, const uint8_t in[8], uint8_t out[8]);

// RC2 in CBC mode with the padding removed; the results of
// cbc_decrypt_unpad (0; -1 bad length or key; -2 and -3 bad padding).
int rc2_cbc_decrypt(const uint8_t *key, size_t key_len, int32_t effective_bits, const uint8_t iv[8],
                    const uint8_t *ciphertext, size_t len, uint8_t *out, size_t *out_len);
