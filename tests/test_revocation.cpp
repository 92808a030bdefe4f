// Revocation data: OCSP requests answered by a real responder (`openssl
// ocsp`), responses and CRLs read and checked (responder authority,
// signatures, issuers, freshness, critical extensions), revocation data
// fetched for certificates by their AIA and CRL distribution point URLs from
// the test servers of tests/revocation_server.py, and what verification
// reports of revocation: from the network, from a document's DSS, as of a
// time-stamp (the test authority of tests/tsa_server.py) or another time.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <zlib.h>

#include "cms/crl.h"
#include "cms/ocsp.h"
#include "cms/revocation_fetch.h"
#include "io/http_client.h"
#include "pdf/reader.h"
#include "revocation_servers.h"
#include "sign_support.h"
#include "support.h"

using namespace testing_support;

namespace {

// Shared by the helpers and tests below and set only while the Revocation fixture's suite runs:
// SetUpTestSuite fills it before the first test and TearDownTestSuite clears it after the last.
// cert_der reads it for any name that is not one of the four fixtures, so such a name must not be
// asked for from a plain TEST.
RevocationServers *g_servers = nullptr;

// The test time-stamp authority, for the signatures that need a token.
struct TsaServer {
    // Stays -1 until a server is started. The destructor signals positive ids alone, because kill
    // with -1 or 0 addresses many processes rather than one.
    pid_t pid = -1;
    int port = 0;
    // Declared in the struct so that it outlives the process: members are destroyed after the
    // destructor's body, which has by then waited for the server to end.
    TempDir work;
    ~TsaServer() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        // Waiting reaps the child, so no zombie is left, and makes sure the server has stopped
        // before its work directory goes.
        waitpid(pid, nullptr, 0);
    }
};
TsaServer *g_tsa = nullptr;

// 2024-03-01T12:00:00Z, when the revoked signer was revoked; 2040-01-01, the late one.
constexpr int64_t kRevokedAt = 1709294400;
constexpr int64_t kLateRevokedAt = 2208988800;

// The DER of the first certificate in a PEM file. A file that cannot be opened or read as a
// certificate gives empty bytes and no test failure here; the failure shows up where the bytes are
// used, as in certificate().
bytes der_of_pem(const std::string &path) {
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return {};
    X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    if (!cert) return {};
    uint8_t *der = nullptr;
    // With a null output pointer i2d_X509 allocates the buffer itself, hence the OPENSSL_free
    // below. On an error n is not positive and the copy comes out empty.
    int n = i2d_X509(cert, &der);
    bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    X509_free(cert);
    return out;
}

// A certificate the servers issued (NAME.crt), or a fixture (root, inter-base, ocsp, rogue).
bytes cert_der(const std::string &name) {
    if (name == "root" || name == "inter-base" || name == "ocsp" || name == "rogue")
        return der_of_pem(RevocationServers::fixture(name + ".crt"));
    return der_of_pem(g_servers->file(name + ".crt"));
}

// Must stay where it was made: cert points into der, so a copy of the struct would still look into
// the original's bytes. That is why certificate() hands out a unique_ptr.
struct read_cert {
    bytes der;
    x509_cert cert;
};

// The certificate read; the bytes are kept beside the views into them.
std::unique_ptr<read_cert> certificate(const std::string &name) {
    auto c = std::make_unique<read_cert>();
    c->der = cert_der(name);
    // EXPECT rather than ASSERT, since the fatal form can be used only in functions that return
    // void. After a failure the caller still gets an object, whose cert may not be filled.
    EXPECT_EQ(x509_read(c->der.data(), c->der.size(), &c->cert), X509_OK) << name;
    return c;
}

int64_t now() { return static_cast<int64_t>(time(nullptr)); }

// fetch_revocation for the servers' certificates by name, at `when`.
int fetch(const std::string &cert, const std::string &issuer, int64_t when, fetched_revocation *got,
          std::string *why) {
    bytes c = cert_der(cert), i = cert_der(issuer);
    char text[1024] = "";
    // Returns 0 when the data settle the status, also when they say revoked, and -1 when no source
    // does. After a 0 the caller owns got and releases it with fetched_revocation_free.
    int r = fetch_revocation(c.data(), c.size(), i.data(), i.size(), when, 5, got, text, sizeof text);
    *why = text;
    return r;
}

class Revocation : public ::testing::Test {
protected:
    // Runs once for the suite, so the tests share the servers and must not change their state in
    // ways another test would notice.
    static void SetUpTestSuite() {
        g_servers = new RevocationServers;
        ASSERT_TRUE(g_servers->start()) << "the revocation servers did not start";
        g_tsa = new TsaServer;
        g_tsa->pid = spawn_server(source_file("tests/tsa_server.py"), testdata("tsa/"), g_tsa->work.path(),
                                  &g_tsa->port, 1);
        ASSERT_GT(g_tsa->pid, 0) << "the test authority did not start";
    }
    // If set-up stopped at the first ASSERT, g_tsa is still null and its delete does nothing.
    // Clearing the pointers lets a repeated run of the suite start afresh.
    static void TearDownTestSuite() {
        delete g_servers;
        g_servers = nullptr;
        delete g_tsa;
        g_tsa = nullptr;
    }
};

/* ---- Fetching by the certificate's URLs ---------------------------------------- */

struct FetchCase {
    // One row of the fetch table. On success kind and status are compared and why is not; on
    // failure it is the other way round, so kind and status in the failing rows are fillers.
    const char *description;
    const char *cert, *issuer;
    int64_t when;  // 0: now
    int result;
    revocation_kind kind;
    revocation_status status;
    const char *why;  // a part of the reason on failure
};

