// The protection of legacy PKCS#12 containers, on containers that
// OpenSSL writes with each legacy scheme for the key and the certificates:
// the HMAC-SHA1 MAC checked (right, wrong and empty passwords), and each
// encrypted part decrypted to what OpenSSL put in.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "cms/der.h"
#include "cms/oids.h"
#include "cms/pkcs12_pbe.h"
#include "support.h"

using namespace testing_support;

namespace {

// Exercises the PKCS#12 MAC check and the password decryption on files that the openssl tool makes
// at run time. A Container row gives the scheme names for the command line and the last arcs of
// their identifiers; the parameterised test exports a file, checks its MAC, then finds both
// encrypted parts by arc and compares the plaintexts with openssl's own DER. For the empty
// password the order matters, because the form that the MAC check reports is the password handed
// to the decryption. A table of hand-written bytes covers the refusals.
const char kPassword[] = "legacy pw";

// The tag of the first identifier of scheme arc in data, or NULL.
const uint8_t *find_scheme(const bytes &data, uint8_t arc) {
    // The shared prefix is one arc short of a whole identifier, hence the extra byte; arc 3, for
    // example, completes the 3DES scheme.
    uint8_t oid[sizeof OID_PKCS12_PBE_IDS + 1];
    memcpy(oid, OID_PKCS12_PBE_IDS, sizeof OID_PKCS12_PBE_IDS);
    oid[sizeof oid - 1] = arc;
    return find_oid(data.data(), data.size(), oid, sizeof oid);
}

bool contains(const bytes &haystack, const bytes &needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

bytes decrypt_at(const bytes &p12, const uint8_t *at, const char *password, int *result) {
    // The length passed runs from the identifier to the end of the container, so the decryption
    // has to stop by the lengths it reads. The plaintext comes back in malloc memory that is
    // copied and freed here; a failure gives an empty result and a non-zero *result.
    uint8_t *plain = nullptr;
    size_t len = 0;
    *result = decrypt_pkcs12_pbe(at, (size_t)(p12.data() + p12.size() - at), password, &plain, &len);
    if (*result != 0) return {};
    bytes out(plain, plain + len);
    free(plain);
    return out;
}

struct Container {
    const char *name;
    const char *key_pbe, *cert_pbe;
    uint8_t key_arc, cert_arc;
};

// GoogleTest finds this overload through the parameter's namespace and prints the name in failures
// in place of raw bytes.
void PrintTo(const Container &c, std::ostream *os) { *os << c.name; }

class LegacyP12 : public ::testing::TestWithParam<Container> {};

TEST_P(LegacyP12, MacAndEveryPartAsOpenSSLWroteThem) {
    const Container &c = GetParam();
    TempDir dir;
    const std::string key = testdata("creds/signer.key"), cert = testdata("creds/signer.crt");
    std::string out;
    for (const std::string &password : {std::string(kPassword), std::string()}) {
        const std::string file = dir.file(password.empty() ? "empty.p12" : "signer.p12");
        if (run("openssl pkcs12 -export -legacy -in " + shell_quote(cert) + " -inkey " + shell_quote(key) +
                    " -keypbe " + c.key_pbe + " -certpbe " + c.cert_pbe + " -macalg sha1 -passout " +
                    shell_quote("pass:" + password) + " -out " + shell_quote(file),
                &out) != 0)
            GTEST_SKIP() << "OpenSSL cannot write " << c.name << " (legacy provider missing?): " << out;
        const bytes p12 = read_file(file);
        const char *pw = password.c_str(), *form = "unset";
        if (password.empty()) {
            for (const char *empty : {"", (const char *)nullptr}) {
                EXPECT_EQ(pkcs12_check_mac(p12.data(), p12.size(), empty, &form), PFX_MAC_MATCHES);
                EXPECT_STREQ(form, "") << "OpenSSL derives from the BMPString of \"\"";
            }
            EXPECT_EQ(pkcs12_check_mac(p12.data(), p12.size(), "x", nullptr), PFX_MAC_DIFFERS);
            pw = form;
        } else {
            EXPECT_EQ(pkcs12_check_mac(p12.data(), p12.size(), kPassword, &form), PFX_MAC_MATCHES);
            // Compares addresses, not text: the check hands back the caller's own pointer.
            EXPECT_EQ(form, (const char *)kPassword);
            EXPECT_EQ(pkcs12_check_mac(p12.data(), p12.size(), "legacy pW", nullptr), PFX_MAC_DIFFERS);
            EXPECT_EQ(pkcs12_check_mac(p12.data(), p12.size(), "", nullptr), PFX_MAC_DIFFERS);
            bytes changed = p12;
            // Flips the lowest bit of the middle byte. The expected answer is a differing MAC, so
            // this byte has to lie in authenticated content and not in a tag or length the parser
            // needs.
            changed[changed.size() / 2] ^= 1;
            EXPECT_EQ(pkcs12_check_mac(changed.data(), changed.size(), kPassword, nullptr), PFX_MAC_DIFFERS);
        }

        // The key bag holds the PrivateKeyInfo that OpenSSL writes out, the
        // certificates' part the certificate.
        ASSERT_EQ(run("openssl pkcs8 -topk8 -nocrypt -outform DER -in " + shell_quote(key) + " -out " +
                          shell_quote(dir.file("key.der")),
                      &out),
                  0)
            << out;
        ASSERT_EQ(run("openssl x509 -outform DER -in " + shell_quote(cert) + " -out " + shell_quote(dir.file("crt.der")),
                      &out),
                  0)
            << out;
        // find_scheme returns the first match, so the two arcs of a row must differ or both
        // pointers would name the same part.
        const uint8_t *key_at = find_scheme(p12, c.key_arc), *cert_at = find_scheme(p12, c.cert_arc);
        ASSERT_TRUE(key_at && cert_at) << c.name;
        int result = 1;
        const bytes certs = decrypt_at(p12, cert_at, pw, &result);
        ASSERT_EQ(result, 0) << c.name;
        // The certificate is nested in bags, so it is searched for inside the plaintext, while the
        // key's plaintext is compared whole.
        EXPECT_TRUE(contains(certs, read_file(dir.file("crt.der")))) << c.name;
        const bytes key_info = decrypt_at(p12, key_at, pw, &result);
        ASSERT_EQ(result, 0) << c.name;
        EXPECT_EQ(to_hex(key_info), to_hex(read_file(dir.file("key.der")))) << c.name;
    }
}

// Across the rows, arcs 3, 5 and 6 each serve once for the key and once for the certificates.
// Tests are named by index because the names hold spaces and commas, which GoogleTest does not
// allow in test names.
INSTANTIATE_TEST_SUITE_P(Schemes, LegacyP12,
                         ::testing::Values(Container{"3DES key, RC2-40 certificates", "PBE-SHA1-3DES", "PBE-SHA1-RC2-40", 3, 6},
                                           Container{"RC2-128 key, 3DES certificates", "PBE-SHA1-RC2-128", "PBE-SHA1-3DES", 5, 3},
                                           Container{"RC2-40 key, RC2-128 certificates", "PBE-SHA1-RC2-40", "PBE-SHA1-RC2-128", 6, 5}),
                         [](const ::testing::TestParamInfo<Container> &info) { return std::to_string(info.index); });

}  // namespace

namespace {

// Parameters that are not read refuse the part before any derivation.
TEST(Pkcs12Pbe, UnreadParametersAreRefused) {
    // The identifier is ten bytes (0a): the nine here and the scheme's arc. A parameter block of
    // 0e bytes is the ten-byte salt element plus 02 02 00 80, a count of 128 whose leading 00
    // keeps it positive; a one-byte count makes the block 0d.
    const std::string prefix = "06" "0a" "2a864886f70d010c01";
    const struct {
        const char *name;
        std::string hex;
    } cases[] = {
        {"RC4 scheme", prefix + "01" "300e0408" "0102030405060708" "020200800408" "0001020304050607"},
        {"two-key triple DES", prefix + "04" "300e0408" "0102030405060708" "020200800408" "0001020304050607"},
        {"iterations 0", prefix + "03" "300d0408" "0102030405060708" "0201000408" "0001020304050607"},
        {"iterations negative", prefix + "03" "300d0408" "0102030405060708" "0201ff0408" "0001020304050607"},
        {"iterations above the bound", prefix + "03" "300f0408" "0102030405060708" "0203ffffff0408" "0001020304050607"},
        {"no ciphertext", prefix + "03" "300e0408" "0102030405060708" "02020080"},
        {"ciphertext of another type", prefix + "03" "300e0408" "0102030405060708" "020200800308" "0001020304050607"},
    };
    for (const auto &c : cases) {
        const bytes data = from_hex(c.hex);
        uint8_t *plain = nullptr;
        size_t len = 0;
        EXPECT_EQ(decrypt_pkcs12_pbe(data.data(), data.size(), "pw", &plain, &len), -1) << c.name;
        EXPECT_EQ(plain, nullptr);
    }
}

}  // namespace
