// Signing keys that stay with the caller: a function the caller gives,
// which signs a digest by the algorithm named, the certificate and chain
// read from a certificates file, and each signature it returns checked
// with the certificate before anyone uses it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cms/credentials.h"
#include "cms/signature_algorithm.h"

// The caller's signing function, as pdfsign_options carries it.
typedef int (*sign_callback_fn)(void *context, const char *algorithm, const uint8_t *digest, size_t digest_len,
                                uint8_t *signature, size_t *signature_len);

// Why a callback did not sign.
enum callback_failure {
    CALLBACK_SIGNED = 0,
    CALLBACK_REFUSED,          // it returned other than 1
    CALLBACK_TOO_LONG,         // it claimed more bytes than the room it was given
    CALLBACK_WRONG_SIGNATURE,  // what it returned does not verify with the certificate
};

// One call's hold on the caller's key: the function, its context, and the
// public key of the signer's certificate (its EC point a view into the
// certificate that pfx keeps).
struct callback_key {
    sign_callback_fn sign;
    void *context;
    public_key certified;
    callback_failure failure;  // why the last signature failed
    size_t claimed, room;      // CALLBACK_TOO_LONG: the length claimed, the room given
};

// Reads the certificate and chain of a callback's key from cert_path (PEM
// or DER, certificates only) into pfx and chain.  0, or -1 with the reason
// in why and nothing held.
int callback_key_open(const char *cert_path, sign_callback_fn sign, void *context, callback_key *key, qv_pfx *pfx,
                      cert_chain *chain, char *why, size_t why_size);

// Asks the callback for the signature of digest (rsa_hash_length(alg.hash)
// bytes) by alg into sig (room bytes): true with *sig_len, false with the
// reason in key->failure.
bool callback_key_sign(callback_key *key, const signature_algorithm &alg, const uint8_t *digest, uint8_t *sig,
                       size_t room, size_t *sig_len);

// The text of key->failure after a signature failed.
void callback_failure_message(const callback_key &key, char *why, size_t why_size);
