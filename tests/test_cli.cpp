// The pdfsign command-line tool, run as a program: its commands, exit
// statuses, outputs, password sources and argument errors.
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sign_support.h"
#include "support.h"

using namespace testing_support;

namespace {

// Runs the command-line tool as a separate process and checks what a caller sees of it: exit
// status, both output streams and the files written. Most cases go through tool(), which hands one
// string to a shell and captures the output in files. Password prompts need a real terminal, so
// those cases fork the tool onto a pseudo-terminal, wait for the prompt and for echo to go off,
// and then type at the master side. Status 0 means success, 1 a negative answer or a failed
// operation, and 2 bad arguments or, for verify and is-signed, a file that cannot be read.
const char kDemoPassword[] = "demo";

// Gives the bare path: wrap it in q() for tool(), whose arguments pass through a shell, but hand
// it unquoted to the terminal helpers, which use execv.
std::string demo(const std::string &name) { return source_file("examples/demo-credentials/" + name); }
std::string sample() { return source_file("examples/sample.pdf"); }

// Both streams are kept whole, final newline included, because many checks compare them byte for
// byte.
struct Result {
    int status;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs the tool with the given arguments (already quoted) and an optional
// environment prefix, with standard input from /dev/null.
Result tool(const std::string &args, const std::string &env = "") {
    // A directory for each call keeps the captured output of one run apart from that of the next
    // and from the files of the calling test.
    TempDir dir;
    Result r;
    // The environment prefix must stand directly before the program name to be an assignment for
    // this one run: with env "DEMO_PW=demo" the shell sees { DEMO_PW=demo 'tool' args </dev/null
    // >'out' 2>'err'; }. Input from /dev/null keeps the tool from waiting on the input of the test
    // program.
    std::string command = "{ " + env + " " + shell_quote(tool_file()) + " " + args + " </dev/null >" +
                          shell_quote(dir.file("out")) + " 2>" + shell_quote(dir.file("err")) + "; }";
    r.status = run(command);
    // The shell creates both files before it starts the tool, so they are there to read even when
    // the tool printed nothing.
    bytes out = read_file(dir.file("out")), err = read_file(dir.file("err"));
    r.out.assign(out.begin(), out.end());
    r.err.assign(err.begin(), err.end());
    return r;
}

// Every path or free text joined into the arguments of tool() goes through this, since the shell
// would otherwise split or expand it.
std::string q(const std::string &text) { return shell_quote(text); }

// The file names in the usage table are not created here, so status 2 together with the usage text
// shows that the arguments were refused, not that a file was found missing, which gives sign
// status 1.
TEST(Cli, HelpVersionAndUsageErrors) {
    Result help = tool("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: pdfsign sign"), std::string::npos);
    Result version = tool("--version");
    EXPECT_EQ(version.status, 0);
    // rfind with position 0 can match only at the very start, so this tests for a prefix; the same
    // idiom is used throughout.
    EXPECT_EQ(version.out.rfind("pdfsign ", 0), 0u) << version.out;

