// Triple DES decryption: internal routines, for the key bags of legacy
// PKCS#12 containers (pbeWithSHAAnd3-KeyTripleDES-CBC).
#pragma once
#include <cstddef>
#include <cstdint>

// The 48 round keys of TDEA's three keys, each as its eight 6-bit groups
// in S-box order.  Key material; wiped by whoever made it.
struct des3_key {
    uint8_t round[3][16][8];
};

// The schedule of the keying option of three keys, key[0..8) || key[8..16)
// || key[16..24) (SP 800-67 section 3.2; the parity bits are ignored).
void des3_set_key(des3_key *ctx, const uint8_t key[24]);
// The TDEA decryption of one block, out = D_K1(E_K2(D_K3(in))); out may be in.
void des3_decrypt_block(const des3_key *ctx, const uint8_t in[8], uint8_t out[8]);

// Triple DES in CBC mode with the padding removed; the results of
// cbc_decrypt_unpad (0; -1 bad length; -2 and -3 bad padding).
int des3_cbc_decrypt(const uint8_t key[24], const uint8_t iv[8], const uint8_t *ciphertext, size_t len, uint8_t *out,
                     size_t *out_len);
