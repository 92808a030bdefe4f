// Signature algorithms as CMS and X.509 name them: an AlgorithmIdentifier
// read into a scheme (RSA PKCS#1 v1.5, RSASSA-PSS, ECDSA), its hash and
// parameters; the check of a signature value with a public key by that
// scheme (crypto/rsa, crypto/ecdsa); and the name the report gives it.
#pragma once
#include "cms/der.h"
#include "cms/x509.h"
#include "crypto/rsa_padding.h"

enum sig_scheme : uint8_t { SCHEME_UNKNOWN = 0, SCHEME_RSA_PKCS1, SCHEME_RSA_PSS, SCHEME_ECDSA };

// One signature algorithm.  scheme is SCHEME_UNKNOWN for one we do not
// verify; the other members then mean nothing.
struct signature_algorithm {
    sig_scheme scheme;
    rsa_hash hash;     // the hash of the signed bytes (and of PSS's MGF1)
    int32_t salt_len;  // RSASSA-PSS: the salt's length in bytes
};

// The hash a digestAlgorithm names: SHA-1, SHA-256, SHA-384 or SHA-512 with
// absent or NULL parameters; false for any other.
bool read_digest_algorithm(const der_elem &algorithm, rsa_hash *hash);

// Reads a signature AlgorithmIdentifier:
//   sha1/sha256/sha384/sha512WithRSAEncryption   PKCS#1 v1.5, that hash
//   ecdsa-with-SHA256/384/512                    ECDSA, that hash
//   RSASSA-PSS { [0] hash, [1] MGF1 { hash }, [2] saltLength, [3] trailer 1 }
//                                                (defaults SHA-1, MGF1 SHA-1, 20, 1;
//                                                SHA-256/384/512 taken, MGF1 over the same hash)
//   rsaEncryption, id-ecPublicKey                the bare key types that signers write:
//                                                PKCS#1 v1.5 or ECDSA with digest_hash
// digest_hash is the signer's digestAlgorithm (a SignerInfo), or null (a
// certificate), which refuses the bare key types; where it is given, a hash
// that the algorithm names must be the same.  Anything else is
// SCHEME_UNKNOWN.
signature_algorithm read_signature_algorithm(const der_elem &algorithm, const rsa_hash *digest_hash);

// True when sig[0, sig_len) — an RSA signature block, or ECDSA's DER
// SEQUENCE { r INTEGER, s INTEGER } — signs digest (rsa_hash_length(alg.hash)
// bytes) by alg under key, whose kind must be the scheme's.
bool signature_value_verifies(const signature_algorithm &alg, const public_key &key, const uint8_t *digest,
                              const uint8_t *sig, size_t sig_len);

// The same over data[0, len), hashed with alg.hash first.
bool signed_bytes_verify(const signature_algorithm &alg, const public_key &key, const uint8_t *data, size_t len,
                         const uint8_t *sig, size_t sig_len);

// The room for an algorithm's name with its terminator.
constexpr size_t kAlgorithmNameSize = 24;

// The report's name of alg checked with key (null: no key read), into out:
// "rsa-pkcs1-sha256", "rsa-pss-sha384", "ecdsa-p256-sha256" (the curve of
// the key, the hash as found), ..., or "unknown" for an algorithm we do not
// verify or an ECDSA signature without an EC key.
void signature_algorithm_name(const signature_algorithm &alg, const public_key *key,
                              char out[kAlgorithmNameSize]);

// True when the issuer's key verifies the signature BIT STRING `bits` over
// the whole element `signed_part` by `algorithm` (certificates, CRLs, OCSP
// responses): RSA PKCS#1 v1.5, RSASSA-PSS or ECDSA, never over SHA-1,
// whose collisions let one signature serve another signed part.
bool signed_element_verifies(const der_elem &signed_part, const der_elem &algorithm, const der_elem &bits,
                             const x509_cert &issuer);
