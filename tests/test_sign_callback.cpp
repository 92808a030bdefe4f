// Signing by the caller's function: OpenSSL signs the digest it is handed
// (RSA PKCS#1 v1.5, RSA-PSS, ECDSA as DER and as r || s), the certificate
// comes from a certificates file, and pdfsig and our own verifier accept
// the result; callbacks that refuse, sign wrongly or claim more than their
// room sign nothing.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "openssl_signer.h"
#include "pdfsign.h"
#include "sign_support.h"
#include "support.h"

using namespace testing_support;
using namespace sign_support;
using namespace openssl_signer;

namespace {

// SIGN_DER and SIGN_RAW lead to a good signature, the other three to a failed signing. SIGN_DER
// hands on what openssl_sign returned, so the RSA cases use it too; only SIGN_RAW re-encodes.
enum Behaviour { SIGN_DER, SIGN_RAW, REFUSE, SIGN_WRONG, CLAIM_TOO_MUCH };

// What the callback is given, and what it has seen.
struct Signer {
    // Owned by the test, which frees it once sign_with has returned; the callback only borrows it.
    EVP_PKEY *key;
    Behaviour behaviour;
    int calls;
    std::string algorithm;
    // room holds the value of *signature_len on entry, before the callback overwrites it.
    size_t digest_len, room;
};

// Records what it was given before any branch, so a refusing call is counted as well. Returns 1
// with the signature and its length stored, or 0 when nothing was signed.
int sign_by_openssl(void *context, const char *algorithm, const uint8_t *digest, size_t digest_len,
                    uint8_t *signature, size_t *signature_len) {
    Signer *s = static_cast<Signer *>(context);
    s->calls++;
    s->algorithm = algorithm;
    s->digest_len = digest_len;
    // signature_len goes both ways: the room in bytes on entry, the signature's length on return.
    // It has to be read here, before the lines below change it.
    s->room = *signature_len;
    if (s->behaviour == REFUSE) return 0;
    bytes hashed(digest, digest + digest_len);
    // One flipped bit still gives a well-formed signature, but over another digest, so only
    // checking it against the certificate can show the fault.
    if (s->behaviour == SIGN_WRONG) hashed[0] ^= 1;
    bytes sig;
    if (!openssl_sign(s->key, algorithm, hashed.data(), hashed.size(), &sig)) return 0;
    // 32 is the width of r and of s on P-256, which makes 64 bytes in all; a case with a larger
    // curve would need another width here.
    if (s->behaviour == SIGN_RAW) sig = raw_form(sig, 32);
    // Only the length is false: nothing is copied into signature. With 256 bytes of room it claims
    // 257, the numbers the expected message names.
    if (s->behaviour == CLAIM_TOO_MUCH) {
        *signature_len = *signature_len + 1;
        return 1;
    }
    // Must come before the memcpy, which would otherwise write past the room.
    if (sig.size() > *signature_len) return 0;
    memcpy(signature, sig.data(), sig.size());
    *signature_len = sig.size();
    return 1;
}

// The certificate of a PEM file written again as DER.
bool write_der_certificate(const std::string &pem, const std::string &der) {
    FILE *f = fopen(pem.c_str(), "r");
    if (!f) return false;
    // Gives null when the file holds no readable certificate; len then becomes -1 and the function
    // returns false after the same clean-up.
    X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    // A null pointer makes i2d_X509 allocate the buffer itself, which is why OPENSSL_free releases
    // it below. Both free calls accept null, so the failing path needs no branch.
    unsigned char *out = nullptr;
    int len = cert ? i2d_X509(cert, &out) : -1;
    if (len > 0) write_file(der, bytes(out, out + len));
    OPENSSL_free(out);
    X509_free(cert);
    return len > 0;
}

// Key and certificate are separate files because pdfsign gets only the certificate, while the key
// stays with the callback.
struct SignerFiles {
    std::string key, cert_pem;
};
// SignCase keeps the addresses of these two, so they must live as long as the registered tests.
const SignerFiles kRsa = {testdata("creds/signer.key"), testdata("creds/signer.crt")};
const SignerFiles kP256 = {testdata("keys/p256.key"), testdata("keys/p256.crt")};

// The error is copied whether or not signing worked; the tests use it only when signed_it is not
// the result they expect, or is 0.
struct Outcome {
    int signed_it;
    std::string error;
};

// Signs a fresh document into dir's out.pdf with the callback.
Outcome sign_with(const TempDir &dir, const std::string &cert, Signer *signer, const char *digest, int pss,
                  int pades) {
    const std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_file(input, build_pdf(document_objects({"signed by a callback"})));
    pdfsign_options o;
    // Fills in the defaults first; a member set before this call would be lost.
    pdfsign_options_init(&o);
    o.digest = digest;
    o.rsa_pss = pss;
    o.pades = pades;
    o.sign_callback = sign_by_openssl;
    o.sign_context = signer;
    // The certificate's path stands where a credentials file would, with a null password, so no
    // private key reaches the library except through the callback's context.
    int got = pdfsign_sign_with_options(input.c_str(), output.c_str(), cert.c_str(), nullptr, &o);
    return {got, pdfsign_last_error()};
}

struct SignCase {
    const char *name;
    const SignerFiles *files;
    bool der_cert;
    Behaviour behaviour;
    const char *digest;
    int pss, pades;
    const char *algorithm;  // as the callback is told
    // The room expected on entry: 256 bytes for a 2048-bit RSA key. For P-256 it is the longest
    // DER form: two INTEGERs of 2 + 33 bytes and a 2-byte SEQUENCE header, 72.
    size_t room;
};

// GoogleTest finds this by argument lookup and prints the name; without it a failure would show
// the struct's raw bytes.
void PrintTo(const SignCase &c, std::ostream *os) { *os << c.name; }

class SignCallback : public ::testing::TestWithParam<SignCase> {};

TEST_P(SignCallback, SignsWhatPeersAccept) {
    const SignCase &c = GetParam();
    TempDir dir;
    std::string cert = c.files->cert_pem;
    if (c.der_cert) {
        cert = dir.file("signer.der");
        ASSERT_TRUE(write_der_certificate(c.files->cert_pem, cert));
    }
    Signer signer = {read_key(c.files->key), c.behaviour, 0, "", 0, 0};
    ASSERT_NE(signer.key, nullptr);
    Outcome got = sign_with(dir, cert, &signer, c.digest, c.pss, c.pades);
    // Freed before the assertion on the outcome, because a failing ASSERT leaves the function at
    // once.
    EVP_PKEY_free(signer.key);
    ASSERT_EQ(got.signed_it, 1) << got.error;
    EXPECT_EQ(signer.calls, 1);  // the room is measured without asking it
    EXPECT_EQ(signer.algorithm, c.algorithm);
    // Derived from the name: "rsa-pss-sha384" gives 48, the others 32. This holds only while no
    // case pairs a P-384 key with another digest, since the curve's name contains 384 too.
    EXPECT_EQ(signer.digest_len, std::string(c.algorithm).find("384") != std::string::npos ? 48u : 32u);
    EXPECT_EQ(signer.room, c.room);
    const std::string output = dir.file("out.pdf");
    // -nocert leaves out certificate validation, so the test certificates need no trust store.
    std::string said = peer("pdfsig -nocert " + shell_quote(output));
    EXPECT_NE(said.find("Signature is Valid."), std::string::npos) << said;
    said = pdfsign_verify(output.c_str());
    EXPECT_NE(said.find("\"valid\":true"), std::string::npos) << said;
    // The quotes are part of the search, so the name must stand as a whole JSON string and not as
    // part of a longer one.
    EXPECT_NE(said.find(std::string("\"") + c.algorithm + "\""), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Algorithms, SignCallback,
    ::testing::Values(
        SignCase{"RSA PKCS1", &kRsa, false, SIGN_DER, nullptr, 0, 0, "rsa-pkcs1-sha256", 256},
        SignCase{"RSA PKCS1 PAdES, DER certificate", &kRsa, true, SIGN_DER, nullptr, 0, 1, "rsa-pkcs1-sha256", 256},
        SignCase{"RSA PSS SHA-384", &kRsa, false, SIGN_DER, "sha384", 1, 0, "rsa-pss-sha384", 256},
        SignCase{"ECDSA P-256 DER", &kP256, false, SIGN_DER, nullptr, 0, 0, "ecdsa-p256-sha256", 72},
        SignCase{"ECDSA P-256 raw, PAdES, DER certificate", &kP256, true, SIGN_RAW, nullptr, 0, 1,
                 "ecdsa-p256-sha256", 72}),
    [](const ::testing::TestParamInfo<SignCase> &info) { return case_name(info.param.name, info.index); });

struct FailCase {
    const char *name;
    const SignerFiles *files;
    // Kept apart from files, so a case can sign with a good key while handing pdfsign a file that
    // is no certificate.
    std::string cert;
    Behaviour behaviour;
    int pss;
    // 1 where the failure comes from the callback's answer, 0 where the options or the certificate
    // file must be rejected before it is asked.
    int calls;
    const char *message;  // part of the error
};

TEST(SignCallbackFails, NothingIsWrittenAndTheReasonIsSaid) {
    const FailCase cases[] = {
        {"returns 0", &kRsa, kRsa.cert_pem, REFUSE, 0, 1, "the signing callback did not sign"},
        {"signs another digest", &kP256, kP256.cert_pem, SIGN_WRONG, 0, 1,
         "the signing callback's signature does not verify with its certificate"},
        {"RSA signs another digest", &kRsa, kRsa.cert_pem, SIGN_WRONG, 1, 1,
         "the signing callback's signature does not verify with its certificate"},
        {"claims more than its room", &kRsa, kRsa.cert_pem, CLAIM_TOO_MUCH, 0, 1,
         "the signing callback claims a signature of 257 bytes, more than the 256 bytes of room"},
        {"PSS of an EC certificate", &kP256, kP256.cert_pem, SIGN_DER, 1, 0, "RSASSA-PSS signs with RSA keys only"},
        {"a key file without a certificate", &kP256, kP256.key, SIGN_DER, 0, 0, "No CERTIFICATE found in PEM"},
        {"a file of no certificates", &kP256, testdata("creds/signer.p12"), SIGN_DER, 0, 0,
         "holds no PEM or DER certificate"},
    };
    for (const FailCase &c : cases) {
        // A new directory for each case, so an out.pdf found at the end can only come from this
        // case.
        TempDir dir;
        Signer signer = {read_key(c.files->key), c.behaviour, 0, "", 0, 0};
        ASSERT_NE(signer.key, nullptr) << c.name;
        Outcome got = sign_with(dir, c.cert, &signer, nullptr, c.pss, 0);
        EVP_PKEY_free(signer.key);
        EXPECT_EQ(got.signed_it, 0) << c.name;
        EXPECT_NE(got.error.find(c.message), std::string::npos) << c.name << ": " << got.error;
        EXPECT_EQ(signer.calls, c.calls) << c.name;
        EXPECT_FALSE(file_exists(dir.file("out.pdf"))) << c.name;
    }
}

// A caller built before the callback members: what lies past its record is
// not read, and it signs with the key of its credentials file.
TEST(SignCallbackFails, OlderRecordsSignWithTheirCredentials) {
    TempDir dir;
    const std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_file(input, build_pdf(document_objects({"older"})));
    pdfsign_options o;
    pdfsign_options_init(&o);
    EXPECT_EQ(o.sign_callback, nullptr);
    EXPECT_EQ(o.sign_context, nullptr);
    // Null key and REFUSE: were the callback used after all, signing would fail and calls would be
    // 1.
    Signer signer = {nullptr, REFUSE, 0, "", 0, 0};
    // The record now ends just before sign_callback, so the two members set next lie outside the
    // size it states.
    o.struct_size = offsetof(pdfsign_options, sign_callback);
    o.sign_callback = sign_by_openssl;
    o.sign_context = &signer;
    ASSERT_EQ(pdfsign_sign_with_options(input.c_str(), output.c_str(), signer_pem().c_str(), nullptr, &o), 1)
        << pdfsign_last_error();
    EXPECT_EQ(signer.calls, 0);
}

}  // namespace
