// The encodings of RSA signature blocks (RFC 8017): EMSA-PKCS1-v1_5 with
// its DigestInfo prefixes, and EMSA-PSS with MGF1 over the message's hash.
// Bytes in, bytes out: the operation on the numbers is crypto/rsa's.
#pragma once
#include <stdint.h>

// The digests of RSA signatures.  SHA-1 is for verification only.
enum rsa_hash { RSA_HASH_SHA256, RSA_HASH_SHA384, RSA_HASH_SHA512, RSA_HASH_SHA1 };

// The largest block: that of a 4096-bit modulus.
constexpr int32_t kRsaMaxBlock = 512;

// A PSS salt length that means "whatever length the encoding shows".
constexpr int32_t kPssAnySalt = -1;

// The digest length of hash in bytes: 20, 32, 48 or 64.
int32_t rsa_hash_length(rsa_hash hash);

// em[0..len) = the EMSA-PKCS1-v1_5 block of digest (rsa_hash_length(hash)
// bytes); false, with em untouched, when len leaves no room for it.
bool pkcs1_v15_encode(rsa_hash hash, const uint8_t *digest, uint8_t *em, int32_t len);

// The largest DigestInfo: SHA-512's 19-byte prefix and 64-byte digest.
constexpr int32_t kMaxDigestInfo = 19 + 64;

// out = the DER DigestInfo of digest by hash (the T of RFC 8017 section
// 9.2, what a PKCS#11 token's CKM_RSA_PKCS signs), at most
// kMaxDigestInfo bytes; returns its length.
int32_t pkcs1_digest_info(rsa_hash hash, const uint8_t *digest, uint8_t *out);

// em[0..len) = the message representative of the EMSA-PSS encoding
// (RFC 8017 section 9.1.1) of digest with the salt, for a modulus of
// mod_bits bits (len its byte length), MGF1 over the same hash; false,
// with em untouched, when the hash is SHA-1 or the block has no room for
// the digest, the salt and the three fixed bytes.
bool pss_encode(rsa_hash hash, const uint8_t *digest, const uint8_t *salt, int32_t salt_len, int32_t mod_bits,
                uint8_t *em, int32_t len);

// 1 when em[0..len), the message representative of a modulus of mod_bits
// bits (len its byte length), is the EMSA-PSS encoding of digest with
// MGF1 over the same hash (SHA-256, -384 or -512) and a salt of salt_len
// bytes, or of any length for kPssAnySalt; else 0.
int pss_matches(rsa_hash hash, const uint8_t *em, int32_t len, int32_t mod_bits, const uint8_t *digest,
                int32_t salt_len);
