// RSA (RFC 8017) on the big-number layer: the private-key operation with
// CRT in constant time, the public-key operation, and the signature
// schemes: PKCS#1 v1.5 and PSS, signed and verified.
#include "crypto/rsa.h"

#include <cstring>

#include "base/random.h"
#include "crypto/bignum.h"

namespace {

constexpr int kMax = QV_BN_MAX_LIMBS;
// The shortest block we build and accept, whatever the scheme: the SHA-256
// DigestInfo and the three fixed bytes of EMSA-PKCS1-v1_5 (moduli of 425
// bits and more).
constexpr int kBlockMin = 54;

struct crt_work {
    secret_modulus mp, mq;
    uint64_t base_p[kMax], base_q[kMax], sp[kMax], sq[kMax], x[kMax], h[kMax];
};

// The private-key operation by the Chinese Remainder Theorem and Garner's
// recombination, s = s_q + q * ((s_p - s_q) * qinv mod p), on one kernel of
// the secret-modulus arithmetic.  The two exponentiations, m^dp mod p and
// m^dq mod q, run as two lanes when p and q, and dp and dq, have the same
// limb counts (balanced keys), one after the other otherwise.  The key's
// numbers go by the limb counts their records declare: looking for zero
// limbs would branch on the key.
void rsa_crt(mont_kernel kernel, const qv_rsa_key *key, const uint64_t *m, int32_t ml, uint64_t *s) {
    const int kp = bn_declared_limbs(&key->p), kq = bn_declared_limbs(&key->q);
    memset(s, 0, (size_t)(kp + kq) * 8);
    if (kp == 0 || kq == 0) return;
    crt_work w;
    secret_init(kernel, &w.mp, key->p.limb, kp);
    secret_init(kernel, &w.mq, key->q.limb, kq);
    secret_enter(kernel, w.base_p, m, ml, &w.mp);
    secret_enter(kernel, w.base_q, m, ml, &w.mq);
    // s_p and s_q, in Montgomery form.
    const int elp = bn_declared_limbs(&key->dp), elq = bn_declared_limbs(&key->dq);
    uint64_t *results[2] = {w.sp, w.sq};
    const uint64_t *bases[2] = {w.base_p, w.base_q}, *exponents[2] = {key->dp.limb, key->dq.limb};
    const secret_modulus *moduli[2] = {&w.mp, &w.mq};
    if (kp == kq && elp == elq) {
        secret_exp(kernel, 2, results, bases, exponents, elp, moduli);
    } else {
        secret_exp(kernel, 1, results, bases, exponents, elp, moduli);
        secret_exp(kernel, 1, results + 1, bases + 1, exponents + 1, elq, moduli + 1);
    }
    secret_leave(kernel, w.sq, w.sq, &w.mq);
    // h = (s_p - s_q) * qinv mod p, in Montgomery form until the end.
    secret_enter(kernel, w.x, w.sq, kq, &w.mp);
    secret_mod_sub(w.sp, w.sp, w.x, &w.mp);
    secret_enter(kernel, w.x, key->qinv.limb, bn_declared_limbs(&key->qinv), &w.mp);
    secret_mul(kernel, w.h, w.sp, w.x, &w.mp);
    secret_leave(kernel, w.h, w.h, &w.mp);
    // s = s_q + q * h, below n.
    limbs_mul_add(s, key->q.limb, kq, w.h, kp, w.sq, kq);
    explicit_bzero(&w, sizeof w);
}

// The message representative of a signature, s^e mod n, as the len bytes
// of the modulus; false when the signature's length is not len, the
// modulus is even or outside the sizes we accept (425 to 4096 bits), or
// the signature is not below the modulus (RFC 8017 section 5.2.2).
bool open_signature(const qv_bn *n, const qv_bn *e, const uint8_t *sig, int32_t sig_len, uint8_t em[kRsaMaxBlock],
                    int32_t *len_out, int32_t *bits_out) {
    const int32_t bits = qv_bn_bit_length(n), len = (bits + 7) / 8;
    if (sig_len != len || bits <= 8 * (kBlockMin - 1) || bits > 8 * kRsaMaxBlock || !(n->limb[0] & 1)) return false;
    qv_bn s, m;
    qv_bn_from_bytes(&s, sig, len);
    if (qv_bn_cmp(&s, n) >= 0) return false;
    qv_rsa_verify_raw(n, e, &s, &m);
    qv_bn_to_bytes(&m, em, len);
    *len_out = len;
    *bits_out = bits;
    return true;
}

// sig[0..len) = em^d mod n for the block em[0..len) of a key of len
// bytes.  The signature goes from the limbs to its bytes as it is, never
// normalised: nothing between the key and the output looks at values.
void sign_block(const qv_rsa_key *key, const uint8_t *em, int32_t len, uint8_t *sig) {
    qv_bn m;
    qv_bn_from_bytes(&m, em, len);
    uint64_t s[2 * kMax];
    rsa_crt(mont_kernel_chosen(), key, m.limb, bn_used(&m), s);
    limbs_to_bytes(s, bn_declared_limbs(&key->p) + bn_declared_limbs(&key->q), sig, len);
    explicit_bzero(s, sizeof s);
}

}  // namespace

