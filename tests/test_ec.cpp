// ECDSA on P-256, P-384 and P-521 against OpenSSL and the RFC 6979
// vectors: deterministic signatures byte for byte, signatures checked both
// ways, public points, the rejection of malformed signatures, points and
// keys, the group law's exceptional cases; and, under valgrind's memcheck,
// that signing never branches on or indexes by the key or the nonce.
#define OPENSSL_SUPPRESS_DEPRECATED  // the EC_KEY calls give the raw numbers plainly
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>
#include <valgrind/memcheck.h>

#include "crypto/bignum.h"
#include "crypto/deterministic_nonce.h"
#include "crypto/ec_p256_table.h"
#include "crypto/ec_jacobian.h"
#include "crypto/ecdsa.h"
#include "crypto_peer.h"
#include "support.h"

using namespace testing_support;
using namespace crypto_peer;

namespace {

// Joins our curve identifier to OpenSSL's number for the same curve. The width in bytes is that of
// one coordinate or scalar, rounded up: 521 bits need 66 bytes. Buffer sizes follow from it: a
// signature r || s takes 2 * bytes, and an uncompressed point takes 1 + 2 * bytes, which is 65, 97
// and 133 for the three curves.
struct Curve {
    const char *name;
    ec_curve id;
    int nid;
    int bytes;
};

// The order is part of the contract: the RFC 6979 rows name a curve by its index here, and the
// memcheck test picks the first two entries.
const Curve kCurves[] = {
    {"P-256", EC_P256, NID_X9_62_prime256v1, 32},
    {"P-384", EC_P384, NID_secp384r1, 48},
    {"P-521", EC_P521, NID_secp521r1, 66},
};

// The last branch takes whatever is not SHA-256 or SHA-384 as SHA-512 and writes 64 bytes, so
// callers must pass one of these three hashes for the buffer to fit.
bytes digest_of(rsa_hash hash, const bytes &msg) {
    bytes d((size_t)rsa_hash_length(hash));
    if (hash == RSA_HASH_SHA256) SHA256(msg.data(), msg.size(), d.data());
    else if (hash == RSA_HASH_SHA384) SHA384(msg.data(), msg.size(), d.data());
    else SHA512(msg.data(), msg.size(), d.data());
    return d;
}

// Writes the number big-endian and pads it on the left with zeros. A value whose top byte happens
// to be zero therefore keeps its full width, which the fixed halves of r || s and the hex
// comparisons depend on. The number must fit in len bytes.
bytes bn_bytes(const BIGNUM *b, int len) {
    bytes out((size_t)len);
    BN_bn2binpad(b, out.data(), len);
    return out;
}

// A key of OpenSSL's for one curve, with its numbers as bytes.
struct PeerKey {
    // Owned by this struct and freed in its destructor; EC_KEY_free accepts null, so a key that
    // was never made is fine. Pass the struct by reference, since a copy would free the same key a
    // second time.
    EC_KEY *key = nullptr;
    bytes priv, pub;  // pub: 04 || X || Y
    ~PeerKey() { EC_KEY_free(key); }
};

// Returns void and fills a reference because gtest's ASSERT macros leave the function with a bare
// return. Such a failure ends this function but not the test that called it.
void make_peer_key(PeerKey &k, const Curve &c) {
    k.key = EC_KEY_new_by_curve_name(c.nid);
    ASSERT_EQ(EC_KEY_generate_key(k.key), 1);
    k.priv = bn_bytes(EC_KEY_get0_private_key(k.key), c.bytes);
    k.pub.resize(1 + 2 * (size_t)c.bytes);
    // EC_POINT_point2oct returns the number of bytes written, or 0 on failure, so comparing with
    // the buffer's size checks both success and length.
    ASSERT_EQ(EC_POINT_point2oct(EC_KEY_get0_group(k.key), EC_KEY_get0_public_key(k.key),
                                 POINT_CONVERSION_UNCOMPRESSED, k.pub.data(), k.pub.size(), nullptr),
              k.pub.size());
}

bool peer_verifies(EC_KEY *key, const bytes &digest, const bytes &r_s) {
    const size_t half = r_s.size() / 2;
    ECDSA_SIG *sig = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes ownership of both numbers, so ECDSA_SIG_free below releases them with
    // the signature and they must not be freed on their own.
    ECDSA_SIG_set0(sig, BN_bin2bn(r_s.data(), (int)half, nullptr), BN_bin2bn(r_s.data() + half, (int)half, nullptr));
    const int ok = ECDSA_do_verify(digest.data(), (int)digest.size(), sig, key);
    ECDSA_SIG_free(sig);
    // ECDSA_do_verify gives 1 for a good signature, 0 for a bad one and -1 for an error; treating
    // the result as a plain bool would accept the error.
    return ok == 1;
}

bytes peer_sign(EC_KEY *key, const bytes &digest, int len) {
    ECDSA_SIG *sig = ECDSA_do_sign(digest.data(), (int)digest.size(), key);
    // The get0 calls lend pointers into sig, so both numbers are copied out to bytes before sig is
    // freed.
    bytes r = bn_bytes(ECDSA_SIG_get0_r(sig), len), s = bn_bytes(ECDSA_SIG_get0_s(sig), len);
    ECDSA_SIG_free(sig);
    r.insert(r.end(), s.begin(), s.end());
    return r;
}

// The signature with nonce k as OpenSSL's numbers give it: r = x(kG) mod
// n, s = k^-1 (e + r d) mod n, e the digest's leftmost bits.
bytes peer_sign_with_nonce(EC_KEY *key, const bytes &digest, const bytes &k_bytes, int len) {
    const EC_GROUP *group = EC_KEY_get0_group(key);
    BnCtx ctx = new_bn_ctx();
    Bn k(BN_bin2bn(k_bytes.data(), (int)k_bytes.size(), nullptr)), x = new_bn(), r = new_bn(), s = new_bn();
    Bn e(BN_bin2bn(digest.data(), (int)digest.size(), nullptr));
    const BIGNUM *n = EC_GROUP_get0_order(group);
    // ECDSA uses no more bits of the digest than the order has. A 512-bit digest on P-256 gives
    // 512 - 256 = 256 and loses its lower half; on P-521 the result is 512 - 521 = -9 and the
    // digest is used whole.
    const int excess = 8 * (int)digest.size() - BN_num_bits(n);
    if (excess > 0) BN_rshift(e.get(), e.get(), excess);
    EC_POINT *p = EC_POINT_new(group);
    // The scalar goes in the generator's place and the other point and its scalar are null, so
    // this computes k times the base point.
    EC_POINT_mul(group, p, k.get(), nullptr, nullptr, ctx.get());
    EC_POINT_get_affine_coordinates(group, p, x.get(), nullptr, ctx.get());
    EC_POINT_free(p);
    // x is a residue modulo p and may be n or more, so it needs a second reduction, modulo n, to
    // become r.
    BN_nnmod(r.get(), x.get(), n, ctx.get());
    // Builds s from the inside out: r d, then plus e, then times the inverse of k. The sum is
    // reduced modulo n, so e may be above n after the shift without harm.
    BN_mod_mul(s.get(), r.get(), EC_KEY_get0_private_key(key), n, ctx.get());
    BN_mod_add(s.get(), s.get(), e.get(), n, ctx.get());
    Bn kinv(BN_mod_inverse(nullptr, k.get(), n, ctx.get()));
    BN_mod_mul(s.get(), s.get(), kinv.get(), n, ctx.get());
    bytes out = bn_bytes(r.get(), len), sb = bn_bytes(s.get(), len);
    out.insert(out.end(), sb.begin(), sb.end());
    return out;
}

// Gives n - delta at the curve's full width, with negative values of delta going above the order:
// 1 gives n - 1, 0 gives n itself and -1 gives n + 1. The two branches exist because OpenSSL's
// word functions take an unsigned amount.
bytes order_minus(const Curve &c, int delta) {
    EC_GROUP *g = EC_GROUP_new_by_curve_name(c.nid);
    // The order belongs to the group, so it is duplicated before the group is freed and before it
    // is changed.
    Bn n(BN_dup(EC_GROUP_get0_order(g)));
    EC_GROUP_free(g);
    if (delta >= 0) BN_sub_word(n.get(), (BN_ULONG)delta);
    else BN_add_word(n.get(), (BN_ULONG)-delta);
    return bn_bytes(n.get(), c.bytes);
}

// Compares with 1, so that a negative or other unexpected result would count as a refusal and not
// as a valid signature.
bool verify(const Curve &c, const bytes &pub, const bytes &digest, const bytes &r, const bytes &s) {
    return ecdsa_verify(c.id, pub.data(), pub.size(), digest.data(), digest.size(), r.data(), r.size(), s.data(),
                        s.size()) == 1;
}

// With ok null the signing must succeed; a caller that expects a refusal passes ok and judges the
// result itself. The buffer starts as 0xee bytes so that a test can tell output that was cleared
// to zeros from output that was left untouched.
bytes sign(const Curve &c, const bytes &priv, rsa_hash hash, const bytes &digest, int *ok = nullptr) {
    bytes out(2 * (size_t)c.bytes, 0xee);
    int r = ecdsa_sign(c.id, priv.data(), priv.size(), hash, digest.data(), digest.size(), out.data());
    if (ok) *ok = r;
    else EXPECT_EQ(r, 1);
    return out;
}

// RFC 6979 appendix A.2.5 to A.2.7: the keys, and the signatures of
// "sample" and "test" with the nonce of the curve's usual hash.
struct Rfc6979Vector {
    int curve;  // index into kCurves
    const char *x, *ux, *uy;
    rsa_hash hash;
    const char *message, *k, *r, *s;
};

const char kP256X[] = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
const char kP256Ux[] = "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6";
const char kP256Uy[] = "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";
const char kP384X[] = "6b9d3dad2e1b8c1c05b19875b6659f4de23c3b667bf297ba9aa47740787137d896d5724e4c70a825f872c9ea60d2edf5";
const char kP384Ux[] =
    "ec3a4e415b4e19a4568618029f427fa5da9a8bc4ae92e02e06aae5286b300c64def8f0ea9055866064a254515480bc13";
const char kP384Uy[] =
    "8015d9b72d7d57244ea8ef9ac0c621896708a59367f9dfb9f54ca84b3f1c9db1288b231c3ae0d4fe7344fd2533264720";
const char kP521X[] =
    "00fad06daa62ba3b25d2fb40133da757205de67f5bb0018fee8c86e1b68c7e75caa896eb32f1f47c70855836a6d16fcc1466f6d8fbe"
    "c67db89ec0c08b0e996b83538";
// Coordinates of P-521 are written as 66 bytes, 132 hex digits, for 521 bits. The 7 spare bits
// make the top byte 00 or 01, and it must stay in the string because the test compares hex text
// and not numbers.
const char kP521Ux[] =
    "01894550d0785932e00eaa23b694f213f8c3121f86dc97a04e5a7167db4e5bcd371123d46e45db6b5d5370a7f20fb633155d38ffa16"
    "d2bd761dcac474b9a2f5023a4";
const char kP521Uy[] =
    "00493101c962cd4d2fddf782285e64584139c2f91b47f87ff82354d6630f746a28a0db25741b5b34a828008b22acc23f924faafbd4d"
    "33f81ea66956dfeaa2bfdfcf5";

const Rfc6979Vector kRfc6979[] = {
    {0, kP256X, kP256Ux, kP256Uy, RSA_HASH_SHA256, "sample",
     "a6e3c57dd01abe90086538398355dd4c3b17aa873382b0f24d6129493d8aad60",
     "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
     "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
    {0, kP256X, kP256Ux, kP256Uy, RSA_HASH_SHA256, "test",
     "d16b6ae827f17175e040871a1c7ec3500192c4c92677336ec2537acaee0008e0",
     "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367",
     "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
    {1, kP384X, kP384Ux, kP384Uy, RSA_HASH_SHA384, "sample",
     "94ed910d1a099dad3254e9242ae85abde4ba15168eaf0ca87a555fd56d10fbca2907e3e83ba95368623b8c4686915cf9",
     "94edbb92a5ecb8aad4736e56c691916b3f88140666ce9fa73d64c4ea95ad133c81a648152e44acf96e36dd1e80fabe46",
     "99ef4aeb15f178cea1fe40db2603138f130e740a19624526203b6351d0a3a94fa329c145786e679e7b82c71a38628ac8"},
    {1, kP384X, kP384Ux, kP384Uy, RSA_HASH_SHA384, "test",
     "015ee46a5bf88773ed9123a5ab0807962d193719503c527b031b4c2d225092ada71f4a459bc0da98adb95837db8312ea",
     "8203b63d3c853e8d77227fb377bcf7b7b772e97892a80f36ab775d509d7a5feb0542a7f0812998da8f1dd3ca3cf023db",
     "ddd0760448d42d8a43af45af836fce4de8be06b485e9b61b827c2f13173923e06a739f040649a667bf3b828246baa5a5"},
    {2, kP521X, kP521Ux, kP521Uy, RSA_HASH_SHA512, "sample",
     "01dae2ea071f8110dc26882d4d5eae0621a3256fc8847fb9022e2b7d28e6f10198b1574fdd03a9053c08a1854a168aa5a57470ec97"
     "dd5ce090124ef52a2f7ecbffd3",
     "00c328fafcbd79dd77850370c46325d987cb525569fb63c5d3bc53950e6d4c5f174e25a1ee9017b5d450606add152b534931d7d4e8"
     "455cc91f9b15bf05ec36e377fa",
     "00617cce7cf5064806c467f678d3b4080d6f1cc50af26ca209417308281b68af282623eaa63e5b5c0723d8b8c37ff0777b1a20f8cc"
     "b1dccc43997f1ee0e44da4a67a"},
};

TEST(Ecdsa, Rfc6979Vectors) {
    for (const Rfc6979Vector &v : kRfc6979) {
        const Curve &c = kCurves[v.curve];
        SCOPED_TRACE(std::string(c.name) + " " + v.message);
        const bytes x = from_hex(v.x), digest = digest_of(v.hash, to_bytes(v.message));
        bytes pub(1 + 2 * (size_t)c.bytes);
        ASSERT_EQ(ec_public_key(c.id, x.data(), x.size(), pub.data()), 1);
        EXPECT_EQ(to_hex(pub), "04" + std::string(v.ux) + v.uy);
        const std::string expected = std::string(v.r) + v.s;
        // Here the nonce is derived from the key and digest, while the step below is handed the k
        // of the vector. A mismatch here alone points at the derivation; a mismatch in both points
        // at the signing arithmetic they share.
        EXPECT_EQ(to_hex(sign(c, x, v.hash, digest)), expected);
        // The nonce alone, through the signing step.
        const bytes k = from_hex(v.k);
        bytes out(2 * (size_t)c.bytes);
        ASSERT_EQ(ecdsa_sign_with_nonce(c.id, x.data(), x.size(), k.data(), digest.data(), digest.size(), out.data()),
                  1);
        EXPECT_EQ(to_hex(out), expected);
        EXPECT_TRUE(verify(c, pub, digest, from_hex(v.r), from_hex(v.s)));
    }
}

// Random keys and digests of every length on every curve: ours verified by
// OpenSSL, OpenSSL's verified by us, the public points equal, and the
// signing step with chosen nonces (the extremes 1 and n-1 among them)
// equal to the numbers OpenSSL computes.
TEST(Ecdsa, AgreesWithOpenSsl) {
    // The fixed seed repeats the digests and nonces, but the keys come from OpenSSL's own
    // generator and differ from run to run.
    std::mt19937 rng(6979);
    for (const Curve &c : kCurves) {
        for (rsa_hash hash : {RSA_HASH_SHA256, RSA_HASH_SHA384, RSA_HASH_SHA512}) {
            SCOPED_TRACE(std::string(c.name) + " digest of " + std::to_string(rsa_hash_length(hash)));
            PeerKey key;
            make_peer_key(key, c);
            bytes pub(key.pub.size());
            ASSERT_EQ(ec_public_key(c.id, key.priv.data(), key.priv.size(), pub.data()), 1);
            EXPECT_EQ(to_hex(pub), to_hex(key.pub));
            const bytes digest = random_bytes(rng, (size_t)rsa_hash_length(hash));
            const bytes ours = sign(c, key.priv, hash, digest);
            EXPECT_TRUE(peer_verifies(key.key, digest, ours));
            // OpenSSL chooses its own nonce here, so this signature cannot be compared with ours
            // byte for byte; it can only be verified. The comparison of bytes further down works
            // because both sides are given the same nonce.
            const bytes theirs = peer_sign(key.key, digest, c.bytes);
            const bytes r(theirs.begin(), theirs.begin() + c.bytes), s(theirs.begin() + c.bytes, theirs.end());
            EXPECT_TRUE(verify(c, key.pub, digest, r, s));
            bytes wrong = digest;
            // The change is in the first byte because the leftmost bits are the ones that count.
            // Flipping a bit in the last byte of a 64-byte digest would leave e unchanged on
            // P-256, and the signature would rightly still verify.
            wrong[0] ^= 1;
            EXPECT_FALSE(verify(c, key.pub, wrong, r, s));

            bytes k = random_bytes(rng, (size_t)c.bytes);
            // A zero top byte puts the random nonce below n on all three curves, P-521 included,
            // where n itself starts with the byte 01. A nonce must lie from 1 to n - 1.
            k[0] = 0;
            // Three nonces are tried: a random one, n - 1, and one a little below the order, which
            // is n - 356 on P-256 because 32 * 8 + 100 = 356.
            for (const bytes &nonce : {k, order_minus(c, 1), order_minus(c, c.bytes * 8 + 100)}) {
                bytes out(2 * (size_t)c.bytes);
                ASSERT_EQ(ecdsa_sign_with_nonce(c.id, key.priv.data(), key.priv.size(), nonce.data(), digest.data(),
                                                digest.size(), out.data()),
                          1);
                EXPECT_EQ(to_hex(out), to_hex(peer_sign_with_nonce(key.key, digest, nonce, c.bytes)));
            }
        }
    }
}

TEST(Ecdsa, NonceOfOneAndShortKeys) {
    for (const Curve &c : kCurves) {
        SCOPED_TRACE(c.name);
        PeerKey key;
        make_peer_key(key, c);
        const bytes digest(32, 0x5a);
        bytes one((size_t)c.bytes, 0), out(2 * (size_t)c.bytes);
        // With k = 1 the point kG is the base point itself and the inverse of k is 1, so r is G's
        // x modulo n and s is e + r d modulo n. The scalar multiplication meets nothing but zero
        // digits above the lowest one.
        one.back() = 1;
        ASSERT_EQ(ecdsa_sign_with_nonce(c.id, key.priv.data(), key.priv.size(), one.data(), digest.data(),
                                        digest.size(), out.data()),
                  1);
        EXPECT_EQ(to_hex(out), to_hex(peer_sign_with_nonce(key.key, digest, one, c.bytes)));
        // A private scalar given without its leading zero bytes.
        bytes small(3);
        // The bytes 01 00 00 are 65536. The padded form holds the same number at full width, on
        // P-256 with the 1 at index 29 of 32.
        small[0] = 1;
        bytes pub(1 + 2 * (size_t)c.bytes), padded((size_t)c.bytes, 0);
        padded[(size_t)c.bytes - 3] = 1;
        bytes pub_padded(pub.size());
        ASSERT_EQ(ec_public_key(c.id, small.data(), small.size(), pub.data()), 1);
        ASSERT_EQ(ec_public_key(c.id, padded.data(), padded.size(), pub_padded.data()), 1);
        EXPECT_EQ(to_hex(pub), to_hex(pub_padded));
        const bytes sig = sign(c, small, RSA_HASH_SHA256, digest);
        // Equal signatures need equal nonces, so the nonce derivation must treat the short key and
        // the padded one alike, not just the arithmetic that follows.
        EXPECT_EQ(to_hex(sign(c, padded, RSA_HASH_SHA256, digest)), to_hex(sig));
        EXPECT_TRUE(verify(c, pub, digest, bytes(sig.begin(), sig.begin() + c.bytes),
                           bytes(sig.begin() + c.bytes, sig.end())));
    }
}

// Signatures and points that are not what they claim, each refused.
TEST(Ecdsa, RejectsMalformedSignaturesAndPoints) {
    for (const Curve &c : kCurves) {
        SCOPED_TRACE(c.name);
        PeerKey key;
        make_peer_key(key, c);
        const bytes digest(48, 0x33);
        const bytes sig = sign(c, key.priv, RSA_HASH_SHA384, digest);
        const bytes r(sig.begin(), sig.begin() + c.bytes), s(sig.begin() + c.bytes, sig.end());
        // Establishes that the signature is good before it is damaged; otherwise the refusals
        // below would prove nothing.
        ASSERT_TRUE(verify(c, key.pub, digest, r, s));
        // The same numbers with leading zeros still verify.
        bytes r0 = r;
        r0.insert(r0.begin(), 2, 0);
        EXPECT_TRUE(verify(c, key.pub, digest, r0, s));
        // The compressed form of the point verifies; the wrong parity does not.
        bytes compressed(key.pub.begin(), key.pub.begin() + 1 + c.bytes);
        // The prefix is 02 for an even y and 03 for an odd one, and the parity of y is the lowest
        // bit of the point's last byte.
        compressed[0] = (uint8_t)(2 | (key.pub.back() & 1));
        EXPECT_TRUE(verify(c, compressed, digest, r, s));
        // The other prefix still names a point on the curve, the negative of the key, so decoding
        // succeeds and the refusal has to come from the signature equation.
        compressed[0] ^= 1;
        EXPECT_FALSE(verify(c, compressed, digest, r, s));

        const bytes zero((size_t)c.bytes, 0), n = order_minus(c, 0), n1 = order_minus(c, -1);
        bytes long_r = r;
        // Unlike the two zeros put before r above, this extra byte is 01 and changes the number.
        // Code that simply dropped the excess byte would see the good r again and accept it.
        long_r.insert(long_r.begin(), 1, 1);
        struct Bad {
            const char *what;
            bytes r, s;
        };
        // The rows with n and n + 1 are congruent to 0 and 1 modulo n, so they test that the range
        // is checked before any reduction. In the swapped row both numbers are in range, and it
        // fails in the equation instead.
        const Bad bad_sigs[] = {
            {"r zero", zero, s}, {"s zero", r, zero},    {"r = n", n, s},       {"s = n", r, n},
            {"r = n+1", n1, s},  {"s = n+1", r, n1},     {"r too long", long_r, s}, {"r empty", bytes(), s},
            {"r, s swapped", s, r},
        };
        for (const Bad &b : bad_sigs) EXPECT_FALSE(verify(c, key.pub, digest, b.r, b.s)) << b.what;

        bytes off_curve = key.pub;
        // For a given x the curve has just y and p - y, so changing the last bit of y leaves the
        // curve.
        off_curve.back() ^= 1;
        bytes x_too_big = key.pub;
        // A coordinate of all ff bytes is above p on each curve. It must be refused, not reduced
        // modulo p, or one point would have several encodings.
        memset(x_too_big.data() + 1, 0xff, (size_t)c.bytes);
        bytes bad_prefix = key.pub;
        bad_prefix[0] = 5;
        bytes hybrid = key.pub;
        // The hybrid form carries both full coordinates and puts y's parity into the prefix as 06
        // or 07. The coordinates here are the right ones, so a refusal shows that the prefix
        // itself is checked.
        hybrid[0] = 6;
        const struct {
            const char *what;
            bytes pub;
        } bad_points[] = {
            {"not on the curve", off_curve},
            {"x not below p", x_too_big},
            {"point at infinity", bytes(1, 0)},
            {"empty", bytes()},
            {"one byte short", bytes(key.pub.begin(), key.pub.end() - 1)},
            {"one byte long", [&] { bytes b = key.pub; b.push_back(0); return b; }()},
            {"prefix 05", bad_prefix},
            {"hybrid form", hybrid},
            {"compressed, x not below p",
             [&] { bytes b(x_too_big.begin(), x_too_big.begin() + 1 + c.bytes); b[0] = 2; return b; }()},
        };
        for (const auto &b : bad_points) EXPECT_FALSE(verify(c, b.pub, digest, r, s)) << b.what;
    }
}

// The first x from 1 up that is on no point of the curve, by OpenSSL: 02 || x.
bytes compressed_without_root(const Curve &c) {
    EC_GROUP *group = EC_GROUP_new_by_curve_name(c.nid);
    EC_POINT *p = EC_POINT_new(group);
    bytes b(1 + (size_t)c.bytes, 0);
    b[0] = 2;
    // Prefix 02 asks OpenSSL for the even y that belongs to x, and decoding fails when no y
    // exists. About half of all x have none, so stepping the last byte alone finds one after a few
    // tries.
    for (b.back() = 1; EC_POINT_oct2point(group, p, b.data(), b.size(), nullptr) == 1; b.back()++) {}
    EC_POINT_free(p);
    EC_GROUP_free(group);
    return b;
}

// Compressed points come out as OpenSSL's uncompressed ones, checked on
// the curve; an x on no point, or bytes of no point, give zeros.
TEST(Ecdsa, DecompressesPointsLikeOpenSsl) {
    for (const Curve &c : kCurves) {
        SCOPED_TRACE(c.name);
        PeerKey key;
        make_peer_key(key, c);
        bytes compressed(key.pub.begin(), key.pub.begin() + 1 + c.bytes);
        compressed[0] = (uint8_t)(2 | (key.pub.back() & 1));
        bytes other_y = compressed, x_too_big = compressed;
        // Flipping the prefix between 02 and 03 asks for the other square root, p - y.
        other_y[0] ^= 1;
        memset(x_too_big.data() + 1, 0xff, (size_t)c.bytes);
        bytes off_curve = key.pub;
        off_curve.back() ^= 1;
        const bytes no_root = compressed_without_root(c);
        const struct {
            const char *what;
            bytes in;
            bool is_point;
        } cases[] = {
            {"compressed", compressed, true},
            {"uncompressed", key.pub, true},
            {"x without a square root", no_root, false},
            {"compressed, x not below p", x_too_big, false},
            {"uncompressed, not on the curve", off_curve, false},
            {"compressed, one byte short", bytes(compressed.begin(), compressed.end() - 1), false},
            {"point at infinity", bytes(1, 0), false},
        };
        for (const auto &k : cases) {
            // Filled with 0xee so that the zeros expected for a refused input must have been
            // written by the call and cannot be left over from the buffer.
            bytes out(1 + 2 * (size_t)c.bytes, 0xee);
            EXPECT_EQ(ec_point_uncompressed(c.id, k.in.data(), k.in.size(), out.data()), k.is_point ? 1 : 0)
                << k.what;
            EXPECT_EQ(to_hex(out), k.is_point ? to_hex(key.pub) : std::string(out.size() * 2, '0')) << k.what;
        }
        bytes out(key.pub.size());
        ASSERT_EQ(ec_point_uncompressed(c.id, other_y.data(), other_y.size(), out.data()), 1);
        EXPECT_NE(to_hex(out), to_hex(key.pub));  // the other point of the same x
        // Covers the prefix 04 and x, which both points share; the difference seen above must
        // therefore lie in y.
        EXPECT_EQ(to_hex(bytes(out.begin(), out.begin() + 1 + c.bytes)),
                  to_hex(bytes(key.pub.begin(), key.pub.begin() + 1 + c.bytes)));
    }
}

TEST(Ecdsa, RefusesPrivateScalarsOutsideTheOrder) {
    for (const Curve &c : kCurves) {
        SCOPED_TRACE(c.name);
        const bytes digest(32, 1);
        // The number is 1, a valid key, written in one byte more than the curve's width. The
        // length alone causes the refusal, whereas verification above accepts an r with leading
        // zeros.
        bytes too_long((size_t)c.bytes + 1, 0);
        too_long.back() = 1;
        for (const bytes &priv : {bytes((size_t)c.bytes, 0), order_minus(c, 0), order_minus(c, -1), too_long}) {
            int ok = -1;
            const bytes sig = sign(c, priv, RSA_HASH_SHA256, digest, &ok);
            EXPECT_EQ(ok, 0);
            // A refusal must also clear the output: the buffer came in as 0xee bytes and has to
            // come back as zeros, so a caller that ignores the result finds no usable signature.
            EXPECT_EQ(sig, bytes(sig.size(), 0));
            bytes pub(1 + 2 * (size_t)c.bytes, 0xee);
            EXPECT_EQ(ec_public_key(c.id, priv.data(), priv.size(), pub.data()), 0);
            EXPECT_EQ(pub, bytes(pub.size(), 0));
        }
        int ok = -1;
        // The key n - 1 is valid and the digest has 32 bytes, which leaves the hash identifier as
        // the reason for the refusal.
        sign(c, order_minus(c, 1), RSA_HASH_SHA1, digest, &ok);
        EXPECT_EQ(ok, 0) << "a nonce by HMAC-SHA1";
        // n - 1 is the largest key.
        const bytes top = order_minus(c, 1);
        // For this key the public point is -G, since (n - 1)G + G = nG is the point at infinity.
        const bytes sig = sign(c, top, RSA_HASH_SHA256, digest);
        bytes pub(1 + 2 * (size_t)c.bytes);
        ASSERT_EQ(ec_public_key(c.id, top.data(), top.size(), pub.data()), 1);
        EXPECT_TRUE(verify(c, pub, digest, bytes(sig.begin(), sig.begin() + c.bytes),
                           bytes(sig.begin() + c.bytes, sig.end())));
    }
}

// The products, squares, sums and differences of the curves' own code,
// portable and in assembly, equal the generic ones, on random residues and
// on 0, 1 and p - 1.
template <class C>
void check_products(std::mt19937 &rng, const modulus<C::N> &M, void (*mul)(fe<C::N> &, const fe<C::N> &, const fe<C::N> &)) {
    constexpr int N = C::N;
    // The vector's elements start at zero, so after the next lines the first three values are 0, 1
    // and m - 1. The modulus is odd, so taking 1 from its lowest limb cannot borrow.
    std::vector<fe<N>> values(3);
    values[1].v[0] = 1;
    values[2] = M.m;
    values[2].v[0] -= 1;
    while (values.size() < 50) {
        fe<N> x;
        for (int l = 0; l < N; ++l) x.v[l] = ((uint64_t)rng() << 32) | rng();
        // Without the mask, the rejection below would almost never let a value through for P-521:
        // its top limb holds 521 - 8 * 64 = 9 bits, and a random 64-bit limb rarely fits in so
        // few.
        x.v[N - 1] &= M.m.v[N - 1];  // below 2^bits, then below m
        if (limbs_less(x, M.m)) values.push_back(x);
    }
    // Mismatches are counted and reported once at the end, so a broken product gives one failure
    // instead of hundreds.
    int wrong = 0;
    for (const fe<N> &a : values) {
        // Each value is multiplied by the first eight, which are 0, 1, m - 1 and five random ones.
        // That makes 50 * 8 = 400 products and includes (m - 1)(m - 1), the largest.
        for (size_t j = 0; j < 8; ++j) {
            fe<N> special, generic;
            mul(special, a, values[j]);
            fe_mul(generic, a, values[j], M);
            if (!fe_equal(special, generic)) ++wrong;
            // C::add and C::sub have their modulus built in, so they are compared with the generic
            // code only when M is C's own p. The check is by address: an equal copy of the modulus
            // would skip these comparisons.
            if (&M != &C::p) continue;
            C::add(special, a, values[j]);
            fe_add(generic, a, values[j], M);
            if (!fe_equal(special, generic)) ++wrong;
            C::sub(special, a, values[j]);
            fe_sub(generic, a, values[j], M);
            if (!fe_equal(special, generic)) ++wrong;
        }
        fe<N> square, generic;
        C::sqr(square, a);
        fe_mul(generic, a, a, M);
        if (!fe_equal(square, generic)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(EcField, SpecialProductsAgreeWithTheGenericOne) {
    std::mt19937 rng(256521);
    check_products<curve_p256>(rng, curve_p256::p, curve_p256::mul);
    check_products<curve_p521>(rng, curve_p521::p, curve_p521::mul);
    // Returns with a note instead of GTEST_SKIP because the portable products above have already
    // been checked; the code below would execute instructions that this processor lacks.
    if (!bn_cpu_has_adx()) {
        std::printf("note: no BMI2/ADX on this processor; the mulx products are not run\n");
        return;
    }
    check_products<curve_p256_adx>(rng, curve_p256::p, curve_p256_adx::mul);
    int wrong = 0;  // the squares modulo n
    for (int i = 0; i < 200; ++i) {
        fe<4> a;
        for (uint64_t &l : a.v) l = ((uint64_t)rng() << 32) | rng();
        if (i < 3) {
            a = fe<4>{};
            a.v[0] = (uint64_t)i;  // 0, 1, 2
        }
        if (i == 3) {
            a = curve_p256::n.m;
            a.v[0] -= 1;
        }
        // The squaring is compared on reduced input, so a draw of n or more is dropped. That is
        // rare, as n begins with 32 one bits.
        if (!limbs_less(a, curve_p256::n.m)) continue;
        fe<4> square, generic;
        curve_p256_adx::nsqr(square, a);
        fe_mul(generic, a, a, curve_p256::n);
        if (!fe_equal(square, generic)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

// P-256's inverses modulo p and n by their fixed chains equal the Fermat
// powers a^(m - 2) of the generic product, on random residues and on 0, 1,
// 2 and m - 1.
template <class C>
void check_inverses(std::mt19937 &rng) {
    int wrong = 0;
    // Walks over pointers because the address decides below which chain is run: finv for p, ninv
    // for n.
    for (const modulus<4> *M : {&C::p, &C::n}) {
        for (int i = 0; i < 100; ++i) {
            fe<4> a;
            for (uint64_t &l : a.v) l = ((uint64_t)rng() << 32) | rng();
            if (i < 3) {
                a = fe<4>{};
                a.v[0] = (uint64_t)i;
            }
            if (i == 3) {
                a = M->m;
                a.v[0] -= 1;
            }
            if (!limbs_less(a, M->m)) continue;
            fe<4> chain, fermat;
            if (M == &C::p) finv<C>(chain, a);
            else ninv<C>(chain, a);
            // By Fermat's little theorem a^(m - 2) is the inverse of a when m is prime and a is
            // not 0. For a = 0 the power is 0, so the chains must give 0 there as well.
            fe_pow_public(fermat, a, M->m_minus_2, *M);
            if (!fe_equal(chain, fermat)) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(EcField, P256InversesAgreeWithFermat) {
    std::mt19937 rng(2561);
    check_inverses<curve_p256>(rng);
    if (!bn_cpu_has_adx()) {
        std::printf("note: no BMI2/ADX on this processor; the mulx inverses are not run\n");
        return;
    }
    check_inverses<curve_p256_adx>(rng);
}

// P-256's two instances, on the portable product and on mulx/adcx/adox,
// give the same k G and the same a G + b Q.
TEST(EcPoint, P256InstancesAgree) {
    // The whole test is skipped, not shortened, because without these instructions there is no
    // second instance to compare with.
    if (!bn_cpu_has_adx()) GTEST_SKIP() << "no BMI2/ADX on this processor";
    std::mt19937 rng(2560);
    // 43 rows of 6 bits cover 258 bits, enough for a scalar of 256. The same numbers govern the
    // loops of the table test further down.
    const fixed_base_table<4> table = {p256_base_table, 43};
    for (int i = 0; i < 4; ++i) {
        fe<4> k, b;
        for (int l = 0; l < 4; ++l) {
            k.v[l] = ((uint64_t)rng() << 32) | rng();
            b.v[l] = ((uint64_t)rng() << 32) | rng();
        }
        ec_point<4> p1, p2;
        point_mul_fixed_secret<curve_p256>(p1, k, table);
        point_mul_fixed_secret<curve_p256_adx>(p2, k, table);
        ec_affine<4> a1, a2;
        // Projective coordinates of one point can differ by a common factor, so the two results
        // are brought to affine form before they are compared.
        point_to_affine<curve_p256>(a1, p1);
        point_to_affine<curve_p256_adx>(a2, p2);
        EXPECT_TRUE(fe_equal(a1.x, a2.x) && fe_equal(a1.y, a2.y)) << "k G";
        ec_jac<4> j1, j2;
        // k serves as the factor of G and a1, which is k G, as Q, so the sum is k G + b (k G). The
        // results are then compared coordinate by coordinate, z included, which demands more than
        // the same point: both instances must arrive at the same representation.
        jac_mul2_public<curve_p256>(j1, k, b, a1, &table);
        jac_mul2_public<curve_p256_adx>(j2, k, b, a1, &table);
        EXPECT_TRUE(fe_equal(j1.x, j2.x) && fe_equal(j1.y, j2.y) && fe_equal(j1.z, j2.z)) << "a G + b Q";
    }
}

// The complete formulas where incomplete ones fail: P + P, P + (-P), and
// the point at infinity on either side, in full and mixed form.
template <class C>
void check_group_law_exceptions() {
    constexpr int N = C::N;
    const ec_affine<N> ga{C::gx, C::gy};
    ec_point<N> g, inf, sum, twice, neg;
    point_from_affine<C>(g, ga);
    point_infinity<C>(inf);
    point_double<C>(twice, g);
    // Compares affine coordinates, since the projective ones are not unique. The tests of z keep a
    // point at infinity from passing as equal to anything.
    auto same = [](const ec_point<N> &a, const ec_point<N> &b) {
        ec_affine<N> x, y;
        point_to_affine<C>(x, a);
        point_to_affine<C>(y, b);
        return fe_equal(x.x, y.x) && fe_equal(x.y, y.y) && !fe_is_zero(a.z) && !fe_is_zero(b.z);
    };
    // The usual addition formula divides by the difference of the x coordinates, which is 0 for P
    // + P. The result must match the separate doubling.
    point_add<C>(sum, g, g);
    EXPECT_TRUE(same(sum, twice));
    point_add_affine<C>(sum, g, ga);
    EXPECT_TRUE(same(sum, twice));
    neg = g;
    // The second argument is a mask and not a flag: all one bits request the negation, so passing
    // 1 would not do the same.
    point_cneg<C>(neg, ~(uint64_t)0);
    point_add<C>(sum, g, neg);
    // z = 0 marks the point at infinity, so this expects G + (-G) to vanish.
    EXPECT_TRUE(fe_is_zero(sum.z));
    ec_affine<N> neg_a;
    point_to_affine<C>(neg_a, neg);
    point_add_affine<C>(sum, g, neg_a);
    EXPECT_TRUE(fe_is_zero(sum.z));
    point_add<C>(sum, inf, g);
    EXPECT_TRUE(same(sum, g));
    point_add<C>(sum, g, inf);
    EXPECT_TRUE(same(sum, g));
    point_add_affine<C>(sum, inf, ga);
    EXPECT_TRUE(same(sum, g));
    point_double<C>(sum, inf);
    EXPECT_TRUE(fe_is_zero(sum.z));
    point_add<C>(sum, inf, inf);
    EXPECT_TRUE(fe_is_zero(sum.z));
}

// The Jacobian additions of signature checks branch on their exceptional
// cases: a G + b q with q = G (an addition that is a doubling) and with
// q = -G and b = a (a sum that is the point at infinity), with and without
// the fixed-base table.
template <class C>
void check_public_sums(const fixed_base_table<C::N> *table) {
    constexpr int N = C::N;
    const ec_affine<N> g{C::gx, C::gy};
    ec_affine<N> neg_g = g;
    // Negating a point means replacing y with 0 - y modulo p; x stays as it is.
    fe_sub(neg_g.y, fe<N>{}, g.y, C::p);
    fe<N> one{}, three{};
    one.v[0] = 1;
    three.v[0] = 3;
    ec_jac<N> sum, expected;
    jac_mul2_public<C>(sum, one, one, g, table);
    jac_from_affine<C>(expected, g);
    // Doubles in place, so expected is 2G from here on, and adding G to it gives three_g without
    // going through the function under test.
    jac_double<C>(expected, expected);
    ec_jac<N> three_g;
    jac_add_affine<C>(three_g, expected, g);
    // A Jacobian point stands for x = X / Z^2 and y = Y / Z^3. Cross-multiplying, Xa Zb^2 = Xb
    // Za^2 and the same with cubes for Y, compares two points without an inversion. The test of
    // a.z is needed because two points at infinity would make both sides 0.
    auto same = [](const ec_jac<N> &a, const ec_jac<N> &b) {
        fe<N> za, zb, l, r;
        fmul<C>(za, a.z, a.z);
        fmul<C>(zb, b.z, b.z);
        fmul<C>(l, a.x, zb);
        fmul<C>(r, b.x, za);
        bool x_same = fe_equal(l, r);
        // za and zb turn from squares into cubes here, so the comparison of x must already be
        // done.
        fmul<C>(za, za, a.z);
        fmul<C>(zb, zb, b.z);
        fmul<C>(l, a.y, zb);
        fmul<C>(r, b.y, za);
        return x_same && fe_equal(l, r) && !fe_is_zero(a.z);
    };
    EXPECT_TRUE(same(sum, expected)) << "G + G";
    jac_mul2_public<C>(sum, three, three, neg_g, table);
    EXPECT_TRUE(fe_is_zero(sum.z)) << "3G - 3G";
    // A zero factor on either side must drop its term; this call and the next one cover both
    // positions.
    jac_mul2_public<C>(sum, three, fe<N>{}, g, table);
    EXPECT_TRUE(same(sum, three_g)) << "3G + 0";
    jac_mul2_public<C>(sum, fe<N>{}, three, g, table);
    EXPECT_TRUE(same(sum, three_g)) << "0 + 3G";
}

TEST(EcPoint, PublicSumsCoverTheExceptionalCases) {
    const fixed_base_table<4> p256_table = {p256_base_table, 43};
    check_public_sums<curve_p256>(&p256_table);
    // A null table makes the same function compute the multiple of G without precomputed points,
    // so P-256 is run both ways. The other two curves are checked without a table.
    check_public_sums<curve_p256>(nullptr);
    check_public_sums<curve_p384>(nullptr);
    check_public_sums<curve_p521>(nullptr);
}

TEST(EcPoint, CompleteFormulasCoverTheExceptionalCases) {
    check_group_law_exceptions<curve_p256>();
    check_group_law_exceptions<curve_p384>();
    check_group_law_exceptions<curve_p521>();
}

// Every entry of the generated P-256 table is j 2^(6i) G as our own group
// law computes it.
TEST(EcPoint, P256BaseTableHoldsTheMultiplesOfG) {
    using C = curve_p256;
    // base is 2^(6i) G for the current row and multiple runs through base, 2 base and so on up to
    // 32 base. Entry j thus holds the factor j + 1: entry [0][0] is G and entry [1][2] is 3 * 64 G
    // = 192 G.
    ec_point<4> base, multiple;
    point_from_affine<C>(base, ec_affine<4>{C::gx, C::gy});
    int wrong = 0;
    for (int i = 0; i < 43; ++i) {
        multiple = base;
        for (int j = 0; j < 32; ++j) {
            // At j = 1 this adds base to itself, which works because point_add also handles equal
            // points.
            if (j) point_add<C>(multiple, multiple, base);
            fe<4> x, y, xz, yz;
            // An entry is eight 64-bit limbs, four of x followed by four of y, in affine form.
            memcpy(x.v, p256_base_table[i][j], 32);
            memcpy(y.v, p256_base_table[i][j] + 4, 32);
            // Tests x Z = X and y Z = Y instead of dividing X and Y by Z, which would take an
            // inversion for each of the 43 * 32 = 1376 entries.
            fmul<C>(xz, x, multiple.z);
            fmul<C>(yz, y, multiple.z);
            if (!fe_equal(xz, multiple.x) || !fe_equal(yz, multiple.y)) ++wrong;
        }
        // Six doublings multiply base by 64 and so move it to the next row.
        for (int d = 0; d < 6; ++d) point_double<C>(base, base);
    }
    EXPECT_EQ(wrong, 0);
}

// Under memcheck the key and the nonce are undefined bytes: any branch or
// address that depends on them is an error.  The nonce generator, keyed
// with the secret, and the signing step with a secret nonce are checked;
// what comes out is marked defined again and compared.
TEST(Ecdsa, SigningIsConstantTimeUnderMemcheck) {
    // Outside valgrind the client requests do nothing and the error count stays 0, so the
    // comparisons of counts pass trivially and the results alone are tested.
    if (!RUNNING_ON_VALGRIND) std::printf("note: not under valgrind; the results are checked, not the timing\n");
    for (const Curve &c : {kCurves[0], kCurves[1]}) {
        SCOPED_TRACE(c.name);
        PeerKey key;
        make_peer_key(key, c);
        const bytes digest = digest_of(RSA_HASH_SHA256, to_bytes("constant time"));
        // Computed while the key still counts as defined, so this call does not add to the errors
        // counted below.
        const bytes expected = sign(c, key.priv, RSA_HASH_SHA256, digest);

        bytes priv = key.priv, h1((size_t)c.bytes, 0), k((size_t)c.bytes);
        // Puts the 32-byte digest at the right end of a field as wide as the order: on P-384 it
        // follows 48 - 32 = 16 zero bytes. The number is unchanged by this.
        memcpy(h1.data() + c.bytes - 32, digest.data(), 32);
        nonce_state st;
        VALGRIND_MAKE_MEM_UNDEFINED(priv.data(), priv.size());
        // The error count is cumulative over the run, so each step compares it with the value
        // taken just before.
        unsigned before = VALGRIND_COUNT_ERRORS;
        nonce_init(&st, RSA_HASH_SHA256, c.bytes * 8, priv.data(), h1.data());
        nonce_next(&st, k.data());
        EXPECT_EQ(VALGRIND_COUNT_ERRORS, before) << "the nonce generator looked at the key";

        bytes out(2 * (size_t)c.bytes);
        // Marks the nonce as secret in its own right, so this check does not depend on how the
        // generator's output was tracked.
        VALGRIND_MAKE_MEM_UNDEFINED(k.data(), k.size());
        before = VALGRIND_COUNT_ERRORS;
        int ok = ecdsa_sign_with_nonce(c.id, priv.data(), priv.size(), k.data(), digest.data(), digest.size(),
                                       out.data());
        EXPECT_EQ(VALGRIND_COUNT_ERRORS, before) << "signing looked at the key or the nonce";

        bytes pub(1 + 2 * (size_t)c.bytes);
        before = VALGRIND_COUNT_ERRORS;
        int pub_ok = ec_public_key(c.id, priv.data(), priv.size(), pub.data());
        EXPECT_EQ(VALGRIND_COUNT_ERRORS, before) << "the public point looked at the key";

        // The outputs derive from secret bytes and still count as undefined. The comparisons below
        // branch on them, so memcheck would report errors in the test itself unless they are
        // declared defined first.
        VALGRIND_MAKE_MEM_DEFINED(&ok, sizeof ok);
        VALGRIND_MAKE_MEM_DEFINED(&pub_ok, sizeof pub_ok);
        VALGRIND_MAKE_MEM_DEFINED(out.data(), out.size());
        VALGRIND_MAKE_MEM_DEFINED(pub.data(), pub.size());
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(pub_ok, 1);
        // Equality also shows that nonce_init and nonce_next, called by hand, yield the same nonce
        // that ecdsa_sign derived for expected.
        EXPECT_EQ(to_hex(out), to_hex(expected));
        EXPECT_EQ(to_hex(pub), to_hex(key.pub));
    }
}

}  // namespace