TEST_F(Revocation, FetchesByTheCertificatesUrls) {
    // The status depends on the moment as well as on the data. For "late", revoked at 2208988800,
    // asking about now gives good, and asking about 2208988800 + 86400 gives revoked. For
    // "revoked", asking about 1709294400 - 86400, a day before its revocation, gives good although
    // the answer itself says revoked. The rows that use now for "late" hold until 2040.
    const FetchCase cases[] = {
        {"a good signer, by OCSP", "good", "inter", 0, 0, REVOCATION_FROM_OCSP, REVOCATION_GOOD, ""},
        {"a revoked signer", "revoked", "inter", 0, 0, REVOCATION_FROM_OCSP, REVOCATION_REVOKED, ""},
        {"a signer revoked after the moment asked about", "late", "inter", 0, 0, REVOCATION_FROM_OCSP,
         REVOCATION_GOOD, ""},
        {"that signer after its revocation", "late", "inter", kLateRevokedAt + 86400, 0, REVOCATION_FROM_OCSP,
         REVOCATION_REVOKED, ""},
        {"the revoked signer before its revocation, from today's data", "revoked", "inter", kRevokedAt - 86400, 0,
         REVOCATION_FROM_OCSP, REVOCATION_GOOD, ""},
        {"a signer with a CRL URL alone", "crl-only", "inter", 0, 0, REVOCATION_FROM_CRL, REVOCATION_GOOD, ""},
        {"the CA, by the root's CRL", "inter", "root", 0, 0, REVOCATION_FROM_CRL, REVOCATION_GOOD, ""},
        {"a signer the responder does not know", "stranger", "inter", 0, -1, REVOCATION_FROM_OCSP,
         REVOCATION_UNKNOWN, "does not know the certificate"},
        {"data of today for a moment long after", "good", "inter", kLateRevokedAt, -1, REVOCATION_FROM_OCSP,
         REVOCATION_UNKNOWN, "not current at the time asked about"},
        {"the responders down", "down", "inter", 0, -1, REVOCATION_FROM_OCSP, REVOCATION_UNKNOWN,
         "; CRL http://127.0.0.1:"},
        {"another issuer given", "good", "root", 0, -1, REVOCATION_FROM_OCSP, REVOCATION_UNKNOWN,
         "not the certificate's"},
        {"a certificate without URLs", "root", "root", 0, -1, REVOCATION_FROM_OCSP, REVOCATION_UNKNOWN,
         "names no http:// OCSP responder or CRL"},
    };
    for (const FetchCase &c : cases) {
        SCOPED_TRACE(c.description);
        fetched_revocation got;
        std::string why;
        // Zero in the table stands for the present, taken for each row when it runs, so the moment
        // is never older than the servers' start.
        int r = fetch(c.cert, c.issuer, c.when ? c.when : now(), &got, &why);
        EXPECT_EQ(r, c.result) << why;
        // A revoked certificate also arrives here: the result tells whether an answer was
        // obtained, not whether it was favourable.
        if (r == 0) {
            EXPECT_EQ(got.kind, c.kind);
            EXPECT_EQ(got.status, c.status);
            EXPECT_NE(got.der, nullptr);
            if (c.status == REVOCATION_REVOKED) {
                // Two signers have a revocation date, so the expected one is chosen by name. A
                // further revoked signer in the table would need its own date here.
                EXPECT_EQ(got.answer.revoked_at, strcmp(c.cert, "late") == 0 ? kLateRevokedAt : kRevokedAt);
            }
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            // A failed fetch must hand back no data, even if some source did answer, as for
            // "stranger". The release below runs for both outcomes and so has to accept a null
            // der.
            EXPECT_EQ(got.der, nullptr);
        }
        fetched_revocation_free(&got);
    }
}

TEST_F(Revocation, ResponsesDownNameEverySourceTried) {
    fetched_revocation got;
    std::string text;
    ASSERT_EQ(fetch("down", "inter", now(), &got, &text), -1);
    // rfind with position 0 can match only at the start, so this is a prefix test: the OCSP
    // responder is tried, and named, before the list.
    EXPECT_EQ(text.rfind("OCSP http://127.0.0.1:", 0), 0u) << text;
    EXPECT_NE(text.find("cannot connect"), std::string::npos) << text;
    // The CRL's own failure must follow in the same text, so a caller sees that the second source
    // was tried and did not merely hear of the first.
    EXPECT_NE(text.find("/inter.crl: cannot connect"), std::string::npos) << text;
}

// What OpenSSL makes of the data fetched: the response verifies under the
// test root and says the same; the list reads.
TEST_F(Revocation, FetchedDataReadInOpenssl) {
    fetched_revocation got;
    std::string why;
    ASSERT_EQ(fetch("revoked", "inter", now(), &got, &why), 0) << why;
    // d2i functions move the pointer they are given past what they read. A copy is passed so that
    // got.der still marks the start of the buffer when it is released.
    const uint8_t *p = got.der;
    OCSP_RESPONSE *resp = d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(got.len));
    ASSERT_NE(resp, nullptr);
    OCSP_BASICRESP *basic = OCSP_response_get1_basic(resp);
    ASSERT_NE(basic, nullptr);
    X509_STORE *store = X509_STORE_new();
    bytes root = cert_der("root"), inter = cert_der("inter");
    const uint8_t *r = root.data();
    X509 *root_x = d2i_X509(nullptr, &r, static_cast<long>(root.size()));
    r = inter.data();
    X509 *inter_x = d2i_X509(nullptr, &r, static_cast<long>(inter.size()));
    // The store takes its own reference to the root, so root_x is still freed separately below.
    // The root is the one trusted certificate.
    X509_STORE_add_cert(store, root_x);
    STACK_OF(X509) *untrusted = sk_X509_new_null();
    // The stack holds inter_x without a reference of its own; sk_X509_pop_free releases it with
    // the stack, and a separate X509_free would free it twice. Being in this stack helps to build
    // the path and gives the CA no trust.
    sk_X509_push(untrusted, inter_x);
    // Compared with 1 and not merely tested for truth, because OCSP_basic_verify may also return a
    // negative value on error.
    EXPECT_EQ(OCSP_basic_verify(basic, untrusted, store, 0), 1);
    // Starts at a value that is no revocation reason, so the check below cannot pass unless
    // OpenSSL filled it in from the response.
    int reason = -1;
    EXPECT_EQ(OCSP_single_get0_status(OCSP_resp_get0(basic, 0), &reason, nullptr, nullptr, nullptr),
              V_OCSP_CERTSTATUS_REVOKED);
    EXPECT_EQ(reason, OCSP_REVOKED_STATUS_KEYCOMPROMISE);
    sk_X509_pop_free(untrusted, X509_free);
    X509_free(root_x);
    X509_STORE_free(store);
    OCSP_BASICRESP_free(basic);
    OCSP_RESPONSE_free(resp);
    // Released before the same variable receives the second fetch, which would otherwise lose the
    // first buffer.
    fetched_revocation_free(&got);

    ASSERT_EQ(fetch("crl-only", "inter", now(), &got, &why), 0) << why;
    p = got.der;
    X509_CRL *crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(got.len));
    EXPECT_NE(crl, nullptr);
    X509_CRL_free(crl);
    fetched_revocation_free(&got);
}