    // Each entry is a whole argument string that the shell splits at its spaces; the empty one
    // runs the tool with no command at all.
    const char *usage_errors[] = {
        "",
        "frobnicate",
        "sign",
        "sign in.pdf",
        "sign in.pdf out.pdf",                                   // no --cert
        "sign in.pdf out.pdf extra.pdf --cert c.pem",
        "sign in.pdf out.pdf --cert",                            // option without a value
        "sign in.pdf out.pdf --cert c.pem --bogus",
        "sign in.pdf out.pdf --cert c.pem --password secret",    // never on the command line
        "sign in.pdf out.pdf --cert c.pem --password-file f --password-env E",
        "sign in.pdf out.pdf --cert c.pem --visible 1:2,3,4",
        "sign in.pdf out.pdf --cert c.pem --visible 0:1,2,3,4",
        "sign in.pdf out.pdf --cert c.pem --visible x:1,2,3,4",
        "sign in.pdf out.pdf --cert c.pem --visible 1:nan,2,3,4",
        "sign in.pdf out.pdf --cert c.pem --visible 1:1,2,inf,4",
        "sign in.pdf out.pdf --cert c.pem --digest md5",
        "sign in.pdf out.pdf --cert c.pem --digest",
        "sign in.pdf out.pdf --cert c.pem --level B-X",
        "sign in.pdf out.pdf --cert c.pem --level B-T",           // B-T and above need --tsa
        "sign in.pdf out.pdf --cert c.pem --level B-LTA",
        "sign in.pdf out.pdf --cert c.pem --visible 1:1,2,3,4 --image-only",  // without --image
        "extend",
        "extend in.pdf out.pdf",                                  // no level
        "extend in.pdf out.pdf --level B-T",                      // extend adds B-LT or B-LTA
        "extend in.pdf out.pdf --level B-LTA",                    // no authority
        "extend in.pdf out.pdf --level B-LT --tsa-timeout 0",
        "extend in.pdf out.pdf extra.pdf --level B-LT",
        "extend in.pdf out.pdf --level B-LT --bogus",
        "verify",
        "is-signed",
        "is-signed a.pdf b.pdf",
    };
    for (const char *args : usage_errors) {
        Result r = tool(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("usage: pdfsign"), std::string::npos) << args;
        EXPECT_EQ(r.out, "") << args;
        // Just the --password row holds this word: the complaint must not repeat a password given
        // on the command line. For the other rows the check holds trivially.
        EXPECT_EQ(r.err.find("secret"), std::string::npos) << args;
    }
}

// COMMAND --help prints that command's synopsis and what it takes, and
// nothing of the other commands, wherever it stands among the arguments.
TEST(Cli, EachCommandHasItsHelp) {
    // A row looks for one part of the help, so a command with several parts worth checking has
    // several rows with the same arguments.
    struct Case {
        const char *args;
        const char *synopsis;  // the first line begins so
        const char *told;      // a part of the help
    };
    // Rows with --help or -h after other arguments name files that do not exist, so the help has
    // to be printed before any of them is opened.
    const Case cases[] = {
        {"sign --help", "usage: pdfsign sign IN.pdf OUT.pdf|- --cert FILE", "--visible P:X,Y,W,H"},
        {"sign -h", "usage: pdfsign sign IN.pdf OUT.pdf|- --cert FILE", "--password-file FILE"},
        {"sign in.pdf out.pdf --cert c.pem --help", "usage: pdfsign sign IN.pdf", "--tsa-timeout SECONDS"},
        {"sign --help", "usage: pdfsign sign IN.pdf OUT.pdf|- --cert FILE", "--digest NAME"},
        {"sign --help", "usage: pdfsign sign IN.pdf OUT.pdf|- --cert FILE", "--rsa-pss"},
        {"verify --help", "usage: pdfsign verify [--json]", "--trust PATH|system"},
        {"verify --json a.pdf -h", "usage: pdfsign verify [--json]", "one JSON report per line"},
        {"sign --help", "usage: pdfsign sign IN.pdf OUT.pdf|- --cert FILE", "--level LEVEL"},
        {"extend --help", "usage: pdfsign extend IN.pdf OUT.pdf --level B-LT|B-LTA", "--trust PATH"},
        {"is-signed --help", "usage: pdfsign is-signed FILE\n", "print yes or no"},
        {"sign --help", "usage: pdfsign sign IN.pdf", "--output-dir DIR"},
        {"prepare --help", "usage: pdfsign prepare IN.pdf PREPARED.pdf --cert CERTS", "the digest to sign"},
        {"complete -h", "usage: pdfsign complete PREPARED.pdf OUT.pdf --signature FILE", "verify with the certificate"},
    };
    for (const Case &c : cases) {
        Result r = tool(c.args);
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.args;
        EXPECT_EQ(r.out.rfind(c.synopsis, 0), 0u) << c.args << ":\n" << r.out;
        EXPECT_NE(r.out.find(c.told), std::string::npos) << c.args << ":\n" << r.out;
        EXPECT_EQ(r.out.find("pdfsign --version"), std::string::npos) << c.args;  // one command's only
    }
    // A usage error of a command shows that command's synopsis.
    Result r = tool("verify --bogus");
    EXPECT_EQ(r.status, 2);
    // Compared whole: the reason comes first, then this command's one-line synopsis, and nothing
    // else may follow.
    EXPECT_EQ(r.err, "pdfsign: unknown option --bogus\nusage: pdfsign verify [--json] [--trust PATH|system] [--online] [--at TIME] FILE...\n");
    EXPECT_NE(tool("--help").out.find("pdfsign COMMAND --help"), std::string::npos);
}

// Each row is a round trip of sign, is-signed and verify. The rows share one output path, so a
// later row signs over the file of the one before.
TEST(Cli, SignWithEachPasswordSourceThenVerify) {
    TempDir dir;
    // The tool must take "demo" from this file. Were the carriage return kept, the password would
    // be "demo\r", and were the second line read too, it would be longer still; neither opens the
    // PKCS#12 file.
    write_file(dir.file("password.txt"), std::string(kDemoPassword) + "\r\nsecond line is ignored\n");
    // args is finished shell text with its quoting done; env is an assignment that tool() puts
    // before the program, empty where no variable is needed.
    struct Case {
        const char *name;
        std::string args, env;
    };
    const Case cases[] = {
        {"PEM", "--cert " + q(demo("demo.pem")), ""},
        {"PKCS#12, password file", "--cert " + q(demo("demo.p12")) + " --password-file " + q(dir.file("password.txt")), ""},
        {"PKCS#12, password variable", "--cert " + q(demo("demo.p12")) + " --password-env DEMO_PW", "DEMO_PW=demo"},
        {"visible, with reason and location",
         "--cert " + q(demo("demo.pem")) + " --visible 1:36,36,200,50 --reason 'Checked' --location 'Lab 2'", ""},
        {"visible, with the demo logo",
         "--cert " + q(demo("demo.pem")) + " --visible 1:36,36,200,50 --image " + q(source_file("examples/demo-logo.png")), ""},
        {"the demo logo alone",
         "--cert " + q(demo("demo.pem")) + " --visible 1:36,36,80,50 --image-only --image " +
             q(source_file("examples/demo-logo.png")), ""},
    };
    for (const Case &c : cases) {
        std::string out = dir.file("signed.pdf");
        Result signing = tool("sign " + q(sample()) + " " + q(out) + " " + c.args, c.env);
        EXPECT_EQ(signing.status, 0) << c.name << ": " << signing.err;
        // Joining the streams checks in one step that a successful signing prints nothing on
        // either.
        EXPECT_EQ(signing.out + signing.err, "") << c.name;

        Result check = tool("is-signed " + q(out));
        EXPECT_EQ(check.status, 0) << c.name;
        EXPECT_EQ(check.out, "yes\n") << c.name;

        Result verify = tool("verify --json " + q(out));
        EXPECT_EQ(verify.status, 0) << c.name << ": " << verify.out << verify.err;
        EXPECT_EQ(verify.out.rfind("{\"signed\":true", 0), 0u) << verify.out;
        EXPECT_NE(verify.out.find("\"signer\":\"CN=pdfsign Demo Signer\",\"valid\":true"), std::string::npos)
            << verify.out;
        EXPECT_EQ(verify.out.back(), '\n');
        // The quote mark after the password narrows the search to a JSON string that ends in it,
        // so the plain word elsewhere in the report would not count.
        EXPECT_EQ(verify.out.find(kDemoPassword + std::string("\"")), std::string::npos);
    }
}

// --digest and --rsa-pss reach the library: the SignedData names the
// digest and scheme asked, and OpenSSL accepts it; PSS of an EC key fails.
TEST(Cli, DigestAndPssFlagsChooseTheAlgorithms) {
    TempDir dir;
    // The ECDSA row's text names scheme and digest together, while the RSA row looks for the name
    // of the scheme.
    struct Case {
        std::string args;
        const char *told;  // in openssl cms -cmsout -print
    };
    const Case cases[] = {
        {"--cert " + q(demo("demo.pem")) + " --digest sha384 --rsa-pss", "rsassaPss"},
        {"--cert " + q(testdata("keys/p256_sec1.pem")) + " --digest sha512", "ecdsa-with-SHA512"},
    };
    for (const Case &c : cases) {
        std::string out = dir.file("signed.pdf");
        Result r = tool("sign " + q(sample()) + " " + q(out) + " " + c.args);
        // Fatal, because the rest of the loop body reads the signed file.
        ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
        sign_support::SignatureBytes s;
        // Takes the DER signature out of the PDF, so that OpenSSL can read it from a file of its
        // own.
        ASSERT_TRUE(sign_support::last_signature(read_file(out), &s));
        write_file(dir.file("sig.der"), s.der);
        std::string printed;
        // With -cmsout -print OpenSSL only dumps the structure and verifies nothing; that the
        // signature really verifies is checked separately by cms_verifies below.
        run("openssl cms -cmsout -print -inform DER -in " + q(dir.file("sig.der")), &printed);
        EXPECT_NE(printed.find(c.told), std::string::npos) << c.args << ": " << printed;
        std::string said;
        EXPECT_TRUE(sign_support::cms_verifies(read_file(out), dir.path(), &said)) << c.args << ": " << said;
    }
    // The arguments are well formed and it is the P-384 key that does not fit, so this counts as a
    // failed signing with status 1, not a usage error with status 2, and no output may be left.
    Result r = tool("sign " + q(sample()) + " " + q(dir.file("no.pdf")) + " --cert " +
                    q(testdata("keys/p384.pem")) + " --rsa-pss");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("RSASSA-PSS signs with RSA keys only"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(dir.file("no.pdf")));
}

// What signing did otherwise than asked is a warning on standard error;
// the file is signed and the exit status 0.
TEST(Cli, SigningWarnsOfWhatItAdjusted) {
    TempDir dir;
    const std::string pem = q(demo("demo.pem"));
    // err is a prefix because the message for the expired certificate goes on with text that the
    // table does not fix.
    struct Case {
        std::string args;
        std::string err;  // standard error begins so
    };
    // --visible takes X,Y,W,H while the warning shows corners: 700,900,100,50 becomes [700 900 800
    // 950], since 700+100=800 and 900+50=950. On a page of 612 by 792 that box begins right of the
    // edge and above the top. The second row has a height of 0 and so no area.
    const Case cases[] = {
        {"--cert " + pem + " --visible 999:36,36,200,50",
         "pdfsign: warning: page 999 does not exist (the document has 1): the signature is on page 1\n"},
        {"--cert " + pem + " --visible 1:36,36,200,0",
         "pdfsign: warning: the signature box of 200 by 0 points has no area: it cannot be seen\n"},
        {"--cert " + pem + " --visible 1:700,900,100,50",
         "pdfsign: warning: the signature box [700 900 800 950] lies off page 1, whose visible area is "
         "[0 0 612 792]: it cannot be seen\n"},
        {"--cert " + q(testdata("creds/expired.pem")),
         "pdfsign: warning: the signing certificate is not valid at the signing time "},
    };
    for (const Case &c : cases) {
        std::string out = dir.file("signed.pdf");
        Result r = tool("sign " + q(sample()) + " " + q(out) + " " + c.args);
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.args << ": " << r.err;
        // Exactly one line, so the adjustment is told once and brings no other message with it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(tool("is-signed " + q(out)).out, "yes\n") << c.args;
    }
    // Signed to standard output, the same words.
    Result r = tool("sign " + q(sample()) + " - " + cases[0].args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, cases[0].err);
    EXPECT_EQ(r.out.rfind("%PDF-", 0), 0u);
}

// Separates two kinds of failure: signing that was tried and failed ends with 1, while a password
// source that yields nothing, an unset variable or a missing file, ends with 2.
TEST(Cli, SigningFailuresPrintTheLibraryText) {
    TempDir dir;
    write_file(dir.file("wrong.txt"), std::string("not the password\n"));
    std::string out = dir.file("signed.pdf");
    Result wrong = tool("sign " + q(sample()) + " " + q(out) + " --cert " + q(demo("demo.p12")) +
                        " --password-file " + q(dir.file("wrong.txt")));
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err, "pdfsign: Failed to decrypt private key (check password)\n");
    EXPECT_EQ(wrong.err.find("not the password"), std::string::npos);
    // Nothing before this wrote to the path, so its absence shows that the failed run left no
    // partial file.
    EXPECT_FALSE(file_exists(out));

