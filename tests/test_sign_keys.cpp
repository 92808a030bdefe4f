// Signing with every kind of credentials and the signature's algorithms:
// RSA and EC keys in each form OpenSSL writes them sign documents that
// pdfsig and `openssl cms -verify` accept, with the digest and signature
// identifiers asked for written exactly; the digest and PSS options, their
// errors, and records of callers built before them.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "cms/oids.h"
#include "cms/signed_data.h"
#include "pdfsign.h"
#include "sign_support.h"
#include "support.h"

using namespace testing_support;
using namespace sign_support;

namespace {

std::string key_file(const std::string &name) { return testdata("keys/" + name); }
std::string creds_file(const std::string &name) { return testdata("creds/" + name); }

// Moves on by one character after each match, so overlapping matches would count separately.
size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// The AlgorithmIdentifiers that must stand in the SignedData, as DER hex.
constexpr const char kSha256[] = "300d06096086480165030402010500";
// The three digest identifiers differ only in the last byte of the OID: 01, 02 and 03. Each is 15
// bytes long, and pss() relies on that.
constexpr const char kSha384[] = "300d06096086480165030402020500";
constexpr const char kSha512[] = "300d06096086480165030402030500";
// Names no digest: a PKCS#1 v1.5 signature carries this identifier with SHA-256, SHA-384 and
// SHA-512 alike, so only the digest identifier tells those cases apart.
constexpr const char kRsaEncryption[] = "300d06092a864886f70d0101010500";
// ECDSA identifiers name the digest in the OID and have no parameters, hence 0a as the length and
// no closing 0500 as in the RSA one.
constexpr const char kEcdsaSha256[] = "300a06082a8648ce3d040302";
constexpr const char kEcdsaSha384[] = "300a06082a8648ce3d040303";
constexpr const char kEcdsaSha512[] = "300a06082a8648ce3d040304";
// id-RSASSA-PSS { [0] hash, [1] MGF1 { hash }, [2] salt of the hash's length }.
std::string pss(const std::string &hash, const char *salt) {
    // The lengths are written out for a 15-byte hash identifier: 17 bytes for [0], 30 for [1] and
    // 5 for [2] make 52, or 34 in hex; with the OID's 11 and a 2-byte header that is 65, or 41.
    // The salt is one byte in hex: "20" is 32, "30" is 48 and "40" is 64.
    return "304106092a864886f70d01010a3034a00f" + hash + "a11c301a06092a864886f70d010108" + hash + "a2030201" +
           salt;
}

struct KeyCase {
    const char *name;
    std::string creds;
    const char *password;
    const char *digest;  // the option, null for the default
    int rsa_pss;
    std::string digest_algorithm;     // hex, expected
    std::string signature_algorithm;  // hex, expected
    // Length in bytes of the message digest attribute: 32, 48 or 64.
    size_t digest_length;
    // Has a default, so only the rows for compressed points need to give a ninth value.
    bool compressed_point = false;  // the certificate's: poppler's NSS reads none, so pdfsig is not asked
};

const char *kPw = kP12Password;

// Where the digest is null the expected one follows the key: SHA-256 for RSA and P-256, SHA-384
// for P-384, SHA-512 for P-521. A digest that is given wins over the curve, as in the P-384 row
// with "sha256", which expects the SHA-256 identifiers.
std::vector<KeyCase> key_cases() {
    return {
        {"RSA PEM", creds_file("signer.pem"), nullptr, nullptr, 0, kSha256, kRsaEncryption, 32},
        {"RSA PEM, SHA-384", creds_file("signer.pem"), nullptr, "sha384", 0, kSha384, kRsaEncryption, 48},
        {"RSA PEM, SHA-512", creds_file("signer.pem"), nullptr, "sha512", 0, kSha512, kRsaEncryption, 64},
        {"RSA PEM, PSS", creds_file("signer.pem"), nullptr, nullptr, 1, kSha256, pss(kSha256, "20"), 32},
        {"RSA PEM, PSS SHA-384", creds_file("signer.pem"), nullptr, "sha384", 1, kSha384, pss(kSha384, "30"), 48},
        {"RSA PKCS#12, PSS SHA-512", creds_file("signer.p12"), kPw, "sha512", 1, kSha512, pss(kSha512, "40"), 64},
        {"RSA PKCS#12", creds_file("signer.p12"), kPw, nullptr, 0, kSha256, kRsaEncryption, 32},
        {"RSA encrypted PKCS#8", creds_file("signer_encrypted.pem"), kPw, "sha384", 0, kSha384, kRsaEncryption, 48},
        {"RSA legacy PKCS#12", creds_file("signer_legacy.p12"), kPw, nullptr, 1, kSha256, pss(kSha256, "20"), 32},
        {"EC P-256 SEC 1 PEM", key_file("p256_sec1.pem"), nullptr, nullptr, 0, kSha256, kEcdsaSha256, 32},
        {"EC P-256 SEC 1 PEM, SHA-512", key_file("p256_sec1.pem"), nullptr, "sha512", 0, kSha512, kEcdsaSha512, 64},
        {"EC P-384 PKCS#8 PEM", key_file("p384.pem"), nullptr, nullptr, 0, kSha384, kEcdsaSha384, 48},
        {"EC P-384 PKCS#8 PEM, SHA-256", key_file("p384.pem"), nullptr, "sha256", 0, kSha256, kEcdsaSha256, 32},
        {"EC P-521 PKCS#8 PEM", key_file("p521.pem"), nullptr, nullptr, 0, kSha512, kEcdsaSha512, 64},
        {"EC encrypted PKCS#8", key_file("p256_encrypted.pem"), kPw, nullptr, 0, kSha256, kEcdsaSha256, 32},
        {"EC PKCS#12", key_file("p256.p12"), kPw, "sha384", 0, kSha384, kEcdsaSha384, 48},
        {"EC legacy PKCS#12", key_file("p384_legacy.p12"), kPw, nullptr, 0, kSha384, kEcdsaSha384, 48},
        {"EC P-256, compressed point", key_file("p256_compressed.pem"), nullptr, nullptr, 0, kSha256, kEcdsaSha256, 32, true},
        {"EC P-384, compressed point", key_file("p384_compressed.pem"), nullptr, nullptr, 0, kSha384, kEcdsaSha384, 48, true},
        {"EC P-521, compressed point", key_file("p521_compressed.pem"), nullptr, nullptr, 0, kSha512, kEcdsaSha512, 64, true},
    };
}

// Lets GoogleTest print the case's name in a failure instead of the bytes of the struct.
void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }

class SignKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SignKeys, SignsWhatPeersAcceptWithTheAlgorithmsAsked) {
    const KeyCase &c = GetParam();
    // Some key files depend on what the installed OpenSSL can write, so an absent one skips its
    // case instead of failing it.
    if (!file_exists(c.creds)) GTEST_SKIP() << "OpenSSL could not make " << c.creds;
    TempDir dir;
    const std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_file(input, build_pdf(document_objects({c.name})));
    pdfsign_options o;
    pdfsign_options_init(&o);
    // A null digest is passed on as it is and leaves the choice to the library, which is what the
    // rows without a digest test.
    o.digest = c.digest;
    o.rsa_pss = c.rsa_pss;
    ASSERT_EQ(pdfsign_sign_with_options(input.c_str(), output.c_str(), c.creds.c_str(), c.password, &o), 1)
        << pdfsign_last_error();

    // Read once, so the OpenSSL check and the DER comparisons below look at the same bytes.
    const bytes pdf = read_file(output);
    std::string said;
    EXPECT_TRUE(cms_verifies(pdf, dir.path(), &said)) << said;
    if (!c.compressed_point) {
        said = peer("pdfsig -nocert " + shell_quote(output));
        // Exactly one, since the document is signed once; a plain search would also pass with a
        // second signature present.
        EXPECT_EQ(count_of(said, "Signature is Valid."), 1u) << said;
    }
    said = pdfsign_verify(output.c_str());  // and our own verifier
    EXPECT_NE(said.find("\"valid\":true"), std::string::npos) << said;

