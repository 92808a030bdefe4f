// OpenSSL as the signer that holds the key elsewhere: the signature of a
// digest by the algorithm that the library names ("rsa-pkcs1-sha256",
// "rsa-pss-sha384", "ecdsa-p256-sha256", ...), ECDSA's as DER or r || s.
#pragma once

#include <cstdio>
#include <string>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "support.h"

namespace openssl_signer {

using testing_support::bytes;

inline const EVP_MD *md_named(const std::string &algorithm) {
    if (algorithm.size() >= 6 && algorithm.compare(algorithm.size() - 6, 6, "sha384") == 0) return EVP_sha384();
    if (algorithm.size() >= 6 && algorithm.compare(algorithm.size() - 6, 6, "sha512") == 0) return EVP_sha512();
    return EVP_sha256();
}

// OpenSSL's signature of the digest by the algorithm named, as DER for ECDSA.
inline bool openssl_sign(EVP_PKEY *key, const std::string &algorithm, const uint8_t *digest, size_t digest_len,
                         bytes *out) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    bool ok = ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_signature_md(ctx, md_named(algorithm)) == 1;
    if (ok && algorithm.rfind("rsa-pss", 0) == 0)
        ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_DIGEST) == 1 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md_named(algorithm)) == 1;
    else if (ok && algorithm.rfind("rsa-pkcs1", 0) == 0)
        ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
    size_t len = 0;
    ok = ok && EVP_PKEY_sign(ctx, nullptr, &len, digest, digest_len) == 1;
    out->resize(len);
    ok = ok && EVP_PKEY_sign(ctx, out->data(), &len, digest, digest_len) == 1;
    out->resize(len);
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

// ECDSA's DER Ecdsa-Sig-Value as r || s, each number at the curve's length.
inline bytes raw_form(const bytes &der, size_t half) {
    const uint8_t *at = der.data();
    ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(der.size()));
    bytes out(2 * half);
    if (!sig) return {};
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data(), static_cast<int>(half));
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + half, static_cast<int>(half));
    ECDSA_SIG_free(sig);
    return out;
}

inline EVP_PKEY *read_key(const std::string &path) {
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return nullptr;
    EVP_PKEY *key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    return key;
}

}  // namespace openssl_signer