void rsa_crt_portable(const qv_rsa_key *key, const uint64_t *m, int32_t m_limbs, uint64_t *s) {
    rsa_crt(MONT_KERNEL_PORTABLE, key, m, m_limbs, s);
}
void rsa_crt_adx(const qv_rsa_key *key, const uint64_t *m, int32_t m_limbs, uint64_t *s) {
    rsa_crt(MONT_KERNEL_ADX, key, m, m_limbs, s);
}
void rsa_crt_ifma(const qv_rsa_key *key, const uint64_t *m, int32_t m_limbs, uint64_t *s) {
    rsa_crt(MONT_KERNEL_IFMA, key, m, m_limbs, s);
}

void qv_rsa_sign_crt(const qv_rsa_key *key, const qv_bn *m, qv_bn *dst) {
    uint64_t s[2 * kMax];
    rsa_crt(mont_kernel_chosen(), key, m->limb, bn_used(m), s);
    const int n = bn_declared_limbs(&key->p) + bn_declared_limbs(&key->q);
    bn_set(dst, s, n < kMax ? n : kMax);
    explicit_bzero(s, sizeof s);
}

// The exponent is public: its bits are taken one at a time.
void qv_rsa_verify_raw(const qv_bn *n, const qv_bn *e, const qv_bn *s, qv_bn *dst) {
    mont_exp_bitwise(dst, s, e, n);
}

int qv_rsa_sign_pkcs1_v15_sha256(const qv_rsa_key *key, const uint8_t digest[32], uint8_t *sig,
                                 int32_t *sig_len) {
    return rsa_sign_pkcs1_v15(key, RSA_HASH_SHA256, digest, sig, sig_len);
}

int rsa_sign_pkcs1_v15(const qv_rsa_key *key, rsa_hash hash, const uint8_t *digest, uint8_t *sig,
                       int32_t *sig_len) {
    const int32_t len = key->n_bytes;
    uint8_t em[kRsaMaxBlock];
    if (hash == RSA_HASH_SHA1 || len < kBlockMin || len > kRsaMaxBlock || !pkcs1_v15_encode(hash, digest, em, len))
        return -1;
    sign_block(key, em, len, sig);
    if (sig_len) *sig_len = len;
    return 0;
}

int rsa_sign_pss(const qv_rsa_key *key, rsa_hash hash, const uint8_t *digest, int32_t salt_len, uint8_t *sig,
                 int32_t *sig_len) {
    const int32_t len = key->n_bytes, bits = qv_bn_bit_length(&key->n);
    if (len < kBlockMin || len > kRsaMaxBlock || (bits + 7) / 8 != len || salt_len < 0 || salt_len > len) return -1;
    uint8_t salt[kRsaMaxBlock], em[kRsaMaxBlock];
    if (!fill_random(salt, (size_t)salt_len) || !pss_encode(hash, digest, salt, salt_len, bits, em, len)) return -1;
    sign_block(key, em, len, sig);
    if (sig_len) *sig_len = len;
    return 0;
}

int qv_rsa_verify_pkcs1_v15_sha256(const qv_bn *n, const qv_bn *e, const uint8_t *sig, int32_t sig_len,
                                   const uint8_t digest[32]) {
    return rsa_verify_pkcs1_v15(n, e, sig, sig_len, RSA_HASH_SHA256, digest);
}

// Exactly one block is accepted for a digest, so the representative is
// compared with the block that signing would build.
int rsa_verify_pkcs1_v15(const qv_bn *n, const qv_bn *e, const uint8_t *sig, int32_t sig_len, rsa_hash hash,
                         const uint8_t *digest) {
    uint8_t em[kRsaMaxBlock], expected[kRsaMaxBlock];
    int32_t len = 0, bits = 0;
    if (!open_signature(n, e, sig, sig_len, em, &len, &bits)) return 0;
    if (!pkcs1_v15_encode(hash, digest, expected, len)) return 0;
    return memcmp(em, expected, (size_t)len) == 0 ? 1 : 0;
}

int rsa_verify_pss(const qv_bn *n, const qv_bn *e, const uint8_t *sig, int32_t sig_len, rsa_hash hash,
                   const uint8_t *digest, int32_t salt_len) {
    uint8_t em[kRsaMaxBlock];
    int32_t len = 0, bits = 0;
    if (!open_signature(n, e, sig, sig_len, em, &len, &bits)) return 0;
    return pss_matches(hash, em, len, bits, digest, salt_len);
}