    Result no_input = tool("sign " + q(dir.file("missing.pdf")) + " " + q(out) + " --cert " + q(demo("demo.pem")));
    EXPECT_EQ(no_input.status, 1);
    EXPECT_EQ(no_input.err, "pdfsign: Failed to open input PDF: " + dir.file("missing.pdf") + ": No such file or directory\n");

    // This name must stay unset in the environment the tests run in, which is why it is such an
    // unlikely one.
    Result no_variable = tool("sign " + q(sample()) + " " + q(out) + " --cert " + q(demo("demo.p12")) +
                              " --password-env PDFSIGN_TEST_UNSET_VARIABLE");
    EXPECT_EQ(no_variable.status, 2);
    EXPECT_NE(no_variable.err.find("PDFSIGN_TEST_UNSET_VARIABLE is not set"), std::string::npos);

    Result no_file = tool("sign " + q(sample()) + " " + q(out) + " --cert " + q(demo("demo.p12")) +
                          " --password-file " + q(dir.file("missing.txt")));
    EXPECT_EQ(no_file.status, 2);
}

// The status of a run over several files is that of the worst: 0 when each is signed and valid, 1
// when one is unsigned or damaged, 2 when one cannot be read. The order of the files does not
// matter.
TEST(Cli, VerifyExitStatusAcrossFiles) {
    TempDir dir;
    std::string good = dir.file("good.pdf"), bad = dir.file("bad.pdf"), missing = dir.file("missing.pdf");
    ASSERT_EQ(tool("sign " + q(sample()) + " " + q(good) + " --cert " + q(demo("demo.pem"))).status, 0);
    bytes tampered = read_file(good);
    // Flips one bit in place. The length and all offsets stay as they were, so the file differs
    // from the good one in its content alone.
    tampered[200] ^= 1;
    write_file(bad, tampered);

    // lines counts JSON reports, one for each file named. In the last row the unreadable file
    // stands in the middle and three lines still come out, so verify does not stop at it.
    struct Case {
        std::string files;
        int status;
        int lines;
    };
    const Case cases[] = {
        {q(good), 0, 1},
        {q(good) + " " + q(good), 0, 2},
        {q(sample()), 1, 1},
        {q(bad), 1, 1},
        {q(good) + " " + q(bad), 1, 2},
        {q(missing), 2, 1},
        {q(bad) + " " + q(missing) + " " + q(good), 2, 3},
    };
    for (const Case &c : cases) {
        Result r = tool("verify --json " + c.files);
        EXPECT_EQ(r.status, c.status) << c.files << "\n" << r.out;
        int lines = 0;
        for (char ch : r.out) lines += ch == '\n';
        EXPECT_EQ(lines, c.lines) << c.files;
        // The plain summary must end with the same status as the JSON form.
        EXPECT_EQ(tool("verify " + c.files).status, c.status) << c.files;
    }
    Result r = tool("verify --json " + q(missing));
    // A file that cannot be opened still gets its report on standard output, which keeps one line
    // per file for a program reading them; the path and the system's reason appear on standard
    // error.
    EXPECT_EQ(r.out, "{\"signed\":false,\"error\":\"Failed to open file\",\"signatures\":[]}\n");
    EXPECT_EQ(r.err, "pdfsign: Failed to open file: " + missing + ": No such file or directory\n");
}

