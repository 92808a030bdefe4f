// The key derivation of PKCS#12 (RFC 7292 appendix B) over SHA-1: the
// keys, IVs and MAC keys of legacy containers.  Internal routines.
#pragma once
#include <cstddef>
#include <cstdint>

// The purposes of derived material (RFC 7292 appendix B.3).
enum pkcs12_kdf_id : uint8_t { PKCS12_KDF_KEY = 1, PKCS12_KDF_IV = 2, PKCS12_KDF_MAC = 3 };

// out[0, out_len) = the material of purpose id derived from the password,
// the salt and the iteration count with SHA-1.  The password is UTF-8
// text, taken as the BMPString of appendix B.1 (UTF-16BE and two zero
// bytes; characters beyond U+FFFF as surrogate pairs); NULL stands for no
// password at all (an empty P), "" for the two zero bytes alone.  False
// when iterations is below 1, the password is not well-formed UTF-8, or
// memory runs out.
bool pkcs12_kdf_sha1(const char *password, const uint8_t *salt, size_t salt_len, int32_t iterations,
                     pkcs12_kdf_id id, uint8_t *out, size_t out_len);
