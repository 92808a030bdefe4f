// Signing with keys that stay on a PKCS#11 token: the RFC 7512 URI reader,
// then a SoftHSM2 token (tests/fixtures/gen_pkcs11.sh) signing through the
// library and the tool, each output judged by our verifier and pdfsig, and
// the failures a user meets told as such.
#include <pthread.h>

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/pkcs11_uri.h"
#include "cms/token_key.h"
#include "pdfsign.h"
#include "sign_support.h"
#include "support.h"

using namespace testing_support;
using sign_support::peer;

namespace {

/* ---- The URI reader ---------------------------------------------------------- */

std::string text_of(const uint8_t *bytes, size_t len) {
    // Built from a length, because an id is raw bytes and may hold a NUL.
    return std::string(reinterpret_cast<const char *>(bytes), len);
}

TEST(Pkcs11Uri, ReadsTheAttributesItMatches) {
    pkcs11_uri uri;
    // The scheme matches in upper case as well. Values are decoded after the URI has been split,
    // which lets "12%2634" yield a PIN with an "&" in it. The x-vendor attribute and the query's
    // module-name are passed over without an error.
    ASSERT_EQ(pkcs11_uri_read("PKCS11:token=My%20Token;object=signer;id=%01%a0;serial=0123;"
                              "manufacturer=SoftHSM%20project;model=SoftHSM%20v2;slot-id=42;type=private;"
                              "x-vendor=1?module-path=/usr/lib/m%2bod.so&pin-source=file:/run/pin&"
                              "pin-value=12%2634&module-name=ignored",
                              &uri),
              URI_OK);
    EXPECT_EQ(text_of(uri.token.bytes, uri.token.len), "My Token");
    EXPECT_EQ(text_of(uri.object.bytes, uri.object.len), "signer");
    EXPECT_EQ(text_of(uri.id.bytes, uri.id.len), std::string("\x01\xa0"));
    EXPECT_EQ(text_of(uri.serial.bytes, uri.serial.len), "0123");
    EXPECT_EQ(text_of(uri.manufacturer.bytes, uri.manufacturer.len), "SoftHSM project");
    EXPECT_EQ(text_of(uri.model.bytes, uri.model.len), "SoftHSM v2");
    EXPECT_TRUE(uri.has_slot_id);
    EXPECT_EQ(uri.slot_id, 42ul);
    // The query values are compared as C strings, so the reader has to terminate them.
    EXPECT_STREQ(reinterpret_cast<const char *>(uri.module_path.bytes), "/usr/lib/m+od.so");
    EXPECT_STREQ(reinterpret_cast<const char *>(uri.pin_source.bytes), "file:/run/pin");
    EXPECT_STREQ(reinterpret_cast<const char *>(uri.pin_value.bytes), "12&34");
    // Wiping has to clear the PIN as well as the flag that says it was given.
    pkcs11_uri_wipe(&uri);
    EXPECT_FALSE(uri.pin_value.given);
    EXPECT_EQ(uri.pin_value.bytes[0], 0);
}

TEST(Pkcs11Uri, EmptyValuesAndPartsAreGivenOrSkipped) {
    pkcs11_uri uri;
    ASSERT_EQ(pkcs11_uri_read("pkcs11:", &uri), URI_OK);
    EXPECT_FALSE(uri.token.given);
    // Empty parts between separators are skipped, but "token=" is an attribute with an empty
    // value: given is true and the length 0, unlike the bare "pkcs11:" above.
    ASSERT_EQ(pkcs11_uri_read("pkcs11:;token=;;object=a;?&module-path=/m.so&", &uri), URI_OK);
    EXPECT_TRUE(uri.token.given);
    EXPECT_EQ(uri.token.len, 0u);
    EXPECT_EQ(text_of(uri.object.bytes, uri.object.len), "a");
    EXPECT_STREQ(reinterpret_cast<const char *>(uri.module_path.bytes), "/m.so");
}

struct BadUri {
    const char *text;
    uri_error reason;
    // Empty when the error concerns the URI as a whole rather than one attribute.
    const char *attribute;
};

TEST(Pkcs11Uri, RefusesWhatWouldSelectSomethingElse) {
    // A PKCS#11 token label has 32 bytes, so 33 letters could match no token.
    const std::string long_label(33, 'a');
    // A named string, because the table keeps only the pointer from c_str().
    const std::string too_long = "pkcs11:token=" + long_label;
    // A misspelt path attribute is an error: ignoring it would widen the choice to other tokens or
    // keys. Repeats are refused even when both values agree, as with slot-id=1. The slot number of
    // twenty nines does not fit in 64 bits. An escaped NUL would cut a C string short, turning
    // "/a%00b.so" into "/a".
    const BadUri cases[] = {
        {"/home/me/signer.p12", URI_NOT_PKCS11, ""},
        {"pkcs11:token=a%2", URI_BAD_ESCAPE, "token"},
        {"pkcs11:token=a%zz", URI_BAD_ESCAPE, "token"},
        {"pkcs11:object=a%", URI_BAD_ESCAPE, "object"},
        {"pkcs11:library-description=x", URI_UNKNOWN_PATH, "library-description"},
        {"pkcs11:tokn=x", URI_UNKNOWN_PATH, "tokn"},
        {"pkcs11:token=a;token=b", URI_REPEATED, "token"},
        {"pkcs11:slot-id=1;slot-id=1", URI_REPEATED, "slot-id"},
        {too_long.c_str(), URI_TOO_LONG, "token"},
        {"pkcs11:slot-id=1x", URI_BAD_SLOT_ID, "slot-id"},
        {"pkcs11:slot-id=", URI_BAD_SLOT_ID, "slot-id"},
        {"pkcs11:slot-id=99999999999999999999", URI_BAD_SLOT_ID, "slot-id"},
        {"pkcs11:type=secret-key", URI_BAD_TYPE, "type"},
        {"pkcs11:token=a?module-path=/a%00b.so", URI_NUL_IN_TEXT, "module-path"},
        {"pkcs11:token=a?pin-value=1&pin-value=2", URI_REPEATED, "pin-value"},
    };
    for (const BadUri &c : cases) {
        pkcs11_uri uri;
        char name[64];
        EXPECT_EQ(pkcs11_uri_read(c.text, &uri, name, sizeof name), c.reason) << c.text;
        EXPECT_STREQ(name, c.attribute) << c.text;
        EXPECT_FALSE(uri.token.given) << c.text;  // nothing half-read is left
    }
}

/* ---- Signing on a SoftHSM2 token ---------------------------------------------- */

class TokenSigning : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // With this marker file present module_ stays empty, and SetUp then skips each test of the
        // suite.
        if (file_exists(testdata("pkcs11/missing"))) return;
        // SoftHSM reads this variable when the module is initialised, so it has to be set before
        // the first test loads the module.
        setenv("SOFTHSM2_CONF", testdata("pkcs11/softhsm2.conf").c_str(), 1);
        bytes path = read_file(testdata("pkcs11/module"));
        module_ = std::string(path.begin(), path.end());
        while (!module_.empty() && module_.back() == '\n') module_.pop_back();
    }
    void SetUp() override {
        // A skip inside SetUp also keeps the test body from running.
        if (module_.empty()) GTEST_SKIP() << "SoftHSM2 or pkcs11-tool is not installed";
        input_ = testdata("pdf/qpdf_qdf_3pages.pdf");
    }
    // The URI of a path part on the test token's module.
    static std::string uri(const std::string &path) {
        // The query part comes last, so a caller can append "&pin-source=..." or "&pin-value=..."
        // to the result.
        return "pkcs11:" + path + "?module-path=" + module_;
    }
    // Signs input into a new output: "" or the error text.
    std::string sign(const std::string &cert, const char *pin, bool pades = false, const char *digest = nullptr,
                     bool pss = false) {
        pdfsign_options o;
        // Fills in the defaults first; only the three fields below differ from them.
        pdfsign_options_init(&o);
        o.pades = pades;
        o.digest = digest;
        o.rsa_pss = pss;
        int ok = pdfsign_sign_with_options(input_.c_str(), output().c_str(), cert.c_str(), pin, &o);
        // Copied into a string at once, before another library call can replace the text.
        std::string error = pdfsign_last_error();
        // A failure without a message still gives a non-empty text, so "" means success and
        // nothing else.
        return ok == 1 ? "" : (error.empty() ? "failed without a message" : error);
    }
    // One fixed name for each test: a later signature replaces an earlier one, and expect_valid
    // judges whichever was written last.
    std::string output() const { return dir_.file("signed.pdf"); }
    // Our verifier, pdfsig and OpenSSL all hold the output's one signature valid.
    void expect_valid(const std::string &signer) {
        std::string report = pdfsign_verify_trusted(output().c_str(), testdata("pkcs11/ca.pem").c_str());
        EXPECT_NE(report.find("\"valid\":true"), std::string::npos) << report;
        // The closing quote is left out of the pattern, so further name parts may follow the
        // common name.
        EXPECT_NE(report.find("\"signer\":\"CN=" + signer), std::string::npos) << report;
        EXPECT_NE(report.find("\"document_intact\":true"), std::string::npos) << report;
        // With -nocert pdfsig judges the signature and not the certificate, so the test CA need
        // not be known to it.
        std::string peer_report = peer("pdfsig -nocert " + shell_quote(output()));
        EXPECT_NE(peer_report.find("Signature is Valid."), std::string::npos) << peer_report;
        std::string said;
        EXPECT_TRUE(sign_support::cms_verifies(read_file(output()), dir_.path(), &said)) << said;
    }

    // Shared by the suite and set once in SetUpTestSuite; empty means that there is no token to
    // test with.
    static std::string module_;
    std::string input_;
    // GoogleTest builds a new fixture object for each test, so tests do not see each other's
    // output files.
    TempDir dir_;
};
std::string TokenSigning::module_;