// A revision is appended by hand after the signed bytes. The signature over those bytes stays
// valid but no longer covers the whole file, and verify must tell these two facts apart.
TEST(Cli, VerifySummarySaysWhatChangedAfterSigning) {
    TempDir dir;
    std::string good = dir.file("good.pdf"), changed = dir.file("changed.pdf");
    ASSERT_EQ(tool("sign " + q(sample()) + " " + q(good) + " --cert " + q(demo("demo.pem"))).status, 0);
    // One more revision that replaces the page's content stream.
    bytes pdf = read_file(good);
    std::string text(pdf.begin(), pdf.end());
    // "startxref" is 9 characters and its newline 1, so adding 10 lands on the first digit of the
    // offset. The search runs from the end because the last startxref belongs to the newest
    // revision.
    size_t prev_at = text.rfind("startxref") + 10;
    std::string prev = text.substr(prev_at, text.find('\n', prev_at) - prev_at);
    std::string data = "BT /F1 24 Tf 72 700 Td (PAY 1,000,000 EUR) Tj ET";
    // The new object begins where the file ends now, so its offset must be taken before anything
    // is appended.
    size_t obj = text.size();
    // Reusing number 5 with generation 0 makes this object take the place of the earlier one once
    // the new cross-reference entry points to it.
    text += "5 0 obj\n<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
    size_t xref = text.size();
    char entry[32];
    // A cross-reference entry is exactly 20 bytes: 10 digits, a space, 5 digits, a space, the
    // letter n, a space and a newline. Readers find entries by that fixed width, so the space
    // before the newline must stay.
    snprintf(entry, sizeof entry, "%010zu 00000 n \n", obj);
    // "5 1" announces a section that starts at object 5 and has one entry. Objects not listed here
    // are found through /Prev, which leads to the table of the signed revision.
    text += "xref\n5 1\n" + std::string(entry) + "trailer\n<< /Root 1 0 R /Size 8 /Prev " + prev +
            " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    write_file(changed, text);

    Result intact = tool("verify " + q(good));
    EXPECT_EQ(intact.status, 0);
    // Two parts vary and are copied from the output itself: the 10 characters of the date after
    // "date: " (6 characters), and the rest after "Certificate: " (13 characters). What stands
    // before and between them is compared exactly.
    EXPECT_EQ(intact.out, good + ":\n"
                          "  Signature #1:\n"
                          "    Signer: CN=pdfsign Demo Signer\n"
                          "    Signing date: " + intact.out.substr(intact.out.find("date: ") + 6, 10) + "\n"
                          "    Signature: valid\n"
                          "    Covers: the whole document\n"
                          "    Changed after signing: no\n"
                          "    Certificate: " + intact.out.substr(intact.out.find("Certificate: ") + 13) );
    // The comparison above takes the text after "Certificate: " from the output, so the closing
    // line needs this check of its own.
    EXPECT_NE(intact.out.find("  Document intact: yes\n"), std::string::npos);

    Result after = tool("verify " + q(changed) + " " + q(sample()));
    EXPECT_EQ(after.status, 1);
    // The signature counts as valid, yet the run ends with 1: a later change to the document is
    // enough to fail it, even without the unsigned second file saying so in the text.
    EXPECT_NE(after.out.find("    Signature: valid\n"
                             "    Covers: an earlier revision of the document\n"
                             "    Changed after signing: yes\n"),
              std::string::npos)
        << after.out;
    // The unsigned file's line must follow at once, so the reports come in the order of the
    // arguments.
    EXPECT_NE(after.out.find("  Document intact: NO\n" + sample() + ": not signed\n"), std::string::npos) << after.out;
    EXPECT_EQ(tool("verify --bogus " + q(good)).status, 2);
}

// The summary names each signature's algorithm, and calls SHA-1 weak
// while the signature stays valid.
TEST(Cli, VerifySummaryNamesTheAlgorithm) {
    // The line is matched with its newline, so nothing may follow the algorithm's name: the second
    // row thereby shows that SHA-256 gets no remark about weakness.
    struct Case {
        const char *file;
        const char *line;
    } cases[] = {
        {"algorithms/rsa_sha1.pdf", "    Algorithm: rsa-pkcs1-sha1 (weak: SHA-1)\n"},
        {"algorithms/pdfsig_p256.pdf", "    Algorithm: ecdsa-p256-sha256\n"},
    };
    for (const Case &c : cases) {
        Result r = tool("verify " + q(testdata(c.file)));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("    Signature: valid\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    }
}

// --trust: the chain's verdict and names in each signature's summary, exit
// 0 only when every chain is trusted; an unreadable store is said on stderr.
TEST(Cli, VerifyWithTrust) {
    TempDir dir;
    // One file is signed with a chain that leads through an intermediate CA to the test root, the
    // other with a chain whose middle certificate is not a CA.
    std::string chained = dir.file("chained.pdf"), noca = dir.file("noca.pdf");
    ASSERT_EQ(tool("sign " + q(sample()) + " " + q(chained) + " --cert " + q(testdata("pki/signer_chain.pem"))).status, 0);
    ASSERT_EQ(tool("sign " + q(sample()) + " " + q(noca) + " --cert " + q(testdata("pki/noca_chain.pem"))).status, 0);
    // Already quoted here, so it is joined to the arguments below as it is.
    std::string root = q(testdata("pki/store_root.pem"));

    Result r = tool("verify --json --trust " + root + " " + q(chained));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\"chain\":\"trusted\""), std::string::npos) << r.out;
    r = tool("verify --trust " + root + " " + q(chained));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Names run from the signer up to the root, and the newline in front pins the text to the
    // start of its own line.
    EXPECT_NE(r.out.find("\n    Chain: trusted: CN=PKI Signer > CN=Test Intermediate CA > CN=Test Root CA\n"),
              std::string::npos)
        << r.out;

    // Options may stand between the files. One chain that fails is enough to make the whole run
    // end with 1.
    r = tool("verify " + q(chained) + " --trust " + root + " " + q(noca));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("    Chain: invalid (not_ca): CN=NoCA Signer > CN=Not A CA > CN=Test Root CA\n"),
              std::string::npos)
        << r.out;

    r = tool("verify --trust " + q(dir.file("missing.pem")) + " " + q(chained));
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.err,
              "pdfsign: Trust store cannot be read: " + dir.file("missing.pem") + ": No such file or directory\n");
    // Without a readable store the path ends at the intermediate: the root's name, shown in the
    // trusted case above, came from the store.
    EXPECT_NE(r.out.find("Chain: untrusted (no_path): CN=PKI Signer > CN=Test Intermediate CA\n"), std::string::npos) << r.out;

    r = tool("verify --trust system " + q(chained));  // the system bundle does not hold the test root
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Chain: untrusted"), std::string::npos) << r.out;

    EXPECT_EQ(tool("verify --trust " + root + " " + q(sample())).status, 1);  // unsigned
    // These are usage errors: no value for the option, a value but no file left to verify, and a
    // longer option name that must not be taken for --trust.
    EXPECT_EQ(tool("verify --trust").status, 2);
    EXPECT_EQ(tool("verify --trust " + root).status, 2);
    EXPECT_EQ(tool("verify --trusted " + root + " " + q(chained)).status, 2);
}

