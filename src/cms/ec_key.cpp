// EC private keys: the two encodings that PEM blocks and PKCS#12 key bags
// carry, read strictly, and the public key info that names the key in a
// certificate, written from the scalar's point.
#include "cms/ec_key.h"

#include <cstring>

#include "cms/oids.h"
#include "crypto/ecdsa.h"

// The curves read here, by the OID of their name.
struct named_curve {
    const uint8_t *oid;
    size_t oid_len;
    ec_curve curve;
};
static constexpr named_curve kCurves[] = {
    {OID_P256, sizeof OID_P256, EC_P256},
    {OID_P384, sizeof OID_P384, EC_P384},
    {OID_P521, sizeof OID_P521, EC_P521},
};

static const named_curve *curve_named(const der_elem &oid) {
    for (const named_curve &c : kCurves)
        if (der_is_oid(oid, c.oid, c.oid_len)) return &c;
    return nullptr;
}

static const named_curve &curve_entry(ec_curve curve) {
    for (const named_curve &c : kCurves)
        if (c.curve == curve) return c;
    return kCurves[0];
}

// True when e is the INTEGER of the small value v.
static bool is_small_integer(const der_elem &e, uint8_t v) {
    return e.tag == 0x02 && e.len == 1 && e.content[0] == v;
}

// SubjectPublicKeyInfo { AlgorithmIdentifier { id-ecPublicKey, namedCurve },
// BIT STRING { 00, 04 || X || Y } } of the key's scalar: false when the
// scalar is not in 1..n-1.
static bool write_public_info(ec_private_key *key) {
    uint8_t point[1 + 2 * 66];
    size_t point_len = 1 + 2 * key->scalar_len;
    if (!ec_public_key(key->curve, key->scalar, key->scalar_len, point)) return false;
    const named_curve &c = curve_entry(key->curve);
    byte_buf info, bits;
    bool ready = buf_init(&info, kMaxEcPublicKeyInfo);
    ready = buf_init(&bits, kMaxEcPublicKeyInfo) && ready;
    buf_put_header(&info, 0x30, 2 + sizeof OID_EC_PUBLIC_KEY + 2 + c.oid_len);
    buf_put_oid(&info, OID_EC_PUBLIC_KEY, sizeof OID_EC_PUBLIC_KEY);
    buf_put_oid(&info, c.oid, c.oid_len);
    static constexpr uint8_t kNoUnusedBits = 0;
    buf_put(&bits, &kNoUnusedBits, 1);
    buf_put(&bits, point, point_len);
    buf_wrap_tlv(&bits, 0x03);
    if (bits.data) buf_put(&info, bits.data, bits.len);
    buf_wrap_tlv(&info, 0x30);
    bool written = ready && bits.data && info.data && info.len <= sizeof key->public_info;
    if (written) {
        memcpy(key->public_info, info.data, info.len);
        key->public_info_len = info.len;
    }
    buf_free(&info);
    buf_free(&bits);
    return written;
}

// Reads ECPrivateKey { version 1, privateKey OCTET STRING, [0] { namedCurve }
// OPTIONAL, [1] publicKey OPTIONAL } at der; `known` is the curve that a
// PrivateKeyInfo named around it, or null.
static ec_key_error read_sec1(const uint8_t *der, size_t len, const named_curve *known, ec_private_key *key) {
    der_elem seq, version, scalar, params, oid;
    if (!read_tagged(der, len, 0x30, &seq)) return EC_KEY_NOT_EC;
    der_walk w = walk_inside(seq);
    if (!walk_take(&w, 0x02, &version) || !is_small_integer(version, 1) || !walk_take(&w, 0x04, &scalar))
        return EC_KEY_NOT_EC;
    const named_curve *curve = known;
    if (walk_take_if(&w, 0xA0, &params)) {
        if (!read_tagged(params.content, params.len, 0x06, &oid)) return EC_KEY_OTHER_CURVE;  // explicit parameters
        const named_curve *named = curve_named(oid);
        if (!named || (known && named != known)) return EC_KEY_OTHER_CURVE;
        curve = named;
    }
    if (!curve) return EC_KEY_OTHER_CURVE;
    const size_t bytes = static_cast<size_t>(ec_scalar_bytes(curve->curve));
    if (scalar.len != bytes) return EC_KEY_MALFORMED;
    key->curve = curve->curve;
    key->scalar_len = bytes;
    memcpy(key->scalar, scalar.content, bytes);
    return write_public_info(key) ? EC_KEY_OK : EC_KEY_MALFORMED;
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
    if (!walk_take(&a, 0x06, &curve)) return EC_KEY_OTHER_CURVE;
    const named_curve *named = curve_named(curve);
    if (!named) return EC_KEY_OTHER_CURVE;
    if (!walk_take(&w, 0x04, &octets)) return EC_KEY_MALFORMED;
    ec_key_error r = read_sec1(octets.content, octets.len, named, key);
    return r == EC_KEY_NOT_EC ? EC_KEY_MALFORMED : r;
}

ec_key_error read_ec_private_key(const uint8_t *der, size_t len, ec_private_key *key) {
    ec_private_key_wipe(key);
    ec_key_error r = read_pkcs8(der, len, key);
    if (r == EC_KEY_NOT_EC) r = read_sec1(der, len, nullptr, key);
    if (r != EC_KEY_OK) ec_private_key_wipe(key);
    return r;
}

bool ec_key_matches(const ec_private_key &key, const der_elem &public_key_info) {
    return key.scalar_len && public_key_info.tag == 0x30 && public_key_info.total == key.public_info_len &&
           memcmp(public_key_info.start, key.public_info, key.public_info_len) == 0;
}

void ec_private_key_wipe(ec_private_key *key) { explicit_bzero(key, sizeof *key); }