struct GoodKey {
    const char *path;  // the URI's path part
    const char *signer;
    // Null leaves the choice of digest to the library's default.
    const char *digest;
    bool pss;
};

TEST_F(TokenSigning, SignsWithEachKeyHowEverItIsNamed) {
    // The first rows reach one key by label, by id, by both, and without naming the token; the
    // signer's name in the report shows whether the intended key was used.
    const GoodKey cases[] = {
        {"token=Signing;object=signer", "Token Signer", nullptr, false},
        {"token=Signing;id=%01", "Token Signer", nullptr, false},
        {"token=Signing;object=signer;id=%01;type=private", "Token Signer", nullptr, false},
        {"object=signer", "Token Signer", nullptr, false},                 // the first token that matches
        {"token=Signing;object=auth", "Token Always Auth", nullptr, false},  // a login before the signature
        {"token=Signing;object=bylabel", "Token By Label", nullptr, false},  // its certificate by label
        // Every scheme and digest: DigestInfo by CKM_RSA_PKCS, CKM_RSA_PKCS_PSS, CKM_ECDSA.
        {"token=Signing;object=signer", "Token Signer", "sha512", false},
        {"token=Signing;object=signer", "Token Signer", "sha256", true},
        {"token=Signing;object=signer", "Token Signer", "sha384", true},
        {"token=Signing;object=auth", "Token Always Auth", "sha512", true},
        {"token=Signing;object=ec", "Token EC", nullptr, false},
        {"token=Signing;object=ec", "Token EC", "sha384", false},
    };
    for (const GoodKey &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + (c.digest ? c.digest : "") + (c.pss ? " pss" : ""));
        // Has to be an ASSERT: all rows share one output path, so after a failed call expect_valid
        // could pass on the file of the row before.
        ASSERT_EQ(sign(uri(c.path), "1234", false, c.digest, c.pss), "");
        expect_valid(c.signer);
    }
}