TEST_F(Revocation, ListsAreFetchedByGet) {
    // Here success is 0 and failure -1, as for fetch(). A missing list has to be reported with its
    // HTTP status rather than pass the error page off as a CRL.
    const struct {
        const char *name;
        int result;
        const char *why;
    } cases[] = {
        {"inter.crl", 0, ""},
        {"missing.crl", -1, "answered HTTP 404"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Null to begin with, so the free at the end of the row is harmless when the request
        // failed and left nothing behind.
        uint8_t *body = nullptr;
        size_t len = 0;
        char why[256] = "";
        EXPECT_EQ(http_get(g_servers->crl_url(c.name).c_str(), 5, kMaxCrl, &body, &len, why, sizeof why), c.result);
        if (c.result == 0) {
            // The body must be the fixture byte for byte: a CRL is signed, so any change on the
            // way would spoil its signature.
            EXPECT_EQ(bytes(body, body + len), read_file(RevocationServers::fixture(c.name)));
        } else {
            EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
        }
        free(body);
    }
}

/* ---- OCSP responses made offline by the responder --------------------------- */

// The responder's answer to our request for cert, signed as the options say.
bytes offline_response(const std::string &cert, const std::string &options, const TempDir &dir) {
    // The request is made by our own code from the two certificates and answered by the openssl
    // command as responder, so the test also shows that OpenSSL accepts the requests we build.
    // Each call writes req.der and resp.der anew in dir, replacing those of the call before.
    auto c = certificate(cert), issuer = certificate("inter");
    byte_buf request;
    EXPECT_TRUE(buf_init(&request, 128));
    build_ocsp_request(c->cert, issuer->cert, &request);
    EXPECT_NE(request.data, nullptr);
    write_file(dir.file("req.der"), bytes(request.data, request.data + request.len));
    buf_free(&request);
    // The responder looks the certificate up in index.txt. The option -ndays 1 sets the next
    // update a day after this update, which the test of accepted responses checks as 86400
    // seconds. Standard error is joined to the output so that a failed command explains itself in
    // the test log.
    std::string command = "openssl ocsp -index " + shell_quote(RevocationServers::fixture("index.txt")) +
                          " -CA " + shell_quote(RevocationServers::fixture("inter-base.crt")) + " -reqin " +
                          shell_quote(dir.file("req.der")) + " -respout " + shell_quote(dir.file("resp.der")) +
                          " -ndays 1 " + options + " 2>&1";
    std::string output;
    EXPECT_EQ(run(command, &output), 0) << output;
    return read_file(dir.file("resp.der"));
}

std::string signer_options(const std::string &cert, const std::string &key) {
    return "-rsigner " + shell_quote(RevocationServers::fixture(cert)) + " -rkey " +
           shell_quote(RevocationServers::fixture(key));
}

// One row of the response table. result is 1 for a response that is taken and 0 for one refused,
// the opposite sense of fetch(), where 0 is success.
struct ResponseCase {
    const char *description;
    const char *asked, *checked;  // the certificate asked about, the one the answer is read for
    std::string options;
    int tamper;        // a byte from the end flipped when > 0
    int result;
    const char *why;
};

TEST_F(Revocation, ResponsesAreTakenOnlyFromTheIssuerOrItsDelegate) {
    const std::string delegated = signer_options("ocsp.crt", "ocsp.key");
    // Signed as inter-base.crt but read against the certificate "inter". The rows that expect such
    // responses to count as the issuer's hold as long as both certificates carry the same name and
    // the same key.
    const std::string by_issuer = signer_options("inter-base.crt", "inter.key");
    const ResponseCase cases[] = {
        {"a delegated responder", "good", "good", delegated, 0, 1, ""},
        {"the issuer by name", "good", "good", by_issuer, 0, 1, ""},
        {"the issuer by key hash", "good", "good", by_issuer + " -resp_key_id", 0, 1, ""},
        {"a responder the issuer did not delegate to", "good", "good", signer_options("rogue.crt", "rogue.key"),
         0, 0, "neither by the issuer nor by a responder it delegated to"},
        {"a responder signing with SHA-1", "good", "good", delegated + " -rmd sha1", 0, 0,
         "signature does not verify"},
        {"a delegated responder without its certificate", "good", "good", delegated + " -resp_no_certs", 0, 0,
         "neither by the issuer"},
        {"a byte of the signature flipped", "good", "good", by_issuer + " -resp_no_certs", 40, 0,
         "signature does not verify"},
        {"an answer for another certificate", "good", "revoked", delegated, 0, 0,
         "does not answer for the certificate"},
    };
    TempDir dir;
    for (const ResponseCase &c : cases) {
        SCOPED_TRACE(c.description);
        bytes resp = offline_response(c.asked, c.options, dir);
        ASSERT_FALSE(resp.empty());
        // For a tamper of 40 the byte at size - 40 has its lowest bit flipped. That row leaves the
        // certificates out of the response, which makes the signature its last field; with
        // certificates at the end, the flipped byte would lie in one of them and test something
        // else.
        if (c.tamper) resp[resp.size() - static_cast<size_t>(c.tamper)] ^= 0x01;
        // The certificate checked may differ from the one asked about. Asking for "good" and
        // reading for "revoked" has to fail, since an honest answer about one certificate says
        // nothing about another.
        auto cert = certificate(c.checked), issuer = certificate("inter");
        revocation_answer answer;
        char why[256] = "";
        EXPECT_EQ(read_ocsp_response(resp.data(), resp.size(), cert->cert, issuer->cert, &answer, why, sizeof why),
                  c.result)
            << why;
        if (c.result) {
            EXPECT_EQ(answer.said, REVOCATION_GOOD);
            // The five seconds allow for small differences between the responder's clock reading
            // and this one.
            EXPECT_LE(answer.this_update, now() + 5);
            // One day, from the -ndays 1 given in offline_response; the two have to be changed
            // together.
            EXPECT_EQ(answer.next_update - answer.this_update, 86400);
            // said is what the response states, and status_at judges it for a moment. They agree
            // here because the response was made just now and is current for a day.
            EXPECT_EQ(status_at(answer, now()), REVOCATION_GOOD);
        } else {
            EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
        }
    }
}

TEST_F(Revocation, AnswersThatAreNoSuccessfulResponse) {
    // Refusals that come before any signature is looked at. A well-formed response with an error
    // status, a successful status with nothing in it and input that is no response at all must be
    // told apart by their reasons. The trailing bytes row is the row above it but one with an
    // extra 00 at the end, which is enough to refuse it.
    const struct {
        const char *description;
        bytes resp;
        const char *why;
    } cases[] = {
        {"tryLater", from_hex("30 03 0A 01 03"), "did not answer successfully"},
        {"successful without bytes", from_hex("30 03 0A 01 00"), "carries no answer"},
        {"text", to_bytes("<html>no</html>"), "not an OCSP response"},
        {"trailing bytes", from_hex("30 03 0A 01 00 00"), "not an OCSP response"},
        {"empty", bytes(), "not an OCSP response"},
    };
    auto cert = certificate("good"), issuer = certificate("inter");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        revocation_answer answer;
        char why[256] = "";
        EXPECT_EQ(read_ocsp_response(c.resp.data(), c.resp.size(), cert->cert, issuer->cert, &answer, why,
                                     sizeof why),
                  0);
        EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
    }
}

