// The signer: the certificate, chain and key that sign, loaded once (the
// credentials file read, the token logged in) and used by any number of
// signing calls, from many threads at once; each call makes its own
// signing key from it with the options of its document.
#pragma once
#include <cstddef>
#include <pthread.h>

#include "cms/credentials.h"
#include "cms/signing_key.h"
#include "pdfsign.h"

// Where the key is.
enum signer_source {
    SIGNER_FILE = 0,  // a credentials file: PEM or PKCS#12
    SIGNER_TOKEN,     // a PKCS#11 token that a URI names
    SIGNER_CALLBACK,  // the caller's function, the certificates from a file
    SIGNER_DEFERRED,  // nowhere yet: the signature is made in a second step
};

// A loaded signer.  Nothing in it changes while calls sign with it, but the
// token's session, which calls use one at a time (token_turn).
struct signer {
    signer_source source;
    qv_pfx pfx;            // the signer's certificate (and an RSA key of a file)
    cert_chain chain;      // the other certificates of the file or token
    ec_private_key ec;     // an EC key of a file
    token_key token;       // SIGNER_TOKEN
    callback_key callback; // SIGNER_CALLBACK: what each call copies
    public_key certified;  // SIGNER_DEFERRED: the certificate's key
    pthread_mutex_t token_turn;
};

// Loads the signer that cert_path and the options name: the caller's
// function (options' sign_callback) with the certificates of cert_path, a
// PKCS#11 token when cert_path is a pkcs11: URI (password the PIN), the
// certificates of cert_path alone when `deferred`, else the credentials
// file.  0, or -1 with the reason in why (why_size bytes) and nothing held.
int signer_load(signer *s, const char *cert_path, const char *password, const pdfsign_options &o, bool deferred,
                char *why, size_t why_size);

// Wipes the key, logs out of the token, releases everything; the record
// is then empty.
void signer_release(signer *s);

// One call's signing key and the records it points to that the call may
// change (a callback's or deferred key's last answer).
struct signer_key {
    callback_key callback;
    deferred_key deferred;
    signing_key key;
};

// The signing key of s with the digest and PSS of the options, into *k.
signing_key_error signer_key_for(signer *s, const pdfsign_options &o, signer_key *k);

// Whether calls that sign with s take turns (one token session), and the
// turn taken and given back.
bool signer_takes_turns(const signer &s);
void signer_take_turn(signer *s);
void signer_end_turn(signer *s);