// One handle logs in once and signs from eight threads at once, the calls
// taking turns on its session; a wrong PIN opens no handle.
TEST_F(TokenSigning, OneHandleSignsFromEightThreads) {
    // The third key wants a login before each signature, so here the turns on the session must
    // cover the login and the signature together.
    for (const char *path : {"token=Signing;object=signer", "token=Signing;object=ec", "token=Signing;object=auth"}) {
        pdfsign_signer *handle = pdfsign_signer_open(uri(path).c_str(), "1234", nullptr);
        ASSERT_NE(handle, nullptr) << pdfsign_last_error();
        constexpr int kThreads = 8;
        std::vector<pthread_t> threads(kThreads);
        // Each thread gets its own record, so the result flag is written without a lock and read
        // after the join.
        struct Call {
            pdfsign_signer *handle;
            std::string input, output;
            int signed_it;
        };
        // Filled completely before the first thread starts: the threads hold pointers to the
        // elements, and a later push_back could move them.
        std::vector<Call> calls;
        for (int t = 0; t < kThreads; t++)
            calls.push_back({handle, input_, dir_.file("out-" + std::to_string(t) + ".pdf"), 0});
        for (int t = 0; t < kThreads; t++)
            ASSERT_EQ(pthread_create(&threads[static_cast<size_t>(t)], nullptr, [](void *arg) -> void * {
                // The lambda captures nothing, which lets it convert to the function pointer that
                // pthread_create takes; its data arrives through arg.
                Call *c = static_cast<Call *>(arg);
                c->signed_it = pdfsign_signer_sign(c->handle, c->input.c_str(), c->output.c_str(), nullptr);
                return nullptr;
            }, &calls[static_cast<size_t>(t)]), 0);
        // All threads must be done before the handle is closed and before their results are read.
        for (pthread_t &t : threads) pthread_join(t, nullptr);
        pdfsign_signer_close(handle);
        for (const Call &c : calls) {
            EXPECT_EQ(c.signed_it, 1) << path;
            std::string report = pdfsign_verify(c.output.c_str());
            EXPECT_NE(report.find("\"valid\":true"), std::string::npos) << report;
        }
        // pdfsig checks the first output only; the library's own verifier has checked all eight.
        std::string said = peer("pdfsig -nocert " + shell_quote(calls[0].output));
        EXPECT_NE(said.find("Signature is Valid."), std::string::npos) << said;
    }
    EXPECT_EQ(pdfsign_signer_open(uri("token=Signing;object=signer").c_str(), "9999", nullptr), nullptr);
    EXPECT_STREQ(pdfsign_last_error(), "the PIN is incorrect");
    // The token is free again for a single call once the handle is closed.
    EXPECT_EQ(sign(uri("token=Signing;object=signer"), "1234"), "");
}

