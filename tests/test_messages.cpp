// The reasons that failures give: the system's reason for a file that does
// not open, the size limits by name, credentials named by what they hold,
// and verification that runs out of memory saying so (under an
// address-space limit, in a child process).
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <valgrind/valgrind.h>

#include "pdfsign.h"
#include "sign_support.h"
#include "support.h"

using namespace testing_support;
using namespace sign_support;

namespace {

std::string text_of(const bytes &data) { return std::string(data.begin(), data.end()); }

// A file of exactly `size` bytes that takes no room on disk.
void sparse_file(const std::string &path, off_t size, const std::string &head = "") {
    write_file(path, head);
    ASSERT_EQ(truncate(path.c_str(), size), 0) << path;
}

// Output of an openssl command (quiet), "" when it fails.
std::string openssl_text(const std::string &arguments) {
    std::string out;
    return run("openssl " + arguments + " 2>/dev/null", &out) == 0 ? out : "";
}

std::string cred_file(const std::string &name) { return testdata("creds/" + name); }

/* ---- Signing: every reason in one table ----------------------------------- */

// The input and the credentials that a case makes in its folder.
using MakeFile = std::function<void(const TempDir &, const std::string &path)>;

void valid_input(const TempDir &, const std::string &in) { write_file(in, build_pdf(document_objects({"x"}))); }
void copy_of(const std::string &from, const std::string &to) { write_file(to, read_file(from)); }
void signer_credentials(const TempDir &, const std::string &cert) { copy_of(signer_pem(), cert); }
void nothing(const TempDir &, const std::string &) {}
void folder(const TempDir &, const std::string &path) { mkdir(path.c_str(), 0700); }
void empty(const TempDir &, const std::string &path) { write_file(path, std::string()); }

struct MessageCase {
    const char *name;
    MakeFile input;
    MakeFile credentials;
    const char *password;
    const char *message;  // IN and CERT stand for the paths
};

// A PKCS#12 container of the test signer, made with the options given.
MakeFile p12_with(const std::string &options) {
    return [options](const TempDir &, const std::string &out) {
        std::string made = openssl_text("pkcs12 -export -in " + shell_quote(cred_file("signer.crt")) + " -inkey " +
                                        shell_quote(cred_file("signer.key")) + " -passout pass:" + kP12Password +
                                        " " + options + " -out " + shell_quote(out) + " && echo made");
        ASSERT_EQ(made, "made\n") << options;
    };
}

// An EC certificate on the curve and its key as openssl writes them;
// `key_form` rewrites the key ("" keeps PKCS#8).
void ec_pem(const TempDir &d, const std::string &key_form, const std::string &out,
            const std::string &curve = "P-256") {
    std::string key = d.file("ec.key"), crt = d.file("ec.crt");
    ASSERT_EQ(run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:" + curve + " -nodes -keyout " +
                  shell_quote(key) + " -out " + shell_quote(crt) + " -subj /CN=EC -days 30 2>/dev/null"),
              0);
    std::string key_text =
        key_form.empty() ? text_of(read_file(key)) : openssl_text(key_form + " -in " + shell_quote(key));
    ASSERT_NE(key_text, "");
    write_file(out, text_of(read_file(crt)) + key_text);
}

MakeFile ec_credentials(const std::string &key_form, const std::string &curve) {
    return [key_form, curve](const TempDir &d, const std::string &out) { ec_pem(d, key_form, out, curve); };
}

// The test signer's RSA certificate beside a new EC key.
void ec_key_of_another_certificate(const TempDir &d, const std::string &out) {
    ec_pem(d, "ec", d.file("ec.pem"));
    std::string text = text_of(read_file(d.file("ec.pem")));
    write_file(out, text_of(read_file(cred_file("signer.crt"))) + text.substr(text.find("-----BEGIN EC PRIVATE")));
}

// A PKCS#12 container of the test signer's certificate and a new EC key.
void ec_p12_of_another_certificate(const TempDir &d, const std::string &out) {
    ec_pem(d, "", d.file("ec.pem"));
    EXPECT_EQ(run("openssl pkcs12 -export -nocerts -inkey " + shell_quote(d.file("ec.key")) + " -certfile " +
                  shell_quote(cred_file("signer.crt")) + " -passout pass:" + kP12Password + " -out " +
                  shell_quote(out)),
              0);
}

