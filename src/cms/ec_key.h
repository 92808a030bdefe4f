// EC private keys as credentials files hold them: SEC 1 ECPrivateKey
// (RFC 5915) alone or inside a PKCS#8 PrivateKeyInfo (RFC 5958) with
// id-ecPublicKey, on P-256, P-384 or P-521; the match with a certificate's
// key.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cms/der.h"
#include "cms/x509.h"
#include "crypto/ec_curves.h"

// An EC private key, with its public point d * G, uncompressed, which a
// certificate of the key carries.  Kept beside the qv_pfx record, whose key
// is RSA's; scalar_len 0: no EC key.
struct ec_private_key {
    ec_curve curve;
    size_t scalar_len;  // ec_scalar_bytes(curve)
    uint8_t scalar[66];
    size_t point_len;   // 1 + 2 * scalar_len
    uint8_t point[1 + 2 * 66];
};

// What a key's bytes are.
enum ec_key_error {
    EC_KEY_OK = 0,
    EC_KEY_NOT_EC,       // neither an ECPrivateKey nor a PrivateKeyInfo of id-ecPublicKey
    EC_KEY_MALFORMED,    // one of them, whose fields do not read, or a scalar not in 1..n-1
    EC_KEY_OTHER_CURVE,  // a curve other than P-256, P-384 and P-521, or none named
};

// Reads the ECPrivateKey or PrivateKeyInfo at der (len bytes) into key:
// EC_KEY_OK with the scalar and its public point; otherwise the key is
// wiped.
ec_key_error read_ec_private_key(const uint8_t *der, size_t len, ec_private_key *key);

// True when a certificate's public key, written uncompressed or
// compressed, is the key's point on the same curve.
bool ec_key_matches(const ec_private_key &key, const public_key &cert_key);

// Wipes the key.
void ec_private_key_wipe(ec_private_key *key);