TEST_F(TokenSigning, PadesSignatureCarriesTheTokensChain) {
    // The third argument asks for PAdES.
    ASSERT_EQ(sign(uri("token=Signing;object=signer"), "1234", true), "");
    expect_valid("Token Signer");
    std::string report = pdfsign_verify_trusted(output().c_str(), testdata("pkcs11/ca.pem").c_str());
    // The chain has to reach the root passed in, and the report has to name the CA besides the
    // signer.
    EXPECT_NE(report.find("\"chain\":\"trusted\""), std::string::npos) << report;
    EXPECT_NE(report.find("CN=Token CA"), std::string::npos) << report;
}

TEST_F(TokenSigning, PinFromTheUri) {
    // The file ends in a newline, as an editor would leave it; the newline must not become part of
    // the PIN.
    write_file(dir_.file("pin"), std::string("1234\n"));
    ASSERT_EQ(sign(uri("token=Signing;object=signer") + "&pin-source=file:" + dir_.file("pin"), nullptr), "");
    expect_valid("Token Signer");
    // An empty password counts as no password, just like the null pointer above, so the URI's PIN
    // is used.
    ASSERT_EQ(sign(uri("token=Signing;object=signer") + "&pin-value=1234", ""), "");
    expect_valid("Token Signer");
    // The password wins over the URI's PIN.
    EXPECT_EQ(sign(uri("token=Signing;object=signer") + "&pin-value=1234", "9999"), "the PIN is incorrect");
}