// The signer's certificate with its key encrypted by an openssl command.
MakeFile encrypted_key(const std::string &command) {
    return [command](const TempDir &, const std::string &out) {
        std::string key = openssl_text(command + " -in " + shell_quote(cred_file("signer.key")) + " -passout pass:x");
        ASSERT_NE(key.find("ENCRYPTED"), std::string::npos) << key;
        write_file(out, text_of(read_file(cred_file("signer.crt"))) + key);
    };
}

const char kLegacy[] = "Unsupported credentials: legacy PKCS#12 encryption (RC4 or two-key triple DES)";
const char kEcCurve[] = "Unsupported credentials: an EC key on a curve other than P-256, P-384 and P-521";
const char kMismatch[] = "Private key does not match the certificate";
const char kEncryptedKey[] = "Unsupported credentials: an encrypted PEM key";
const char kNeedsPassword[] = "Failed to decrypt private key: a PKCS#12 container needs a password";

const MessageCase kMessageCases[] = {
    {"input missing", nothing, signer_credentials, nullptr, "Failed to open input PDF: IN: No such file or directory"},
    {"input is a directory", folder, signer_credentials, nullptr, "Failed to open input PDF: IN: Is a directory"},
    {"input empty", empty, signer_credentials, nullptr, "Invalid input PDF file size: IN is empty"},
    {"input one byte over 500 MiB",
     [](const TempDir &, const std::string &in) { sparse_file(in, 524288001, "%PDF-1.7\n"); }, signer_credentials,
     nullptr, "Invalid input PDF file size: IN is larger than the 500 MiB limit"},
    {"credentials missing", valid_input, nothing, nullptr,
     "Failed to open certificate file: CERT: No such file or directory"},
    {"credentials a directory", valid_input, folder, nullptr, "Failed to open certificate file: CERT: Is a directory"},
    {"credentials empty", valid_input, empty, nullptr, "Invalid certificate file size: CERT is empty"},
    {"credentials one byte over 10 MiB", valid_input,
     [](const TempDir &, const std::string &cert) { sparse_file(cert, 10485761, text_of(read_file(signer_pem()))); },
     nullptr, "Invalid certificate file size: CERT is larger than the 10 MiB limit"},
    {"PKCS#12 without a password", valid_input, [](const TempDir &, const std::string &c) { copy_of(signer_p12(), c); },
     nullptr, kNeedsPassword},
    {"PKCS#12 with the empty password", valid_input,
     [](const TempDir &, const std::string &c) { copy_of(signer_p12(), c); }, "", kNeedsPassword},
    {"PKCS#12 with a wrong password", valid_input,
     [](const TempDir &, const std::string &c) { copy_of(signer_p12(), c); }, "wrong",
     "Failed to decrypt private key (check password)"},
    {"PKCS#12 of plain key, encrypted certificates, no password", valid_input, p12_with("-keypbe NONE"), nullptr,
     kNeedsPassword},
    {"DER certificate", valid_input,
     [](const TempDir &, const std::string &cert) {
         EXPECT_EQ(run("openssl x509 -in " + shell_quote(cred_file("signer.crt")) + " -outform DER -out " +
                       shell_quote(cert)),
                   0);
     },
     nullptr, "No private key found: the certificate file holds no private key"},
    {"PEM certificate", valid_input,
     [](const TempDir &, const std::string &cert) { copy_of(cred_file("signer.crt"), cert); }, nullptr,
     "No PRIVATE KEY found in PEM: the certificate file holds no private key"},
    {"a PDF", valid_input, valid_input, kP12Password,
     "Not a credentials file: CERT is neither PEM text nor a PKCS#12 container"},
    {"PKCS#12 of two-key triple DES", valid_input, p12_with("-legacy -keypbe PBE-SHA1-2DES"), kP12Password, kLegacy},
    {"PKCS#12 of RC4 certificates", valid_input, p12_with("-legacy -certpbe PBE-SHA1-RC4-128"), kP12Password,
     kLegacy},
    {"PKCS#12 -legacy with a wrong password", valid_input, p12_with("-legacy"), "wrong",
     "Failed to decrypt private key (check password)"},
    {"EC key on secp256k1, PKCS#8", valid_input, ec_credentials("", "secp256k1"), nullptr, kEcCurve},
    {"EC key on secp256k1, SEC 1", valid_input, ec_credentials("ec", "secp256k1"), nullptr, kEcCurve},
    {"EC key of another certificate, SEC 1", valid_input, ec_key_of_another_certificate, nullptr, kMismatch},
    {"EC key of another certificate in PKCS#12", valid_input, ec_p12_of_another_certificate, kP12Password,
     kMismatch},
    {"encrypted PKCS#8 key, no password", valid_input, encrypted_key("pkey -aes256"), nullptr,
     "Failed to decrypt private key: an encrypted PEM key needs a password"},
    {"encrypted PKCS#8 key, wrong password", valid_input, encrypted_key("pkey -aes256"), "wrong",
     "Failed to decrypt private key (check password)"},
    {"encrypted PKCS#1 key", valid_input, encrypted_key("rsa -aes256 -traditional"), nullptr, kEncryptedKey},
    {"encrypted SEC 1 key", valid_input, ec_credentials("ec -aes256 -passout pass:x", "P-256"), nullptr,
     kEncryptedKey},
};

