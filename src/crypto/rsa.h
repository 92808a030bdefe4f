// RSA: the private-key operation by the Chinese Remainder Theorem, the
// public-key operation, and the PKCS#1 signature schemes built on them.
#pragma once
#include "crypto/rsa_padding.h"
#include "pdfsign.h"

// 1 when sig is the RSASSA-PKCS1-v1_5 signature (RFC 8017 section 8.2) of
// digest, 32, 48 or 64 bytes by hash, under the public key (n, e); else 0.
// Exactly one encoded block is accepted, as for SHA-256.
int rsa_verify_pkcs1_v15(const qv_bn *n, const qv_bn *e, const uint8_t *sig, int32_t sig_len, rsa_hash hash,
                         const uint8_t *digest);

// 1 when sig is the RSASSA-PSS signature (RFC 8017 section 8.1) of the
// 32-byte SHA-256 digest, with MGF1 over SHA-256, a salt of salt_len bytes
// and the trailer BC; else 0.
int rsa_verify_pss_sha256(const qv_bn *n, const qv_bn *e, const uint8_t *sig, int32_t sig_len,
                          const uint8_t digest[32], int32_t salt_len);

// The private-key operation s = m^d mod n by CRT from the key's p, q, dp, dq
// and qinv (m of m_limbs limbs, below n), in time and memory addresses that
// do not depend on the key's values or on m: only the limb counts the record
// declares show.  p and q are normalised (top limb not zero), as the key
// reader leaves them.  s receives p's and q's limb counts together, not
// normalised.  On the portable kernel and on mulx/adcx/adox (which needs
// bn_cpu_has_adx()); the library uses the one it chose when it was loaded.
void rsa_crt_portable(const qv_rsa_key *key, const uint64_t *m, int32_t m_limbs, uint64_t *s);
void rsa_crt_adx(const qv_rsa_key *key, const uint64_t *m, int32_t m_limbs, uint64_t *s);