struct Failure {
    std::string cert;
    const char *pin;
    std::string message;  // the start of the error text
};

TEST_F(TokenSigning, FailuresSayWhatHappenedAndWriteNothing) {
    const std::string nowhere = "/nonexistent/libnone.so";
    // The id %77 is the single byte 77 in hexadecimal, and the message prints it that way. The
    // count of six private keys covers the labels signer, auth, bylabel, ec, nocert and mismatch,
    // so a key added to the test token changes that row.
    const Failure cases[] = {
        {uri("token=Signing;object=signer"), "9999", "the PIN is incorrect"},
        {uri("token=Elsewhere;object=signer"), "1234", "no token labelled Elsewhere"},
        {uri("serial=nosuchserial"), "1234", "no token with serial nosuchserial"},
        {uri("slot-id=7;object=signer"), "1234", "no token in slot 7"},
        {uri("token=Signing;object=nobody"), "1234", "no private key labelled nobody on token Signing"},
        {uri("token=Signing;id=%77"), "1234", "no private key with id 77 on token Signing"},
        {uri("token=Signing"), "1234", "token Signing holds 6 private keys that match"},
        {"pkcs11:token=Signing;object=signer?module-path=" + nowhere, "1234",
         "cannot load the PKCS#11 module " + nowhere + ": " + nowhere + ": cannot open shared object file"},
        {"pkcs11:token=Signing;object=signer", "1234", "Invalid PKCS#11 URI: it names no module-path"},
        {"pkcs11:token=Signing;label=signer", "1234",
         "Invalid PKCS#11 URI: it names an attribute that this library does not match: label"},
        {uri("token=Signing;object=signer"), nullptr, "token Signing needs a PIN"},
        {uri("token=Signing;object=nocert"), "1234", "no certificate for the private key on token Signing"},
        // The token signs with a key that its certificate does not hold.
        {uri("token=Signing;object=mismatch"), "1234",
         "the PKCS#11 token's signature does not verify with its certificate"},
    };
    for (const Failure &c : cases) {
        SCOPED_TRACE(c.cert);
        std::string error = sign(c.cert, c.pin);
        // Searching backwards from position 0 can match only at the start, which makes this a test
        // for a prefix.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        // Holds for the whole loop because no row succeeds; a signed file from any row would stay
        // and fail the rows after it.
        EXPECT_FALSE(file_exists(output()));
    }
    // PSS asked of the EC key on the token.
    std::string error = sign(uri("token=Signing;object=ec"), "1234", false, nullptr, true);
    EXPECT_EQ(error.rfind("RSASSA-PSS signs with RSA keys only", 0), 0u) << error;
    // A module that is not a PKCS#11 module.
    error = sign("pkcs11:object=signer?module-path=" + library_file(), "1234");
    // The library under test serves as a shared object that loads but lacks C_GetFunctionList, the
    // function through which a PKCS#11 module is entered.
    EXPECT_EQ(error, "cannot load the PKCS#11 module " + library_file() + ": it has no C_GetFunctionList");
}

