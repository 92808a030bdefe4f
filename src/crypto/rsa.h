// RSA: the private-key operation by the Chinese Remainder Theorem, the
// public-key operation, and the PKCS#1 signature schemes built on them.
#pragma once
#include "crypto/rsa_padding.h"
#include "pdfsign.h"

// 1 when sig is the RSASSA-PKCS1-v1_5 signature (RFC 8017 section 8.2) of
// digest, 20, 32, 48 or 64 bytes by hash, under the public key (n, e); else 0.
// Exactly one encoded block is accepted, as for SHA-256.
int rsa_verify_pkcs1_v15(const qv_bn *n, const qv_bn *e, const uint8_t *sig, int32_t sig_len, rsa_hash hash,
                         const uint8_t *digest);

// 1 when sig is the RSASSA-PSS signature (RFC 8017 section 8.1) of
// digest, by hash (SHA-256, -384 or -512, rsa_hash_length(hash) bytes),
// with MGF1 over the same hash, a salt of salt_len bytes (kPssAnySalt: of
// any length) and the trailer BC; else 0.
int rsa_verify_pss(const qv_bn *n, const qv_bn *e, const uint8_t *sig, int32_t sig_len, rsa_hash hash,
                   const uint8_t *digest, int32_t salt_len);

// 0, with sig[0..key->n_bytes) the RSASSA-PKCS1-v1_5 signature of digest
// by hash and *sig_len (when not NULL) its length; -1, with nothing
// written, when the hash is SHA-1 or the modulus length is outside 54..512
// bytes or too short for the hash's block.
int rsa_sign_pkcs1_v15(const qv_rsa_key *key, rsa_hash hash, const uint8_t *digest, uint8_t *sig,
                       int32_t *sig_len);

// 0, with sig[0..key->n_bytes) the RSASSA-PSS signature of digest by hash
// (SHA-256, -384 or -512), MGF1 over the same hash and a fresh random salt
// of salt_len bytes (the digest's length is the usual choice), and
// *sig_len (when not NULL) its length; -1, with nothing written, for
// SHA-1, a modulus length outside 54..512 bytes, a salt that does not fit
// the block, or when the kernel gives no random bytes.
int rsa_sign_pss(const qv_rsa_key *key, rsa_hash hash, const uint8_t *digest, int32_t salt_len, uint8_t *sig,
                 int32_t *sig_len);

// The private-key operation s = m^d mod n by CRT from the key's p, q, dp, dq
// and qinv (m of m_limbs limbs, below n), in time and memory addresses that
// do not depend on the key's values or on m: only the limb counts the record
// declares show.  p and q are normalised (top limb not zero), as the key
// reader leaves them.  s receives p's and q's limb counts together, not
// normalised.  On the portable kernel, on mulx/adcx/adox (which needs
// bn_cpu_has_adx()) and with the exponentiations on AVX-512 IFMA (which
// needs bn_cpu_has_ifma()); the library uses the one it chose when it was
// loaded.
void rsa_crt_portable(const qv_rsa_key *key, const uint64_t *m, int32_t m_limbs, uint64_t *s);
void rsa_crt_adx(const qv_rsa_key *key, const uint64_t *m, int32_t m_limbs, uint64_t *s);
void rsa_crt_ifma(const qv_rsa_key *key, const uint64_t *m, int32_t m_limbs, uint64_t *s);
