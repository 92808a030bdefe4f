// Certificate chains: signing with the chain of the credentials file, and
// verification against a trust store, with the test PKI that OpenSSL made
// (tests/fixtures/gen_pki.sh).  Peers: OpenSSL reads the certificates of
// our messages, pdfsig judges them with only the root trusted in NSS, and
// podofosign makes a signature that carries the signer's certificate only.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include "asn1_support.h"
#include "sign_support.h"
#include "cms/trust_path.h"

using namespace testing_support;
using namespace sign_support;
using namespace asn1_support;

namespace {

std::string pki(const std::string &name) { return testdata("pki/" + name); }
std::string sample() { return source_file("examples/sample.pdf"); }

// The folder of the documents signed for these tests, made once.
const TempDir &signed_dir() {
    // Built on the first call and kept until the program ends, so the tests of one run share the
    // signed documents. A test that wants to alter one has to work on a copy.
    static TempDir dir;
    return dir;
}

// The sample signed with the given credentials (made on first use).
std::string signed_with(const std::string &creds, const char *password = nullptr) {
    // The credentials name is the whole key of this cache, extension included: signer_chain.pem
    // gives signer_chain.pem.pdf and signer_chain.p12 gives signer_chain.p12.pdf, so the two do
    // not collide. The password is not part of the key; a later call with the same name gets the
    // existing file whatever password it passes.
    std::string out = signed_dir().file(creds + ".pdf");
    if (!file_exists(out)) {
        SignRequest r;
        r.password = password;
        // sign_file answers with an empty string on success and with the error text otherwise. A
        // failure is recorded here, but the path is still returned, so the caller goes on and may
        // fail a second time on the document itself.
        EXPECT_EQ(sign_file(sample(), out, pki(creds), r), "") << creds;
    }
    return out;
}

// The value of a string member of the first signature object, or "-".
std::string chain_of(const std::string &report) {
    // The closing quote in the pattern keeps it from matching chain_subjects or chain_reason. The
    // pattern is 9 characters long, so at + 9 is the first character of the value, which runs to
    // the next quote.
    size_t at = report.find("\"chain\":\"");
    if (at == std::string::npos) return "-";
    at += 9;
    return report.substr(at, report.find('"', at) - at);
}

// Returns the inside of the array as it stands in the JSON, with quotes and commas, which is why
// the expected lists are written as "CN=A","CN=B". An empty array gives an empty string, while "-"
// means that the member is absent. The text ends at the first closing bracket, so a subject
// holding one would be cut there.
std::string subjects_of(const std::string &report) {
    size_t at = report.find("\"chain_subjects\":[");
    if (at == std::string::npos) return "-";
    at += 18;
    return report.substr(at, report.find(']', at) - at);
}

std::string verify_trusted(const std::string &pdf, const std::string &store) {
    return pdfsign_verify_trusted(pdf.c_str(), store.c_str());
}

// The subjects' common names of the certificates field, in order, as
// OpenSSL reads them.
std::vector<std::string> openssl_cert_names(const bytes &der) {
    std::vector<std::string> names;
    // d2i_PKCS7 moves the pointer it is given past what it read, so it gets a copy and not the
    // vector's own pointer.
    const unsigned char *p = der.data();
    PKCS7 *p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
    if (!p7) return names;
    // The d member is a union, so d.sign may be read only after the type is known to be
    // signedData. The stack belongs to p7, and the names are copied out of it before PKCS7_free.
    // Bytes that do not parse, another content type or a message without certificates all give an
    // empty list.
    STACK_OF(X509) *certs = PKCS7_type_is_signed(p7) ? p7->d.sign->cert : nullptr;
    for (int i = 0; certs && i < sk_X509_num(certs); i++)
        names.push_back(ossl_subject_text(sk_X509_value(certs, i), NID_commonName));
    PKCS7_free(p7);
    return names;
}

/* ---- Signing with the chain --------------------------------------------------- */

struct ChainCreds {
    const char *file;
    // Null for the PEM file, which is loaded without a password.
    const char *password;
};

// Carries no state of its own; it exists so that the TEST_P bodies below run once for each
// credentials file.
class SignWithChain : public ::testing::TestWithParam<ChainCreds> {};

TEST_P(SignWithChain, SignerThenIntermediateInTheMessage) {
    std::string pdf = signed_with(GetParam().file, GetParam().password);
    bytes out = read_file(pdf);
    SignatureBytes sig;
    ASSERT_TRUE(last_signature(out, &sig));
    // The comparison is exact, so it checks the order and also that nothing else, such as the
    // root, was put into the message.
    EXPECT_EQ(openssl_cert_names(sig.der), (std::vector<std::string>{"PKI Signer", "Test Intermediate CA"}));
    TempDir work;
    std::string report;
    EXPECT_TRUE(cms_verifies(out, work.path(), &report)) << report;
    write_file(work.file("sig.der"), sig.der);
    // A second reading by the openssl command, which lists the certificates in the order of the
    // message. Its text form has spaces around the equals sign, and the searches below depend on
    // that.
    std::string listing = peer("openssl pkcs7 -inform DER -print_certs -noout -in " + shell_quote(work.file("sig.der")));
    size_t signer = listing.find("subject=CN = PKI Signer"), inter = listing.find("subject=CN = Test Intermediate CA");
    // Both positions are checked before they are compared because npos is the largest size_t: with
    // the intermediate missing, signer < inter would still hold.
    EXPECT_NE(signer, std::string::npos) << listing;
    EXPECT_NE(inter, std::string::npos) << listing;
    EXPECT_LT(signer, inter) << listing;
}

// pdfsig, with only the root trusted in its NSS database, trusts the
// signer through the intermediate that the message carries.
TEST_P(SignWithChain, PdfsigTrustsItWithOnlyTheRoot) {
    // pdfsig and certutil are optional on the machine; without them the test is skipped and does
    // not count as failed.
    if (!have_tool("pdfsig") || !have_tool("certutil")) GTEST_SKIP() << "pdfsig or certutil missing";
    std::string pdf = signed_with(GetParam().file, GetParam().password);
    TempDir nss;
    // Creates a fresh NSS database in the temporary folder, so certificates trusted elsewhere on
    // the machine play no part. The empty password keeps certutil from prompting.
    ASSERT_EQ(run("certutil -N -d " + shell_quote(nss.path()) + " --empty-password"), 0);
    // The flags CT,C,C mark the root as a trusted CA for TLS, e-mail and object signing. The
    // intermediate is deliberately not added: pdfsig has to take it from the message.
    ASSERT_EQ(run("certutil -A -d " + shell_quote(nss.path()) + " -n root -t CT,C,C -i " + shell_quote(pki("root.crt"))),
              0);
    std::string report = peer("pdfsig -nssdir " + shell_quote(nss.path()) + " " + shell_quote(pdf));
    // pdfsig gives two separate judgements, one on the signature and one on the certificate. The
    // first can hold without the second, so both are looked for.
    EXPECT_NE(report.find("Signature is Valid"), std::string::npos) << report;
    EXPECT_NE(report.find("Certificate is Trusted"), std::string::npos) << report;
}

// The prefix makes the suite's full name Creds/SignWithChain, which keeps these cases apart from
// the plain TEST cases below that use the name SignWithChain.
INSTANTIATE_TEST_SUITE_P(Creds, SignWithChain,
                         ::testing::Values(ChainCreds{"signer_chain.pem", nullptr},
                                           ChainCreds{"signer_chain.p12", kP12Password}),
                         [](const ::testing::TestParamInfo<ChainCreds> &info) {
                             // gtest accepts only letters, digits and underscores in a case name
                             // and wants it unique, while the file names contain dots; hence
                             // case_name, which also gets the index.
                             return case_name(info.param.file, info.index);
                         });

// The chain record: the file's other certificates in its order, the
// signer's own left out; and with none, the message is the one that
// qv_pkcs7_build_signed_data writes.
TEST(SignWithChain, ChainRecordAndSingleCertificateBytes) {
    // The builders take a finished digest, so no document is needed; the bytes after the first
    // three are zero.
    const uint8_t digest[32] = {1, 2, 3};
    struct Case {
        std::string path;
        std::vector<std::string> chain;  // common names
    } cases[] = {
        {cred("signer.pem"), {}},
        {cred("chain_ca_first.pem"), {"Test CA"}},
        {pki("signer_chain.pem"), {"Test Intermediate CA"}},
    };
    for (const Case &c : cases) {
        qv_pfx pfx;
        cert_chain chain;
        ASSERT_EQ(load_credentials(c.path.c_str(), nullptr, &pfx, &chain), 0) << c.path;
        std::vector<std::string> names;
        for (int i = 0; i < chain.count; i++) {
            // A certificate that does not parse becomes "?" in the list, so the comparison below
            // fails with a readable difference and no null pointer is used.
            X509Ptr x = x509_from_der(bytes(chain.der[i], chain.der[i] + chain.len[i]));
            names.push_back(x ? ossl_subject_text(x.get(), NID_commonName) : "?");
        }
        EXPECT_EQ(names, c.chain) << c.path;
        uint8_t *with = nullptr, *plain = nullptr;
        size_t with_len = 0, plain_len = 0;
        // Both messages get the same key, digest and signing time. With a different time the byte
        // comparison below could not hold even for an empty chain.
        ASSERT_EQ(build_signed_data_with_chain(&pfx, &chain, digest, "261223120000Z", &with, &with_len), 0);
        ASSERT_EQ(qv_pkcs7_build_signed_data(&pfx, digest, "261223120000Z", &plain, &plain_len, nullptr, 0), 0);
        size_t extra = 0;
        for (int i = 0; i < chain.count; i++) extra += chain.len[i];
        // Without a chain the two messages must match byte for byte. With one, the message must
        // grow by at least the certificates' own lengths; the bound is not exact because the
        // length fields of the enclosing DER elements may need more bytes as well.
        if (chain.count == 0) EXPECT_EQ(bytes(with, with + with_len), bytes(plain, plain + plain_len));
        else EXPECT_GE(with_len, plain_len + extra);
        free(with);
        free(plain);
        cert_chain_free(&chain);
        qv_pfx_free(&pfx);
    }
}

// A chain too large for the reserved room fails before anything is written.
TEST(SignWithChain, MessageLargerThanThePlaceholderFailsClearly) {
    TempDir dir;
    std::string text;
    // signer.crt and four copies of inter.crt make the 5 certificates that the error text below
    // names, so repeated certificates are counted and not merged. The key comes last in the file.
    for (const char *part : {"signer.crt", "inter.crt", "inter.crt", "inter.crt", "inter.crt", "signer.key"}) {
        bytes b = read_file(pki(part));
        text += std::string(b.begin(), b.end());
    }
    write_file(dir.file("big.pem"), text);
    // The output exists beforehand with known content, so the last check can show that a failed
    // signing neither replaces nor truncates it.
    write_file(dir.file("out.pdf"), std::string("keep me"));
    std::string error = sign_file(sample(), dir.file("out.pdf"), dir.file("big.pem"));
    EXPECT_NE(error.find("The signature with 5 certificate(s) takes"), std::string::npos) << error;
    EXPECT_NE(error.find("the document was not signed"), std::string::npos) << error;
    EXPECT_EQ(read_file(dir.file("out.pdf")), to_bytes("keep me"));
}

/* ---- Verification against a trust store ---------------------------------------- */

struct TrustCase {
    // One row of the table. Exactly one of creds and document is set: creds has the sample signed
    // during the run, document names a finished PDF below pki/. The subjects are written as
    // subjects_of returns them, quotes and commas included.
    const char *name;
    const char *creds;     // credentials to sign the sample with, or null
    const char *document;  // else a fixture document
    const char *store;     // fixture path below pki/
    const char *chain;
    const char *subjects;
    const char *chain_reason;  // the first check the path failed, "" when trusted
};

// The verdicts follow one pattern. "untrusted" goes with no_path: no anchor was reached, and the
// subjects show how far the search came. "invalid" means that a path to an anchor exists but one
// of its certificates failed the check named in the last column. A path ends at the first anchor:
// with root and intermediate in the store it has two subjects, with the root alone it has three.
const TrustCase kTrustCases[] = {
    {"pem chain, root and intermediate", "signer_chain.pem", nullptr, "store_root_inter.pem", "trusted",
     "\"CN=PKI Signer\",\"CN=Test Intermediate CA\"", ""},
    {"p12 chain, root only", "signer_chain.p12", nullptr, "store_root.pem", "trusted",
     "\"CN=PKI Signer\",\"CN=Test Intermediate CA\",\"CN=Test Root CA\"", ""},
    {"sha512 chain, its root", "signer2_chain.pem", nullptr, "root2.crt", "trusted",
     "\"CN=Second Signer\",\"CN=Test Intermediate CA 2\",\"CN=Test Root CA 2\"", ""},
    {"pss signed signer", "signer_pss.pem", nullptr, "store_root.pem", "trusted",
     "\"CN=PSS Signer\",\"CN=Test Intermediate CA\",\"CN=Test Root CA\"", ""},
    {"directory store", "signer_chain.pem", nullptr, "store_dir", "trusted",
     "\"CN=PKI Signer\",\"CN=Test Intermediate CA\"", ""},
    {"podofosign signer only, root and intermediate", nullptr, "podofo_signer.pdf", "store_root_inter.pem",
     "trusted", "\"CN=PKI Signer\",\"CN=Test Intermediate CA\"", ""},
    {"podofosign signer only, root only", nullptr, "podofo_signer.pdf", "store_root.pem", "untrusted",
     "\"CN=PKI Signer\"", "no_path"},
    {"another root", "signer_chain.pem", nullptr, "other_root.crt", "untrusted",
     "\"CN=PKI Signer\",\"CN=Test Intermediate CA\"", "no_path"},
    {"sha512 chain, the first root", "signer2_chain.pem", nullptr, "store_root_inter.pem", "untrusted",
     "\"CN=Second Signer\",\"CN=Test Intermediate CA 2\"", "no_path"},
    {"self-signed with the signer's name", "selfsigned_same.pem", nullptr, "store_root_inter.pem", "untrusted",
     "\"CN=PKI Signer\"", "no_path"},
    {"issuer without cA", "noca_chain.pem", nullptr, "store_root.pem", "invalid",
     "\"CN=NoCA Signer\",\"CN=Not A CA\",\"CN=Test Root CA\"", "not_ca"},
    {"intermediate expired before signing", "expired_inter_chain.pem", nullptr, "store_root.pem", "invalid",
     "\"CN=Late Signer\",\"CN=Expired Intermediate CA\",\"CN=Test Root CA\"", "expired"},
    {"path longer than the pathLenConstraint", "pathlen_chain.pem", nullptr, "store_root.pem", "invalid",
     "\"CN=Deep Signer\",\"CN=Sub CA\",\"CN=Test Intermediate CA\",\"CN=Test Root CA\"", "path_length"},
    {"signer keyUsage without signing", "ku_leaf_chain.pem", nullptr, "store_root.pem", "invalid",
     "\"CN=Encipher Signer\",\"CN=Test Intermediate CA\",\"CN=Test Root CA\"", "key_usage"},
    {"issuer keyUsage without keyCertSign", "ku_ca_chain.pem", nullptr, "store_root.pem", "invalid",
     "\"CN=KU Signer\",\"CN=No CertSign CA\",\"CN=Test Root CA\"", "key_usage"},
    {"critical extension not understood", "critical_chain.pem", nullptr, "store_root.pem", "invalid",
     "\"CN=Constrained Signer\",\"CN=Constrained CA\",\"CN=Test Root CA\"", "critical_extension"},
    {"empty store", "signer_chain.pem", nullptr, "store_empty.pem", "untrusted",
     "\"CN=PKI Signer\",\"CN=Test Intermediate CA\"", "no_path"},
};

class TrustVerdict : public ::testing::TestWithParam<TrustCase> {};

TEST_P(TrustVerdict, ChainAndSubjects) {
    const TrustCase &c = GetParam();
    // The std::string makes this a comparison of characters; two const char pointers would be
    // compared as addresses. The .p12 file is the one row of the table that needs a password.
    std::string pdf = c.creds ? signed_with(c.creds, c.creds == std::string("signer_chain.p12") ? kP12Password : nullptr)
                              : pki(c.document);
    std::string report = verify_trusted(pdf, pki(c.store));
    // Holds for each row, the untrusted and invalid ones too: whether the signature matches the
    // document is judged apart from the certificate chain.
    EXPECT_NE(report.find("\"valid\":true"), std::string::npos) << report;
    EXPECT_EQ(chain_of(report), c.chain) << report;
    EXPECT_EQ(subjects_of(report), c.subjects) << report;
    const size_t at = report.find("\"chain_reason\":\"");
    ASSERT_NE(at, std::string::npos) << report;
    // The pattern is 16 characters long, so the value starts at at + 16 and its length is the
    // position of the next quote less that start. An empty reason gives an empty string, as the
    // trusted rows expect.
    EXPECT_EQ(report.substr(at + 16, report.find('"', at + 16) - at - 16), c.chain_reason) << report;
}

INSTANTIATE_TEST_SUITE_P(Cases, TrustVerdict, ::testing::ValuesIn(kTrustCases),
                         [](const ::testing::TestParamInfo<TrustCase> &info) {
                             return case_name(info.param.name, info.index);
                         });

// A signer whose issuer name is the intermediate's, but which another key
// signed, is never trusted: with the real intermediate in the store, and
// with the impostor (which is not) in the message.
TEST(TrustVerdicts, ForgedIssuerNotTrusted) {
    // Either "untrusted" or "invalid" is accepted, since the verdict may depend on the store. The
    // check against "-" is needed because a report without the member would otherwise pass as not
    // trusted.
    std::string pdf = signed_with("forged_chain.pem");
    for (const char *store : {"store_root_inter.pem", "store_root.pem", "inter.crt"}) {
        std::string report = verify_trusted(pdf, pki(store));
        EXPECT_NE(chain_of(report), "trusted") << store << ": " << report;
        EXPECT_NE(chain_of(report), "-") << report;
    }
}

// Links signed with ECDSA on the three curves and with RSASSA-PSS over
// SHA-384 and SHA-512 hold; a link that another key signed, whose
// signature changed, or that SHA-1 signed, does not.
TEST(TrustLinks, EcdsaAndPssLinks) {
    struct Case {
        const char *name;
        const char *signer;  // below algorithms/, then the message's other certificates
        std::vector<const char *> others;
        const char *store;
        bool damage;         // a byte of the signer's signature changed
        chain_verdict verdict;
        // The certificates on the path that was found, signer and anchor included: ec_signer,
        // ec_inter and ec_root make 3. When no anchor is reached the count is of the part that was
        // built, so the same signer and intermediate under another root give 2.
        int length;
    } cases[] = {
        {"P-256 signer, by P-521 with SHA-512, by P-384 with SHA-384", "ec_signer.crt", {"ec_inter.crt"},
         "ec_root.crt", false, CHAIN_TRUSTED, 3},
        {"P-256 leaf by a P-256 CA with SHA-256", "p256_leaf.crt", {}, "p256_ca.crt", false, CHAIN_TRUSTED, 2},
        {"PSS SHA-512 salt 64, by PSS SHA-384 salt 48", "pss_leaf.crt", {"pss_inter.crt"}, "pss_root.crt", false,
         CHAIN_TRUSTED, 3},
        {"EC signer under another root", "ec_signer.crt", {"ec_inter.crt"}, "p256_ca.crt", false, CHAIN_UNTRUSTED,
         2},
        // Its authority key identifier is not the intermediate's: no path.
        {"EC signer that another key signed", "ec_forged.crt", {"ec_inter.crt"}, "ec_root.crt", false,
         CHAIN_UNTRUSTED, 1},
        {"EC signature changed", "ec_signer.crt", {"ec_inter.crt"}, "ec_root.crt", true, CHAIN_INVALID, 3},
        {"PSS signature changed", "pss_leaf.crt", {"pss_inter.crt"}, "pss_root.crt", true, CHAIN_INVALID, 3},
        {"a link by sha1WithRSAEncryption", "sha1_leaf.crt", {}, "pss_root.crt", false, CHAIN_INVALID, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the first certificate of a PEM file, which must therefore hold at least one.
        auto der_of = [](const char *name) { return pem_certs_der(testdata(std::string("algorithms/") + name))[0]; };
        bytes signer = der_of(c.signer), others;
        // The signature value is the last field of a certificate, so ten bytes from the end lies
        // inside it. Flipping one bit leaves the DER lengths intact: the certificate still parses
        // and the path is still built to its full length, and the link's signature is what fails.
        if (c.damage) signer[signer.size() - 10] ^= 1;
        for (const char *name : c.others) {
            bytes d = der_of(name);
            // The other certificates are laid end to end with nothing between them; each DER
            // element carries its own length. For rows without others the buffer is empty and its
            // length 0.
            others.insert(others.end(), d.begin(), d.end());
        }
        trust_store store;
        ASSERT_EQ(trust_store_load(testdata(std::string("algorithms/") + c.store).c_str(), &store), 0);
        chain_result result;
        // Judged at the present time, so the certificates of the trusted rows have to be valid on
        // the day the test runs.
        judge_chain(signer.data(), signer.size(), others.data(), others.size(), &store, time(nullptr), &result);
        EXPECT_EQ(result.verdict, c.verdict);
        EXPECT_EQ(result.length, c.length);
        trust_store_free(&store);
    }
}

// A certificate of the store is an anchor itself, a self-signed one too.
TEST(TrustVerdicts, SignerInTheStoreIsTrusted) {
    std::string report = verify_trusted(testdata("verify/podofo.pdf"), cred("signer.crt"));
    EXPECT_EQ(chain_of(report), "trusted") << report;
    // A path of one certificate: the signer is itself the anchor, so no issuer is listed.
    EXPECT_EQ(subjects_of(report), "\"CN=Test Signer\"") << report;
}

// A changed document proves no signer: the chain is not called trusted.
TEST(TrustVerdicts, ChangedDocumentIsNotTrusted) {
    // The change is made in memory and written to another folder, because the signed file is
    // shared with other tests through signed_with.
    bytes pdf = read_file(signed_with("signer_chain.pem"));
    SignatureBytes sig;
    ASSERT_TRUE(last_signature(pdf, &sig));
    // range[1] is the length of the first signed stretch, so half of it falls well inside signed
    // bytes: with a stretch of 1000 bytes, byte 500 changes. The signature itself is left as it
    // was.
    pdf[static_cast<size_t>(sig.range[1]) / 2] ^= 1;
    TempDir dir;
    write_file(dir.file("changed.pdf"), pdf);
    std::string report = verify_trusted(dir.file("changed.pdf"), pki("store_root.pem"));
    EXPECT_NE(report.find("\"valid\":false"), std::string::npos) << report;
    EXPECT_EQ(chain_of(report), "invalid") << report;
}

// A message whose only certificate is the PKI signer's, signed by another
// key that stands earlier in the message (inside the encapsulated content):
// the certificate's own key must verify, so it is no valid signature.
TEST(TrustVerdicts, KeyElsewhereDoesNotSignForTheCertificate) {
    const uint8_t digest[32] = {7};
    qv_pfx attacker;
    ASSERT_EQ(qv_pfx_load(cred("other.pem").c_str(), nullptr, &attacker, nullptr, 0), 0);
    uint8_t *der = nullptr;
    size_t len = 0;
    ASSERT_EQ(qv_pkcs7_build_signed_data(&attacker, digest, "261223120000Z", &der, &len, nullptr, 0), 0);
    bytes own(der, der + len);
    free(der);
    // The message must verify before it is rebuilt; otherwise the 0 expected at the end could come
    // from a message that was never valid.
    ASSERT_EQ(qv_pkcs7_verify_signed_data(own.data(), own.size(), digest, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              1);

    // The parts of our message: ContentInfo { oid, [0] { SignedData { version,
    // digestAlgorithms, encap, [0] certificates, signerInfos } } }.
    der_elem outer, oid, wrap, signed_data, version, algs, encap, certs, infos;
    // The walk goes through the fields in their order in the message, and each walk_take moves
    // past the element it read, so the calls cannot be reordered. The tags are 0x30 SEQUENCE, 0x06
    // OBJECT IDENTIFIER, 0xA0 for [0], 0x02 INTEGER and 0x31 SET.
    ASSERT_TRUE(read_tagged(own.data(), own.size(), 0x30, &outer));
    der_walk w = walk_inside(outer);
    ASSERT_TRUE(walk_take(&w, 0x06, &oid) && walk_take(&w, 0xA0, &wrap));
    w = walk_inside(wrap);
    ASSERT_TRUE(walk_take(&w, 0x30, &signed_data));
    w = walk_inside(signed_data);
    ASSERT_TRUE(walk_take(&w, 0x02, &version) && walk_take(&w, 0x31, &algs) && walk_take(&w, 0x30, &encap) &&
                walk_take(&w, 0xA0, &certs) && walk_take(&w, 0x31, &infos));
    // Copies an element with its tag and length, so it can be put back unchanged; content and len
    // cover the inside alone.
    auto whole = [](const der_elem &e) { return bytes(e.start, e.start + e.total); };
    // The attacker's subjectPublicKeyInfo, as the eContent of id-data.
    X509Ptr other = x509_from_der(bytes(attacker.cert_der, attacker.cert_der + attacker.cert_der_len));
    // Given a null pointer, i2d_PUBKEY allocates the buffer itself, and OPENSSL_free has to
    // release it. The key comes from the certificate inside the loaded credentials, so those are
    // freed only after this step.
    unsigned char *spki = nullptr;
    int spki_len = i2d_PUBKEY(X509_get0_pubkey(other.get()), &spki);
    ASSERT_GT(spki_len, 0);
    bytes key_bytes(spki, spki + spki_len);
    OPENSSL_free(spki);
    qv_pfx_free(&attacker);
    // The detached message has just the content type here. The key is appended as an OCTET STRING
    // inside [0], the place where embedded content goes, and so ends up ahead of the certificates.
    bytes id_data(encap.content, encap.content + encap.len);
    bytes forged_encap = tlv(0x30, cat({id_data, tlv(0xA0, tlv(0x04, key_bytes))}));
    std::vector<bytes> victim_der = pem_certs_der(pki("signer.crt"));
    ASSERT_EQ(victim_der.size(), 1u);
    // tlv computes the enclosing lengths anew. The signerInfos are taken over as they were, still
    // signed by the first key over the same digest; what changed is the content and the
    // certificate offered for it.
    bytes forged = tlv(0x30, cat({whole(oid), tlv(0xA0, tlv(0x30, cat({whole(version), whole(algs), forged_encap,
                                                                        tlv(0xA0, victim_der[0]), whole(infos)})))}));
    char signer[256];
    EXPECT_EQ(qv_pkcs7_verify_signed_data(forged.data(), forged.size(), digest, signer, nullptr, nullptr, nullptr,
                                          nullptr, 0),
              0);
    // The name is filled in although the signature is refused, and it is that of the certificate
    // in the message, not that of the key that signed.
    EXPECT_STREQ(signer, "CN=PKI Signer");
}

// The members' places: the chain after cert_status, trust_error after the
// signatures; the plain report has neither.
TEST(TrustReport, MembersAndTheirOrder) {
    std::string pdf = signed_with("signer_chain.pem");
    std::string plain = pdfsign_verify(pdf.c_str());
    // The pattern has no closing quote, so it rules out chain, chain_subjects and chain_reason
    // together.
    EXPECT_EQ(plain.find("\"chain"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("trust_error"), std::string::npos) << plain;

    std::string report = verify_trusted(pdf, pki("store_root.pem"));
    EXPECT_NE(report.find("\"cert_status\":\"valid\",\"coverage\":\"whole\",\"changes_after\":\"none\","
                          "\"chain\":\"trusted\",\"chain_subjects\":[\"CN=PKI Signer\","),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("trust_error"), std::string::npos) << report;
    // The chain members come between changes_after and the time-stamp's.
    EXPECT_EQ(report.substr(0, report.find(",\"chain\"")), plain.substr(0, plain.find(",\"timestamp\"")))
        << report;
    // Then, after the algorithm, the revocation and why the chain is not trusted.
    EXPECT_NE(report.find("\"],\"timestamp\":\"\",\"timestamp_valid\":false,\"algorithm\":\"rsa-pkcs1-sha256\","
                          "\"revocation\":\"unknown\",\"chain_reason\":\"\",\"kind\":\"signature\",\"certification\":\"\",\"pades_level\":\"\"}]"),
              std::string::npos)
        << report;

    TempDir empty;
    // Three ways to have no anchors: a file that does not exist, a file without certificates and
    // an empty directory. In each case the document is still verified, the chain is untrusted and
    // the report gains trust_error.
    for (const std::string &store : {pki("missing.pem"), pki("store_empty.pem"), empty.path()}) {
        report = verify_trusted(pdf, store);
        EXPECT_EQ(chain_of(report), "untrusted") << report;
        size_t end = report.find("],\"timestamp\":\"\",\"timestamp_valid\":false,\"algorithm\":\"rsa-pkcs1-sha256\","
                                 "\"revocation\":\"unknown\",\"chain_reason\":\"no_path\",\"kind\":\"signature\",\"certification\":\"\",\"pades_level\":\"\"}],"
                                 "\"document_intact\":true,\"trust_error\":\"Trust store ");
        EXPECT_NE(end, std::string::npos) << report;
        // trust_error is the last member, so the report ends with its closing quote and the
        // closing brace.
        EXPECT_EQ(report.substr(report.size() - 2), "\"}") << report;
    }
    report = verify_trusted(pdf, pki("missing.pem"));
    EXPECT_NE(report.find("\"trust_error\":\"Trust store cannot be read: "), std::string::npos) << report;
    report = verify_trusted(pdf, pki("store_empty.pem"));
    EXPECT_NE(report.find("\"trust_error\":\"Trust store holds no certificate: "), std::string::npos) << report;
    // NULL is the system bundle, which does not hold the test root.
    report = pdfsign_verify_trusted(pdf.c_str(), nullptr);
    EXPECT_EQ(chain_of(report), "untrusted") << report;
}

/* ---- The trust store ------------------------------------------------------------- */

// PEM bundles and directories: every certificate block, DER files, links;
// junk, hidden files and folders passed over.
TEST(TrustStore, LoadsBundlesAndDirectories) {
    TempDir dir;
    bytes root = read_file(pki("root.crt")), inter = read_file(pki("inter.crt"));
    // Two good certificates with an undecodable block between them: the bad block must be skipped
    // without ending the load, which is why the count below is 2 and not 1.
    std::string bundle = "junk before\n" + std::string(root.begin(), root.end()) +
                         "-----BEGIN CERTIFICATE-----\nnot base64 of a certificate\n-----END CERTIFICATE-----\n" +
                         std::string(inter.begin(), inter.end());
    write_file(dir.file("bundle.pem"), bundle);
    trust_store store;
    EXPECT_EQ(trust_store_load(dir.file("bundle.pem").c_str(), &store), 0) << store.error;
    EXPECT_EQ(store.count, 2);
    trust_store_free(&store);

    ASSERT_EQ(run("mkdir " + shell_quote(dir.file("d")) + " " + shell_quote(dir.file("d/sub"))), 0);
    write_file(dir.file("d/root.pem"), root);
    write_file(dir.file("d/junk.txt"), std::string("nothing"));
    write_file(dir.file("d/.hidden.pem"), inter);
    write_file(dir.file("d/sub/inter.pem"), inter);
    // The link's target is relative to the folder d that holds the link, so ../inter.der is the
    // DER file beside it. In this folder root.pem and the link give the two certificates counted
    // below.
    ASSERT_EQ(run("openssl x509 -in " + shell_quote(pki("inter.crt")) + " -outform DER -out " +
                  shell_quote(dir.file("inter.der")) + " && ln -s ../inter.der " + shell_quote(dir.file("d/link.der"))),
              0);
    EXPECT_EQ(trust_store_load(dir.file("d").c_str(), &store), 0) << store.error;
    EXPECT_EQ(store.count, 2);
    trust_store_free(&store);

    // A file named directly must hold a certificate: here the load returns -1 and sets the error
    // text, whereas the same file inside the folder was passed over. The store is freed after a
    // failed load too.
    EXPECT_EQ(trust_store_load(dir.file("d/junk.txt").c_str(), &store), -1);
    EXPECT_STREQ(store.error, ("Trust store holds no certificate: " + dir.file("d/junk.txt")).c_str());
    trust_store_free(&store);
}

/* ---- Hostile messages and the times ------------------------------------------------ */

// Forty certificates under one name, each of which may have issued every
// other: the search stays within its bounds and finds nothing.
TEST(TrustSearch, ManyLookAlikeIssuersStayBounded) {
    // One key signs the whole set, so among these certificates each issuer name matches and each
    // signature verifies; neither can narrow the search.
    PkeyPtr key = pem_key(pki("signer.key"));
    ASSERT_TRUE(key);
    bytes certs;
    bytes first;
    for (int i = 0; i < 40; i++) {
        X509 *x = X509_new();
        // The value 2 stands for X.509 version 3, which is needed for a certificate with
        // extensions.
        X509_set_version(x, 2);
        // Separate serial numbers make these forty different certificates and not forty copies of
        // one.
        ASN1_INTEGER_set(X509_get_serialNumber(x), i + 1);
        X509_NAME *name = X509_NAME_new();
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Loop"), -1, -1, 0);
        X509_set_subject_name(x, name);
        X509_set_issuer_name(x, name);
        X509_NAME_free(name);
        // Valid from an hour ago to an hour ahead, so the dates give no reason to drop a
        // candidate.
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600);
        X509_set_pubkey(x, key.get());
        X509_EXTENSION *bc = X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE");
        // X509_add_ext stores a copy, so the extension is freed here. Signing has to come after
        // this, since the signature covers the extensions and the other fields.
        X509_add_ext(x, bc, -1);
        X509_EXTENSION_free(bc);
        X509_sign(x, key.get(), EVP_sha256());
        unsigned char *der = nullptr;
        int n = i2d_X509(x, &der);
        certs.insert(certs.end(), der, der + n);
        if (i == 0) first.assign(der, der + n);
        OPENSSL_free(der);
        X509_free(x);
    }
    trust_store store;
    ASSERT_EQ(trust_store_load(pki("store_root.pem").c_str(), &store), 0);
    chain_result result;
    judge_chain(first.data(), first.size(), certs.data(), certs.size(), &store, time(nullptr), &result);
    EXPECT_EQ(result.verdict, CHAIN_UNTRUSTED);
    // The path grows until it reaches the limit and no further. Following the candidates without
    // one would mean trying the other 39 in every order.
    EXPECT_EQ(result.length, kMaxPathLength);
    trust_store_free(&store);
}

TEST(TrustTimes, DerAndPdfDates) {
    struct {
        uint8_t tag;
        const char *text;
        bool ok;
        // Seconds since 1970, negative before it. As -1 is a proper result, one second before
        // 1970, failure is told by the returned bool and not by the value.
        int64_t seconds;
    } der_cases[] = {
        {0x17, "700101000000Z", true, 0},
        {0x17, "491231235959Z", true, 2524607999},
        {0x17, "500101000000Z", true, -631152000},
        {0x18, "20500101000000Z", true, 2524608000},
        {0x18, "19691231235959Z", true, -1},
        {0x17, "7001010000Z", false, 0},      // no seconds
        {0x17, "700101000000+0100", false, 0},
        {0x17, "701301000000Z", false, 0},    // month 13
        {0x18, "2050010100000Z", false, 0},
        {0x04, "700101000000Z", false, 0},
    };
    for (const auto &c : der_cases) {
        bytes elem = tlv(c.tag, to_bytes(c.text));
        der_elem e;
        ASSERT_TRUE(read_elem(elem.data(), elem.size(), &e));
        // The start value is not 0 because the first case expects 0: a function that returned true
        // without writing its result would otherwise pass.
        int64_t s = 12345;
        EXPECT_EQ(der_time_seconds(e, &s), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(s, c.seconds) << c.text;
        }
    }
    struct {
        const char *text;
        bool ok;
        // The local time less its offset. Noon on 23 December 2026 is 1798027200 in UTC; at
        // +01'00' it comes 3600 seconds earlier, 1798023600, and at -02'30' it comes 9000 seconds
        // later, 1798036200. Parts left out take their lowest value, so "2026" is 1 January at
        // midnight, but the four digits of the year are required.
        int64_t seconds;
    } pdf_cases[] = {
        {"20261223120000Z", true, 1798027200},
        {"20261223120000+01'00'", true, 1798023600},
        {"20261223120000-02'30'", true, 1798036200},
        {"20261223", true, 1797984000},
        {"2026", true, 1767225600},
        {"20261323", false, 0},
        {"202", false, 0},
    };
    for (const auto &c : pdf_cases) {
        int64_t s = 0;
        EXPECT_EQ(pdf_date_seconds(reinterpret_cast<const uint8_t *>(c.text), strlen(c.text), &s), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(s, c.seconds) << c.text;
        }
    }
}

}  // namespace
