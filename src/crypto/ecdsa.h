// ECDSA (FIPS 186-4 section 6, SEC 1 section 4.1) on P-256, P-384 and
// P-521: the check of a signature, signing with deterministic nonces
// (RFC 6979), and the public point of a private scalar.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "crypto/ec_curves.h"
#include "crypto/rsa_padding.h"

// The byte length of the curve's numbers: 32, 48 or 66; a signature r || s
// from ecdsa_sign takes twice that, an uncompressed point one more.
int ec_scalar_bytes(ec_curve curve);

// 1 when (r, s) is a valid signature of digest under the public point pub,
// else 0.  pub is a SEC 1 point, uncompressed (04 || X || Y) or compressed
// (02 or 03 || X), on the curve and not the point at infinity; r and s are
// big-endian numbers (leading zeros allowed) in 1..n-1.  The digest, of any
// length, is read as its leftmost bits up to the order's bit length (FIPS
// 186-4 section 6.4).  Variable time: every input is public.
int ecdsa_verify(ec_curve curve, const uint8_t *pub, size_t pub_len, const uint8_t *digest, size_t digest_len,
                 const uint8_t *r, size_t r_len, const uint8_t *s, size_t s_len);

// Signs digest with the private scalar priv (big-endian, at most
// ec_scalar_bytes bytes, in 1..n-1), the nonce drawn as RFC 6979 says with
// HMAC over hash (SHA-256, SHA-384 or SHA-512); r || s, each
// ec_scalar_bytes long, into r_s_out.  1 on success; 0, with r_s_out
// zeroed, when priv is no private scalar of the curve or hash is SHA-1.
// Constant time in the key and the nonce.
int ecdsa_sign(ec_curve curve, const uint8_t *priv, size_t priv_len, rsa_hash hash, const uint8_t *digest,
               size_t digest_len, uint8_t *r_s_out);

// The signing step with a given nonce k (ec_scalar_bytes bytes, big-endian):
// r || s into r_s_out, and 1 when priv and k are in 1..n-1 and neither r nor
// s is zero, else 0 (r_s_out then holds no signature).  No branch and no
// address depends on priv or k.
int ecdsa_sign_with_nonce(ec_curve curve, const uint8_t *priv, size_t priv_len, const uint8_t *k,
                          const uint8_t *digest, size_t digest_len, uint8_t *r_s_out);

// The uncompressed point d * G (04 || X || Y, 1 + 2 ec_scalar_bytes bytes)
// of the private scalar priv, for matching a key with its certificate.  1 on
// success, 0 (out zeroed) when priv is not in 1..n-1.  Constant time.
int ec_public_key(ec_curve curve, const uint8_t *priv, size_t priv_len, uint8_t *out);

// The uncompressed form (04 || X || Y, 1 + 2 ec_scalar_bytes bytes) of the
// SEC 1 point in (len bytes, uncompressed or compressed), its y computed
// from x for the compressed form.  1 on success; 0, out zeroed, when in is
// no point of the curve (x without a square root among them).  Variable
// time: points are public.
int ec_point_uncompressed(ec_curve curve, const uint8_t *in, size_t len, uint8_t *out);