// A file without "%PDF-" in its first 1024 bytes is no PDF file to verify
// and is-signed alike: exit 2 and a word, never "not signed".
TEST(Cli, AFileThatIsNoPdfFile) {
    TempDir dir;
    struct Case {
        const char *name;
        std::string content;
        bool pdf;
    };
    // The last two rows sit on either side of the limit. After 1024 newlines the header begins at
    // offset 1024, just outside the first 1024 bytes; after 1023 it begins at offset 1023, the
    // last one inside, and is accepted although the rest of it runs past the limit. The text row
    // holds words found in signatures, which do not make it a PDF.
    const Case cases[] = {
        {"text", "/Type /Sig /ByteRange [0 1 2 3] /Contents <00>\n", false},
        {"empty", "", false},
        {"header too late", std::string(1024, '\n') + "%PDF-1.4\n", false},
        {"header after some bytes", std::string(1023, '\n') + "%PDF-1.4\n", true},
    };
    for (const Case &c : cases) {
        // Kept unquoted because the expected messages contain the bare path; q() is added where it
        // goes to the shell.
        std::string path = dir.file("file.pdf");
        write_file(path, c.content);
        Result verify = tool("verify " + q(path));
        Result json = tool("verify --json " + q(path));
        Result is_signed = tool("is-signed " + q(path));
        if (!c.pdf) {
            EXPECT_EQ(verify.status, 2) << c.name;
            EXPECT_EQ(verify.out, path + ": not a PDF file\n") << c.name;
            EXPECT_EQ(verify.err, "pdfsign: Not a PDF file: " + path + "\n") << c.name;
            EXPECT_EQ(json.status, 2) << c.name;
            EXPECT_EQ(json.out, "{\"signed\":false,\"error\":\"Not a PDF file\",\"signatures\":[]}\n") << c.name;
            EXPECT_EQ(is_signed.status, 2) << c.name;
            EXPECT_EQ(is_signed.out, "") << c.name;
            EXPECT_EQ(is_signed.err, "pdfsign: Not a PDF file: " + path + "\n") << c.name;
        } else {
            // A header in the right place is enough for the file to count as a PDF, so the answer
            // is an ordinary "not signed" with status 1.
            EXPECT_EQ(verify.status, 1) << c.name;
            EXPECT_EQ(verify.out, path + ": not signed\n") << c.name;
            EXPECT_EQ(is_signed.status, 1) << c.name;
            EXPECT_EQ(is_signed.out, "no\n") << c.name;
        }
    }
}

// A trust store that cannot be read, or holds no certificate, is trouble
// (exit 2, said once), whatever the files are.
TEST(Cli, VerifyWithAStoreThatGivesNoAnchor) {
    TempDir dir;
    std::string good = dir.file("good.pdf");
    ASSERT_EQ(tool("sign " + q(sample()) + " " + q(good) + " --cert " + q(demo("demo.pem"))).status, 0);
    // This store can be read but contains no certificate, which has a message different from that
    // of a missing store.
    write_file(dir.file("empty.pem"), std::string("no certificate here\n"));
    // store is a bare path, since the message repeats it, and is quoted when the command is built;
    // files is already shell text.
    struct Case {
        std::string store, files, err;
    };
    const Case cases[] = {
        {dir.file("missing.pem"), q(good),
         "pdfsign: Trust store cannot be read: " + dir.file("missing.pem") + ": No such file or directory\n"},
        {dir.file("missing.pem"), q(sample()) + " " + q(good),
         "pdfsign: Trust store cannot be read: " + dir.file("missing.pem") + ": No such file or directory\n"},
        {dir.file("empty.pem"), q(sample()), "pdfsign: Trust store holds no certificate: " + dir.file("empty.pem") + "\n"},
    };
    for (const Case &c : cases) {
        for (const char *json : {"", "--json "}) {
            Result r = tool("verify " + std::string(json) + "--trust " + q(c.store) + " " + c.files);
            EXPECT_EQ(r.status, 2) << c.files << "\n" << r.out;
            // Equality, not a search, is what proves that the message is said once, even in the
            // row with two files.
            EXPECT_EQ(r.err, c.err) << c.files;
        }
    }
}

// "no" is an answer, printed with status 1. A missing file gives status 2 and an empty standard
// output, so a script that reads the output cannot mistake trouble for an answer.
TEST(Cli, IsSigned) {
    TempDir dir;
    Result no = tool("is-signed " + q(sample()));
    EXPECT_EQ(no.status, 1);
    EXPECT_EQ(no.out, "no\n");
    Result missing = tool("is-signed " + q(dir.file("missing.pdf")));
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
}

