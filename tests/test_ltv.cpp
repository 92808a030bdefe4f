// Long-term validation when signing: B-LT (the document security store
// with every certificate and its OCSP response or CRL, fetched from a real
// OCSP responder and CRL server on 127.0.0.1) and B-LTA (a document
// time-stamp after it), judged by qpdf, pdfsig, OpenSSL's readings of the
// store's responses, lists and tokens, and our verification; `pdfsign
// extend` on signed files; and every way the data cannot be had.
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "revocation_servers.h"
#include "sign_support.h"
#include "support.h"

using namespace testing_support;
using namespace sign_support;

namespace {

std::string fixture(const std::string &name) { return RevocationServers::fixture(name); }
std::string text_of(const bytes &data) { return std::string(data.begin(), data.end()); }

// The revocation services, and a time-stamp authority whose certificate
// the CA issued with a CRL distribution point on them, started once.
struct Services {
    TempDir work, tsa_fixtures, tsa_work;
    RevocationServers revocation;
    pid_t tsa = -1;
    int tsa_port = 0;
    ~Services() {
        if (tsa <= 0) return;
        kill(tsa, SIGTERM);
        waitpid(tsa, nullptr, 0);
    }
};
Services *g = nullptr;

std::string issued(const std::string &name) { return g->revocation.file(name); }
std::string tsa_url() { return "http://127.0.0.1:" + std::to_string(g->tsa_port) + "/tsa"; }

// The authority's key and certificate (CN=LTV TSA, issued by the CA, its
// list at the CRL server), the chain its tokens carry, its configuration.
bool make_authority() {
    const std::string dir = g->tsa_fixtures.path() + "/";
    write_file(dir + "tsa.ext", "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                "extendedKeyUsage=critical,timeStamping\nauthorityKeyIdentifier=keyid\n"
                                "crlDistributionPoints=URI:" + g->revocation.crl_url("inter.crl") + "\n");
    std::string said;
    int made = run("openssl req -new -newkey rsa:2048 -nodes -keyout " + shell_quote(dir + "tsa.key") + " -out " +
                       shell_quote(dir + "tsa.csr") + " -subj '/CN=LTV TSA/O=Quenvale Test' 2>&1 && openssl x509 -req -in " +
                       shell_quote(dir + "tsa.csr") + " -CA " + shell_quote(issued("inter.crt")) + " -CAkey " +
                       shell_quote(fixture("inter.key")) + " -set_serial 0x3001 -days 3650 -sha256 -extfile " +
                       shell_quote(dir + "tsa.ext") + " -out " + shell_quote(dir + "tsa.crt") + " 2>&1",
                   &said);
    if (made != 0) {
        ADD_FAILURE() << said;
        return false;
    }
    bytes chain = read_file(issued("inter.crt")), root = read_file(fixture("root.crt"));
    chain.insert(chain.end(), root.begin(), root.end());
    write_file(dir + "root.crt", chain);  // what `certs` of the configuration names
    write_file(dir + "tsa.cnf", read_file(testdata("tsa/tsa.cnf")));
    return true;
}

// Signing credentials of the revocation services' certificate `name`
// (its certificate, the CA's, its key) with the root added.
std::string with_root(const std::string &name) {
    std::string path = g->work.file(name + "-root.pem");
    bytes pem = read_file(issued(name + ".pem")), root = read_file(fixture("root.crt"));
    pem.insert(pem.end(), root.begin(), root.end());
    write_file(path, pem);
    return path;
}

class Ltv : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Services;
        ASSERT_TRUE(g->revocation.start()) << "the revocation services did not start";
        ASSERT_TRUE(make_authority());
        g->tsa = spawn_server(source_file("tests/tsa_server.py"), g->tsa_fixtures.path(), g->tsa_work.path(),
                              &g->tsa_port, 1);
        ASSERT_GT(g->tsa, 0) << "the time-stamp authority did not start";
    }
    static void TearDownTestSuite() {
        delete g;
        g = nullptr;
    }

    void SetUp() override {
        input = dir.file("in.pdf");
        write_file(input, build_pdf(document_objects({"Long-term"})));
        output = dir.file("out.pdf");
        pdfsign_options_init(&options);
        options.pades = 1;
        url = tsa_url();
        options.tsa_url = url.c_str();
        options.tsa_timeout_seconds = 10;
    }

    // Signs input into output: "" or the error text.
    std::string sign(const std::string &creds) {
        int ok = pdfsign_sign_with_options(input.c_str(), output.c_str(), creds.c_str(), nullptr, &options);
        std::string error = pdfsign_last_error();
        return ok == 1 ? error : (error.empty() ? "failed without a message" : error);
    }

    TempDir dir;
    std::string input, output, url;
    pdfsign_options options;
};