void PrintTo(const MessageCase &c, std::ostream *os) { *os << c.name; }

std::string with_paths(std::string text, const std::string &in, const std::string &cert) {
    for (auto [mark, value] : {std::pair<std::string, std::string>{"IN", in}, {"CERT", cert}}) {
        size_t at = text.find(mark);
        if (at != std::string::npos) text.replace(at, mark.size(), value);
    }
    return text;
}

class SignMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(SignMessage, SaysWhy) {
    const MessageCase &c = GetParam();
    TempDir dir;
    std::string in = dir.file("in.pdf"), cert = dir.file("creds"), out = dir.file("out.pdf");
    c.input(dir, in);
    c.credentials(dir, cert);
    EXPECT_EQ(pdfsign_sign(in.c_str(), out.c_str(), cert.c_str(), c.password, nullptr, nullptr), 0);
    EXPECT_EQ(pdfsign_last_error(), with_paths(c.message, in, cert));
    EXPECT_FALSE(file_exists(out));
}

INSTANTIATE_TEST_SUITE_P(Messages, SignMessage, ::testing::ValuesIn(kMessageCases),
                         [](const ::testing::TestParamInfo<MessageCase> &info) {
                             return case_name(info.param.name, info.index);
                         });

/* ---- Verification ---------------------------------------------------------- */

const char kOpenFailureReport[] = "{\"signed\":false,\"error\":\"Failed to open file\",\"signatures\":[]}";
const char kNoMemoryReport[] = "{\"signed\":false,\"error\":\"Out of memory\",\"signatures\":[]}";

TEST(VerifyMessage, FilesThatDoNotOpenSayWhy) {
    TempDir dir;
    mkdir(dir.file("folder.pdf").c_str(), 0700);
    const std::pair<const char *, const char *> cases[] = {{"missing.pdf", "No such file or directory"},
                                                           {"folder.pdf", "Is a directory"}};
    for (const auto &c : cases) {
        std::string path = dir.file(c.first);
        EXPECT_EQ(std::string(pdfsign_verify(path.c_str())), kOpenFailureReport) << c.first;
        EXPECT_EQ(pdfsign_last_error(), "Failed to open file: " + path + ": " + c.second);
    }
}

TEST(VerifyMessage, TrustStoresThatGiveNoAnchorSayWhy) {
    TempDir dir;
    std::string pdf = dir.file("doc.pdf");
    write_file(pdf, build_pdf(document_objects({"x"})));
    write_file(dir.file("empty.pem"), std::string());
    sparse_file(dir.file("huge.pem"), (16 << 20) + 1, text_of(read_file(signer_pem())));
    const std::pair<const char *, const char *> cases[] = {
        {"missing.pem", "Trust store cannot be read: STORE: No such file or directory"},
        {"huge.pem", "Trust store cannot be read: STORE: it is larger than the 16 MiB limit"},
        {"empty.pem", "Trust store holds no certificate: STORE"},
    };
    for (const auto &c : cases) {
        std::string store = dir.file(c.first), reason = c.second;
        reason.replace(reason.find("STORE"), 5, store);
        EXPECT_EQ(std::string(pdfsign_verify_trusted(pdf.c_str(), store.c_str())),
                  "{\"signed\":false,\"signatures\":[],\"trust_error\":\"" + reason + "\"}");
    }
}