// The argument vector for execv of program with args (which it points into).
std::vector<char *> exec_arguments(const std::string &program, const std::vector<std::string> &args) {
    std::vector<char *> argv = {const_cast<char *>(program.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    return argv;
}

// Starts the tool with args on a new terminal; returns the child and the
// terminal's master side in *master.
pid_t tool_on_terminal(const std::vector<std::string> &args, int *master) {
    std::string program = tool_file();
    // Built before the fork, so that the child has nothing left to do but execv.
    std::vector<char *> argv = exec_arguments(program, args);
    pid_t child = forkpty(master, nullptr, nullptr, nullptr);
    if (child == 0) {
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit ends the copied test process without running its
        // exit handlers or flushing its buffered output a second time; 127 is the shell's status
        // for a command that could not be run.
        _exit(127);
    }
    return child;
}

// Starts `pdfsign sign IN OUT --cert CERT` on a new terminal.
pid_t sign_on_terminal(const std::string &in, const std::string &out, const std::string &cert, int *master) {
    return tool_on_terminal({"sign", in, out, "--cert", cert}, master);
}

// Signs on a terminal with cert, typing the demo password at the prompt:
// the prompt names the file, nothing typed is echoed, and out is written.
void prompted_signing_succeeds(const std::string &out, const std::string &cert) {
    int master;
    pid_t child = sign_on_terminal(sample(), out, cert, &master);
    ASSERT_GE(child, 0);
    // The prompt comes in pieces (the words, the file's name, ": "): read it whole.
    std::string transcript = read_until(master, "Password for " + cert + ": ");
    EXPECT_NE(transcript.find("Password for " + cert), std::string::npos) << transcript;
    ASSERT_TRUE(echo_becomes(master, false)) << transcript;  // typed before, it would be flushed
    std::string typed = std::string(kDemoPassword) + "\n";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    // Output is read before waiting for the child, since a program that writes to a full terminal
    // buffer blocks and would not exit.
    transcript += read_until(master, "\n\n");
    int status = 0;
    waitpid(child, &status, 0);
    // Text still in the terminal after the exit joins the transcript, so the echo check below
    // covers it too.
    transcript += read_until(master, "\x04");
    close(master);
    // The exit code has a meaning only after a normal exit, so WIFEXITED has to be asked first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << transcript;
    std::string prompt = "Password for " + cert + ": ";
    // The search for the password starts behind the prompt because the prompt itself names the
    // credentials file, and a path such as examples/demo-credentials/demo.p12 contains the same
    // word.
    size_t after_prompt = transcript.find(prompt) + prompt.size();
    EXPECT_EQ(transcript.find(kDemoPassword, after_prompt), std::string::npos)
        << "the password was echoed: " << transcript;
    EXPECT_TRUE(file_exists(out));
}

// Credentials that need a password get the prompt: a PKCS#12 file, and
// PEM text whose key is encrypted.
TEST(Cli, PromptsForThePasswordWithoutEcho) {
    TempDir dir;
    std::string encrypted = dir.file("encrypted.pem");
    // Builds a PEM file with the certificate first and the encrypted key after it. The key is
    // encrypted with the demo password, so one helper can type the same answer for both kinds of
    // credentials.
    ASSERT_EQ(system(("openssl pkey -in " + q(demo("demo.pem")) + " -aes-256-cbc -passout pass:" + kDemoPassword +
                      " -out " + q(dir.file("key.pem")) + " && openssl x509 -in " + q(demo("demo.pem")) + " > " +
                      q(encrypted) + " && cat " + q(dir.file("key.pem")) + " >> " + q(encrypted))
                         .c_str()),
              0);
    for (const std::string &cert : {demo("demo.p12"), encrypted}) {
        SCOPED_TRACE(cert);
        // The length of the path goes into the output name so that a file from the first run does
        // not satisfy the existence check of the second; this needs paths of different lengths.
        prompted_signing_succeeds(dir.file("signed-" + std::to_string(cert.size()) + ".pdf"), cert);
    }
}

// A signal that ends the tool at the prompt (Ctrl-C or Ctrl-\ typed, or one
// sent) leaves the terminal echoing again, and the tool ends by that signal
// without writing anything.
TEST(Cli, InterruptedPromptPutsEchoBack) {
    // Resource limits pass through fork and execv, so setting this in the test process reaches the
    // tool. It also stays in force for the tests that run later in the same process.
    const struct rlimit no_core = {0, 0};  // SIGQUIT would leave a core file
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int sig : signals) {
        TempDir dir;
        std::string out = dir.file("signed.pdf");
        int master;
        pid_t child = sign_on_terminal(sample(), out, demo("demo.p12"), &master);
        ASSERT_GE(child, 0);
        std::string transcript = read_until(master, "Password for ");
        // The signal must come while echo is off; sent earlier, it would end the tool before there
        // was anything to put back.
        EXPECT_TRUE(echo_becomes(master, false)) << sig << ": " << transcript;
        // The control byte is typed, not sent as a signal: the terminal turns it into SIGINT for
        // the foreground process group, which works only while the tool leaves signal keys
        // enabled. The letters before it leave a password half typed.
        if (sig == SIGINT) EXPECT_EQ(write(master, "de\x03", 3), 3);  // typed, then Ctrl-C
        else if (sig == SIGQUIT) EXPECT_EQ(write(master, "de\x1c", 3), 3);  // typed, then Ctrl-\ (quit)
        else kill(child, sig);
        int status = 0;
        waitpid(child, &status, 0);
        // The tool has to die of the signal itself. An ordinary exit with a status such as 130
        // would hide from its parent that it was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": status " << status;
        // The echo setting belongs to the terminal and outlasts the child, but it can be asked for
        // only until the master is closed.
        EXPECT_TRUE(terminal_echoes(master)) << sig << ": echo is still off";
        close(master);
        EXPECT_FALSE(file_exists(out)) << sig;
    }
}

// Ctrl-D at the prompt: no password, exit 2 with a word, echo back on.
TEST(Cli, EndOfInputAtThePrompt) {
    TempDir dir;
    int master;
    pid_t child = sign_on_terminal(sample(), dir.file("signed.pdf"), demo("demo.p12"), &master);
    ASSERT_GE(child, 0);
    std::string transcript = read_until(master, "Password for ");
    ASSERT_TRUE(echo_becomes(master, false)) << transcript;
    // Ctrl-D means end of input only on an empty line; after typed letters it would merely hand
    // those to the reader. So it is sent alone here.
    EXPECT_EQ(write(master, "\x04", 1), 1);
    int status = 0;
    waitpid(child, &status, 0);
    // "typed" is the last word of the expected message, so reading up to it takes in the whole of
    // it.
    transcript += read_until(master, "typed");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << transcript;
    EXPECT_NE(transcript.find("pdfsign: no password of at most 1023 bytes was typed"), std::string::npos)
        << transcript;
    EXPECT_TRUE(terminal_echoes(master));
    close(master);
    EXPECT_FALSE(file_exists(dir.file("signed.pdf")));
}

// Starts the tool with args on a new terminal the way a shell with job
// control does: in a foreground process group of its own beneath a parent
// on the same terminal (a group without one would not stop at Ctrl-Z).
// The parent writes "[stopped]" when the tool stops, continues it in the
// foreground on SIGUSR1, and ends with the tool's exit status.
pid_t tool_in_job(const std::vector<std::string> &args, int *master) {
    std::string program = tool_file();
    std::vector<char *> argv = exec_arguments(program, args);
    pid_t shell = forkpty(master, nullptr, nullptr, nullptr);
    // The test process leaves here, with a pid or with -1 on failure; what follows runs in the
    // forked child.
    if (shell != 0) return shell;
    sigset_t resume;
    sigemptyset(&resume);
    sigaddset(&resume, SIGUSR1);
    // Blocked before the job starts, so that a SIGUSR1 arriving early stays pending until sigwait
    // takes it. Unblocked, its default action would kill this parent.
    sigprocmask(SIG_BLOCK, &resume, nullptr);
    // Once the job owns the foreground, this parent is in the background, where tcsetpgrp raises
    // SIGTTOU and would stop it. The fork below passes the setting on, so the job can also take
    // the terminal for itself.
    signal(SIGTTOU, SIG_IGN);
    pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        tcsetpgrp(STDIN_FILENO, getpid());
        // Ignored signals and the signal mask survive execv, so both are put back here to start
        // the tool with normal handling. This must come after tcsetpgrp, which relies on SIGTTOU
        // being ignored.
        signal(SIGTTOU, SIG_DFL);
        sigprocmask(SIG_UNBLOCK, &resume, nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // Parent and child both set the group: it is not known which runs first, and this way the
    // group exists before either depends on it.
    setpgid(job, job);
    int status = 0, sig = 0;
    // WUNTRACED makes waitpid return when the job stops as well as when it ends, so the loop runs
    // once for each stop and is left when the job is gone.
    while (waitpid(job, &status, WUNTRACED) == job && WIFSTOPPED(status)) {
        // The marker goes to the terminal, where the test reads it as part of the transcript.
        // Status 126 tells a failure of this parent from one of the tool.
        if (write(STDOUT_FILENO, "[stopped]", 9) != 9 || sigwait(&resume, &sig) != 0) _exit(126);
        // The job must own the foreground before it is continued, or its next read from the
        // terminal would stop it again with SIGTTIN. The negative pid in the next line addresses
        // the whole process group.
        tcsetpgrp(STDIN_FILENO, job);
        kill(-job, SIGCONT);
    }
    // A job ended by a signal is reported as shells do it, 128 plus the number: SIGINT, which is
    // 2, gives 130.
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// Ctrl-Z at the prompt: echo is on while the tool is stopped; continued,
// it asks again with echo off and signs with the password typed then.
TEST(Cli, StoppedPromptPutsEchoBack) {
    TempDir dir;
    std::string out = dir.file("signed.pdf");
    int master;
    pid_t shell = tool_in_job({"sign", sample(), out, "--cert", demo("demo.p12")}, &master);
    ASSERT_GE(shell, 0);
    std::string transcript = read_until(master, "Password for ");
    ASSERT_TRUE(echo_becomes(master, false)) << transcript;
    // The letters typed before the stop must not count later: joined to the second entry they
    // would make "dedemo", and signing would fail.
    EXPECT_EQ(write(master, "de\x1a", 3), 3);  // typed, then Ctrl-Z
    // The marker is written only after waitpid has reported the stop, so the echo is checked while
    // the tool is really standing still.
    transcript += read_until(master, "[stopped]");
    EXPECT_TRUE(terminal_echoes(master)) << "echo is off while stopped: " << transcript;
    kill(shell, SIGUSR1);
    // The first prompt has already been read from the terminal, so this waits for the one printed
    // after the tool is continued.
    transcript += read_until(master, "Password for ");
    ASSERT_TRUE(echo_becomes(master, false)) << transcript;
    std::string typed = std::string(kDemoPassword) + "\n";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    int status = 0;
    waitpid(shell, &status, 0);
    transcript += read_until(master, "\x04");
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << transcript;
    std::string prompt = "Password for " + demo("demo.p12") + ": ";
    // The transcript holds two prompts, so the search starts behind the last one, where the
    // password was typed.
    EXPECT_EQ(transcript.find(kDemoPassword, transcript.rfind(prompt) + prompt.size()), std::string::npos)
        << "the password was echoed: " << transcript;
    EXPECT_TRUE(file_exists(out));
}

// Nothing is typed in this test: the run has to finish by itself, and the transcript must hold no
// prompt.
TEST(Cli, PemCredentialsNeedNoPrompt) {
    TempDir dir;
    int master;
    pid_t child = sign_on_terminal(sample(), dir.file("signed.pdf"), demo("demo.pem"), &master);
    ASSERT_GE(child, 0);
    int status = 0;
    waitpid(child, &status, 0);
    std::string transcript = read_until(master, "\x04");
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << transcript;
    EXPECT_EQ(transcript.find("Password"), std::string::npos) << transcript;
}

}  // namespace

namespace {

// prepare prints the digest and the algorithm; OpenSSL signs the digest as
// a remote service would; complete puts the signature in.  A signature of
// another key completes nothing.
TEST(Cli, PrepareThenCompleteWithOpenSsl) {
    TempDir dir;
    // sign_options differ because RSA with PKCS #1 v1.5 signs the digest wrapped together with the
    // name of its algorithm, which pkeyutl adds when told digest:sha256; ECDSA signs the digest as
    // it is.
    struct Case {
        const char *name;
        std::string cert, key, sign_options, algorithm;
    };
    const Case cases[] = {
        {"RSA", testdata("creds/signer.crt"), testdata("creds/signer.key"), "-pkeyopt digest:sha256",
         "rsa-pkcs1-sha256"},
        {"EC P-256", testdata("keys/p256.crt"), testdata("keys/p256.key"), "", "ecdsa-p256-sha256"},
    };
    for (const Case &c : cases) {
        const std::string prepared = dir.file("prepared.pdf"), out = dir.file("out.pdf");
        Result prepare = tool("prepare " + q(sample()) + " " + q(prepared) + " --cert " + q(c.cert) +
                              " --reason 'Remote'");
        ASSERT_EQ(prepare.status, 0) << c.name << ": " << prepare.err;
        size_t line = prepare.out.find('\n');
        ASSERT_NE(line, std::string::npos) << prepare.out;
        // A SHA-256 digest is 32 bytes, so 64 hex digits, and the newline is therefore at index
        // 64. The second line of output holds the algorithm and nothing more.
        EXPECT_EQ(line, 64u) << c.name;
        EXPECT_EQ(prepare.out.substr(line + 1), c.algorithm + "\n") << c.name;
        // pkeyutl signs the raw bytes of the digest, so the hex text is converted first.
        write_file(dir.file("digest.bin"), from_hex(prepare.out.substr(0, line)));
        ASSERT_EQ(run("openssl pkeyutl -sign -inkey " + q(c.key) + " " + c.sign_options + " -in " +
                      q(dir.file("digest.bin")) + " -out " + q(dir.file("sig.bin"))), 0) << c.name;
        // complete is given no certificate, just the prepared file and the signature.
        Result complete = tool("complete " + q(prepared) + " " + q(out) + " --signature " + q(dir.file("sig.bin")));
        ASSERT_EQ(complete.status, 0) << c.name << ": " << complete.err;
        EXPECT_EQ(complete.out + complete.err, "") << c.name;
        Result verify = tool("verify " + q(out));
        EXPECT_EQ(verify.status, 0) << c.name << ": " << verify.out;
        EXPECT_NE(verify.out.find("Algorithm: " + c.algorithm), std::string::npos) << verify.out;
        // An independent PDF reader has to accept the signature as well; -nocert leaves out its
        // check of the certificate.
        std::string said = sign_support::peer("pdfsig -nocert " + q(out));
        EXPECT_NE(said.find("Signature is Valid."), std::string::npos) << said;
    }
    // The last signature file is the EC key's: it does not complete an RSA preparation.
    const std::string prepared = dir.file("prepared.pdf"), out = dir.file("wrong.pdf");
    ASSERT_EQ(tool("prepare " + q(sample()) + " " + q(prepared) + " --cert " + q(cases[0].cert)).status, 0);
    Result wrong = tool("complete " + q(prepared) + " " + q(out) + " --signature " + q(dir.file("sig.bin")));
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("does not verify with the signer's certificate"), std::string::npos) << wrong.err;
    EXPECT_FALSE(file_exists(out));

    const char *usage_errors[] = {
        "prepare in.pdf --cert c.pem",
        "prepare in.pdf p.pdf",
        "prepare in.pdf p.pdf --cert c.pem --password-file f",  // certificates need no password
        "complete p.pdf out.pdf",
        "complete p.pdf --signature s.bin",
        "complete p.pdf out.pdf more.pdf --signature s.bin",
    };
    for (const char *args : usage_errors) {
        Result r = tool(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("usage: pdfsign"), std::string::npos) << args << ": " << r.err;
    }
}

// sign --output-dir signs every input into the folder under its own name;
// a failure is one line and makes the exit status 1; the others are signed.
TEST(Cli, BatchSigningIntoAFolder) {
    TempDir dir;
    const std::string out_dir = dir.file("signed");
    // The folder has to be there beforehand: the tool does not create it, as the run with a
    // missing folder below shows.
    ASSERT_EQ(mkdir(out_dir.c_str(), 0755), 0);
    std::string inputs;
    for (int i = 0; i < 6; i++) {
        std::string name = dir.file("doc" + std::to_string(i) + ".pdf");
        write_file(name, sign_support::build_pdf(sign_support::document_objects({"batch " + std::to_string(i)})));
        // Each path brings its own leading space, so the string can be appended straight after an
        // option's value.
        inputs += " " + q(name);
    }
    // Six inputs for three jobs, so the work is not simply one file for each job; the password
    // variable is given once for the batch.
    Result all = tool("sign --cert " + q(demo("demo.p12")) + " --password-env DEMO_PW --jobs 3 --output-dir " +
                      q(out_dir) + inputs, "DEMO_PW=demo");
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out + all.err, "");  // standard error is no terminal: no progress
    for (int i = 0; i < 6; i++) {
        std::string signed_copy = out_dir + "/doc" + std::to_string(i) + ".pdf";
        // Checked through the library in this process, without starting the tool again for each
        // file.
        std::string report = pdfsign_verify(signed_copy.c_str());
        EXPECT_NE(report.find("\"valid\":true"), std::string::npos) << signed_copy << ": " << report;
    }

    write_file(dir.file("broken.pdf"), std::string("not a PDF at all, but long enough to be read"));
    // The broken file comes first, so the single error line also shows that the six after it
    // raised none. Their signed copies from the first run are still in the folder, and an existing
    // output is no error.
    Result some = tool("sign --cert " + q(demo("demo.pem")) + " --output-dir " + q(out_dir) + " " +
                       q(dir.file("broken.pdf")) + inputs);
    EXPECT_EQ(some.status, 1);
    EXPECT_EQ(std::count(some.err.begin(), some.err.end(), '\n'), 1) << some.err;
    EXPECT_EQ(some.err.rfind("pdfsign: " + dir.file("broken.pdf") + ": Invalid PDF file", 0), 0u) << some.err;
    EXPECT_FALSE(file_exists(out_dir + "/broken.pdf"));

    // Without the folder the batch is refused as a whole: one message with status 2, not one
    // failure for each input.
    Result nowhere = tool("sign --cert " + q(demo("demo.pem")) + " --output-dir " + q(dir.file("none")) + inputs);
    EXPECT_EQ(nowhere.status, 2);
    EXPECT_EQ(nowhere.err, "pdfsign: " + dir.file("none") + " is not a folder: No such file or directory\n");

    // Outputs take the names of their inputs, so a/x.pdf and b/x.pdf would both become x.pdf in
    // the folder. The rows that use --output-dir name an existing folder, so it cannot be the
    // reason for the refusal.
    const std::string usage_errors[] = {
        "sign --cert c.pem --output-dir " + q(out_dir),                            // no input
        "sign --cert c.pem --output-dir " + q(out_dir) + " a/x.pdf b/x.pdf",      // one name twice
        "sign in.pdf out.pdf --cert c.pem --jobs 2",                                // --jobs alone
        "sign --cert c.pem --jobs 0 --output-dir " + q(out_dir) + " a.pdf",
    };
    for (const std::string &args : usage_errors) {
        Result r = tool(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("usage: pdfsign sign"), std::string::npos) << args << ": " << r.err;
    }
}

}  // namespace