// The bytes of stream object num of a file written by us.
bytes stream_of(const std::string &text, long num) {
    std::string head = "\n" + std::to_string(num) + " 0 obj\n<< /Length ";
    size_t at = text.rfind(head);
    if (at == std::string::npos) return {};
    size_t length = strtoul(text.c_str() + at + head.size(), nullptr, 10);
    size_t data = text.find(">>\nstream\n", at);
    if (data == std::string::npos || data + 10 + length > text.size()) return {};
    return bytes(text.begin() + static_cast<long>(data + 10), text.begin() + static_cast<long>(data + 10 + length));
}

// The object numbers of the DSS array `key` ("Certs", "OCSPs", "CRLs") in
// the last DSS of the file.
std::vector<long> dss_refs(const std::string &text, const std::string &key) {
    std::vector<long> refs;
    size_t dss = text.rfind("/Type /DSS");
    if (dss == std::string::npos) return refs;
    size_t at = text.find("/" + key + " [", dss), end = text.find("]", at);
    if (at == std::string::npos || end == std::string::npos || at > text.find("endobj", dss)) return refs;
    std::string inner = text.substr(at + key.size() + 3, end - at - key.size() - 3);
    long num, gen;
    int used;
    for (const char *p = inner.c_str(); sscanf(p, " %ld %ld R%n", &num, &gen, &used) == 2; p += used)
        refs.push_back(num);
    return refs;
}

// What `openssl x509` tells of each certificate of the store: the subjects.
std::string store_subjects(const std::string &text, const TempDir &dir) {
    std::string subjects;
    for (long num : dss_refs(text, "Certs")) {
        write_file(dir.file("cert.der"), stream_of(text, num));
        subjects += peer("openssl x509 -inform DER -noout -subject -in " + shell_quote(dir.file("cert.der")));
    }
    return subjects;
}

std::string upper_hex_sha1(const bytes &data) {
    uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(data.data(), data.size(), digest);
    std::string hex = to_hex(bytes(digest, digest + sizeof digest));
    for (char &c : hex) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return hex;
}

// Checks the store of a file signed by the Good Signer and time-stamped by
// the LTV TSA: the four certificates, the signer's OCSP response (good, by
// OpenSSL's check), the CA's and the root's lists (verified by OpenSSL),
// and the signature's /VRI entry.
void expect_store_of_good_signer(const std::string &path, const TempDir &dir) {
    std::string text = text_of(read_file(path));
    std::string subjects = store_subjects(text, dir);
    for (const char *cn : {"CN = Good Signer", "CN = Revocation CA", "CN = Revocation Root", "CN = LTV TSA"})
        EXPECT_NE(subjects.find(cn), std::string::npos) << cn << "\n" << subjects;
    std::vector<long> ocsps = dss_refs(text, "OCSPs"), crls = dss_refs(text, "CRLs");
    ASSERT_EQ(ocsps.size(), 1u) << text.substr(text.rfind("/Type /DSS"), 600);
    write_file(dir.file("resp.der"), stream_of(text, ocsps[0]));
    std::string said = peer("openssl ocsp -respin " + shell_quote(dir.file("resp.der")) + " -issuer " +
                            shell_quote(issued("inter.crt")) + " -cert " + shell_quote(issued("good.crt")) + " -CAfile " +
                            shell_quote(fixture("root.crt")) + " -verify_other " + shell_quote(issued("inter.crt")));
    EXPECT_NE(said.find("Response verify OK"), std::string::npos) << said;
    EXPECT_NE(said.find(": good"), std::string::npos) << said;
    ASSERT_EQ(crls.size(), 2u);  // the root's list of the CA, the CA's list of the authority
    std::string issuers;
    for (long num : crls) {
        write_file(dir.file("list.der"), stream_of(text, num));
        std::string chain = dir.file("chain.pem");
        bytes both = read_file(issued("inter.crt")), root = read_file(fixture("root.crt"));
        both.insert(both.end(), root.begin(), root.end());
        write_file(chain, both);
        issuers += peer("openssl crl -inform DER -noout -issuer -in " + shell_quote(dir.file("list.der")) + " -CAfile " +
                        shell_quote(chain));
    }
    EXPECT_NE(issuers.find("CN = Revocation Root"), std::string::npos) << issuers;
    EXPECT_NE(issuers.find("CN = Revocation CA"), std::string::npos) << issuers;
    EXPECT_EQ(issuers.find("verify failure"), std::string::npos) << issuers;
}

