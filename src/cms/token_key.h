// Signing keys that stay on a PKCS#11 token: the token and the private key
// that a PKCS#11 URI names, found and logged in to; the key's certificate
// and the chain from the token's other certificates; signatures made by the
// token and checked with the certificate before anyone uses them.
#pragma once
#include "cms/credentials.h"
#include "crypto/rsa_padding.h"
#include "io/pkcs11_module.h"

// One call's hold on a token key: module, session, the key's handle, and
// the PIN kept for the key's context-specific logins until the call ends.
constexpr size_t kMaxPinLength = 256;
struct token_key {
    pkcs11_module module;
    pkcs11_session session;
    ck_handle key;
    ck_ulong key_type;           // CKK_RSA
    bool always_authenticate;    // CKA_ALWAYS_AUTHENTICATE: a login before each signature
    bool has_pin;                // else the token's PIN pad
    size_t pin_len;
    char pin[kMaxPinLength + 1];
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

// Why a token did not sign.
enum token_sign_error {
    TOKEN_SIGNED = 0,
    TOKEN_REFUSED,       // the token answered with an error
    TOKEN_PIN_INCORRECT, // the context-specific login was refused
    TOKEN_WRONG_SIGNATURE,  // what it returned does not verify with the certificate
};

// The RSASSA-PKCS1-v1_5 signature of digest by hash, made by the token
// (CKM_RSA_PKCS over the DigestInfo) into sig (kRsaMaxBlock bytes), and
// verified with the certificate's key in pfx before it is returned.
token_sign_error token_sign_pkcs1(token_key *key, const qv_pfx *pfx, rsa_hash hash,
                                  const uint8_t *digest, uint8_t *sig, int32_t *sig_len);
