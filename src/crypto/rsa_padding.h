// The encodings of RSA signature blocks (RFC 8017): EMSA-PKCS1-v1_5 with
// its DigestInfo prefixes, and the check of EMSA-PSS with MGF1 over SHA-256.
// Bytes in, bytes out: the operation on the numbers is crypto/rsa's.
#pragma once
#include <stdint.h>

// The digests of the RSA signatures that certificates carry.
enum rsa_hash { RSA_HASH_SHA256, RSA_HASH_SHA384, RSA_HASH_SHA512 };

// The largest block: that of a 4096-bit modulus.
constexpr int32_t kRsaMaxBlock = 512;

// em[0..len) = the EMSA-PKCS1-v1_5 block of digest (rsa_hash_length(hash)
// bytes); false, with em untouched, when len leaves no room for it.
bool pkcs1_v15_encode(rsa_hash hash, const uint8_t *digest, uint8_t *em, int32_t len);

// 1 when em[0..len), the message representative of a modulus of mod_bits
// bits (len its byte length), is the EMSA-PSS encoding of the 32-byte
// SHA-256 digest with a salt of salt_len bytes; else 0.
int pss_sha256_matches(const uint8_t *em, int32_t len, int32_t mod_bits, const uint8_t digest[32], int32_t salt_len);
