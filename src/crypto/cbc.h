// CBC decryption (SP 800-38A section 6.2) and the removal of the block
// padding of RFC 8018 section 6.1.1, shared by the block ciphers that
// protect keys: AES, triple DES and RC2.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// Decrypts ciphertext[0, len) into out (which may be ciphertext) and sets
// *out_len to the length without the padding.  decrypt_block(in, out) is a
// function object that decrypts one block (called directly, never through
// a pointer).  0; -1 when len is 0 or not whole blocks; -2 when the last
// byte is 0 or above the block size; -3 when the padding bytes differ.
template <size_t kBlock, class DecryptBlock>
int cbc_decrypt_unpad(DecryptBlock decrypt_block, const uint8_t iv[kBlock], const uint8_t *ciphertext, size_t len,
                      uint8_t *out, size_t *out_len) {
    if (len == 0 || len % kBlock) return -1;
    uint8_t chain[kBlock], saved[kBlock], plain[kBlock];
    memcpy(chain, iv, kBlock);
    for (size_t pos = 0; pos < len; pos += kBlock) {
        memcpy(saved, ciphertext + pos, kBlock);
        decrypt_block(saved, plain);
        for (size_t i = 0; i < kBlock; ++i) out[pos + i] = plain[i] ^ chain[i];
        memcpy(chain, saved, kBlock);
    }
    explicit_bzero(plain, sizeof plain);
    const uint8_t pad = out[len - 1];
    if (pad == 0 || pad > kBlock) return -2;
    for (size_t i = 1; i <= pad; ++i)
        if (out[len - i] != pad) return -3;
    *out_len = len - pad;
    return 0;
}
