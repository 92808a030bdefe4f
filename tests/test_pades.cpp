// PAdES baseline signatures and RFC 3161 time-stamps: the options record,
// B-B signatures judged by pdfsig and OpenSSL, B-T signatures time-stamped
// by a real authority (`openssl ts -reply` behind tests/tsa_server.py) and
// their tokens judged by `openssl ts -verify`, every way an authority can
// fail, and what verification reports of tokens and of signing-certificate
// hashes.
#include <algorithm>
#include <csignal>
#include <memory>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "cms/cades.h"
#include "cms/timestamp.h"
#include "sign/doc_timestamp.h"
#include "sign/update.h"
#include "openssl_signer.h"
#include "sign_support.h"
#include "support.h"

using namespace testing_support;
using namespace sign_support;

namespace {

std::string tsa_file(const std::string &name) { return testdata("tsa/" + name); }
std::string text_of(const bytes &data) { return std::string(data.begin(), data.end()); }

// The test authority, started once for the whole program.
struct TsaServer {
    pid_t pid = -1;
    int port = 0;
    TempDir work;
};
TsaServer *g_tsa = nullptr;

std::string tsa_url(const std::string &path) {
    return "http://127.0.0.1:" + std::to_string(g_tsa->port) + path;
}

class Pades : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_tsa = new TsaServer;
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        std::string script = source_file("tests/tsa_server.py"), fixtures = tsa_file("");
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execlp("python3", "python3", script.c_str(), fixtures.c_str(), g_tsa->work.path().c_str(),
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        g_tsa->pid = pid;
        char line[32] = {0};
        size_t len = 0;
        while (len + 1 < sizeof line && !strchr(line, '\n')) {  // the port's line, whole
            ssize_t got = read(out[0], line + len, sizeof line - 1 - len);
            if (got <= 0) break;
            len += static_cast<size_t>(got);
        }
        close(out[0]);
        g_tsa->port = strchr(line, '\n') ? atoi(line) : 0;
        ASSERT_GT(g_tsa->port, 0) << "the test authority did not start";
    }
    static void TearDownTestSuite() {
        if (g_tsa->pid > 0) {
            kill(g_tsa->pid, SIGTERM);
            waitpid(g_tsa->pid, nullptr, 0);
        }
        delete g_tsa;
        g_tsa = nullptr;
    }

    void SetUp() override {
        input = dir.file("in.pdf");
        write_file(input, build_pdf(document_objects({"PAdES"})));
        output = dir.file("out.pdf");
        pdfsign_options_init(&options);
        options.pades = 1;
    }

    // Signs input into output with the options: "" or the error text.
    std::string sign(const std::string &creds = tsa_file("signer.pem")) {
        int ok = pdfsign_sign_with_options(input.c_str(), output.c_str(), creds.c_str(), nullptr,
                                           &options);
        std::string error = pdfsign_last_error();
        return ok == 1 ? error : (error.empty() ? "failed without a message" : error);
    }

    SignatureBytes signature() {
        SignatureBytes s;
        EXPECT_TRUE(last_signature(read_file(output), &s));
        return s;
    }

    TempDir dir;
    std::string input, output;
    pdfsign_options options;
};

/* ---- OpenSSL's reading of a SignedData ---------------------------------------- */

struct CmsFree {
    void operator()(CMS_ContentInfo *c) const { CMS_ContentInfo_free(c); }
};
using Cms = std::unique_ptr<CMS_ContentInfo, CmsFree>;

Cms parse_cms(const bytes &der) {
    const uint8_t *p = der.data();
    return Cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
}

CMS_SignerInfo *first_signer(CMS_ContentInfo *cms) {
    STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms);
    return signers && sk_CMS_SignerInfo_num(signers) > 0 ? sk_CMS_SignerInfo_value(signers, 0) : nullptr;
}