/* ---- CRLs ------------------------------------------------------------------ */

struct CrlCase {
    // One row of the CRL table. Unlike the response table it compares said in refused rows too,
    // where it must be REVOCATION_UNKNOWN.
    const char *description;
    const char *list, *cert, *issuer;
    int tamper;
    int result;
    revocation_status said;
    const char *why;
};

TEST_F(Revocation, ListsAreReadForOneCertificate) {
    // The reader reports what the list says and leaves the moment to status_at: "late" comes out
    // revoked although its date lies in 2040. Absence from a list means good only if the list is
    // the issuer's own and covers all reasons, hence the refusals for the root's list, read for a
    // signer, and for the partial one.
    const CrlCase cases[] = {
        {"a listed certificate", "inter.crl", "revoked", "inter", 0, 1, REVOCATION_REVOKED, ""},
        {"one revoked later", "inter.crl", "late", "inter", 0, 1, REVOCATION_REVOKED, ""},
        {"one not listed", "inter.crl", "good", "inter", 0, 1, REVOCATION_GOOD, ""},
        {"the root's empty list for the CA", "root.crl", "inter", "root", 0, 1, REVOCATION_GOOD, ""},
        {"the root's list for a signer", "root.crl", "good", "inter", 0, 0, REVOCATION_UNKNOWN,
         "not issued by the certificate's issuer"},
        {"a list for some reasons only", "partial.crl", "good", "inter", 0, 0, REVOCATION_UNKNOWN,
         "critical extension"},
        {"a byte of the signature flipped", "inter.crl", "good", "inter", 30, 0, REVOCATION_UNKNOWN,
         "signature does not verify"},
        {"a list for the wrong issuer", "inter.crl", "good", "root", 0, 0, REVOCATION_UNKNOWN,
         "not issued by the certificate's issuer"},
    };
    for (const CrlCase &c : cases) {
        SCOPED_TRACE(c.description);
        bytes list = read_file(RevocationServers::fixture(c.list));
        ASSERT_FALSE(list.empty());
        // A CRL ends with its signature, so a byte 30 from the end lies inside it and the list
        // still parses; the refusal then comes from the signature check.
        if (c.tamper) list[list.size() - static_cast<size_t>(c.tamper)] ^= 0x01;
        auto cert = certificate(c.cert), issuer = certificate(c.issuer);
        // A new answer for each row, so that no verdict is carried over from the row before when a
        // list is refused.
        revocation_answer answer;
        char why[256] = "";
        EXPECT_EQ(read_crl(list.data(), list.size(), cert->cert, issuer->cert, &answer, why, sizeof why), c.result)
            << why;
        // Checked for refused lists as well: a caller that looks at said without the result must
        // not find good there.
        EXPECT_EQ(answer.said, c.said);
        if (!c.result) {
            EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
        }
    }
    bytes junk = to_bytes("<html>not a CRL</html>");
    auto cert = certificate("good"), issuer = certificate("inter");
    revocation_answer answer;
    char why[256] = "";
    EXPECT_EQ(read_crl(junk.data(), junk.size(), cert->cert, issuer->cert, &answer, why, sizeof why), 0);
    EXPECT_STREQ(why, "the answer is not a certificate revocation list");
}