// The /VRI key of the signature whose /ByteRange is the first of the file.
std::string first_vri_key(const bytes &pdf) {
    std::string text = text_of(pdf);
    size_t second = text.find("/ByteRange [", text.find("/ByteRange [") + 1);
    SignatureBytes s;
    bytes first(pdf.begin(), second == std::string::npos ? pdf.end() : pdf.begin() + static_cast<long>(second));
    return last_signature(first, &s) ? upper_hex_sha1(s.der) : "";
}

TEST_F(Ltv, BaselineLtHoldsEveryCertificateAndItsRevocationData) {
    options.ltv = 1;
    ASSERT_EQ(sign(with_root("good")), "");
    std::string checked;
    EXPECT_TRUE(qpdf_clean(output, &checked)) << checked;
    std::string report = peer("pdfsig " + shell_quote(output));
    EXPECT_NE(report.find("Signature is Valid"), std::string::npos) << report;
    expect_store_of_good_signer(output, dir);

    bytes pdf = read_file(output);
    std::string text = text_of(pdf), key = first_vri_key(pdf);
    ASSERT_EQ(key.size(), 40u);
    size_t entry = text.find("/VRI <<\n/" + key + " <<\n/Cert [");
    EXPECT_NE(entry, std::string::npos) << text.substr(text.rfind("/Type /DSS"));
    EXPECT_NE(text.find("/DSS ", text.rfind("/Type /Catalog")), std::string::npos);

    std::string ours = pdfsign_verify(output.c_str());
    EXPECT_NE(ours.find("\"valid\":true"), std::string::npos) << ours;
    EXPECT_NE(ours.find("\"changes_after\":\"signatures\""), std::string::npos) << ours;
    EXPECT_NE(ours.find("\"timestamp_valid\":true"), std::string::npos) << ours;
    EXPECT_NE(ours.find("\"pades_level\":\"B-LT\"}"), std::string::npos) << ours;
    EXPECT_NE(ours.find("\"document_intact\":true"), std::string::npos) << ours;
    EXPECT_EQ(ours.find("\"kind\":\"timestamp\""), std::string::npos) << ours;
}

