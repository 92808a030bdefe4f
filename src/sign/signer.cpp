// Signers: credentials, token or certificates loaded once; the signing key
// of each call made from them; the turns that calls on a token take.
#include "sign/signer.h"

#include <cstring>

#include "base/message.h"
#include "base/pkcs11_uri.h"

// Reads the key's source into s: 0, or -1 with the reason in why.
static int load_source(signer *s, const char *cert_path, const char *password, const pdfsign_options &o,
                       bool deferred, char *why, size_t why_size) {
    // Both modes take certificates alone from cert_path, so a URI is refused before a source is
    // chosen or anything is loaded.
    if ((deferred || o.sign_callback) && is_pkcs11_uri(cert_path)) {
        // Not named in the message: the URI may hold a PIN.
        set_message(why, why_size, "%s reads the signer's certificates from a file, not from a PKCS#11 URI",
                    deferred ? "Preparing a signature" : "An external signer");
        return -1;
    }
    // Tested before sign_callback, so a deferred load never uses a callback that the options also
    // carry.
    if (deferred) {
        s->source = SIGNER_DEFERRED;
        return load_certificates(cert_path, &s->pfx, &s->chain, &s->certified, why, why_size) == CRED_OK ? 0 : -1;
    }
    if (o.sign_callback) {
        s->source = SIGNER_CALLBACK;
        return callback_key_open(cert_path, o.sign_callback, o.sign_context, &s->callback, &s->pfx, &s->chain, why,
                                 why_size);
    }
    if (is_pkcs11_uri(cert_path)) {
        s->source = SIGNER_TOKEN;
        return token_key_open(cert_path, password, &s->token, &s->pfx, &s->chain, why, why_size);
    }
    s->source = SIGNER_FILE;
    return load_credentials(cert_path, password, &s->pfx, &s->chain, &s->ec, why, why_size) == CRED_OK ? 0 : -1;
}

int signer_load(signer *s, const char *cert_path, const char *password, const pdfsign_options &o, bool deferred,
                char *why, size_t why_size) {
    memset(s, 0, sizeof *s);
    if (pthread_mutex_init(&s->token_turn, nullptr) != 0) {
        set_message(why, why_size, "Out of memory while loading the signer");
        return -1;
    }
    if (load_source(s, cert_path, password, o, deferred, why, why_size) == 0) return 0;
    // Undone here, so after a failed load the caller must not call signer_release, which would
    // destroy the mutex a second time.
    pthread_mutex_destroy(&s->token_turn);
    memset(s, 0, sizeof *s);
    return -1;
}

// Closes the members of every source, whichever one was loaded; those not used are still zero from
// signer_load. No call may be signing with s or holding its turn by then.
void signer_release(signer *s) {
    qv_pfx_free(&s->pfx);
    ec_private_key_wipe(&s->ec);
    token_key_close(&s->token);
    cert_chain_free(&s->chain);
    pthread_mutex_destroy(&s->token_turn);
    memset(s, 0, sizeof *s);
}

// The key made for a callback or deferred signer is built on the records inside *k, so *k has to
// stay in place, and s loaded, until the signing is over. The callback record is copied per call
// so that threads do not share its last answer.
signing_key_error signer_key_for(signer *s, const pdfsign_options &o, signer_key *k) {
    memset(k, 0, sizeof *k);
    switch (s->source) {
    // Leaves the switch for the common return below, which is handed both the RSA and the EC
    // holder.
    case SIGNER_FILE: break;
    case SIGNER_TOKEN: return signing_key_for_token(&s->token, o.digest, o.rsa_pss, &k->key);
    case SIGNER_CALLBACK:
        k->callback = s->callback;
        return signing_key_for_callback(&k->callback, o.digest, o.rsa_pss, &k->key);
    case SIGNER_DEFERRED:
        k->deferred.certified = s->certified;
        return signing_key_for_deferred(&k->deferred, o.digest, o.rsa_pss, &k->key);
    }
    return signing_key_for(&s->pfx, &s->ec, o.digest, o.rsa_pss, &k->key);
}

bool signer_takes_turns(const signer &s) { return s.source == SIGNER_TOKEN; }

// The mutex has default attributes: a thread that already holds the turn must not take it again.
void signer_take_turn(signer *s) { pthread_mutex_lock(&s->token_turn); }

void signer_end_turn(signer *s) { pthread_mutex_unlock(&s->token_turn); }