TEST_F(Revocation, AStaleListSpeaksOnlyForItsTime) {
    bytes list = read_file(RevocationServers::fixture("stale.crl"));
    auto cert = certificate("good"), revoked = certificate("revoked"), issuer = certificate("inter");
    revocation_answer answer;
    char why[256] = "";
    // An outdated list is still read with success. Its age is no fault of the list; it matters
    // when the answer is weighed against a moment.
    ASSERT_EQ(read_crl(list.data(), list.size(), cert->cert, issuer->cert, &answer, why, sizeof why), 1) << why;
    EXPECT_EQ(answer.said, REVOCATION_GOOD);
    EXPECT_EQ(answer.this_update, 1577836800);  // 2020-01-01
    EXPECT_EQ(answer.next_update, 1609459200);  // 2021-01-01
    // The list says good, but its next update, 1609459200, is long past, so for the present it
    // gives unknown.
    EXPECT_EQ(status_at(answer, now()), REVOCATION_UNKNOWN);
    // The certificate did not exist then: such a list proves nothing of it.
    EXPECT_TRUE(answer.after_expiry || cert->cert.valid_from > answer.this_update);
    // A revocation is proof after its date however old the list.
    ASSERT_EQ(read_crl(list.data(), list.size(), revoked->cert, issuer->cert, &answer, why, sizeof why), 1) << why;
    // The same old list, the same moment and the other verdict: age takes away a good answer but
    // not a revocation.
    EXPECT_EQ(status_at(answer, now()), REVOCATION_REVOKED);
}

/* ---- The freshness rule ---------------------------------------------------- */

TEST(RevocationFreshness, StatusAtAMoment) {
    // Fixed times make the outcomes independent of the clock, and no server is needed, so this is
    // a plain TEST outside the fixture.
    constexpr int64_t t = 1800000000, day = 86400;
    // Each answer is filled by position: what was said, the revocation time, the hold mark, the
    // mark for data made after the certificate expired, this update, and next update with -1 for
    // none. Reordering the members of revocation_answer would silently change the rows. Without a
    // next update, good data still count after 60 seconds but not after 86400. A hold, which can
    // be lifted again, needs current data, while a final revocation does not.
    const struct {
        const char *description;
        revocation_answer answer;
        int64_t when;
        revocation_status expected;
    } cases[] = {
        {"good, made after the moment", {REVOCATION_GOOD, 0, false, false, t, -1}, t - day, REVOCATION_GOOD},
        {"good, made just before, no next update", {REVOCATION_GOOD, 0, false, false, t - 60, -1}, t,
         REVOCATION_GOOD},
        {"good, made a day before, no next update", {REVOCATION_GOOD, 0, false, false, t - day, -1}, t,
         REVOCATION_UNKNOWN},
        {"good, current at the moment", {REVOCATION_GOOD, 0, false, false, t - day, t + day}, t, REVOCATION_GOOD},
        {"good, expired before the moment", {REVOCATION_GOOD, 0, false, false, t - 2 * day, t - day}, t,
         REVOCATION_UNKNOWN},
        {"good, made after the certificate expired", {REVOCATION_GOOD, 0, false, true, t, t + day}, t,
         REVOCATION_UNKNOWN},
        {"unknown to the responder", {REVOCATION_UNKNOWN, 0, false, false, t, t + day}, t, REVOCATION_UNKNOWN},
        {"revoked before the moment, old data", {REVOCATION_REVOKED, t - day, false, false, t - day, t - day + 60},
         t, REVOCATION_REVOKED},
        {"revoked after the moment", {REVOCATION_REVOKED, t + day, false, false, t + day, -1}, t, REVOCATION_GOOD},
        {"on hold, current data", {REVOCATION_REVOKED, t - day, true, false, t - day, t + day}, t,
         REVOCATION_REVOKED},
        {"on hold, old data", {REVOCATION_REVOKED, t - 2 * day, true, false, t - 2 * day, t - day}, t,
         REVOCATION_UNKNOWN},
    };
    for (const auto &c : cases) EXPECT_EQ(status_at(c.answer, c.when), c.expected) << c.description;
}

/* ---- Verification -------------------------------------------------------- */

// The value of the first string member `name` of the report, or "-".
std::string member(const std::string &report, const std::string &name) {
    // The quotes on both sides make the match exact, so "chain" does not find "chain_reason". The
    // value starts name.size() + 4 characters on: for chain, 5 letters and 4 marks make 9. It is
    // read up to the next quote, so this suits values without escaped quotes. An empty value gives
    // "", which differs from the "-" of a missing member.
    size_t at = report.find("\"" + name + "\":\"");
    if (at == std::string::npos) return "-";
    at += name.size() + 4;
    return report.substr(at, report.find('"', at) - at);
}

// Signs a small document with the credentials (PAdES, time-stamped when
// asked) into dir: the signed file's path, or "" with a failure.
std::string sign_document(const TempDir &dir, const std::string &creds, bool stamped) {
    // Both names are fixed, so a second call with the same dir replaces the earlier signed file,
    // and a path returned before then leads to the new document.
    const std::string input = dir.file("in.pdf"), output = dir.file("signed.pdf");
    write_file(input, sign_support::build_pdf(sign_support::document_objects({"Revocation"})));
    pdfsign_options options;
    pdfsign_options_init(&options);
    options.pades = 1;
    // Kept in a variable outside the if because options holds only the pointer from c_str(), which
    // must stay good until the signing call returns.
    const std::string url = "http://127.0.0.1:" + std::to_string(g_tsa->port) + "/tsa";
    if (stamped) options.tsa_url = url.c_str();
    int ok = pdfsign_sign_with_options(input.c_str(), output.c_str(), creds.c_str(), nullptr, &options);
    EXPECT_EQ(ok, 1) << pdfsign_last_error();
    return ok == 1 ? output : "";
}

// The offset that the last "startxref" of the file names.
long last_startxref(const bytes &pdf) {
    const std::string text(pdf.begin(), pdf.end());
    // Updates are appended to a PDF, so the last startxref belongs to the newest one. The 9 skips
    // the word itself, and strtol passes over the line break before the number.
    size_t at = text.rfind("startxref");
    return at == std::string::npos ? -1 : strtol(text.c_str() + at + 9, nullptr, 10);
}