// PKCS#11 logs in the process, not the session: calls on one module at
// once must neither log each other out nor let a wrong PIN ride on
// another call's login.
TEST_F(TokenSigning, CallsOnOneModuleAtOnceKeepTheirOwnLogins) {
    constexpr int kThreads = 8;
    // Sized before the threads start, so each thread assigns to its own element and the vector
    // never grows under them.
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        // i is captured by value, since the loop changes it while earlier threads may still be
        // running.
        threads.emplace_back([this, i, &errors] {
            pdfsign_options o;
            pdfsign_options_init(&o);
            std::string out = dir_.file("signed" + std::to_string(i) + ".pdf");
            // Threads 3 and 7 use the wrong PIN, the other six the right one.
            const char *pin = i % 4 == 3 ? "0000" : "1234";
            int ok = pdfsign_sign_with_options(input_.c_str(), out.c_str(),
                                               uri("token=Signing;object=signer").c_str(), pin, &o);
            // The message is fetched on the thread that made the call. The checks below hold only
            // if one thread's error does not appear in another's.
            errors[static_cast<size_t>(i)] = ok == 1 ? "" : pdfsign_last_error();
        });
    }
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < kThreads; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(errors[static_cast<size_t>(i)], i % 4 == 3 ? "the PIN is incorrect" : "");
        // The calls with the wrong PIN have failed, so there is no output to verify.
        if (i % 4 == 3) continue;
        std::string out = dir_.file("signed" + std::to_string(i) + ".pdf");
        std::string report = pdfsign_verify(out.c_str());
        EXPECT_NE(report.find("\"valid\":true"), std::string::npos) << report;
    }
}

TEST_F(TokenSigning, ToolSignsWithATokenUri) {
    // The PIN travels in an environment variable that --password-env names. Standard input comes
    // from /dev/null, so a prompt could not leave the test waiting for someone to type.
    std::string command = "PDFSIGN_TEST_PIN=1234 " + shell_quote(tool_file()) + " sign " + shell_quote(input_) + " " +
                          shell_quote(output()) + " --cert " + shell_quote(uri("token=Signing;object=signer")) +
                          " --password-env PDFSIGN_TEST_PIN </dev/null";
    std::string said;
    ASSERT_EQ(run(command, &said), 0) << said;
    expect_valid("Token Signer");
    // Writes to another name, because signed.pdf already exists from the successful run.
    command = "PDFSIGN_TEST_PIN=0000 " + shell_quote(tool_file()) + " sign " + shell_quote(input_) + " " +
              shell_quote(dir_.file("other.pdf")) + " --cert " + shell_quote(uri("token=Signing;object=signer")) +
              " --password-env PDFSIGN_TEST_PIN </dev/null";
    EXPECT_NE(run(command, &said), 0);
    EXPECT_NE(said.find("the PIN is incorrect"), std::string::npos) << said;
}

// The batch command logs in once and signs every input on several threads.
TEST_F(TokenSigning, ToolSignsABatchWithOneLogin) {
    const std::string out = dir_.file("batch");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    std::string inputs;
    for (int i = 0; i < 5; i++) {
        std::string name = dir_.file("in" + std::to_string(i) + ".pdf");
        // Copies under different names, since an output takes its input's name: in0.pdf becomes
        // batch/in0.pdf.
        write_file(name, read_file(input_));
        inputs += " " + shell_quote(name);
    }
    std::string said;
    // Five inputs against four jobs, so there is more work than there are jobs.
    ASSERT_EQ(run("PDFSIGN_TEST_PIN=1234 " + shell_quote(tool_file()) + " sign --cert " +
                  shell_quote(uri("token=Signing;object=ec")) + " --password-env PDFSIGN_TEST_PIN --jobs 4" +
                  " --output-dir " + shell_quote(out) + inputs + " </dev/null", &said), 0) << said;
    // A batch that succeeds prints nothing.
    EXPECT_EQ(said, "");
    for (int i = 0; i < 5; i++) {
        std::string report = pdfsign_verify((out + "/in" + std::to_string(i) + ".pdf").c_str());
        EXPECT_NE(report.find("\"valid\":true"), std::string::npos) << report;
        EXPECT_NE(report.find("Token EC"), std::string::npos) << report;
    }
}