TEST_F(Ltv, BaselineLtaStampsTheStore) {
    options.ltv = 1;
    options.archive_timestamp = 1;
    ASSERT_EQ(sign(with_root("good")), "");
    std::string checked;
    EXPECT_TRUE(qpdf_clean(output, &checked)) << checked;
    expect_store_of_good_signer(output, dir);

    bytes pdf = read_file(output);
    std::string text = text_of(pdf);
    size_t store = text.rfind("/Type /DSS"), stamp = text.rfind("/Type /DocTimeStamp");
    ASSERT_NE(stamp, std::string::npos);
    EXPECT_LT(store, stamp);  // the time-stamp covers the store
    SignatureBytes s;
    ASSERT_TRUE(last_signature(pdf, &s));
    EXPECT_GT(static_cast<size_t>(s.range[1]), store);
    write_file(dir.file("stamped.bin"), s.covered);
    write_file(dir.file("stamp.der"), s.der);
    std::string verdict = peer("openssl ts -verify -token_in -in " + shell_quote(dir.file("stamp.der")) + " -data " +
                               shell_quote(dir.file("stamped.bin")) + " -CAfile " + shell_quote(fixture("root.crt")) +
                               " -untrusted " + shell_quote(issued("inter.crt")));
    EXPECT_NE(verdict.find("Verification: OK"), std::string::npos) << verdict;
    std::string report = peer("pdfsig " + shell_quote(output));
    EXPECT_NE(report.find("Signature is Valid"), std::string::npos) << report;
    EXPECT_NE(report.find("Signature #2"), std::string::npos) << report;

    std::string ours = pdfsign_verify_trusted(output.c_str(), fixture("root.crt").c_str());
    size_t second = ours.find("},{");
    ASSERT_NE(second, std::string::npos) << ours;
    EXPECT_NE(ours.substr(0, second).find("\"changes_after\":\"signatures\""), std::string::npos) << ours;
    EXPECT_NE(ours.substr(0, second).find("\"chain\":\"trusted\""), std::string::npos) << ours;
    EXPECT_NE(ours.substr(second).find("{\"signer\":\"CN=LTV TSA\",\"valid\":true"), std::string::npos) << ours;
    EXPECT_NE(ours.substr(second).find("\"chain\":\"trusted\""), std::string::npos) << ours;
    EXPECT_NE(ours.substr(second).find("\"kind\":\"timestamp\""), std::string::npos) << ours;
    EXPECT_NE(ours.substr(0, second).find("\"pades_level\":\"B-LTA\""), std::string::npos) << ours;
    EXPECT_NE(ours.substr(second).find("\"pades_level\":\"\"}"), std::string::npos) << ours;
    EXPECT_NE(ours.find("\"document_intact\":true"), std::string::npos) << ours;
    std::string shown;
    EXPECT_EQ(run(shell_quote(tool_file()) + " verify " + shell_quote(output), &shown), 0) << shown;
    EXPECT_NE(shown.find("  Signature #2:\n    Kind: document time-stamp\n    Signer: CN=LTV TSA\n"), std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("Kind: document time-stamp"), shown.rfind("Kind: document time-stamp")) << shown;
}

