// Big numbers and RSA (placeholder until the primitives land).
#include "bignum.h"

void qv_bn_zero(qv_bn *) {}
void qv_bn_from_bytes(qv_bn *, const uint8_t *, int32_t) {}
int32_t qv_bn_to_bytes(const qv_bn *, uint8_t *, int32_t n) { return n; }
int qv_bn_cmp(const qv_bn *, const qv_bn *) { return 0; }
void qv_bn_add(qv_bn *, const qv_bn *, const qv_bn *) {}
int qv_bn_sub(qv_bn *, const qv_bn *, const qv_bn *) { return 0; }
void qv_bn_mul(qv_bn *, const qv_bn *, const qv_bn *) {}
int32_t qv_bn_bit_length(const qv_bn *) { return 0; }
void qv_bn_mod(qv_bn *, const qv_bn *, const qv_bn *) {}
void qv_mont_exp(qv_bn *, const qv_bn *, const qv_bn *, const qv_bn *) {}
void qv_rsa_sign_crt(const qv_rsa_key *, const qv_bn *, qv_bn *) {}
void qv_rsa_verify_raw(const qv_bn *, const qv_bn *, const qv_bn *, qv_bn *) {}
int qv_rsa_sign_pkcs1_v15_sha256(const qv_rsa_key *, const uint8_t *, uint8_t *, int32_t *) { return -1; }
int qv_rsa_verify_pkcs1_v15_sha256(const qv_bn *, const qv_bn *, const uint8_t *, int32_t,
                                   const uint8_t *) { return 0; }