namespace {

// On a terminal, a batch asks for the password once and shows its progress.
TEST(Cli, BatchOnATerminalAsksOnceAndShowsProgress) {
    // Inputs and outputs need separate folders because a signed copy keeps the name of its input.
    TempDir dir, out;
    std::vector<std::string> args = {"sign", "--cert", demo("demo.p12"), "--jobs", "2", "--output-dir", out.path()};
    for (int i = 0; i < 3; i++) {
        args.push_back(dir.file("in" + std::to_string(i) + ".pdf"));
        write_file(args.back(), read_file(sample()));
    }
    int master;
    pid_t child = tool_on_terminal(args, &master);
    ASSERT_GE(child, 0);
    std::string transcript = read_until(master, "Password for ");
    // Typing waits until echo is off, as in the other prompt tests, so that the password is
    // neither shown nor lost.
    ASSERT_TRUE(echo_becomes(master, false)) << transcript;
    std::string typed = std::string(kDemoPassword) + "\n";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    int status = 0;
    // Reads up to the final progress count before waiting for the child, so the tool is not held
    // up by a full terminal buffer.
    transcript += read_until(master, "signed 3 of 3");
    waitpid(child, &status, 0);
    transcript += read_until(master, "\x04");
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << transcript;
    // The inner search finds the first prompt and the outer one starts a character later, so a hit
    // would be a second prompt. None may appear, although three files are shared between two jobs.
    EXPECT_EQ(transcript.find("Password for ", transcript.find("Password for ") + 1), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("signed 3 of 3"), std::string::npos) << transcript;
    for (int i = 0; i < 3; i++) EXPECT_TRUE(file_exists(out.file("in" + std::to_string(i) + ".pdf"))) << i;
}

}  // namespace