// At a terminal the tool asks for the token's PIN without echoing it or
// the URI (which may hold a PIN), and does not ask when the URI says
// where the PIN is.
TEST_F(TokenSigning, ToolAsksForThePinAtATerminal) {
    write_file(dir_.file("pin"), std::string("1234\n"));
    struct Case {
        std::string cert;
        bool asks;
    } cases[] = {
        {uri("token=Signing;object=signer"), true},
        {uri("token=Signing;object=signer") + "&pin-source=file:" + dir_.file("pin"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cert);
        std::string out = dir_.file(c.asks ? "asked.pdf" : "told.pdf");
        // Made before the fork, so the child has only to call execl.
        std::string program = tool_file();
        int master;
        // Gives the child a terminal of its own as standard input, output and error; the parent
        // types and reads at the master end.
        pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(child, 0);
        if (child == 0) {
            // execl takes a variable argument list, so the closing null needs its pointer type
            // spelt out.
            execl(program.c_str(), program.c_str(), "sign", input_.c_str(), out.c_str(), "--cert", c.cert.c_str(),
                  static_cast<char *>(nullptr));
            // Reached only if execl fails. _exit skips destructors and exit handlers, so the child
            // neither removes the temporary directory nor goes on running tests.
            _exit(127);
        }
        std::string transcript;
        if (c.asks) {
            // Nothing may be typed before the prompt has appeared; the text read so far is kept
            // for the checks below.
            transcript = read_until(master, "PIN of the PKCS#11 token: ");
            EXPECT_TRUE(echo_becomes(master, false)) << transcript;  // typed before, it would be flushed
            EXPECT_EQ(write(master, "1234\n", 5), 5);
        }
        int status = 0;
        waitpid(child, &status, 0);
        transcript += read_until(master, "\x04");
        close(master);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << transcript;
        // Compares two truth values, so a missing prompt fails the first case and an unwanted
        // prompt fails the second.
        EXPECT_EQ(transcript.find("PIN of the PKCS#11 token: ") != std::string::npos, c.asks) << transcript;
        EXPECT_EQ(transcript.find("1234"), std::string::npos) << transcript;
        EXPECT_EQ(transcript.find("pkcs11:"), std::string::npos) << transcript;
        EXPECT_TRUE(file_exists(out));
    }
}

// The PIN stays in the call's record only as long as the key needs it:
// until the login, or for a key that asks for it at each signature, until
// the record is closed; closing wipes all of it.
TEST_F(TokenSigning, ThePinIsWipedAfterUse) {
    for (const char *path : {"token=Signing;object=signer", "token=Signing;object=auth"}) {
        SCOPED_TRACE(path);
        // Opens the key through the internal interface, because the check needs to look at the pin
        // field itself.
        token_key key;
        qv_pfx pfx;
        cert_chain chain;
        char why[256] = "";
        ASSERT_EQ(token_key_open(uri(path).c_str(), "1234", &key, &pfx, &chain, why, sizeof why), 0) << why;
        bool kept = std::string(key.pin) == "1234";
        // The key labelled signer must have lost its PIN after the login; the one labelled auth
        // must still have it.
        EXPECT_EQ(kept, key.always_authenticate);
        if (!kept) {
            // Built with the field's full size, so the comparison covers the bytes behind the
            // first NUL too.
            EXPECT_EQ(std::string(key.pin, sizeof key.pin), std::string(sizeof key.pin, '\0'));
        }
        token_key_close(&key);
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&key);
        // Counting zero bytes over the whole record catches a remnant in any field, not just in
        // pin.
        EXPECT_EQ(std::count(bytes, bytes + sizeof key, 0), static_cast<std::ptrdiff_t>(sizeof key));
        // The certificate records are separate results of token_key_open and are released apart
        // from the key.
        qv_pfx_free(&pfx);
        cert_chain_free(&chain);
    }
}

}  // namespace
