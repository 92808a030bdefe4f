// EC private keys as credentials hold them: SEC 1 and PKCS#8 forms read
// on the three curves, the key matched with its certificate's public key
// info, and the keys that are refused, each with its reason.
#include <gtest/gtest.h>

#include <string>

#include "cms/ec_key.h"
#include "cms/x509.h"
#include "support.h"

using namespace testing_support;

namespace {

// The DER of a PEM file's first block whose begin line names `label`.
bytes pem_block(const std::string &path, const std::string &label) {
    // The label is also the openssl subcommand, so it picks the encoding: "pkey" writes a private
    // key as PKCS#8, "ec" writes it as SEC 1, and "x509" writes the certificate.
    std::string der;
    EXPECT_EQ(run("openssl " + label + " -in " + shell_quote(path) + " -outform DER | xxd -p | tr -d '\\n'", &der), 0);
    return from_hex(der);
}

// A whole DER element, tag 06 and length included, so it can go straight into the [0] of a SEC 1
// key or into a PKCS#8 algorithm.
constexpr char kP256[] = "06082a8648ce3d030107";
constexpr char kP384[] = "06052b81040022";
// The order of the P-256 group. A private scalar must lie from 1 to the order minus one, so this
// is the smallest value that is too large.
constexpr char kOrderP256[] = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

// One element of a short content, as hex: tag, length, content.
std::string tlv(const std::string &tag, const std::string &content) {
    // Two hex digits make one byte, so a 64-digit scalar gets the length 20 (32 bytes). A single
    // length byte is valid DER only up to 127 bytes of content; the longest content built here is
    // 74 bytes.
    return tag + to_hex(bytes{static_cast<uint8_t>(content.size() / 2)}) + content;
}

// ECPrivateKey { 1, scalar, [0] curve } written by hand.
bytes sec1(const std::string &scalar_hex, const std::string &curve_hex) {
    std::string inner = "020101" + tlv("04", scalar_hex);
    // An empty curve leaves out the optional [0] element, giving a key that does not say which
    // curve it is on.
    if (!curve_hex.empty()) inner += tlv("a0", curve_hex);
    return from_hex(tlv("30", inner));
}

TEST(EcKey, ReadsBothFormsOnEachCurveAndMatchesTheCertificate) {
    const struct {
        const char *file;
        ec_curve curve;
        // The curve's bit size rounded up to bytes: 521 bits need 66, since 65 bytes hold only
        // 520.
        size_t scalar_len;
    } cases[] = {{"keys/p256.key", EC_P256, 32}, {"keys/p384.pem", EC_P384, 48}, {"keys/p521.pem", EC_P521, 66}};
    for (const auto &c : cases) {
        const std::string path = testdata(c.file);
        // The P-256 key and certificate are in separate files; the other PEM files hold both.
        bytes cert = pem_block(path.find(".key") != std::string::npos ? testdata("keys/p256.crt") : path, "x509");
        x509_cert x;
        ASSERT_EQ(x509_read(cert.data(), cert.size(), &x), X509_OK) << c.file;
        public_key cert_key;
        ASSERT_EQ(x509_public_key(x, &cert_key), KEY_READ) << c.file;
        for (const char *form : {"pkey", "ec"}) {  // PKCS#8, then SEC 1
            bytes der = pem_block(path, form);
            ec_private_key key;
            ASSERT_EQ(read_ec_private_key(der.data(), der.size(), &key), EC_KEY_OK) << c.file << " " << form;
            EXPECT_EQ(key.curve, c.curve);
            EXPECT_EQ(key.scalar_len, c.scalar_len);
            EXPECT_TRUE(ec_key_matches(key, cert_key)) << c.file << " " << form;
            ec_private_key_wipe(&key);
            EXPECT_EQ(key.scalar_len, 0u);
        }
    }
}

// A certificate may write its point compressed (02 or 03 || X): the key
// matches it; the other y of that x, or another x, does not.
TEST(EcKey, MatchesACertificateWithACompressedPoint) {
    for (const char *file : {"keys/p256_compressed.pem", "keys/p384_compressed.pem", "keys/p521_compressed.pem"}) {
        SCOPED_TRACE(file);
        bytes cert = pem_block(testdata(file), "x509"), der = pem_block(testdata(file), "ec");
        x509_cert x;
        ASSERT_EQ(x509_read(cert.data(), cert.size(), &x), X509_OK);
        public_key cert_key;
        ASSERT_EQ(x509_public_key(x, &cert_key), KEY_READ);
        ec_private_key key;
        ASSERT_EQ(read_ec_private_key(der.data(), der.size(), &key), EC_KEY_OK);
        // One prefix byte and X, so 33 bytes on P-256 where an uncompressed point takes 65. This
        // proves that the fixture really is compressed.
        ASSERT_EQ(cert_key.point_len, 1 + key.scalar_len);
        EXPECT_TRUE(ec_key_matches(key, cert_key));
        const bytes point(cert_key.point, cert_key.point + cert_key.point_len);
        bytes other_y = point, other_x = point;
        // Swaps 02 and 03, which keeps X but selects the other y.
        other_y[0] ^= 1;
        other_x.back() ^= 1;
        for (const bytes &changed : {other_y, other_x}) {
            public_key changed_key = cert_key;
            // The struct only points at the bytes, so they must outlive the call; the length stays
            // right because a flipped bit changes no size.
            changed_key.point = changed.data();
            EXPECT_FALSE(ec_key_matches(key, changed_key));
        }
        ec_private_key_wipe(&key);
    }
}

TEST(EcKey, KeysNotReadSayWhy) {
    // 64 digits, 32 bytes: the smallest valid scalar at full P-256 width.
    const std::string one = std::string(62, '0') + "01";
    bytes explicit_params, k1, rsa;
    std::string hex;
    ASSERT_EQ(run("openssl ec -in " + shell_quote(testdata("keys/p256.key")) +
                      " -param_enc explicit -outform DER 2>/dev/null | xxd -p | tr -d '\\n'",
                  &hex),
              0);
    explicit_params = from_hex(hex);
    // This curve's scalars are also 32 bytes long, so length alone cannot tell it from P-256.
    ASSERT_EQ(run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:secp256k1 -outform DER | xxd -p | tr -d "
                  "'\\n'",
                  &hex),
              0);
    k1 = from_hex(hex);
    rsa = pem_block(testdata("creds/signer.key"), "pkey");
    bytes whole = pem_block(testdata("keys/p256.key"), "pkey");
    const struct {
        const char *name;
        bytes der;
        ec_key_error reason;
    } cases[] = {
        {"scalar one", sec1(one, kP256), EC_KEY_OK},
        {"scalar zero", sec1(std::string(64, '0'), kP256), EC_KEY_MALFORMED},
        {"scalar the order", sec1(kOrderP256, kP256), EC_KEY_MALFORMED},
        {"scalar one byte short", sec1(one.substr(2), kP256), EC_KEY_MALFORMED},
        {"SEC 1 without a curve", sec1(one, ""), EC_KEY_OTHER_CURVE},
        {"explicit parameters", explicit_params, EC_KEY_OTHER_CURVE},
        {"secp256k1", k1, EC_KEY_OTHER_CURVE},
        {"an RSA key", rsa, EC_KEY_NOT_EC},
        {"cut short", bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)), EC_KEY_NOT_EC},
        {"empty", bytes(), EC_KEY_NOT_EC},
    };
    for (const auto &c : cases) {
        ec_private_key key;
        EXPECT_EQ(read_ec_private_key(c.der.data(), c.der.size(), &key), c.reason) << c.name;
        // A refused read must leave the length at zero, so that no caller takes leftover bytes for
        // a scalar.
        if (c.reason != EC_KEY_OK) {
            EXPECT_EQ(key.scalar_len, 0u) << c.name;
        }
    }
}

// A PKCS#8 key whose inner SEC 1 key names another curve than its algorithm.
TEST(EcKey, CurvesThatDisagreeAreRefused) {
    const std::string one = std::string(62, '0') + "01";
    // The scalar has P-256's 32 bytes, not P-384's 48, yet the expected reason is the curve and
    // not a malformed key.
    bytes inner = sec1(one, kP384);
    // PKCS#8 by hand: version 0, the EC algorithm with P-256, then the SEC 1 key inside an octet
    // string.
    bytes der = from_hex(tlv("30", "020100" + tlv("30", "06072a8648ce3d0201" + std::string(kP256)) +
                                       tlv("04", to_hex(inner))));
    ec_private_key key;
    EXPECT_EQ(read_ec_private_key(der.data(), der.size(), &key), EC_KEY_OTHER_CURVE);
    // The same scalar with P-256 named is accepted, so the refusal above is not due to the scalar.
    bytes agreeing = sec1(one, kP256);
    EXPECT_EQ(read_ec_private_key(agreeing.data(), agreeing.size(), &key), EC_KEY_OK);
}

}  // namespace