// A stream object's text, its data compressed by zlib when asked.
std::string stream_object(long num, const bytes &data, bool compressed) {
    bytes body = data;
    std::string filter;
    if (compressed) {
        // compressBound gives the largest size the output can reach. compress then sets len to the
        // size used, and the second resize cuts the rest off, so that /Length below counts real
        // data only.
        uLongf len = compressBound(static_cast<uLong>(data.size()));
        body.resize(len);
        EXPECT_EQ(compress(body.data(), &len, data.data(), static_cast<uLong>(data.size())), Z_OK);
        body.resize(len);
        filter = " /Filter /FlateDecode";
    }
    return std::to_string(num) + " 0 obj\n<< /Length " + std::to_string(body.size()) + filter + " >>\nstream\n" +
           std::string(body.begin(), body.end()) + "\nendstream\nendobj\n";
}

// Appends to the file an update whose catalog holds a /DSS with these
// OCSP responses, CRLs and certificates (each stream compressed when asked).
void add_dss(const std::string &path, const std::vector<bytes> &ocsps, const std::vector<bytes> &crls,
             bool compressed, const std::vector<bytes> &certs = {}) {
    // The update is put together in memory and appended in one go: the new streams, the DSS
    // dictionary, a new version of the catalog, then a cross-reference section and trailer
    // pointing back to the old one. Being a void function it may use ASSERT, but a failure returns
    // from this helper alone and the calling test goes on.
    bytes pdf = read_file(path);
    pdf_doc doc;
    ASSERT_EQ(pdf_doc_load(pdf.data(), static_cast<int64_t>(pdf.size()), &doc), 0);
    const int64_t root = pdf_doc_root(&doc);
    const uint8_t *text;
    int64_t len;
    ASSERT_EQ(pdf_obj_dict(&doc, root, &text, &len), 0);
    // Drops the opening << and keeps everything else, including the closing >>. The new catalog
    // below therefore writes << and /DSS itself and adds no >> of its own. The text is copied
    // before pdf_doc_free ends the document it came from.
    std::string catalog(reinterpret_cast<const char *>(text) + 2, static_cast<size_t>(len - 2));
    // One above the highest number in use, so the new objects replace none of the old ones.
    long next = static_cast<long>(doc.max_obj) + 1;
    pdf_doc_free(&doc);
    std::string update = "\n", ocsp_refs, crl_refs, cert_refs, xref = "xref\n";
    // Must see update before the object is added, since the size at that point is the object's
    // offset: with a file of 1000 bytes and the leading line break, the first object is at 1001.
    // Each object gets a subsection of its own, so the numbers need not follow one another.
    auto add = [&](const std::string &object, long num) {
        xref += std::to_string(num) + " 1\n";
        char entry[32];
        // A cross-reference entry has a fixed length of 20 bytes. Ten digits, five digits, the
        // letter n, two separating spaces, a final space and the line break add up to that, so the
        // space before the break has to stay.
        snprintf(entry, sizeof entry, "%010zu 00000 n \n", pdf.size() + update.size());
        xref += entry;
        update += object;
    };
    for (const bytes &o : ocsps) {
        ocsp_refs += " " + std::to_string(next) + " 0 R";
        add(stream_object(next, o, compressed), next);
        next++;
    }
    for (const bytes &c : crls) {
        crl_refs += " " + std::to_string(next) + " 0 R";
        add(stream_object(next, c, compressed), next);
        next++;
    }
    for (const bytes &c : certs) {
        cert_refs += " " + std::to_string(next) + " 0 R";
        add(stream_object(next, c, compressed), next);
        next++;
    }
    const long dss = next++;
    add(std::to_string(dss) + " 0 obj\n<< /OCSPs [" + ocsp_refs + " ] /CRLs [" + crl_refs + " ] /Certs [" +
            cert_refs + " ] >>\nendobj\n",
        dss);
    // The catalog keeps its old number. The newest cross-reference section is consulted first, so
    // this version takes the place of the signed one, whose bytes stay in the file.
    add(std::to_string(root) + " 0 obj\n<< /DSS " + std::to_string(dss) + " 0 R" + catalog + "\nendobj\n",
        static_cast<long>(root));
    // Taken before the table is appended, so startxref names the position of the word xref.
    const size_t xref_at = pdf.size() + update.size();
    // next is by now one above the last number given out, which is what /Size requires. /Prev
    // leads to the previous table, through which the untouched objects are still found.
    update += xref + "trailer\n<< /Size " + std::to_string(next) + " /Root " + std::to_string(root) +
              " 0 R /Prev " + std::to_string(last_startxref(pdf)) + " >>\nstartxref\n" +
              std::to_string(xref_at) + "\n%%EOF\n";
    // The old bytes stay as they are and the update goes behind them, so the byte ranges that the
    // signature covers still match.
    pdf.insert(pdf.end(), update.begin(), update.end());
    write_file(path, pdf);
}

// The revocation data the servers give for a certificate and its issuer.
bytes fetched(const std::string &cert, const std::string &issuer) {
    fetched_revocation got;
    std::string why;
    // Expects success, so it suits certificates for which the servers give an answer; "down" or
    // "stranger" would fail the test here.
    EXPECT_EQ(fetch(cert, issuer, now(), &got, &why), 0) << why;
    bytes out(got.der, got.der + got.len);
    fetched_revocation_free(&got);
    return out;
}

std::string verify(const std::string &pdf, bool online, const char *at_time,
                   const std::string &store = RevocationServers::fixture("root.crt")) {
    pdfsign_verify_options options;
    pdfsign_verify_options_init(&options);
    // Points into store, which lives until this function returns and thus through the call. A null
    // at_time leaves the moment to verification: the present, or the time-stamp's where there is
    // one.
    options.trust_path = store.c_str();
    options.online = online;
    options.at_time = at_time;
    return pdfsign_verify_with_options(pdf.c_str(), &options);
}

// Which revocation data the document's DSS is given.
enum DssData { NO_DSS, DSS_SIGNER_AND_CA, DSS_SIGNER_ONLY, DSS_COMPRESSED };