// The value of an attribute of the signer as DER, "" when absent.
bytes attribute_der(CMS_SignerInfo *si, const char *oid, bool signed_attr) {
    ASN1_OBJECT *obj = OBJ_txt2obj(oid, 1);
    int at = signed_attr ? CMS_signed_get_attr_by_OBJ(si, obj, -1) : CMS_unsigned_get_attr_by_OBJ(si, obj, -1);
    ASN1_OBJECT_free(obj);
    if (at < 0) return {};
    X509_ATTRIBUTE *attr = signed_attr ? CMS_signed_get_attr(si, at) : CMS_unsigned_get_attr(si, at);
    ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(attr, 0);
    uint8_t *der = nullptr;
    int len = i2d_ASN1_TYPE(value, &der);
    bytes out(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    return out;
}

bytes signature_value(CMS_SignerInfo *si) {
    ASN1_OCTET_STRING *sig = CMS_SignerInfo_get0_signature(si);
    return bytes(sig->data, sig->data + sig->length);
}

bytes sha256_of(const bytes &data) {
    bytes out(32);
    SHA256(data.data(), data.size(), out.data());
    return out;
}

bytes cert_der(const std::string &pem_path) {
    FILE *f = fopen(pem_path.c_str(), "r");
    X509 *cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) fclose(f);
    uint8_t *der = nullptr;
    int len = cert ? i2d_X509(cert, &der) : 0;
    bytes out(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    X509_free(cert);
    return out;
}

bool contains(const bytes &haystack, const bytes &needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

std::string verify_json(const std::string &path) { return pdfsign_verify(path.c_str()); }

// pdfsig, with the test root in its NSS database, calls the signature a
// valid PAdES one by a trusted certificate.
void expect_pdfsig_trusts_pades(const std::string &path) {
    std::string report = peer("pdfsig -nssdir " + shell_quote(tsa_file("nss")) + " " + shell_quote(path));
    EXPECT_NE(report.find("Signature Type: ETSI.CAdES.detached"), std::string::npos) << report;
    EXPECT_NE(report.find("Signature is Valid"), std::string::npos) << report;
    EXPECT_NE(report.find("Certificate is Trusted"), std::string::npos) << report;
}

// The digest of data by the hash OpenSSL names ("sha384", ...).
bytes digest_by(const char *name, const bytes &data) {
    bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_get_digestbyname(name), nullptr);
    out.resize(len);
    return out;
}

// The signature time-stamp token of si, written to path, and what
// `openssl ts -verify` says of it over the signature value's digest by
// hash ("" without a token).
std::string openssl_token_verdict(CMS_SignerInfo *si, const char *hash, const std::string &path) {
    bytes token = attribute_der(si, "1.2.840.113549.1.9.16.2.14", false);
    if (token.empty()) return "";
    write_file(path, token);
    std::string imprint = to_hex(digest_by(hash, signature_value(si)));
    return peer("openssl ts -verify -token_in -in " + shell_quote(path) + " -digest " + imprint + " -CAfile " +
                shell_quote(tsa_file("root.crt")));
}

/* ---- The options record ------------------------------------------------------- */

TEST(SigningOptions, InitFillsTheDefaults) {
    pdfsign_options o;
    memset(&o, 0x5A, sizeof o);
    pdfsign_options_init(&o);
    EXPECT_EQ(o.struct_size, sizeof o);
    EXPECT_EQ(o.visible, 0);
    EXPECT_EQ(o.page, 1);
    EXPECT_EQ(o.reason, nullptr);
    EXPECT_EQ(o.location, nullptr);
    EXPECT_EQ(o.contact_info, nullptr);
    EXPECT_EQ(o.pades, 0);
    EXPECT_EQ(o.tsa_url, nullptr);
    EXPECT_EQ(o.tsa_timeout_seconds, 30);
}

// The old entry points and the options record give the same bytes: signed
// twice within one second, the outputs are equal (the clock is read for the
// field name and /M, so a pair that straddles a second is tried again).
TEST(SigningOptions, TheOldEntryPointsGiveTheSameBytes) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_file(input, build_pdf(document_objects({"one", "two"})));
    struct Case {
        const char *name;
        bool visible;
    };
    for (Case c : {Case{"invisible", false}, Case{"visible", true}}) {
        SCOPED_TRACE(c.name);
        bool compared = false;
        for (int attempt = 0; attempt < 5 && !compared; attempt++) {
            pdfsign_options o;
            pdfsign_options_init(&o);
            o.reason = "Agreed";
            o.location = "Quenvale";
            if (c.visible) {  // pdfsign_sign puts its widget on page 1
                o.visible = 1;
                o.page = 2, o.x = 36, o.y = 40, o.width = 200, o.height = 60;
            }
            time_t before = time(nullptr);
            std::string a = dir.file("old.pdf"), b = dir.file("new.pdf");
            int old_ok = c.visible ? pdfsign_sign_visible(input.c_str(), a.c_str(), signer_pem().c_str(),
                                                          nullptr, 2, 36, 40, 200, 60, "Agreed", "Quenvale")
                                   : pdfsign_sign(input.c_str(), a.c_str(), signer_pem().c_str(), nullptr,
                                                  "Agreed", "Quenvale");
            int new_ok = pdfsign_sign_with_options(input.c_str(), b.c_str(), signer_pem().c_str(), nullptr, &o);
            ASSERT_EQ(old_ok, 1) << pdfsign_last_error();
            ASSERT_EQ(new_ok, 1) << pdfsign_last_error();
            if (time(nullptr) != before) continue;
            EXPECT_EQ(read_file(a), read_file(b));
            compared = true;
        }
        EXPECT_TRUE(compared) << "no two signings within one second";
    }
}

TEST(SigningOptions, RecordsOfEarlierSizesAndBadRecords) {
    TempDir dir;
    std::string input = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_file(input, build_pdf(document_objects({"x"})));
    pdfsign_options o;
    pdfsign_options_init(&o);
    o.pades = 1;
    o.tsa_url = "http://127.0.0.1:1/never-asked";
    // A caller built before the time-stamp members: they keep their defaults.
    o.struct_size = offsetof(pdfsign_options, tsa_url);
    ASSERT_EQ(pdfsign_sign_with_options(input.c_str(), out.c_str(), signer_pem().c_str(), nullptr, &o), 1)
        << pdfsign_last_error();
    EXPECT_NE(text_of(read_file(out)).find("/SubFilter /ETSI.CAdES.detached"), std::string::npos);
    // NULL options: the defaults, the adbe.pkcs7.detached profile.
    ASSERT_EQ(pdfsign_sign_with_options(input.c_str(), out.c_str(), signer_pem().c_str(), nullptr, nullptr), 1);
    EXPECT_NE(text_of(read_file(out)).find("/SubFilter /adbe.pkcs7.detached"), std::string::npos);
    // A record that was never initialised.
    unlink(out.c_str());
    o.struct_size = 0;
    EXPECT_EQ(pdfsign_sign_with_options(input.c_str(), out.c_str(), signer_pem().c_str(), nullptr, &o), 0);
    EXPECT_NE(std::string(pdfsign_last_error()).find("Invalid options record"), std::string::npos);
    EXPECT_FALSE(file_exists(out));
}

TEST(SigningOptions, ContactInfoIsWrittenAsATextString) {
    TempDir dir;
    std::string input = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_file(input, build_pdf(document_objects({"x"})));
    pdfsign_options o;
    pdfsign_options_init(&o);
    o.contact_info = "jane@example.org (legal)";
    ASSERT_EQ(pdfsign_sign_with_options(input.c_str(), out.c_str(), signer_pem().c_str(), nullptr, &o), 1);
    EXPECT_NE(text_of(read_file(out)).find("/ContactInfo (jane@example.org \\(legal\\))\n>>"), std::string::npos);
    EXPECT_NE(peer("qpdf --check " + shell_quote(out)).find("No syntax or stream encoding errors"),
              std::string::npos);
    EXPECT_NE(verify_json(out).find("\"valid\":true"), std::string::npos);
}