    // The peers accept any consistent choice of algorithms, so the identifiers are also compared
    // byte for byte with those the case asks for.
    SignatureBytes s;
    ASSERT_TRUE(last_signature(pdf, &s));
    signed_data_view v;
    ASSERT_TRUE(read_signed_data(s.der.data(), s.der.size(), &v));
    // start and total span the whole element with its tag and length, as the expected hex does: 15
    // bytes for SHA-256, from 300d to 0500.
    EXPECT_EQ(to_hex(bytes(v.digest_alg.start, v.digest_alg.start + v.digest_alg.total)), c.digest_algorithm);
    EXPECT_EQ(to_hex(bytes(v.signature_alg.start, v.signature_alg.start + v.signature_alg.total)),
              c.signature_algorithm);
    der_elem digest;
    // ASSERT, because digest is read next and means nothing unless the attribute was found.
    ASSERT_EQ(find_attribute(v.signed_attrs, OID_ATTR_MD, sizeof OID_ATTR_MD, &digest),
              ATTR_FOUND);
    // len counts the content without its header, so SHA-384 gives 48. This shows that the digest
    // was really made by the algorithm named. In the search that follows, 020101 is the version,
    // INTEGER 1, and 310f a SET of 15 bytes, which a single digest identifier fills completely.
    EXPECT_EQ(digest.len, c.digest_length);
    // digestAlgorithms of the SignedData names the same digest.
    EXPECT_NE(to_hex(s.der).find("020101310f" + c.digest_algorithm), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Credentials, SignKeys, ::testing::ValuesIn(key_cases()),
                         [](const ::testing::TestParamInfo<KeyCase> &info) {
                             // GoogleTest allows only letters, digits and underscores in test
                             // names, while these contain spaces, commas and '#', so they go
                             // through case_name together with the index.
                             return case_name(info.param.name, info.index);
                         });

/* ---- Options that do not sign ------------------------------------------------ */

struct OptionError {
    const char *name;
    std::string creds;
    // Null asks for the default digest, which shows that the PSS error does not depend on a digest
    // being given.
    const char *digest;
    int rsa_pss;
    // The whole error text; the test compares it for equality, so any change of wording in the
    // library has to be made here too.
    const char *message;
};

constexpr const char kUnknownDigest[] =
    "Unsupported digest: the digest is one of sha256, sha384 and sha512 — the document was not signed";
constexpr const char kPssNotRsa[] =
    "RSASSA-PSS signs with RSA keys only: the credentials hold an EC key — the document was not signed";

TEST(SignOptions, DigestsNotKnownAndPssOfAnEcKeyFailBeforeAnyOutput) {
    // The third row holds the option to its exact spelling: "SHA-256" is refused although "sha256"
    // is known. The last row gives a digest that is fine by itself, so only the pairing of PSS
    // with an EC key can be the reason.
    const OptionError cases[] = {
        {"MD5 of an RSA key", creds_file("signer.pem"), "md5", 0, kUnknownDigest},
        {"SHA-1 of an RSA key", creds_file("signer.pem"), "sha1", 0, kUnknownDigest},
        {"another spelling", creds_file("signer.pem"), "SHA-256", 0, kUnknownDigest},
        {"MD5 of an EC key", key_file("p256_sec1.pem"), "md5", 0, kUnknownDigest},
        {"PSS of an EC key", key_file("p384.pem"), nullptr, 1, kPssNotRsa},
        {"PSS of an EC key, with a digest", key_file("p256_sec1.pem"), "sha256", 1, kPssNotRsa},
    };
    // All cases share one output path. None may create it, so a file left by one case would make
    // the later ones fail as well.
    TempDir dir;
    const std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_file(input, build_pdf(document_objects({"options"})));
    for (const OptionError &c : cases) {
        pdfsign_options o;
        pdfsign_options_init(&o);
        o.digest = c.digest;
        o.rsa_pss = c.rsa_pss;
        // EXPECT and not ASSERT, so one failing row does not hide the results of the rest.
        EXPECT_EQ(pdfsign_sign_with_options(input.c_str(), output.c_str(), c.creds.c_str(), nullptr, &o), 0)
            << c.name;
        EXPECT_EQ(std::string(pdfsign_last_error()), c.message) << c.name;
        EXPECT_FALSE(file_exists(output)) << c.name;
    }
}

// A caller built before the digest and PSS members: whatever lies past its
// record is not read, and it signs as before, by SHA-256 and PKCS#1 v1.5.
TEST(SignOptions, OlderRecordsSignWithTheDefaults) {
    TempDir dir;
    const std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_file(input, build_pdf(document_objects({"older"})));
    pdfsign_options o;
    pdfsign_options_init(&o);
    // The defaults are checked before the members are overwritten below.
    EXPECT_EQ(o.digest, nullptr);
    EXPECT_EQ(o.rsa_pss, 0);
    // Ends the record just before digest, as a caller compiled without that member would state its
    // size.
    o.struct_size = offsetof(pdfsign_options, digest);
    // Both values would show if they were read: "md5" makes signing fail as an unsupported digest,
    // and PSS would change the signature identifier compared at the end.
    o.digest = "md5";
    o.rsa_pss = 1;
    ASSERT_EQ(pdfsign_sign_with_options(input.c_str(), output.c_str(), creds_file("signer.pem").c_str(), nullptr, &o),
              1)
        << pdfsign_last_error();
    SignatureBytes s;
    ASSERT_TRUE(last_signature(read_file(output), &s));
    signed_data_view v;
    ASSERT_TRUE(read_signed_data(s.der.data(), s.der.size(), &v));
    EXPECT_EQ(to_hex(bytes(v.digest_alg.start, v.digest_alg.start + v.digest_alg.total)), kSha256);
    // rsaEncryption and not the PSS identifier, so the rsa_pss set above had no effect.
    EXPECT_EQ(to_hex(bytes(v.signature_alg.start, v.signature_alg.start + v.signature_alg.total)), kRsaEncryption);
}

/* ---- PAdES with an EC key ----------------------------------------------------- */

TEST(SignPades, BaselineBWithAnEcKey) {
    TempDir dir;
    const std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_file(input, build_pdf(document_objects({"PAdES by ECDSA"})));
    pdfsign_options o;
    pdfsign_options_init(&o);
    o.pades = 1;
    ASSERT_EQ(pdfsign_sign_with_options(input.c_str(), output.c_str(), key_file("p384.pem").c_str(), nullptr, &o), 1)
        << pdfsign_last_error();
    const bytes pdf = read_file(output);
    // Built from the iterator range, so zero bytes in the PDF do not cut the text short before the
    // search.
    EXPECT_NE(std::string(pdf.begin(), pdf.end()).find("/SubFilter /ETSI.CAdES.detached"), std::string::npos);
    std::string said;
    EXPECT_TRUE(cms_verifies(pdf, dir.path(), &said)) << said;
    said = peer("pdfsig -nocert " + shell_quote(output));
    EXPECT_EQ(count_of(said, "Signature is Valid."), 1u) << said;
    // Validity alone would not show the format; this checks that pdfsig also recognises the
    // signature as the PAdES kind.
    EXPECT_NE(said.find("Signature Type: ETSI.CAdES.detached"), std::string::npos) << said;

    SignatureBytes s;
    ASSERT_TRUE(last_signature(pdf, &s));
    signed_data_view v;
    ASSERT_TRUE(read_signed_data(s.der.data(), s.der.size(), &v));
    // No digest was set, so the P-384 key chooses SHA-384, the same default as in key_cases().
    EXPECT_EQ(to_hex(bytes(v.signature_alg.start, v.signature_alg.start + v.signature_alg.total)), kEcdsaSha384);
    der_elem certs;
    // PAdES baseline signatures bind the signer's certificate through this signed attribute, so it
    // must be present; its content is not examined here.
    EXPECT_EQ(find_attribute(v.signed_attrs, OID_SIGNING_CERT_V2, sizeof OID_SIGNING_CERT_V2, &certs), ATTR_FOUND);
    // Compared with ATTR_ABSENT itself, so any other result of the lookup fails too. certs only
    // fills the out parameter and is not read afterwards.
    EXPECT_EQ(find_attribute(v.signed_attrs, OID_ATTR_ST, sizeof OID_ATTR_ST, &certs), ATTR_ABSENT);
}

}  // namespace
