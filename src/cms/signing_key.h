// The signing key: one record that signs a digest whatever the key's kind
// (an RSA key by PKCS#1 v1.5 or PSS, an EC key by ECDSA), with the digest
// chosen for it, and the algorithm identifiers that name what it does.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "cms/callback_key.h"
#include "cms/deferred_key.h"
#include "cms/ec_key.h"
#include "cms/token_key.h"
#include "crypto/rsa_padding.h"
#include "pdfsign.h"

// The kinds of keys that sign.  A key held elsewhere (a token, a caller's
// callback) becomes a further kind: its record member, a case in each
// switch of signing_key.cpp, and nothing above this file changes.
enum signing_key_kind {
    SIGNING_KEY_RSA = 0,
    SIGNING_KEY_EC,
    SIGNING_KEY_TOKEN,
    SIGNING_KEY_CALLBACK,
    SIGNING_KEY_DEFERRED,  // a placeholder now, the signature made in a second step
};

// A key and how it signs.  Borrows the key it names, which outlives it.
struct signing_key {
    signing_key_kind kind;
    const qv_rsa_key *rsa;    // SIGNING_KEY_RSA
    const ec_private_key *ec; // SIGNING_KEY_EC
    rsa_hash hash;            // the digest: SHA-256, -384 or -512
    bool pss;                 // RSA only: RSASSA-PSS, else PKCS#1 v1.5
    token_key *token;         // SIGNING_KEY_TOKEN: an RSA or EC key on a PKCS#11 token
    callback_key *callback;   // SIGNING_KEY_CALLBACK: the caller's function
    deferred_key *deferred;   // SIGNING_KEY_DEFERRED: the certificate's key, the digest kept
};

// Why a key and the options asked make no signing key.
enum signing_key_error {
    SIGNING_KEY_OK = 0,
    SIGNING_KEY_UNKNOWN_DIGEST,  // a digest other than sha256, sha384 and sha512
    SIGNING_KEY_PSS_NOT_RSA,     // RSASSA-PSS asked of a key that is not RSA
};

// The signing key of the credentials: the EC key when ec holds one (the
// qv_pfx's RSA key otherwise), the digest named ("sha256", "sha384",
// "sha512"; null or "" for the key's default: SHA-384 on P-384, SHA-512 on
// P-521, else SHA-256), PSS when asked.
signing_key_error signing_key_for(const qv_pfx *pfx, const ec_private_key *ec, const char *digest, int pss,
                                  signing_key *out);

// The signing key of a key on a token, the digest and PSS as for
// signing_key_for (the default digest by the curve of an EC key's
// certificate).
signing_key_error signing_key_for_token(token_key *token, const char *digest, int pss, signing_key *out);

// The signing key of the caller's function, the digest and PSS as for
// signing_key_for (the default digest by the curve of an EC certificate).
signing_key_error signing_key_for_callback(callback_key *callback, const char *digest, int pss, signing_key *out);

// The signing key of a signature made later (the digest kept, a
// placeholder value written), the digest and PSS as for signing_key_for.
signing_key_error signing_key_for_deferred(deferred_key *deferred, const char *digest, int pss, signing_key *out);

// Whether the key signs by ECDSA.
bool signing_key_is_ec(const signing_key &key);

// The RSA key of the credentials, by PKCS#1 v1.5 with SHA-256: the key of
// the exported builder.
signing_key rsa_sha256_key(const qv_pfx *pfx);

// The message for a reason other than SIGNING_KEY_OK.
const char *signing_key_message(signing_key_error reason);

// The most bytes a signature value of the key takes: the modulus's length
// for RSA, the DER of Ecdsa-Sig-Value with both numbers at full length.
constexpr size_t kMaxSignatureValue = 512;
size_t signature_value_room(const signing_key &key);

// The signature value over digest (rsa_hash_length(key.hash) bytes) into
// sig (kMaxSignatureValue bytes): true with *sig_len; false when the key
// does not sign (a modulus of a length not signed with, a kernel without
// random bytes for a PSS salt).  ECDSA values are DER Ecdsa-Sig-Value.
bool signing_key_sign(const signing_key &key, const uint8_t *digest, uint8_t *sig, size_t *sig_len);

// Whether sig (*sig_len bytes, room for kMaxSignatureValue) signs digest
// by alg under key, as it is or, for ECDSA, as r || s, which is then
// rewritten in place as the DER Ecdsa-Sig-Value.
bool signature_value_accepted(const signature_algorithm &alg, const public_key &key, const uint8_t *digest,
                              uint8_t *sig, size_t *sig_len);

// The scheme and hash by which the key signs.
signature_algorithm signing_key_algorithm(const signing_key &key);

// Appends the AlgorithmIdentifier of the digest (NULL parameters, as
// SHA-256's has always been written).
void put_digest_algorithm(byte_buf *out, rsa_hash hash);
// Appends the signatureAlgorithm of a SignerInfo: rsaEncryption (NULL
// parameters) for PKCS#1 v1.5; id-RSASSA-PSS with its parameters (the hash,
// MGF1 with the same hash, a salt of the hash's length, trailer 1);
// ecdsa-with-SHA256/384/512 without parameters.
void put_signature_algorithm(byte_buf *out, const signing_key &key);