/* ---- B-B ----------------------------------------------------------------------- */

TEST_F(Pades, BaselineBIsJudgedValidByPdfsigAndOpenSsl) {
    ASSERT_EQ(sign(), "");
    expect_pdfsig_trusts_pades(output);

    SignatureBytes s = signature();
    EXPECT_EQ(s.contents_digits, kContentsDigits);
    write_file(dir.file("sig.der"), s.der);
    std::string printed = peer("openssl cms -cmsout -print -inform DER -in " + shell_quote(dir.file("sig.der")));
    size_t type = printed.find("object: contentType"), digest = printed.find("object: messageDigest"),
           cert = printed.find("object: id-smime-aa-signingCertificateV2");
    ASSERT_NE(type, std::string::npos) << printed;
    ASSERT_NE(digest, std::string::npos) << printed;
    ASSERT_NE(cert, std::string::npos) << printed;
    EXPECT_EQ(printed.find("signingTime"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("unsignedAttrs:\n            object"), std::string::npos);
    EXPECT_LT(type, digest);  // the order of their encodings: 30 18 < 30 2F < 30 7x
    EXPECT_LT(digest, cert);

    // OpenSSL sorts a SET OF when it encodes: our bytes are its bytes.
    Cms cms = parse_cms(s.der);
    ASSERT_TRUE(cms);
    uint8_t *again = nullptr;
    int len = i2d_CMS_ContentInfo(cms.get(), &again);
    EXPECT_EQ(bytes(again, again + len), s.der);
    OPENSSL_free(again);
    // The signing-certificate-v2 value holds the SHA-256 of the signer's certificate.
    bytes value = attribute_der(first_signer(cms.get()), "1.2.840.113549.1.9.16.2.47", true);
    EXPECT_TRUE(contains(value, sha256_of(cert_der(tsa_file("signer.pem")))));
    // The detached content verifies with OpenSSL against the root.
    write_file(dir.file("covered.bin"), s.covered);
    std::string verdict = peer("openssl cms -verify -binary -inform DER -in " + shell_quote(dir.file("sig.der")) +
                               " -content " + shell_quote(dir.file("covered.bin")) + " -CAfile " +
                               shell_quote(tsa_file("root.crt")) + " -purpose any -out /dev/null");
    EXPECT_NE(verdict.find("Verification successful"), std::string::npos) << verdict;

    std::string ours = verify_json(output);
    EXPECT_NE(ours.find("\"valid\":true"), std::string::npos) << ours;
    EXPECT_NE(ours.find("\"timestamp\":\"\",\"timestamp_valid\":false,\"algorithm\":\"rsa-pkcs1-sha256\",\"kind\":\"signature\",\"certification\":\"\",\"pades_level\":\"B-B\"}"), std::string::npos) << ours;
}

// A PAdES signature whose signing-certificate-v2 names another certificate
// is not valid, though its RSA signature verifies: the /Contents is
// replaced by a SignedData over the same digest whose signed attributes
// carry the hash of another certificate.
TEST_F(Pades, ASigningCertificateHashOfAnotherCertificateIsInvalid) {
    ASSERT_EQ(sign(), "");
    bytes pdf = read_file(output);
    SignatureBytes s = signature();
    uint8_t digest[32];
    qv_sha256(s.covered.data(), s.covered.size(), digest);
    qv_pfx signer, other;
    char err[256];
    ASSERT_EQ(qv_pfx_load(tsa_file("signer.pem").c_str(), nullptr, &signer, err, sizeof err), 0) << err;
    ASSERT_EQ(qv_pfx_load(signer_pem().c_str(), nullptr, &other, err, sizeof err), 0) << err;

    struct Case {
        const char *name;
        const qv_pfx *attributes_of;
        bool valid;
    };
    for (Case c : {Case{"own certificate", &signer, true}, Case{"another certificate", &other, false}}) {
        SCOPED_TRACE(c.name);
        uint8_t *model = nullptr, *der = nullptr;
        size_t model_len = 0, der_len = 0;
        signature_profile profile = {nullptr, true, nullptr, nullptr, 0, nullptr, nullptr};
        ASSERT_EQ(build_profiled_signed_data(c.attributes_of, digest, profile, &model, &model_len), 0);
        signed_data_view view;
        ASSERT_TRUE(read_signed_data(model, model_len, &view));
        ASSERT_EQ(build_signed_data_from_attrs(&signer, nullptr, view.signed_attrs.content, view.signed_attrs.len, nullptr, 0,
                                               &der, &der_len),
                  0);
        bytes forged = pdf;
        ASSERT_EQ(put_contents_hex(forged.data(), static_cast<size_t>(s.range[1] + 1), der, der_len, s.contents_digits), 0);
        free(model);
        free(der);
        write_file(dir.file("forged.pdf"), forged);
        std::string report = verify_json(dir.file("forged.pdf"));
        EXPECT_NE(report.find(c.valid ? "\"valid\":true" : "\"valid\":false"), std::string::npos) << report;
    }
    qv_pfx_free(&signer);
    qv_pfx_free(&other);
}

/* ---- B-T ----------------------------------------------------------------------- */

// Two steps with a time-stamp: preparing asks no authority, it keeps the
// URL; completing asks it, for the value signed elsewhere.
TEST_F(Pades, TwoStepSignaturesAreTimeStampedWhenCompleted) {
    const std::string prepared = dir.file("prepared.pdf");
    const std::string signer_cert = dir.file("signer.crt");
    ASSERT_EQ(run("openssl x509 -in " + shell_quote(tsa_file("signer.pem")) + " -out " + shell_quote(signer_cert)), 0);
    struct Step {
        std::string url;
        bool completes;
    };
    const Step steps[] = {{"http://127.0.0.1:1/nobody", false}, {tsa_url("/tsa"), true}};
    for (const Step &step : steps) {
        options.tsa_url = step.url.c_str();
        options.tsa_timeout_seconds = 5;
        char digest[129];
        ASSERT_EQ(pdfsign_prepare(input.c_str(), prepared.c_str(), signer_cert.c_str(), &options, digest,
                                  sizeof digest), 1) << pdfsign_last_error();
        EVP_PKEY *key = openssl_signer::read_key(tsa_file("signer.pem"));
        bytes value, hashed = from_hex(digest);
        ASSERT_TRUE(key && openssl_signer::openssl_sign(key, "rsa-pkcs1-sha256", hashed.data(), hashed.size(), &value));
        EVP_PKEY_free(key);
        int completed = pdfsign_complete(prepared.c_str(), output.c_str(), value.data(), value.size());
        if (!step.completes) {
            EXPECT_EQ(completed, 0);
            EXPECT_NE(std::string(pdfsign_last_error()).find("Time-stamp authority http://127.0.0.1:1/nobody"),
                      std::string::npos) << pdfsign_last_error();
            EXPECT_FALSE(file_exists(output));
            continue;
        }
        ASSERT_EQ(completed, 1) << pdfsign_last_error();
        expect_pdfsig_trusts_pades(output);
        std::string ours = verify_json(output);
        EXPECT_NE(ours.find("\"valid\":true"), std::string::npos) << ours;
        EXPECT_NE(ours.find("\"timestamp_valid\":true"), std::string::npos) << ours;
    }
}

TEST_F(Pades, BaselineTCarriesATokenThatOpenSslAccepts) {
    std::string url = tsa_url("/tsa");
    options.tsa_url = url.c_str();
    options.reason = "Contract";
    ASSERT_EQ(sign(), "");
    expect_pdfsig_trusts_pades(output);

    SignatureBytes s = signature();
    EXPECT_GT(s.contents_digits, kContentsDigits);  // room made for the token
    Cms cms = parse_cms(s.der);
    ASSERT_TRUE(cms);
    CMS_SignerInfo *si = first_signer(cms.get());
    ASSERT_NE(si, nullptr);
    std::string verdict = openssl_token_verdict(si, "sha256", dir.file("token.der"));
    EXPECT_NE(verdict.find("Verification: OK"), std::string::npos) << verdict;

    std::string ours = verify_json(output);
    EXPECT_NE(ours.find("\"valid\":true"), std::string::npos) << ours;
    EXPECT_NE(ours.find("\"timestamp_valid\":true,\"algorithm\":\"rsa-pkcs1-sha256\",\"kind\":\"signature\",\"certification\":\"\",\"pades_level\":\"B-T\"}"), std::string::npos) << ours;
    size_t at = ours.find("\"timestamp\":\"");
    ASSERT_NE(at, std::string::npos);
    std::string when = ours.substr(at + 13, 20);
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    char today[16];
    strftime(today, sizeof today, "%Y-%m-%dT", &utc);
    EXPECT_EQ(when.substr(0, 11), today) << when;  // YYYY-MM-DDTHH:MM:SSZ
    EXPECT_EQ(when[13], ':');
    EXPECT_EQ(when[19], 'Z');
    std::string shown = peer("openssl ts -reply -token_in -in " + shell_quote(dir.file("token.der")) + " -text");
    EXPECT_NE(shown.find(when.substr(11, 8)), std::string::npos) << shown;  // the same time of day

    // A token altered after signing (the last byte of the SignedData is the
    // authority's signature) leaves the signature valid, not its time-stamp.
    bytes pdf = read_file(output);
    bytes der = s.der;
    der.back() ^= 0x01;
    ASSERT_EQ(put_contents_hex(pdf.data(), static_cast<size_t>(s.range[1] + 1), der.data(), der.size(), s.contents_digits), 0);
    write_file(dir.file("altered.pdf"), pdf);
    ours = verify_json(dir.file("altered.pdf"));
    EXPECT_NE(ours.find("\"valid\":true"), std::string::npos) << ours;
    EXPECT_NE(ours.find("\"timestamp\":\"" + when + "\",\"timestamp_valid\":false,\"algorithm\":\"rsa-pkcs1-sha256\",\"kind\":\"signature\",\"certification\":\"\",\"pades_level\":\"B-B\"}"), std::string::npos) << ours;
}

// The token stamps the signature value that the SignedData carries, for
// keys whose values are not those of PKCS#1 v1.5: a PSS value (its salt is
// random, so the SignedData built around the token must keep the value it
// had) and an ECDSA one.
TEST_F(Pades, BaselineTStampsTheValueOfEveryKeyKind) {
    const struct {
        const char *name;
        std::string creds;
        int rsa_pss;
    } cases[] = {{"RSA by PSS", tsa_file("signer.pem"), 1}, {"EC P-256", testdata("keys/p256_sec1.pem"), 0}};
    std::string url = tsa_url("/tsa");
    options.tsa_url = url.c_str();
    for (const auto &c : cases) {
        options.rsa_pss = c.rsa_pss;
        ASSERT_EQ(sign(c.creds), "") << c.name;
        SignatureBytes s = signature();
        std::string said;
        EXPECT_TRUE(cms_verifies(read_file(output), dir.path(), &said)) << c.name << ": " << said;
        Cms cms = parse_cms(s.der);
        ASSERT_TRUE(cms) << c.name;
        CMS_SignerInfo *si = first_signer(cms.get());
        ASSERT_NE(si, nullptr) << c.name;
        std::string verdict = openssl_token_verdict(si, "sha256", dir.file("token.der"));
        EXPECT_NE(verdict.find("Verification: OK"), std::string::npos) << c.name << ": " << verdict;
    }
}

// The token's imprint is the signature value's digest by the hash that the
// signature itself uses, as validators expect: SHA-384 and SHA-512
// signatures, asked for or a P-384 key's default, get imprints by the
// same hash, which openssl ts -verify, pdfsig and our verifier accept.
TEST_F(Pades, TheTokenStampsTheSignatureByItsOwnDigest) {
    const struct {
        const char *name;
        std::string creds;
        const char *digest;    // the option, null for the key's default
        const char *imprint;   // OpenSSL's name of the imprint's hash
        bool trusted;          // the signer chains to the test root pdfsig trusts
    } cases[] = {
        {"RSA, SHA-256", tsa_file("signer.pem"), nullptr, "sha256", true},
        {"RSA, SHA-384", tsa_file("signer.pem"), "sha384", "sha384", true},
        {"RSA, SHA-512", tsa_file("signer.pem"), "sha512", "sha512", true},
        {"EC P-384, its default", testdata("keys/p384.pem"), nullptr, "sha384", false},
    };
    // The output's token names the imprint's hash and stamps the value by it.
    auto expect_imprint_by = [&](const char *hash) {
        Cms cms = parse_cms(signature().der);
        ASSERT_TRUE(cms);
        CMS_SignerInfo *si = first_signer(cms.get());
        ASSERT_NE(si, nullptr);
        std::string verdict = openssl_token_verdict(si, hash, dir.file("token.der"));
        EXPECT_NE(verdict.find("Verification: OK"), std::string::npos) << verdict;
        std::string shown = peer("openssl ts -reply -token_in -in " + shell_quote(dir.file("token.der")) + " -text");
        EXPECT_NE(shown.find("Hash Algorithm: " + std::string(hash)), std::string::npos) << shown;
        std::string ours = verify_json(output);
        EXPECT_NE(ours.find("\"valid\":true"), std::string::npos) << ours;
        EXPECT_NE(ours.find("\"timestamp_valid\":true"), std::string::npos) << ours;
    };
    std::string url = tsa_url("/tsa");
    options.tsa_url = url.c_str();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        options.digest = c.digest;
        ASSERT_EQ(sign(c.creds), "");
        if (c.trusted) expect_pdfsig_trusts_pades(output);
        expect_imprint_by(c.imprint);
    }
    // Signed in two steps, the token asked for on completion.
    SCOPED_TRACE("two steps, SHA-512");
    const std::string prepared = dir.file("prepared.pdf"), signer_cert = dir.file("signer.crt");
    ASSERT_EQ(run("openssl x509 -in " + shell_quote(tsa_file("signer.pem")) + " -out " + shell_quote(signer_cert)), 0);
    options.digest = "sha512";
    char digest[129];
    ASSERT_EQ(pdfsign_prepare(input.c_str(), prepared.c_str(), signer_cert.c_str(), &options, digest, sizeof digest),
              1) << pdfsign_last_error();
    EVP_PKEY *key = openssl_signer::read_key(tsa_file("signer.pem"));
    bytes value, hashed = from_hex(digest);
    ASSERT_TRUE(key && openssl_signer::openssl_sign(key, "rsa-pkcs1-sha512", hashed.data(), hashed.size(), &value));
    EVP_PKEY_free(key);
    ASSERT_EQ(pdfsign_complete(prepared.c_str(), output.c_str(), value.data(), value.size()), 1)
        << pdfsign_last_error();
    expect_pdfsig_trusts_pades(output);
    expect_imprint_by("sha512");
}