// A B-B file (its credentials without the root) extended by the tool to
// B-LT with the root from --trust, then in place to B-LTA: the second
// store keeps the first one's entries and adds the time-stamp's.
TEST_F(Ltv, ExtendAddsTheStoreAndTheTimeStampToASignedFile) {
    options.tsa_url = nullptr;
    ASSERT_EQ(sign(issued("good.pem")), "");
    std::string lt = dir.file("lt.pdf");
    std::string said;
    ASSERT_EQ(run(shell_quote(tool_file()) + " extend " + shell_quote(output) + " " + shell_quote(lt) +
                      " --level B-LT --trust " + shell_quote(fixture("root.crt")) + " 2>&1",
                  &said),
              0)
        << said;
    std::string text = text_of(read_file(lt));
    std::string subjects = store_subjects(text, dir);
    EXPECT_NE(subjects.find("CN = Revocation Root"), std::string::npos) << subjects;
    EXPECT_EQ(dss_refs(text, "OCSPs").size(), 1u);
    EXPECT_EQ(dss_refs(text, "CRLs").size(), 1u);  // the CA's, from the root's list
    std::vector<long> first_certs = dss_refs(text, "Certs");
    std::string first_key = first_vri_key(read_file(lt));
    EXPECT_NE(text.find("/" + first_key + " <<"), std::string::npos);

    ASSERT_EQ(run(shell_quote(tool_file()) + " extend " + shell_quote(lt) + " " + shell_quote(lt) +
                      " --level B-LTA --tsa " + shell_quote(url) + " --trust " + shell_quote(fixture("root.crt")) +
                      " 2>&1",
                  &said),
              0)
        << said;
    std::string checked;
    EXPECT_TRUE(qpdf_clean(lt, &checked)) << checked;
    text = text_of(read_file(lt));
    // The authority's chain and list are in the store before its
    // time-stamp, though the B-B signature carries no token of it.
    size_t stamp = text.rfind("/Type /DocTimeStamp");
    ASSERT_NE(stamp, std::string::npos);
    EXPECT_LT(text.rfind("/Type /DSS"), stamp);
    EXPECT_NE(store_subjects(text, dir).find("CN = LTV TSA"), std::string::npos);
    EXPECT_EQ(dss_refs(text, "CRLs").size(), 2u);
    std::vector<long> certs = dss_refs(text, "Certs");
    ASSERT_EQ(certs.size(), first_certs.size() + 1);  // the authority's; the others are not written again
    EXPECT_TRUE(std::equal(first_certs.begin(), first_certs.end(), certs.begin()));
    std::string store = text.substr(text.rfind("/Type /DSS"));
    EXPECT_EQ(store.find("/" + first_key + " <<"), store.rfind("/" + first_key + " <<"));  // one entry per key
    EXPECT_NE(store.find("/" + first_key + " <<"), std::string::npos);
    std::string ours = pdfsign_verify(lt.c_str());
    EXPECT_NE(ours.find("\"kind\":\"timestamp\""), std::string::npos) << ours;
    EXPECT_EQ(members(ours, "\"pades_level\":"), (std::vector<std::string>{"\"B-B\"", "\"\""})) << ours;  // no token
    EXPECT_NE(ours.find("\"document_intact\":true"), std::string::npos) << ours;
    EXPECT_EQ(ours.find("\"valid\":false"), std::string::npos) << ours;

    // Once more, the issuers now taken from the store itself: it then has
    // an entry for the first time-stamp, and a second time-stamp covers it.
    std::string renewed = dir.file("renewed.pdf");
    ASSERT_EQ(run(shell_quote(tool_file()) + " extend " + shell_quote(lt) + " " + shell_quote(renewed) +
                      " --level B-LTA --tsa " + shell_quote(url) + " 2>&1",
                  &said),
              0)
        << said;
    bytes lta = read_file(lt);
    SignatureBytes first_stamp;
    ASSERT_TRUE(last_signature(lta, &first_stamp));
    text = text_of(read_file(renewed));
    std::string renewed_store = text.substr(text.rfind("/Type /DSS"));
    EXPECT_NE(renewed_store.find("/" + upper_hex_sha1(first_stamp.der) + " <<"), std::string::npos) << renewed_store;
    EXPECT_NE(renewed_store.find("/" + first_key + " <<"), std::string::npos) << renewed_store;
    ours = pdfsign_verify(renewed.c_str());
    EXPECT_NE(ours.find("\"document_intact\":true"), std::string::npos) << ours;
}

