// Caller's keys: the certificates file read, the callback asked with the
// report's name of the algorithm, its answer bounded by the room it was
// given and checked with the certificate.
#include "cms/callback_key.h"

#include <cstring>

#include "base/message.h"

int callback_key_open(const char *cert_path, sign_callback_fn sign, void *context, callback_key *key, qv_pfx *pfx,
                      cert_chain *chain, char *why, size_t why_size) {
    *key = {};
    key->sign = sign;
    key->context = context;
    // key->certified is filled from the loaded certificates; callback_key_sign needs it to name
    // the algorithm, so a key that failed to open must not be used to sign.
    return load_certificates(cert_path, pfx, chain, &key->certified, why, why_size) == CRED_OK ? 0 : -1;
}

bool callback_key_sign(callback_key *key, const signature_algorithm &alg, const uint8_t *digest, uint8_t *sig,
                       size_t room, size_t *sig_len) {
    char name[kAlgorithmNameSize];
    signature_algorithm_name(alg, &key->certified, name);
    // len goes in as the room available and comes back as the length the callback claims.
    size_t len = room;
    int signed_it = key->sign(key->context, name, digest, static_cast<size_t>(rsa_hash_length(alg.hash)), sig, &len);
    // Only a return of exactly 1 counts as signed, and a refusal is tested before the length. With
    // 256 bytes of room, an answer of 1 and a length of 300 gives CALLBACK_TOO_LONG.
    key->failure = signed_it != 1 ? CALLBACK_REFUSED : len > room ? CALLBACK_TOO_LONG : CALLBACK_SIGNED;
    key->claimed = len;
    key->room = room;
    *sig_len = len;
    // True means only that the callback answered within its room; the signature is not verified
    // here. *sig_len is set on failure too, so the result must be tested first.
    return key->failure == CALLBACK_SIGNED;
}

void callback_failure_message(const callback_key &key, char *why, size_t why_size) {
    switch (key.failure) {
    case CALLBACK_SIGNED: break;
    case CALLBACK_REFUSED: set_message(why, why_size, "the signing callback did not sign"); return;
    case CALLBACK_TOO_LONG:
        set_message(why, why_size, "the signing callback claims a signature of %zu bytes, more than the %zu bytes of room",
                    key.claimed, key.room);
        return;
    case CALLBACK_WRONG_SIGNATURE:
        set_message(why, why_size, "the signing callback's signature does not verify with its certificate");
        return;
    }
}
