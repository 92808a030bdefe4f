// AES decryption (placeholder until the primitives land).
#include "aes.h"

int qv_aes_init_decrypt(qv_aes_ctx *, const uint8_t *, int32_t) { return -1; }
void qv_aes_decrypt_block(const qv_aes_ctx *, const uint8_t *, uint8_t *) {}
int qv_aes_cbc_decrypt(const uint8_t *, int32_t, const uint8_t *, const uint8_t *, size_t, uint8_t *,
                       size_t *) { return -1; }