// What `call` answers in a child process, after `limit` has set its limits.
std::string in_child(const std::function<void()> &limit, const std::function<std::string()> &call) {
    int out[2];
    if (pipe(out) != 0) return "no pipe";
    pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        limit();
        std::string answer = call();
        ssize_t wrote = write(out[1], answer.data(), answer.size());
        _exit(wrote == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    close(out[1]);
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? answer : "child failed: " + answer;
}

// Every descriptor from the lowest free one on is refused.
void no_file_left() {
    int lowest_free = dup(0);
    close(lowest_free);
    struct rlimit rl = {static_cast<rlim_t>(lowest_free), static_cast<rlim_t>(lowest_free)};
    setrlimit(RLIMIT_NOFILE, &rl);
}

TEST(FileMessage, TooManyOpenFilesIsSaid) {
    if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "valgrind answers for descriptor limits itself";
    TempDir dir;
    std::string pdf = dir.file("doc.pdf"), cert = signer_pem(), out = dir.file("out.pdf");
    write_file(pdf, build_pdf(document_objects({"x"})));
    EXPECT_EQ(in_child(no_file_left, [&] {
                  int ok = pdfsign_sign(pdf.c_str(), out.c_str(), cert.c_str(), nullptr, nullptr, nullptr);
                  return std::to_string(ok) + " " + pdfsign_last_error();
              }),
              "0 Failed to open certificate file: " + cert + ": Too many open files");
    EXPECT_EQ(in_child(no_file_left, [&] { return std::string(pdfsign_verify(pdf.c_str())) + " " + pdfsign_last_error(); }),
              std::string(kOpenFailureReport) + " Failed to open file: " + pdf + ": Too many open files");
}

// Address space the process has mapped now.
size_t mapped_bytes() {
    FILE *f = fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (f) {
        if (fscanf(f, "%lu", &pages) != 1) pages = 0;
        fclose(f);
    }
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// What verification of path reports in a child process whose address
// space may grow by `room` bytes beyond what it maps: the report, a line
// feed, and the error text.
std::string verify_with_room(const std::string &path, size_t room) {
    auto limit = [room] {
        size_t most = mapped_bytes() + room;
        struct rlimit rl = {most, most};
        setrlimit(RLIMIT_AS, &rl);
    };
    return in_child(limit, [&] { return std::string(pdfsign_verify(path.c_str())) + "\n" + pdfsign_last_error(); });
}

// A PDF signed twice, its first page carrying a stream of `padding` bytes:
// the first signature covers an earlier revision, so verifying it needs
// the whole file in memory for the change analysis.
void signed_twice(const TempDir &dir, size_t padding, const std::string &out) {
    std::vector<PdfObject> objects = document_objects({"x"});
    objects.push_back({20, "<< /Length " + std::to_string(padding) + " >>\nstream\n" +
                               std::string(padding, '\0') + "\nendstream"});
    write_file(dir.file("plain.pdf"), build_pdf(objects));
    ASSERT_EQ(sign_file(dir.file("plain.pdf"), dir.file("once.pdf"), signer_pem()), "");
    ASSERT_EQ(sign_file(dir.file("once.pdf"), out, signer_pem()), "");
}

TEST(VerifyMessage, OutOfMemoryIsReportedAsSuchAndClaimsNothing) {
    if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "valgrind keeps its own address space";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#endif
    constexpr size_t kRoom = 32u << 20;  // what the limit leaves to grow
    // The large file is larger than the room and than a heap of malloc's
    // thread arenas (64 MiB, reserved already): no allocation of its size
    // can come from address space mapped before the limit.
    TempDir dir;
    signed_twice(dir, 64u << 10, dir.file("small.pdf"));
    signed_twice(dir, 3 * kRoom, dir.file("large.pdf"));

    // The limit leaves room enough to verify a small file, so what fails
    // for the large one is memory of the file's size.
    std::string small = verify_with_room(dir.file("small.pdf"), kRoom);
    EXPECT_EQ(small.rfind("{\"signed\":true,", 0), 0u) << small;
    EXPECT_EQ(small.substr(small.find('\n')), "\n");
    EXPECT_EQ(verify_with_room(dir.file("large.pdf"), kRoom),
              std::string(kNoMemoryReport) + "\nOut of memory while verifying " + dir.file("large.pdf"));
    // Without the limit, the same file verifies.
    std::string report = pdfsign_verify(dir.file("large.pdf").c_str());
    EXPECT_EQ(report.rfind("{\"signed\":true,", 0), 0u) << report;
}

}  // namespace