// With a trust store, the authority's chain is judged like the signer's;
// a token that does not check out is never trusted.
TEST_F(Pades, TheAuthoritysChainIsJudgedWithATrustStore) {
    std::string url = tsa_url("/tsa");
    options.tsa_url = url.c_str();
    ASSERT_EQ(sign(), "");
    std::string ours = pdfsign_verify(output.c_str());
    EXPECT_EQ(ours.find("timestamp_chain"), std::string::npos) << ours;  // no store, no verdict
    struct Case {
        const char *name;
        std::string store;
        const char *chain, *timestamp_chain, *chain_reason;
    };
    const Case cases[] = {
        {"the test root", tsa_file("root.crt"), "trusted", "trusted", ""},
        {"another root", testdata("pki/root.crt"), "untrusted", "untrusted", "no_path"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ours = pdfsign_verify_trusted(output.c_str(), c.store.c_str());
        EXPECT_NE(ours.find("\"chain\":\"" + std::string(c.chain) + "\""), std::string::npos) << ours;
        EXPECT_NE(ours.find("\"timestamp_valid\":true,\"timestamp_chain\":\"" + std::string(c.timestamp_chain) +
                            "\",\"algorithm\":\"rsa-pkcs1-sha256\",\"revocation\":\"unknown\",\"chain_reason\":\"" +
                            c.chain_reason + "\",\"kind\":\"signature\",\"certification\":\"\",\"pades_level\":\"B-T\"}"),
                  std::string::npos)
            << ours;
    }
    // A signer with a chain: PAdES carries it, and each chain has its own anchor.
    ASSERT_EQ(sign(testdata("pki/signer_chain.pem")), "");
    ours = pdfsign_verify_trusted(output.c_str(), testdata("pki/store_root.pem").c_str());
    EXPECT_NE(ours.find("\"valid\":true"), std::string::npos) << ours;
    EXPECT_NE(ours.find("\"chain\":\"trusted\",\"chain_subjects\":[\"CN=PKI Signer\",\"CN=Test Intermediate CA\""),
              std::string::npos)
        << ours;
    EXPECT_NE(ours.find("\"timestamp_valid\":true,\"timestamp_chain\":\"untrusted\",\"algorithm\":\"rsa-pkcs1-sha256\","
                        "\"revocation\":\"unknown\",\"chain_reason\":\"\",\"kind\":\"signature\",\"certification\":\"\",\"pades_level\":\"B-T\"}"),
              std::string::npos)
        << ours;

    ASSERT_EQ(sign(), "");
    SignatureBytes s = signature();
    bytes pdf = read_file(output), der = s.der;
    der.back() ^= 0x01;  // the authority's signature
    ASSERT_EQ(put_contents_hex(pdf.data(), static_cast<size_t>(s.range[1] + 1), der.data(), der.size(), s.contents_digits), 0);
    write_file(dir.file("altered.pdf"), pdf);
    ours = pdfsign_verify_trusted(dir.file("altered.pdf").c_str(), tsa_file("root.crt").c_str());
    EXPECT_NE(ours.find("\"chain\":\"trusted\""), std::string::npos) << ours;
    EXPECT_NE(ours.find("\"timestamp_valid\":false,\"timestamp_chain\":\"invalid\",\"algorithm\":\"rsa-pkcs1-sha256\","
                        "\"revocation\":\"unknown\",\"chain_reason\":\"\",\"kind\":\"signature\",\"certification\":\"\",\"pades_level\":\"B-B\"}"),
              std::string::npos)
        << ours;
}

TEST_F(Pades, AnAnswerInChunksAndAnAdbeSignatureAreTimeStampedToo) {
    std::string url = tsa_url("/chunked");
    options.tsa_url = url.c_str();
    for (int pades : {1, 0}) {
        SCOPED_TRACE(pades ? "PAdES" : "adbe.pkcs7.detached");
        options.pades = pades;
        ASSERT_EQ(sign(), "");
        std::string ours = verify_json(output);
        EXPECT_NE(ours.find("\"valid\":true"), std::string::npos) << ours;
        EXPECT_NE(ours.find("\"timestamp_valid\":true,\"algorithm\":\"rsa-pkcs1-sha256\",\"kind\":\"signature\",\"certification\":\"\","
                            "\"pades_level\":\"" + std::string(pades ? "B-T" : "") + "\"}"),
                  std::string::npos)
            << ours;
        EXPECT_NE(peer("pdfsig " + shell_quote(output)).find("Signature is Valid"), std::string::npos);
    }
}

// A token larger than the room first reserved: the update is written once
// more with room for it, and the authority asked once more.
TEST_F(Pades, ALargeTokenGetsTheRoomItNeeds) {
    std::string url = tsa_url("/big-token");
    options.tsa_url = url.c_str();
    ASSERT_EQ(sign(), "");
    SignatureBytes s = signature();
    EXPECT_GT(s.der.size(), 15000u);
    EXPECT_LE(s.der.size() * 2, s.contents_digits);
    EXPECT_EQ(peer("qpdf --check " + shell_quote(output)).find("WARNING"), std::string::npos);
    expect_pdfsig_trusts_pades(output);
    std::string ours = verify_json(output);
    EXPECT_NE(ours.find("\"valid\":true"), std::string::npos) << ours;
    EXPECT_NE(ours.find("\"timestamp_valid\":true,\"algorithm\":\"rsa-pkcs1-sha256\",\"kind\":\"signature\",\"certification\":\"\",\"pades_level\":\"B-T\"}"), std::string::npos) << ours;
    EXPECT_NE(ours.find("\"document_intact\":true"), std::string::npos) << ours;
}

// A port on which nothing listens: bound, then closed.
int closed_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

TEST_F(Pades, AnAuthorityThatFailsLeavesNoFileAndSaysWhy) {
    struct Case {
        std::string name, url, reason;
        int timeout;
    };
    const Case cases[] = {
        {"down", "http://127.0.0.1:" + std::to_string(closed_port()) + "/tsa", "cannot connect to 127.0.0.1 port", 5},
        {"slow past the time-out", tsa_url("/slow"), "no complete answer within 1 seconds", 1},
        {"junk", tsa_url("/junk"), "the answer is not a time-stamp response", 5},
        {"refusal", tsa_url("/refuse"), "the authority refused the request (status 2, rejection: test refusal)", 5},
        {"HTTP error", tsa_url("/error"), "the authority answered HTTP 500", 5},
        {"another imprint", tsa_url("/other-imprint"), "the token's imprint is not the SHA-256 hash of the signature", 5},
        {"too large", tsa_url("/huge"), "the answer is larger than 262144 bytes", 10},
        {"https", "https://127.0.0.1/tsa", "https:// is not supported: reach the authority through a local http:// relay", 5},
        {"a line break in the URL", "http://127.0.0.1/tsa\r\nX-Injected: 1", "the URL holds a space", 5},
        {"no host", "http:///tsa", "the URL names no usable host", 5},
    };
    write_file(output, std::string("left alone"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        options.tsa_url = c.url.c_str();
        options.tsa_timeout_seconds = c.timeout;
        time_t start = time(nullptr);
        std::string error = sign();
        EXPECT_LE(time(nullptr) - start, c.timeout + 1);
        std::string head = "Time-stamp authority " + c.url + ": ";
        EXPECT_EQ(error.compare(0, head.size(), head), 0) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        const std::string tail = " — the document was not signed";
        EXPECT_EQ(error.size() > tail.size() ? error.substr(error.size() - tail.size()) : "", tail) << error;
        EXPECT_EQ(text_of(read_file(output)), "left alone");
    }
    options.tsa_url = "http://127.0.0.1/";
    options.tsa_timeout_seconds = 0;
    EXPECT_NE(sign().find("a time-out of 0 seconds"), std::string::npos);
}

TEST_F(Pades, TheToolSignsAtLevelBT) {
    std::string url = tsa_url("/tsa");
    std::string cmd = shell_quote(tool_file()) + " sign " + shell_quote(input) + " " + shell_quote(output) +
                      " --cert " + shell_quote(tsa_file("signer.pem"));
    std::string out;
    EXPECT_EQ(run(cmd + " --pades --tsa " + shell_quote(url) + " --tsa-timeout 10", &out), 0) << out;
    EXPECT_EQ(run(shell_quote(tool_file()) + " verify " + shell_quote(output), &out), 0) << out;
    EXPECT_NE(out.find("    Time-stamp: "), std::string::npos) << out;
    EXPECT_NE(out.find("Z (valid)\n"), std::string::npos) << out;
    EXPECT_EQ(run(shell_quote(tool_file()) + " verify --trust " + shell_quote(tsa_file("root.crt")) + " " +
                      shell_quote(output),
                  &out),
              0)
        << out;
    EXPECT_NE(out.find("Z (valid, authority trusted)\n"), std::string::npos) << out;
    EXPECT_EQ(run(cmd + " --tsa " + shell_quote(url), &out), 2) << out;
    EXPECT_NE(out.find("--tsa and --tsa-timeout go with --pades"), std::string::npos) << out;
    EXPECT_EQ(run(cmd + " --pades --tsa " + shell_quote(url) + " --tsa-timeout 0", &out), 2) << out;
    EXPECT_EQ(run(cmd + " --pades --tsa " + shell_quote(tsa_url("/junk")), &out), 1) << out;
    EXPECT_NE(out.find("pdfsign: Time-stamp authority "), std::string::npos) << out;
}

/* ---- Building blocks ----------------------------------------------------------- */

TEST(SetOfOrder, ElementsAreSortedByTheirEncodings) {
    struct Case {
        const char *name, *in, *sorted;
    };
    const Case cases[] = {
        {"by tag", "0401aa 0201bb 0101ff", "0101ff 0201bb 0401aa"},
        {"by length, then content", "3003020101 30020500 3003020100", "30020500 3003020100 3003020101"},
        {"one element", "0500", "0500"},
        {"equal elements stay", "0201ff 0201ff", "0201ff 0201ff"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bytes in = from_hex(c.in);
        byte_buf buf;
        ASSERT_TRUE(buf_init(&buf, 16));
        buf_put(&buf, in.data(), in.size());
        ASSERT_TRUE(sort_set_of(&buf));
        EXPECT_EQ(to_hex(bytes(buf.data, buf.data + buf.len)), to_hex(from_hex(c.sorted)));
        buf_free(&buf);
    }
    byte_buf broken;
    ASSERT_TRUE(buf_init(&broken, 16));
    buf_put(&broken, "\x30\x05\x01", 3);
    EXPECT_FALSE(sort_set_of(&broken));
    buf_free(&broken);
}

// A token that an authority signed with ECDSA (P-384, SHA-384 or SHA-256)
// checks out through the same dispatch as signatures; with another hash
// than the one it signs, it does not.
TEST(TimeStampToken, SignedWithEcdsa) {
    TempDir dir;
    const std::string ec = testdata("algorithms/");
    write_file(dir.file("serial"), std::string("01\n"));
    const uint8_t hash[32] = {0x42, 0x17};
    for (const char *digest : {"sha384", "sha256"}) {
        SCOPED_TRACE(digest);
        write_file(dir.file("tsa.cnf"), "[ tsa ]\ndefault_tsa = ec\n[ ec ]\nserial = " + dir.file("serial") +
                                            "\nsigner_digest = " + digest +
                                            "\ndefault_policy = 1.3.6.1.4.1.99999.1\ndigests = sha256\n"
                                            "ess_cert_id_alg = sha256\n");
        std::string said;
        ASSERT_EQ(run("openssl ts -query -digest " + to_hex(bytes(hash, hash + 32)) + " -sha256 -cert -no_nonce -out " +
                          shell_quote(dir.file("q.tsq")) + " 2>&1 && openssl ts -reply -config " +
                          shell_quote(dir.file("tsa.cnf")) + " -queryfile " + shell_quote(dir.file("q.tsq")) +
                          " -signer " + shell_quote(ec + "ec_tsa.crt") + " -inkey " + shell_quote(ec + "ec_tsa.key") +
                          " -token_out -out " + shell_quote(dir.file("token.der")) + " 2>&1",
                      &said),
                  0)
            << said;
        bytes token = read_file(dir.file("token.der"));
        timestamp_check check;
        char why[256] = "";
        EXPECT_EQ(check_timestamp_imprint(token.data(), token.size(), {RSA_HASH_SHA256, hash, "the SHA-256 hash"}, nullptr, 0, &check, why, sizeof why), 1)
            << why;
        uint8_t other[32] = {0x43};
        EXPECT_EQ(check_timestamp_imprint(token.data(), token.size(), {RSA_HASH_SHA256, other, "the SHA-256 hash"}, nullptr, 0, &check, why, sizeof why), 0);
        token[token.size() - 3] ^= 1;  // inside the signature value, which ends the token
        EXPECT_EQ(check_timestamp_imprint(token.data(), token.size(), {RSA_HASH_SHA256, hash, "the SHA-256 hash"}, nullptr, 0, &check, why, sizeof why), 0);
        EXPECT_STREQ(why, "the token's signature does not verify with its certificate");
    }
}

/* ---- Document time-stamps -------------------------------------------------------- */

// Appends a document time-stamp from the authority at url to the file at
// path, the room first made for a token of token_size bytes (0: the
// default): "" or the reason.
std::string append_timestamp(const std::string &path, const std::string &url, size_t token_size = 0) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return "cannot open " + path;
    size_t size = read_file(path).size();
    char why[512] = "";
    int appended = append_document_timestamp(fd, &size, path.c_str(), url.c_str(), 10, token_size, why, sizeof why);
    close(fd);
    return appended == 0 ? "" : why;
}

// A document time-stamp after a B-T signature: an entry of its own in the
// report, its signer the authority, valid; the signature before it still
// proves the document, and the peers read both.  A byte changed inside the
// stamped range makes the time-stamp invalid and the document unproven.
TEST_F(Pades, ADocumentTimeStampIsReportedAsAnEntryOfItsOwn) {
    std::string url = tsa_url("/tsa");
    options.tsa_url = url.c_str();
    ASSERT_EQ(sign(), "");
    size_t signed_size = read_file(output).size();
    ASSERT_EQ(append_timestamp(output, url), "");

    bytes pdf = read_file(output);
    std::string text = text_of(pdf);
    EXPECT_NE(text.find("/Type /DocTimeStamp\n/Filter /Adobe.PPKLite\n/SubFilter /ETSI.RFC3161"), std::string::npos);
    std::string checked;
    EXPECT_TRUE(qpdf_clean(output, &checked)) << checked;
    std::string report = peer("pdfsig -nssdir " + shell_quote(tsa_file("nss")) + " " + shell_quote(output));
    // pdfsig reads the time-stamp's token and range (it checks no
    // ETSI.RFC3161 value), and still finds the signature before it valid.
    size_t second_entry = report.find("Signature #2");
    ASSERT_NE(second_entry, std::string::npos) << report;
    EXPECT_NE(report.find("Signature is Valid"), std::string::npos) << report;
    EXPECT_NE(report.find("Signer Certificate Common Name: Test TSA", second_entry), std::string::npos) << report;
    EXPECT_NE(report.find("Total document signed", second_entry), std::string::npos) << report;

    // The token over the bytes its range covers, as OpenSSL judges it.
    SignatureBytes s;
    ASSERT_TRUE(last_signature(pdf, &s));
    EXPECT_EQ(static_cast<size_t>(s.range[1]), signed_size + text.substr(signed_size).find("/Contents <") + 10);
    write_file(dir.file("stamped.bin"), s.covered);
    write_file(dir.file("stamp.der"), s.der);
    std::string verdict = peer("openssl ts -verify -token_in -in " + shell_quote(dir.file("stamp.der")) + " -data " +
                               shell_quote(dir.file("stamped.bin")) + " -CAfile " + shell_quote(tsa_file("root.crt")));
    EXPECT_NE(verdict.find("Verification: OK"), std::string::npos) << verdict;

    std::string ours = verify_json(output);
    size_t second = ours.find("},{");
    ASSERT_NE(second, std::string::npos) << ours;
    std::string first_entry = ours.substr(0, second), stamp_entry = ours.substr(second);
    EXPECT_NE(first_entry.find("\"signer\":\"CN=PAdES Signer\",\"valid\":true"), std::string::npos) << ours;
    EXPECT_NE(first_entry.find("\"coverage\":\"revision\",\"changes_after\":\"signatures\""), std::string::npos) << ours;
    EXPECT_NE(first_entry.find("\"kind\":\"signature\""), std::string::npos) << ours;
    EXPECT_NE(stamp_entry.find("{\"signer\":\"CN=Test TSA\",\"valid\":true"), std::string::npos) << ours;
    EXPECT_NE(stamp_entry.find("\"cert_status\":\"valid\",\"coverage\":\"whole\",\"changes_after\":\"none\""),
              std::string::npos) << ours;
    EXPECT_NE(stamp_entry.find("\"timestamp_valid\":true,\"algorithm\":\"rsa-pkcs1-sha256\",\"kind\":\"timestamp\",\"certification\":\"\",\"pades_level\":\"\"}"),
              std::string::npos) << ours;
    EXPECT_NE(ours.find("\"document_intact\":true"), std::string::npos) << ours;
    std::string trusted = pdfsign_verify_trusted(output.c_str(), tsa_file("root.crt").c_str());
    EXPECT_NE(trusted.substr(trusted.find("},{")).find("\"chain\":\"trusted\",\"chain_subjects\":[\"CN=Test TSA\""),
              std::string::npos) << trusted;

    // A second document time-stamp over the first.
    ASSERT_EQ(append_timestamp(output, url), "");
    ours = verify_json(output);
    size_t stamps = 0;
    for (size_t at = ours.find("\"kind\":\"timestamp\""); at != std::string::npos; at = ours.find("\"kind\":\"timestamp\"", at + 1))
        stamps++;
    EXPECT_EQ(stamps, 2u) << ours;
    EXPECT_NE(ours.find("\"coverage\":\"revision\",\"changes_after\":\"signatures\",\"timestamp\":\"20"), std::string::npos) << ours;
    EXPECT_NE(ours.find("\"document_intact\":true"), std::string::npos) << ours;

    // One byte inside the range of the last time-stamp (its field's name).
    pdf = read_file(output);
    text = text_of(pdf);
    size_t name = text.rfind("/T (Signature_");
    ASSERT_NE(name, std::string::npos);
    pdf[name + 4] = 's';
    write_file(dir.file("changed.pdf"), pdf);
    ours = verify_json(dir.file("changed.pdf"));
    EXPECT_NE(ours.find("{\"signer\":\"CN=Test TSA\",\"valid\":false"), std::string::npos) << ours;
    EXPECT_NE(ours.find("\"document_intact\":false"), std::string::npos) << ours;
}

// A token larger than the room first made for it (a hint far too small,
// or the default room and a token of some 15 KiB) is asked for once more
// with room for it.
TEST_F(Pades, ADocumentTimeStampLargerThanItsRoomGetsRoom) {
    struct Case {
        const char *path;
        size_t token_size;
    };
    for (const Case &c : {Case{"/tsa", 100}, Case{"/big-token", 0}}) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(sign(), "");
        ASSERT_EQ(append_timestamp(output, tsa_url(c.path), c.token_size), "");
        std::string ours = verify_json(output);
        EXPECT_NE(ours.find("{\"signer\":\"CN=Test TSA\",\"valid\":true"), std::string::npos) << ours;
        EXPECT_NE(ours.find("\"document_intact\":true"), std::string::npos) << ours;
        unlink(output.c_str());
    }
}

// The authority cannot be reached: the call says why and leaves the file
// as it was.
TEST_F(Pades, ADocumentTimeStampThatCannotBeHadLeavesTheFile) {
    ASSERT_EQ(sign(), "");
    bytes before = read_file(output);
    std::string why = append_timestamp(output, tsa_url("/refuse"));
    EXPECT_NE(why.find("Time-stamp authority"), std::string::npos) << why;
    EXPECT_EQ(read_file(output), before);
}

}  // namespace