// A certification at each level, made B-LT or B-LTA when it is signed or
// extended to it afterwards: the validation data and the document
// time-stamp are changes every level permits.  Another signature after
// one that permits no changes is not.
TEST_F(Ltv, CertificationPermitsValidationDataAndDocumentTimeStamps) {
    struct Case {
        int certify;
        bool extended;  // signed B-T, then extended; else signed at the level at once
        int archive;
    } cases[] = {{1, false, 0}, {1, false, 1}, {1, true, 0}, {1, true, 1}, {2, false, 1},
                 {2, true, 0},  {3, false, 0}, {3, true, 1}};
    const char *names[] = {"", "no-changes", "form-filling", "annotations"};
    const std::string creds = with_root("good"), root = fixture("root.crt");
    for (const Case &c : cases) {
        std::string label = std::string(names[c.certify]) + (c.extended ? ", extended to " : ", signed at ") +
                            (c.archive ? "B-LTA" : "B-LT");
        SCOPED_TRACE(label);
        options.certify = c.certify;
        options.ltv = c.extended ? 0 : 1;
        options.archive_timestamp = c.extended ? 0 : c.archive;
        std::string signed_path = c.extended ? dir.file("certified.pdf") : output;
        ASSERT_EQ(pdfsign_sign_with_options(input.c_str(), signed_path.c_str(), creds.c_str(), nullptr, &options), 1)
            << pdfsign_last_error();
        if (c.extended) {
            options.ltv = 1;
            options.archive_timestamp = c.archive;
            ASSERT_EQ(pdfsign_extend(signed_path.c_str(), output.c_str(), &options, root.c_str()), 1)
                << pdfsign_last_error();
        }
        std::string report = pdfsign_verify_trusted(output.c_str(), root.c_str());
        EXPECT_EQ(members(report, "\"certification\":")[0], std::string("\"") + names[c.certify] + "\"") << report;
        EXPECT_EQ(members(report, "\"changes_after\":")[0], "\"signatures\"") << report;
        EXPECT_EQ(members(report, "\"valid\":")[0], "true") << report;
        EXPECT_EQ(members(report, "\"document_intact\":"), std::vector<std::string>{"true"}) << report;
        EXPECT_EQ(members(report, "\"kind\":").size(), c.archive ? 2u : 1u) << report;
        EXPECT_EQ(members(report, "\"pades_level\":")[0], c.archive ? "\"B-LTA\"" : "\"B-LT\"") << report;
        std::string checked;
        EXPECT_TRUE(qpdf_clean(output, &checked)) << checked;
        EXPECT_EQ(pdfsig_verdicts(output)[0], "valid");
        unlink(output.c_str());
    }

    // No changes permitted, then a second signature.
    options.certify = 1;
    options.ltv = options.archive_timestamp = 0;
    std::string certified = dir.file("certified.pdf");
    ASSERT_EQ(pdfsign_sign_with_options(input.c_str(), certified.c_str(), creds.c_str(), nullptr, &options), 1);
    options.certify = 0;
    ASSERT_EQ(pdfsign_sign_with_options(certified.c_str(), output.c_str(), creds.c_str(), nullptr, &options), 1);
    std::string report = pdfsign_verify(output.c_str());
    EXPECT_EQ(members(report, "\"changes_after\":")[0], "\"other\"") << report;
    EXPECT_EQ(members(report, "\"document_intact\":"), std::vector<std::string>{"false"}) << report;
    EXPECT_EQ(pdfsig_verdicts(output), (std::vector<std::string>{"valid", "valid"}));
}

// Signing with long-term validation fetches the data of its own signature
// only: an earlier signature whose responders are down does not stop it,
// and the store names none of that signature's certificates; extending the
// file for all its signatures then fails on it.
TEST_F(Ltv, SigningAddsTheDataOfItsOwnSignatureOnly) {
    ASSERT_EQ(sign(with_root("down")), "");
    write_file(input, read_file(output));
    unlink(output.c_str());
    options.ltv = 1;
    ASSERT_EQ(sign(with_root("good")), "");
    std::string text = text_of(read_file(output));
    std::string subjects = store_subjects(text, dir);
    EXPECT_NE(subjects.find("CN = Good Signer"), std::string::npos) << subjects;
    EXPECT_EQ(subjects.find("CN = Down Signer"), std::string::npos) << subjects;
    std::string store = text.substr(text.rfind("/Type /DSS"));
    size_t entries = 0;
    for (size_t at = store.find(" <<\n/Cert ["); at != std::string::npos; at = store.find(" <<\n/Cert [", at + 1))
        entries++;
    EXPECT_EQ(entries, 1u) << store;  // the new signature's
    std::string ours = pdfsign_verify(output.c_str());
    EXPECT_NE(ours.find("\"document_intact\":true"), std::string::npos) << ours;
    // The store holds no data of the first signer: that signature stays B-T.
    size_t second = ours.find("},{");
    ASSERT_NE(second, std::string::npos) << ours;
    EXPECT_NE(ours.substr(0, second).find("\"pades_level\":\"B-T\""), std::string::npos) << ours;
    EXPECT_NE(ours.substr(second).find("\"pades_level\":\"B-LT\""), std::string::npos) << ours;
    std::string extended = dir.file("extended.pdf"), said;
    EXPECT_EQ(run(shell_quote(tool_file()) + " extend " + shell_quote(output) + " " + shell_quote(extended) +
                      " --level B-LT 2>&1",
                  &said),
              1);
    EXPECT_NE(said.find("no revocation data for CN=Down Signer"), std::string::npos) << said;
}