// One row of the verification table. creds also serves as the certificate's name when data are
// fetched for the DSS, so the PEM and the certificate must share their base name.
struct VerifyCase {
    const char *description;
    const char *creds;  // credentials the servers issued
    bool stamped, online;
    const char *at_time;
    DssData dss;
    const char *chain, *chain_reason, *revocation;
};

TEST_F(Revocation, VerificationReportsTheRevocationOfThePath) {
    // Missing data leave the chain trusted with revocation unknown; only a proven revocation makes
    // it invalid. Good needs an answer for the signer and for the CA, so a DSS with the signer's
    // data alone gives unknown until the rest comes online. For "late" as of 2041 the time-stamp
    // decides: without one the signer counts as revoked, with one the signature is judged at the
    // earlier stamped time and stays good.
    const VerifyCase cases[] = {
        {"a good signer, nothing fetched", "good", false, false, nullptr, NO_DSS, "trusted", "", "unknown"},
        {"a good signer, online", "good", false, true, nullptr, NO_DSS, "trusted", "", "good"},
        {"a signer with a CRL alone, online", "crl-only", false, true, nullptr, NO_DSS, "trusted", "", "good"},
        {"a revoked signer, online", "revoked", false, true, nullptr, NO_DSS, "invalid", "revoked", "revoked"},
        {"a revoked signer, nothing fetched", "revoked", false, false, nullptr, NO_DSS, "trusted", "", "unknown"},
        {"a revoked signer time-stamped after its revocation", "revoked", true, true, nullptr, NO_DSS, "invalid",
         "revoked", "revoked"},
        {"a signer revoked later, as of now", "late", false, true, nullptr, NO_DSS, "trusted", "", "good"},
        {"that signer as of after its revocation, no time-stamp", "late", false, true, "2041-01-01T00:00:00Z",
         NO_DSS, "invalid", "revoked", "revoked"},
        {"that signer time-stamped before its revocation", "late", true, true, "2041-01-01", NO_DSS, "trusted", "",
         "good"},
        {"a signer the responder does not know", "stranger", false, true, nullptr, NO_DSS, "trusted", "",
         "unknown"},
        {"the responders down", "down", false, true, nullptr, NO_DSS, "trusted", "", "unknown"},
        {"the DSS with the signer's and the CA's data", "good", false, false, nullptr, DSS_SIGNER_AND_CA,
         "trusted", "", "good"},
        {"the DSS compressed", "good", false, false, nullptr, DSS_COMPRESSED, "trusted", "", "good"},
        {"the DSS without the CA's data", "good", false, false, nullptr, DSS_SIGNER_ONLY, "trusted", "",
         "unknown"},
        {"the DSS without the CA's data, the rest online", "good", false, true, nullptr, DSS_SIGNER_ONLY,
         "trusted", "", "good"},
        {"the DSS saying revoked", "revoked", false, false, nullptr, DSS_SIGNER_AND_CA, "invalid", "revoked",
         "revoked"},
    };
    for (const VerifyCase &c : cases) {
        SCOPED_TRACE(c.description);
        TempDir dir;
        std::string pdf = sign_document(dir, g_servers->file(std::string(c.creds) + ".pem"), c.stamped);
        ASSERT_FALSE(pdf.empty());
        if (c.dss != NO_DSS) {
            std::vector<bytes> crls;
            // The CA's own status comes from the root's CRL. Leaving it out is the whole
            // difference between DSS_SIGNER_ONLY and the fuller sets.
            if (c.dss != DSS_SIGNER_ONLY) crls.push_back(fetched("inter", "root"));
            // The data are fetched from the servers while the test prepares the file, even in rows
            // that verify offline. Such rows then show that the DSS alone was enough.
            add_dss(pdf, {fetched(c.creds, "inter")}, crls, c.dss == DSS_COMPRESSED);
        }
        std::string report = verify(pdf, c.online, c.at_time);
        // Expected in every row, also the revoked ones: valid speaks of the signature over the
        // document, while trust and revocation are reported in members of their own.
        EXPECT_NE(report.find("\"valid\":true"), std::string::npos) << report;
        EXPECT_EQ(member(report, "chain"), c.chain) << report;
        EXPECT_EQ(member(report, "chain_reason"), c.chain_reason) << report;
        EXPECT_EQ(member(report, "revocation"), c.revocation) << report;
        if (c.stamped) {
            EXPECT_NE(report.find("\"timestamp_valid\":true"), std::string::npos) << report;
        }
    }
}

// The reasons the PKI of tests/test_trust.cpp does not show: a certificate
// not yet valid, and a signature that does not verify over a trusted chain.
TEST_F(Revocation, ChainReasonsOfASignerNotYetValidAndOfAChangedDocument) {
    TempDir dir;
    std::string pdf = sign_document(dir, RevocationServers::fixture("future.pem"), false);
    ASSERT_FALSE(pdf.empty());
    std::string report = verify(pdf, false, nullptr);
    EXPECT_EQ(member(report, "chain"), "invalid") << report;
    EXPECT_EQ(member(report, "chain_reason"), "not_yet_valid") << report;

    pdf = sign_document(dir, g_servers->file("good.pem"), false);
    bytes data = read_file(pdf);
    const std::string text(data.begin(), data.end());
    // Turns the R into r and keeps the length, so the offsets in the file still hold and nothing
    // but the digest is wrong.
    data[text.find("Revocation")] ^= 0x20;  // a byte the signature covers
    write_file(pdf, data);
    report = verify(pdf, true, nullptr);
    EXPECT_NE(report.find("\"valid\":false"), std::string::npos) << report;
    EXPECT_EQ(member(report, "chain"), "invalid") << report;
    EXPECT_EQ(member(report, "chain_reason"), "bad_signature") << report;
    // The signer's certificate is still judged although the signature fails: a changed document
    // does not make the certificate revoked.
    EXPECT_EQ(member(report, "revocation"), "good") << report;
}

