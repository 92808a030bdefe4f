// Signing keys that stay on a PKCS#11 token: the token and the private key
// that a PKCS#11 URI names, found and logged in to; the key's certificate
// and the chain from the token's other certificates; signatures made by the
// token and checked with the certificate before anyone uses them.
#pragma once
#include "cms/credentials.h"
#include "cms/signature_algorithm.h"
#include "crypto/rsa_padding.h"
#include "io/pkcs11_module.h"

// Why a token did not sign.
enum token_sign_error {
    TOKEN_SIGNED = 0,
    TOKEN_REFUSED,          // the token answered with an error (`rv`)
    TOKEN_PIN_INCORRECT,    // the context-specific login was refused
    TOKEN_WRONG_SIGNATURE,  // what it returned does not verify with the certificate
};

// One call's hold on a token key: module, session, the key's handle, the
// certificate's public key that checks each signature, and the PIN kept
// for the key's context-specific logins until the call ends.
constexpr size_t kMaxPinLength = 256;
struct token_key {
    pkcs11_module module;
    pkcs11_session session;
    ck_handle key;
    bool is_ec;                  // CKK_EC, else CKK_RSA
    public_key certified;        // the certificate's key, of the same kind
    uint8_t point[1 + 2 * 66];   // EC: the point that `certified` names
    int32_t modulus_bytes;       // RSA
    bool always_authenticate;    // CKA_ALWAYS_AUTHENTICATE: a login before each signature
    bool has_pin;                // else the token's PIN pad
    size_t pin_len;
    char pin[kMaxPinLength + 1];
    token_sign_error failure;    // why the last signature failed
    ck_rv rv;
};

// Opens the token that the PKCS#11 URI names, logs in with the PIN (the
// password when one is given and not empty, else the URI's pin-value or
// pin-source file), finds the private key and its certificate, and fills
// the certificate members of pfx (its key left empty) and the chain (which
// may be null).  0, or -1 with the reason in why; on failure nothing is
// held and the PIN is wiped.
int token_key_open(const char *uri, const char *password, token_key *key, qv_pfx *pfx,
                   cert_chain *chain, char *why, size_t why_size);

// Logs out, closes the session, unloads the module, wipes the PIN.  Does
// nothing for a record never opened.
void token_key_close(token_key *key);

// The signature of digest (rsa_hash_length(hash) bytes) made by the
// token into sig (room bytes): RSASSA-PKCS1-v1_5 by CKM_RSA_PKCS over the
// DigestInfo, RSASSA-PSS by CKM_RSA_PKCS_PSS (MGF1 with the same hash, a
// salt of the hash's length), ECDSA by CKM_ECDSA as r || s.  True with
// *sig_len; false with the reason in key->failure (and the token's answer
// in key->rv).
bool token_key_sign(token_key *key, rsa_hash hash, bool pss, const uint8_t *digest, uint8_t *sig,
                    size_t room, size_t *sig_len);

// Whether the signature value (ECDSA's as DER) that the token made signs
// digest by alg under the certificate's key; when not, key->failure says so.
bool token_signature_verifies(token_key *key, const signature_algorithm &alg, const uint8_t *digest,
                              const uint8_t *sig, size_t sig_len);

// The text of key->failure after a signature failed.
void token_failure_message(const token_key &key, char *why, size_t why_size);