// The number and text of the file's last document security store object.
std::pair<int, std::string> last_store(const std::string &text) {
    size_t type = text.rfind("/Type /DSS");
    size_t head = type == std::string::npos ? std::string::npos : text.rfind(" 0 obj\n", type);
    if (head == std::string::npos) return {0, ""};
    int num = atoi(text.c_str() + text.rfind('\n', head - 1) + 1);
    size_t body = head + 7;
    return {num, text.substr(body, text.find("\nendobj", body) - body)};
}

// A dictionary's text with the array under key emptied.
std::string emptied(std::string dict, const std::string &key) {
    size_t at = dict.find("/" + key + " [");
    if (at != std::string::npos) dict.replace(at, dict.find(']', at) + 1 - at, "/" + key + " []");
    return dict;
}

// The level each signature proves, signed at a level and then perhaps
// changed: never one step more than the file and its store show, with or
// without a trust store (whether the root is trusted is the chain's
// verdict).
TEST_F(Ltv, EachSignatureReportsTheLevelItProves) {
    const std::string root = fixture("root.crt");
    auto store_again = [](const std::string &path, const std::vector<std::string> &emptied_keys) {
        std::pair<int, std::string> store = last_store(text_of(read_file(path)));
        for (const std::string &key : emptied_keys) store.second = emptied(store.second, key);
        append_update(path, {store});
    };
    struct Case {
        const char *name;
        int ltv, archive;
        std::function<void(const std::string &)> change;
        std::string trust;  // "" none
        std::vector<std::string> levels;
    };
    const Case cases[] = {
        {"B-T", 0, 0, nullptr, root, {"\"B-T\""}},
        {"B-LT without a trust store", 1, 0, nullptr, "", {"\"B-LT\""}},
        {"B-LT", 1, 0, nullptr, root, {"\"B-LT\""}},
        {"B-LT under another root", 1, 0, nullptr, testdata("pki/root.crt"), {"\"B-LT\""}},
        {"B-LTA", 1, 1, nullptr, root, {"\"B-LTA\"", "\"\""}},
        {"B-LTA without a trust store", 1, 1, nullptr, "", {"\"B-LTA\"", "\"\""}},
        {"B-LTA, its document time-stamp changed", 1, 1,
         [](const std::string &path) {
             bytes pdf = read_file(path);
             SignatureBytes s;
             ASSERT_TRUE(last_signature(pdf, &s));
             uint8_t &digit = pdf[static_cast<size_t>(s.range[1]) + 41];
             digit = digit == '0' ? '1' : '0';
             write_file(path, pdf);
         },
         root, {"\"B-LT\"", "\"\""}},
        {"B-LT, the store written again as it was", 1, 0,
         [&](const std::string &path) { store_again(path, {}); }, root, {"\"B-LT\""}},
        {"B-LT, the store written again without responses and lists", 1, 0,
         [&](const std::string &path) { store_again(path, {"OCSPs", "CRLs"}); }, root, {"\"B-T\""}},
        {"B-LT, the store written again without certificates", 1, 0,
         [&](const std::string &path) { store_again(path, {"Certs"}); }, root, {"\"B-T\""}},
        {"B-LT, then the catalog changed", 1, 0,
         [](const std::string &path) {
             std::string text = text_of(read_file(path));
             int num = atoi(text.c_str() + text.rfind("/Root ") + 6);
             std::string head = "\n" + std::to_string(num) + " 0 obj\n";
             size_t body = text.rfind(head) + head.size();
             std::string catalog = text.substr(body, text.find("\nendobj", body) - body);
             catalog.insert(catalog.rfind(">>"), " /PageMode /UseOutlines ");
             append_update(path, {{num, catalog}});
         },
         root, {"\"B-T\""}},
        {"B-LT, then signed again at B-T", 1, 0,
         [&](const std::string &path) {
             pdfsign_options again;
             pdfsign_options_init(&again);
             again.pades = 1;
             again.tsa_url = url.c_str();
             std::string twice = path + ".twice";
             ASSERT_EQ(pdfsign_sign_with_options(path.c_str(), twice.c_str(), with_root("good").c_str(), nullptr, &again), 1)
                 << pdfsign_last_error();
             ASSERT_EQ(rename(twice.c_str(), path.c_str()), 0);
         },
         root, {"\"B-LT\"", "\"B-T\""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        options.ltv = c.ltv;
        options.archive_timestamp = c.archive;
        ASSERT_EQ(sign(with_root("good")), "");
        if (c.change) c.change(output);
        std::string report = c.trust.empty() ? pdfsign_verify(output.c_str())
                                             : pdfsign_verify_trusted(output.c_str(), c.trust.c_str());
        EXPECT_EQ(members(report, "\"pades_level\":"), c.levels) << report;
        // Only the catalog's change is one that later revisions may not make.
        bool changed = std::string(c.name).find("catalog") != std::string::npos;
        const char *changes = changed ? "\"other\"" : c.ltv ? "\"signatures\"" : "\"none\"";
        EXPECT_EQ(members(report, "\"changes_after\":")[0], changes) << report;
        if (!c.change) {
            EXPECT_EQ(report.find("\"valid\":false"), std::string::npos) << report;
        }
        unlink(output.c_str());
    }
}

// The tool's summary names the level.
TEST_F(Ltv, TheToolSummaryNamesTheLevel) {
    options.ltv = options.archive_timestamp = 1;
    ASSERT_EQ(sign(with_root("good")), "");
    std::string shown;
    EXPECT_EQ(run(shell_quote(tool_file()) + " verify --trust " + shell_quote(fixture("root.crt")) + " " +
                      shell_quote(output),
                  &shown),
              0)
        << shown;
    EXPECT_NE(shown.find("    PAdES level: B-LTA\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("PAdES level"), shown.rfind("PAdES level")) << shown;  // the time-stamp has none
    options.archive_timestamp = 0;
    ASSERT_EQ(sign(with_root("good")), "");
    EXPECT_EQ(run(shell_quote(tool_file()) + " verify " + shell_quote(output), &shown), 0) << shown;
    EXPECT_NE(shown.find("    PAdES level: B-LT\n"), std::string::npos) << shown;
}

// Data that cannot be had, a revoked signer, an issuer nobody knows and
// options that ask for what cannot be: a clear failure, and no file.
TEST_F(Ltv, RevocationDataThatCannotBeHadWritesNothing) {
    struct Case {
        const char *name;
        std::string creds;
        int ltv, archive;
        bool authority;
        const char *told;
    };
    const Case cases[] = {
        {"responders down", with_root("down"), 1, 0, true, "no revocation data for CN=Down Signer"},
        {"signer revoked", with_root("revoked"), 1, 1, true, "the certificate CN=Revoked Signer is revoked"},
        {"no authority", with_root("good"), 1, 0, false, "long-term validation needs a time-stamp authority"},
        {"archive without store", with_root("good"), 0, 1, true, "an archive time-stamp needs the validation data"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        options.ltv = c.ltv;
        options.archive_timestamp = c.archive;
        options.tsa_url = c.authority ? url.c_str() : nullptr;
        std::string why = sign(c.creds);
        EXPECT_NE(why.find(c.told), std::string::npos) << why;
        struct stat st;
        EXPECT_NE(stat(output.c_str(), &st), 0) << "an output was written";
        unlink(output.c_str());
    }
    // The tool's extend on B-B files (no token that could carry the
    // root): responders down, or a root that neither the file nor the
    // system's store holds.  Exit 1, no file.
    struct ToolCase {
        const char *name;
        std::string creds;
        const char *told;
    };
    const ToolCase tool_cases[] = {
        {"responders down", with_root("down"), "no revocation data for CN=Down Signer"},
        {"root unknown", issued("good.pem"), "the issuer of CN=Revocation CA is not known"},
    };
    options.ltv = options.archive_timestamp = 0;
    options.tsa_url = nullptr;
    for (const ToolCase &c : tool_cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sign(c.creds), "");
        std::string extended = dir.file("extended.pdf"), said;
        EXPECT_EQ(run(shell_quote(tool_file()) + " extend " + shell_quote(output) + " " + shell_quote(extended) +
                          " --level B-LT 2>&1",
                      &said),
                  1);
        EXPECT_NE(said.find(c.told), std::string::npos) << said;
        struct stat st;
        EXPECT_NE(stat(extended.c_str(), &st), 0);
    }
}

}  // namespace