// A signature that carries the signer's certificate alone: the DSS's
// certificates complete its path, and its data say good.
TEST_F(Revocation, TheDssCertificatesCompleteAPath) {
    TempDir dir;
    const std::string creds = dir.file("alone.pem");
    // Joins the certificate and its key into one credentials file without the CA, so the signature
    // has no intermediate to carry.
    bytes pem = read_file(g_servers->file("good.crt")), key = read_file(RevocationServers::fixture("good.key"));
    pem.insert(pem.end(), key.begin(), key.end());
    write_file(creds, pem);
    std::string pdf = sign_document(dir, creds, false);
    ASSERT_FALSE(pdf.empty());
    // The state before the DSS is added. Without this check the later trusted result would not
    // show that the DSS certificates made the difference.
    EXPECT_EQ(member(verify(pdf, false, nullptr), "chain"), "untrusted");
    add_dss(pdf, {fetched("good", "inter")}, {fetched("inter", "root")}, false, {cert_der("inter")});
    std::string report = verify(pdf, false, nullptr);
    EXPECT_EQ(member(report, "chain"), "trusted") << report;
    EXPECT_EQ(member(report, "revocation"), "good") << report;
}

TEST_F(Revocation, OptionsThatAreNotOnesAreRefused) {
    TempDir dir;
    std::string pdf = sign_document(dir, g_servers->file("good.pem"), false);
    const char *refused = "{\"signed\":false,\"error\":\"Invalid verification options\",\"signatures\":[]}";
    // A date that is no date, an impossible month, hour or offset, and a blank in place of the T
    // are all refused. So is the empty string, which does not stand for the present as a null
    // pointer does.
    for (const char *at : {"yesterday", "2041-13-01", "2041-01-01T25:00Z", "2041-01-01T10:00:00+25:00",
                           "2041-01-01 10:00", ""}) {
        SCOPED_TRACE(at);
        EXPECT_STREQ(verify(pdf, false, at).c_str(), refused);
        EXPECT_NE(std::string(pdfsign_last_error()).find("at_time is not an ISO 8601 time"), std::string::npos);
    }
    pdfsign_verify_options options;
    pdfsign_verify_options_init(&options);
    // Too small even for a record of the first version, so the options are refused as a whole
    // instead of being read in part.
    options.struct_size = 4;
    EXPECT_STREQ(pdfsign_verify_with_options(pdf.c_str(), &options), refused);
    // A record of the first version: its members taken, the later ones default.
    options.struct_size = offsetof(pdfsign_verify_options, online);
    std::string store = RevocationServers::fixture("root.crt");
    options.trust_path = store.c_str();
    // The unknown revocation below proves the point: had this member been read, the good signer's
    // data would have been fetched and the report would say good.
    options.online = 1;  // beyond the record: not read
    std::string report = pdfsign_verify_with_options(pdf.c_str(), &options);
    EXPECT_EQ(member(report, "chain"), "trusted") << report;
    EXPECT_EQ(member(report, "revocation"), "unknown") << report;
    // The defaults are pdfsign_verify_trusted's with the system bundle.
    EXPECT_EQ(std::string(pdfsign_verify_with_options(pdf.c_str(), nullptr)), pdfsign_verify_trusted(pdf.c_str(), nullptr));
    // An offset is taken: 2040-01-01T01:00+01:00 is the late signer's
    // revocation.  Before it, today's data prove nothing of 2039.
    std::string late = sign_document(dir, g_servers->file("late.pem"), false);
    // Signing "late" in the same dir has replaced the file that pdf names. 00:30 at +01:00 is
    // 23:30 UTC on 31 December 2039, half an hour before the revocation; ignoring the offset would
    // put it after and give revoked.
    for (const char *at : {"2039-12-31T23:59:59Z", "2040-01-01T00:30:00+01:00"})
        EXPECT_EQ(member(verify(late, true, at), "revocation"), "unknown") << at;
    // All three name the second 2208988800 itself, the last one as 23:00 plus one hour. A
    // revocation thus counts from its very second and not from the one after.
    for (const char *at : {"2040-01-01T00:00:00Z", "2040-01-01T01:00:00+01:00", "2039-12-31T23:00:00-01:00"})
        EXPECT_EQ(member(verify(late, true, at), "revocation"), "revoked") << at;
}

TEST_F(Revocation, TheToolFetchesOnlyWhenAsked) {
    TempDir dir;
    const std::string pdf = sign_document(dir, g_servers->file("revoked.pem"), false);
    // Ends with a space because each row's options follow directly. They are left unquoted so that
    // the shell splits them into words, while the paths are quoted.
    const std::string tool = shell_quote(tool_file()) + " verify --trust " +
                             shell_quote(RevocationServers::fixture("root.crt")) + " ";
    // The exit status is 0 for an accepted signature, 1 for one whose chain is invalid and 2 for
    // options that cannot be used. Without --online the revoked signer passes with status 0 and
    // the output says unknown, so the tool asked no server. The two --at rows lie an hour before
    // kRevokedAt and exactly on it.
    const struct {
        const char *options;
        int status;
        const char *shown;
    } cases[] = {
        {"", 0, "    Chain: trusted: CN=Revoked Signer > CN=Revocation CA > CN=Revocation Root\n"
                "    Revocation: unknown\n"},
        {"--online", 1, "    Chain: invalid (revoked): CN=Revoked Signer > CN=Revocation CA > CN=Revocation Root\n"
                        "    Revocation: revoked\n"},
        {"--at 2024-03-01T11:00:00Z --online", 0, "    Revocation: good\n"},
        {"--at 2024-03-01T12:00:00Z --online", 1, "    Revocation: revoked\n"},
        {"--at soon", 2, "at_time is not an ISO 8601 time"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        std::string output;
        EXPECT_EQ(run(tool + c.options + " " + shell_quote(pdf), &output), c.status) << output;
        EXPECT_NE(output.find(c.shown), std::string::npos) << output;
    }
}

}  // namespace
