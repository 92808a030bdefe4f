// EC private keys: the two encodings that PEM blocks and PKCS#12 key bags
// carry, read strictly, the public point computed from the scalar, and its
// match with a certificate's key.
#include "cms/ec_key.h"

#include <cstring>

#include "cms/oids.h"
#include "crypto/ecdsa.h"

// True when e is the INTEGER of the small value v.
static bool is_small_integer(const der_elem &e, uint8_t v) {
    return e.tag == 0x02 && e.len == 1 && e.content[0] == v;
}

// Reads ECPrivateKey { version 1, privateKey OCTET STRING, [0] { namedCurve }
// OPTIONAL, [1] publicKey OPTIONAL } at der; `known` is the curve that a
// PrivateKeyInfo named around it, or null.
static ec_key_error read_sec1(const uint8_t *der, size_t len, const ec_curve *known, ec_private_key *key) {
    der_elem seq, version, scalar, params, oid;
    if (!read_tagged(der, len, 0x30, &seq)) return EC_KEY_NOT_EC;
    der_walk w = walk_inside(seq);
    if (!walk_take(&w, 0x02, &version) || !is_small_integer(version, 1) || !walk_take(&w, 0x04, &scalar))
        return EC_KEY_NOT_EC;
    ec_curve curve = known ? *known : EC_P256;
    bool named = known != nullptr;
    if (walk_take_if(&w, 0xA0, &params)) {
        ec_curve own;
        // explicit parameters, another curve, or another than the PrivateKeyInfo's
        if (!read_tagged(params.content, params.len, 0x06, &oid) || !x509_named_curve(oid, &own) ||
            (known && own != *known))
            return EC_KEY_OTHER_CURVE;
        curve = own;
        named = true;
    }
    if (!named) return EC_KEY_OTHER_CURVE;
    const size_t bytes = static_cast<size_t>(ec_scalar_bytes(curve));
    if (scalar.len != bytes) return EC_KEY_MALFORMED;
    key->curve = curve;
    key->scalar_len = bytes;
    memcpy(key->scalar, scalar.content, bytes);
    key->point_len = 1 + 2 * bytes;
    return ec_public_key(curve, key->scalar, bytes, key->point) ? EC_KEY_OK : EC_KEY_MALFORMED;
}

// Reads PrivateKeyInfo { version 0 or 1, AlgorithmIdentifier {
// id-ecPublicKey, namedCurve }, privateKey OCTET STRING { ECPrivateKey }, ... }.
static ec_key_error read_pkcs8(const uint8_t *der, size_t len, ec_private_key *key) {
    der_elem info, version, algorithm, oid, curve, octets;
    if (!read_tagged(der, len, 0x30, &info)) return EC_KEY_NOT_EC;
    der_walk w = walk_inside(info);
    if (!walk_take(&w, 0x02, &version) || !walk_take(&w, 0x30, &algorithm)) return EC_KEY_NOT_EC;
    der_walk a = walk_inside(algorithm);
    if (!walk_take(&a, 0x06, &oid) || !der_is_oid(oid, OID_EC_PUBLIC_KEY, sizeof OID_EC_PUBLIC_KEY))
        return EC_KEY_NOT_EC;
    ec_curve named;
    if (!walk_take(&a, 0x06, &curve) || !x509_named_curve(curve, &named)) return EC_KEY_OTHER_CURVE;
    if (!walk_take(&w, 0x04, &octets)) return EC_KEY_MALFORMED;
    ec_key_error r = read_sec1(octets.content, octets.len, &named, key);
    return r == EC_KEY_NOT_EC ? EC_KEY_MALFORMED : r;
}

ec_key_error read_ec_private_key(const uint8_t *der, size_t len, ec_private_key *key) {
    ec_private_key_wipe(key);
    ec_key_error r = read_pkcs8(der, len, key);
    if (r == EC_KEY_NOT_EC) r = read_sec1(der, len, nullptr, key);
    if (r != EC_KEY_OK) ec_private_key_wipe(key);
    return r;
}

bool ec_key_matches(const ec_private_key &key, const public_key &cert_key) {
    uint8_t point[sizeof key.point];
    return key.scalar_len && cert_key.kind == KEY_EC && cert_key.curve == key.curve &&
           ec_point_uncompressed(cert_key.curve, cert_key.point, cert_key.point_len, point) &&
           memcmp(point, key.point, key.point_len) == 0;
}

void ec_private_key_wipe(ec_private_key *key) { explicit_bzero(key, sizeof *key); }
