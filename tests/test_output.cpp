// Where a signed copy goes: links, FIFOs and devices as outputs, standard
// output, signers in place at the same time, interruptions that leave no
// file behind, and the system's reason when the output cannot be written.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pdfsign.h"
#include "sign_support.h"
#include "support.h"

using namespace testing_support;
using namespace sign_support;

namespace {

// Runs `ls -A`, which lists hidden names too but leaves out `.` and `..`, one per line. Comparing
// the whole string with an expected one therefore also catches a temporary file left in the
// folder.
std::string listing(const TempDir &dir) {
    std::string names;
    run("ls -A " + shell_quote(dir.path()), &names);
    return names;
}

// The padding lengthens the text handed to the document, for tests whose copy has to outgrow a
// pipe or a small file system.
void write_document(const std::string &path, size_t padding = 0) {
    write_file(path, build_pdf(document_objects({"output " + std::string(padding, 'x')})));
}

// Signatures in a signed file that verify, or -1 when the document is not
// intact.
int intact_signatures(const std::string &path) {
    std::string report = pdfsign_verify(path.c_str());
    if (report.find("\"document_intact\":true") == std::string::npos) return -1;
    int count = 0;
    // The search resumes one character past the last hit, so an entry is not counted twice; npos
    // from the assignment ends the loop. An intact document without a valid signature gives 0, not
    // -1.
    for (size_t at = 0; (at = report.find("\"valid\":true", at)) != std::string::npos; ++at) count++;
    return count;
}

// A quick check of shape that verifies nothing: the data starts with the PDF header, has a byte
// range, and is long enough that a stream cut off early does not pass. Callers that need proof use
// intact_signatures.
bool is_signed_copy(const bytes &data) {
    std::string text(data.begin(), data.end());
    return text.rfind("%PDF-", 0) == 0 && text.find("/ByteRange") != std::string::npos &&
           text.size() > 9000;
}

}  // namespace

/* ---- What the output path names ---------------------------------------------------- */

namespace {

// One row of the table. make runs after in.pdf exists and before signing; false means the setup
// itself failed. An empty lands selects the failure branch, where message must not be null because
// it is appended to a string.
struct TargetCase {
    const char *name;
    // Makes the output in dir: the path to sign into, and where the
    // signed bytes are expected to land ("" when the call must fail).
    std::function<bool(const TempDir &, std::string *output, std::string *lands)> make;
    const char *message;  // the expected error after the output path, when it fails
    const char *names;    // the folder's names afterwards
};

// The rows that succeed are all symbolic links, since the test's success branch requires the
// output path to still be a link afterwards. An ordinary file as output would need a check of its
// own.
const TargetCase kTargets[] = {
    {"link to a file: the file is replaced, the link stays",
     [](const TempDir &d, std::string *out, std::string *lands) {
         // The old content is no PDF, so a verified signature at real.pdf shows that the target
         // was really replaced.
         write_file(d.file("real.pdf"), std::string("old"));
         *out = d.file("link.pdf"), *lands = d.file("real.pdf");
         return symlink("real.pdf", out->c_str()) == 0;
     },
     nullptr, "in.pdf\nlink.pdf\nreal.pdf\n"},
    {"chain of links across folders, relative",
     [](const TempDir &d, std::string *out, std::string *lands) {
         *out = d.file("first.pdf"), *lands = d.file("sub/real.pdf");
         // A relative link is resolved from the folder that holds it: first.pdf leads to
         // sub/second.pdf, whose "real.pdf" means sub/real.pdf. Resolving it from the first link's
         // folder would put a real.pdf beside in.pdf, and the listing would show it.
         return mkdir(d.file("sub").c_str(), 0700) == 0 &&
                symlink("sub/second.pdf", out->c_str()) == 0 &&
                symlink("real.pdf", d.file("sub/second.pdf").c_str()) == 0;
     },
     nullptr, "first.pdf\nin.pdf\nsub\n"},
    {"dangling link: its target is made",
     [](const TempDir &d, std::string *out, std::string *lands) {
         *out = d.file("link.pdf"), *lands = d.file("new.pdf");
         return symlink("new.pdf", out->c_str()) == 0;
     },
     nullptr, "in.pdf\nlink.pdf\nnew.pdf\n"},
    {"link loop",
     [](const TempDir &d, std::string *out, std::string *lands) {
         *out = d.file("a.pdf"), *lands = "";
         // a.pdf leads to b.pdf and back to a.pdf, so following the path never reaches a file and
         // the system gives up with ELOOP.
         return symlink("b.pdf", out->c_str()) == 0 && symlink("a.pdf", d.file("b.pdf").c_str()) == 0;
     },
     ": Too many levels of symbolic links", "a.pdf\nb.pdf\nin.pdf\n"},
    {"a socket is refused",
     [](const TempDir &d, std::string *out, std::string *lands) {
         *out = d.file("sock"), *lands = "";
         int s = socket(AF_UNIX, SOCK_STREAM, 0);
         struct sockaddr_un addr = {};
         addr.sun_family = AF_UNIX;
         snprintf(addr.sun_path, sizeof addr.sun_path, "%s", out->c_str());
         // Binding creates the socket's name in the folder. Closing the descriptor does not remove
         // that name, so the path still leads to a socket when signing starts.
         bool bound = bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
         close(s);
         return bound;
     },
     ": it is a socket, not a regular file, a FIFO or a character device", "in.pdf\nsock\n"},
    {"a folder is refused",
     [](const TempDir &d, std::string *out, std::string *lands) {
         *out = d.file("folder"), *lands = "";
         return mkdir(out->c_str(), 0700) == 0;
     },
     ": Is a directory", "folder\nin.pdf\n"},
};

}  // namespace

class OutputTarget : public ::testing::TestWithParam<TargetCase> {};

// Builds the row's output, signs in.pdf into it and checks the outcome. Errors must quote the path
// as the caller gave it, not a link's target: for the loop, the path of a.pdf followed by ": Too
// many levels of symbolic links".
TEST_P(OutputTarget, SignsIntoWhatThePathLeadsTo) {
    const TargetCase &c = GetParam();
    TempDir dir;
    write_document(dir.file("in.pdf"));
    std::string output, lands;
    ASSERT_TRUE(c.make(dir, &output, &lands));
    std::string error = sign_file(dir.file("in.pdf"), output, signer_pem());
    if (lands.empty()) {
        EXPECT_EQ(error, "Failed to open output file for writing: " + output + c.message);
    } else {
        EXPECT_EQ(error, "");
        EXPECT_EQ(intact_signatures(lands), 1);
        struct stat st;
        // lstat looks at the link itself; stat would follow it and report a regular file even
        // where the link had survived.
        ASSERT_EQ(lstat(output.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    // Checked on success and on failure alike, so neither outcome may leave an extra name in the
    // folder.
    EXPECT_EQ(listing(dir), c.names);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputTarget, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<TargetCase> &info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so the table's sentences go through case_name together with
                             // their index.
                             return case_name(info.param.name, info.index);
                         });

// A FIFO and a character device are written to, neither replaced nor
// given a temporary file beside them.
TEST(OutputStream, FifoWithAReaderGetsTheSignedCopy) {
    TempDir dir;
    write_document(dir.file("in.pdf"));
    std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    bytes received;
    // Opening a FIFO for reading blocks until a writer opens it, so the reader needs a thread of
    // its own while this one signs. The thread alone touches received until it is joined.
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY);
        uint8_t buf[4096];
        // read returns 0 once the last writer has closed the FIFO, which ends the loop; an error
        // ends it too.
        for (ssize_t got; fd >= 0 && (got = read(fd, buf, sizeof buf)) > 0;)
            received.insert(received.end(), buf, buf + got);
        if (fd >= 0) close(fd);
    });
    std::string error = sign_file(dir.file("in.pdf"), fifo, signer_pem());
    // If signing failed before opening the FIFO, the reader would still be blocked in open and
    // join would hang. This open succeeds only while a reader is there, and closing it then gives
    // that reader its end of file. With the reader already gone it fails at once and nothing needs
    // releasing.
    int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // a reader still waiting, on failure
    if (release >= 0) close(release);
    reader.join();
    EXPECT_EQ(error, "");
    EXPECT_TRUE(is_signed_copy(received));
    write_file(dir.file("received.pdf"), received);
    EXPECT_EQ(intact_signatures(dir.file("received.pdf")), 1);
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // received.pdf is the test's own file, written above for the verifier; the signer must have
    // added no name.
    EXPECT_EQ(listing(dir), "in.pdf\npipe\nreceived.pdf\n");
}

TEST(OutputStream, CharacterDeviceIsWrittenNotReplaced) {
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    TempDir dir;
    write_document(dir.file("in.pdf"));
    std::string node = dir.file("null");
    // The null device's numbers, as a node of this folder.
    ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    EXPECT_EQ(sign_file(dir.file("in.pdf"), node, signer_pem()), "");
    struct stat st;
    ASSERT_EQ(stat(node.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // st_rdev is the device a node stands for. A regular file put in its place would fail the
    // S_ISCHR check, and a different device this one.
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
    EXPECT_EQ(listing(dir), "in.pdf\nnull\n");
}

TEST(OutputStream, ACallersDescriptorFromItsPosition) {
    TempDir dir;
    write_document(dir.file("in.pdf"));
    // O_CLOEXEC gives the descriptor a flag that can be checked after the call, and the five bytes
    // written next move its position away from the start.
    int fd = open(dir.file("out.pdf").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "kept\n", 5), 5);
    pdfsign_options o;
    pdfsign_options_init(&o);
    EXPECT_EQ(pdfsign_sign_to_fd(dir.file("in.pdf").c_str(), fd, signer_pem().c_str(), nullptr, &o),
              1)
        << pdfsign_last_error();
    // fcntl returns -1 for a closed descriptor, so this one comparison shows both that it is open
    // and that its flags are unchanged.
    EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);  // still open, still the caller's
    close(fd);
    bytes out = read_file(dir.file("out.pdf"));
    ASSERT_GT(out.size(), 5u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 5), "kept\n");
    // The copy starts at byte 5, directly after "kept\n", with its own PDF header.
    EXPECT_TRUE(is_signed_copy(bytes(out.begin() + 5, out.end())));

    EXPECT_EQ(pdfsign_sign_to_fd(dir.file("in.pdf").c_str(), -1, signer_pem().c_str(), nullptr, &o), 0);
    EXPECT_STREQ(pdfsign_last_error(), "Invalid output file descriptor -1");
}

TEST(OutputStream, AReaderThatGoesAwayFailsTheCallWithoutSigpipe) {
    TempDir dir;
    write_document(dir.file("in.pdf"), 200000);  // more than a pipe holds
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // With the read end closed before the call, a write to the pipe fails with EPIPE, and the
    // system also raises SIGPIPE, whose default action would end the whole test program.
    close(pipe_fds[0]);
    pdfsign_options o;
    pdfsign_options_init(&o);
    EXPECT_EQ(pdfsign_sign_to_fd(dir.file("in.pdf").c_str(), pipe_fds[1], signer_pem().c_str(),
                                 nullptr, &o),
              0);
    // There is no path to quote here, so the message names the descriptor by its number.
    EXPECT_STREQ(pdfsign_last_error(), ("Failed to write output file: file descriptor " +
                                        std::to_string(pipe_fds[1]) + ": Broken pipe")
                                           .c_str());
    close(pipe_fds[1]);
    // A SIGPIPE that was blocked during the write but not consumed would stay pending and strike
    // once unblocked, so the test also looks for one left behind.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

/* ---- The tool's standard output --------------------------------------------------- */

TEST(ToolStandardOutput, DashWritesToWhatStandardOutputIs) {
    struct Case {
        const char *name;
        const char *redirect;  // after the command; the copy lands in out.pdf
        const char *before;    // what out.pdf held before
        const char *kept;      // what it starts with afterwards
    };
    // With ">" the shell empties out.pdf before the tool starts, so nothing of "old contents" may
    // remain. With ">>" the copy has to follow the five bytes already there.
    const Case cases[] = {
        {"a file", "> out.pdf", "old contents", ""},
        {"a file appended to", ">> out.pdf", "kept\n", "kept\n"},
        {"a pipe", "| cat > out.pdf", "", ""},
    };
    for (const Case &c : cases) {
        TempDir dir;
        write_document(dir.file("in.pdf"));
        write_file(dir.file("out.pdf"), std::string(c.before));
        // "2>err" stands before the redirection so that in the pipe row it applies to the tool and
        // not to cat.
        std::string command = "cd " + shell_quote(dir.path()) + " && " + shell_quote(tool_file()) +
                              " sign in.pdf - --cert " + shell_quote(signer_pem()) + " 2>err " +
                              c.redirect;
        // A pipeline reports the status of its last command, so in the pipe row the signature
        // check further down is what speaks for the signer.
        EXPECT_EQ(run(command), 0) << c.name;
        bytes out = read_file(dir.file("out.pdf"));
        size_t kept = strlen(c.kept);
        // Must hold before the iterator arithmetic below, which would otherwise run past the end
        // of a short file.
        ASSERT_GE(out.size(), kept) << c.name;
        EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(kept)), c.kept) << c.name;
        // The prefix is cut off first because a signature's byte ranges count from the start of
        // the PDF.
        write_file(dir.file("copy.pdf"), bytes(out.begin() + static_cast<long>(kept), out.end()));
        EXPECT_EQ(intact_signatures(dir.file("copy.pdf")), 1) << c.name;
    }
}

TEST(ToolStandardOutput, ATerminalIsRefused) {
    TempDir dir;
    write_document(dir.file("in.pdf"));
    // A pseudo-terminal pair: the child's standard output becomes the slave side, which a program
    // sees as a real terminal.
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(slave, STDOUT_FILENO);
        int err = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        execl(tool_file().c_str(), "pdfsign", "sign", dir.file("in.pdf").c_str(), "-", "--cert",
              signer_pem().c_str(), static_cast<char *>(nullptr));
        // Reached only when the tool cannot be started; 127 keeps that apart from the status 2
        // expected of a refusal.
        _exit(127);
    }
    close(slave);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The master side stays open until the child has ended, so that the terminal does not hang up
    // while the tool is still running.
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    bytes err = read_file(dir.file("err"));
    EXPECT_NE(std::string(err.begin(), err.end()).find("standard output is a terminal"),
              std::string::npos);
}

/* ---- Interruptions ------------------------------------------------------------------ */

namespace {

// A time-stamp authority that takes the connection and never answers: a
// signing call waits there, its new file complete, until it is ended.
struct SilentAuthority {
    int listener = -1;
    int port = 0;
    // Port 0 in the address lets the system pick a free one, which getsockname reads back. If a
    // step fails, port stays 0, and the caller must check for that.
    SilentAuthority() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
            listen(listener, 4) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
    }
    ~SilentAuthority() { close(listener); }
    // The connection of the signer, once it came (within 30 s), or -1.
    int wait_for_signer() const {
        // The time limit keeps the test from hanging when the signer never connects. An accepted
        // connection belongs to the caller, who closes it.
        struct pollfd p = {listener, POLLIN, 0};
        return poll(&p, 1, 30000) == 1 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    }
};

// Starts the tool with the given arguments, its standard streams on
// /dev/null; without_tmpfile: on file systems that seem to have no O_TMPFILE.
pid_t start_tool(const std::vector<std::string> &args, bool without_tmpfile = false) {
    // The parent returns at once with the child's pid, or -1 when fork failed; the child never
    // returns from here. The caller has to reap it, by exit_status or waitpid.
    pid_t child = fork();
    if (child != 0) return child;
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("pdfsign"));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (without_tmpfile) {
        // Set after the fork, so the preloaded library affects this one child and not the test
        // program or tools started later.
        setenv("LD_PRELOAD", PDFSIGN_NO_TMPFILE_PRELOAD, 1);
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);  // the shim comes first
    }
    execv(tool_file().c_str(), argv.data());
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // program.
    _exit(127);
}

// Waits for the child and reaps it. Death by a signal is mapped as shells do it, 128 plus the
// number, so SIGKILL (9) gives 137 and cannot be taken for success.
int exit_status(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The files of a process that lie in folder and have no name any more.
int nameless_files_in(pid_t pid, const std::string &folder) {
    std::string links;
    run("for f in /proc/" + std::to_string(pid) + "/fd/*; do readlink \"$f\"; done", &links);
    int count = 0;
    // Linux shows an O_TMPFILE file in /proc as the folder, "/#", a number and " (deleted)". That
    // ending has 10 characters, so the comparison starts 10 before the line's newline. The process
    // must still be running, or its descriptors are gone.
    for (size_t at = 0; (at = links.find(folder + "/#", at)) != std::string::npos; ++at)
        if (links.compare(links.find('\n', at) - 10, 10, " (deleted)") == 0) count++;
    return count;
}

}  // namespace

TEST(Interruption, LeavesNoFileBehind) {
    struct Case {
        int signal;
        bool in_place;
        bool without_tmpfile;  // the new file named from the start: the tool removes it
    };
    // SIGKILL cannot be caught, so it is paired only with nameless files, which the system
    // discards with the process. SIGINT and SIGTERM are also tried with named files, where the
    // tool has to do the removing itself.
    const Case cases[] = {{SIGKILL, false, false}, {SIGINT, false, false}, {SIGTERM, false, false},
                          {SIGKILL, true, false},  {SIGINT, true, false},  {SIGINT, false, true},
                          {SIGTERM, false, true},  {SIGTERM, true, true}};
    // The signer stops at the silent authority with its new file complete
    // but for the signature: the input's size need not make it slow.
    const std::string original =
        build_pdf(document_objects({"interrupted " + std::string(2u << 20, 'x')}));
    for (const Case &c : cases) {
        std::string name = std::string(strsignal(c.signal)) + (c.in_place ? ", in place" : "") +
                           (c.without_tmpfile ? ", no O_TMPFILE" : "");
        TempDir dir;
        std::string input = dir.file("in.pdf"), output = c.in_place ? input : dir.file("out.pdf");
        write_file(input, original);
        // An output that already exists must come through the interruption unchanged, so it gets
        // recognisable content.
        if (!c.in_place) write_file(output, std::string("keep me"));
        SilentAuthority authority;
        ASSERT_NE(authority.port, 0);
        pid_t child = start_tool({"sign", input, output, "--cert", signer_pem(), "--pades", "--tsa",
                                  "http://127.0.0.1:" + std::to_string(authority.port) + "/"},
                                 c.without_tmpfile);
        ASSERT_GT(child, 0);
        int connection = authority.wait_for_signer();
        // Not an ASSERT: the child must still be killed and reaped below when no connection came.
        EXPECT_GE(connection, 0) << name;
        // The new file, complete but for its signature: no name yet, or a
        // temporary one.
        EXPECT_EQ(nameless_files_in(child, dir.path()), c.without_tmpfile ? 0 : 1) << name;
        // The counterpart of the check above: with O_TMPFILE there is one nameless file and no
        // ".pdfsign-" name, without it the other way round.
        EXPECT_EQ(listing(dir).find(".pdfsign-") != std::string::npos, c.without_tmpfile) << name;
        kill(child, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Closed only after the child is dead. Closing it earlier would let the signer see the
        // authority fail and end by itself instead of by the signal.
        if (connection >= 0) close(connection);
        // The tool has to die of the signal itself; cleaning up and then exiting with an ordinary
        // status does not pass.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << name << " " << status;
        EXPECT_EQ(listing(dir), c.in_place ? "in.pdf\n" : "in.pdf\nout.pdf\n") << name;
        // Holds in both modes: signing in place may not touch the input before the new file is
        // finished.
        EXPECT_EQ(read_file(input), to_bytes(original)) << name;
        if (!c.in_place) {
            EXPECT_EQ(read_file(output), to_bytes("keep me")) << name;
        }
    }
}

TEST(Interruption, WithoutTmpfileEveryOutputStillWorks) {
    // Where the file system has no O_TMPFILE: a named new file beside the
    // target, and for a stream a private file named only until it is open.
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_document(input);
    EXPECT_EQ(exit_status(start_tool({"sign", input, dir.file("out.pdf"), "--cert", signer_pem()}, true)), 0);
    EXPECT_EQ(intact_signatures(dir.file("out.pdf")), 1);
    EXPECT_EQ(exit_status(start_tool({"sign", input, input, "--cert", signer_pem()}, true)), 0);
    EXPECT_EQ(intact_signatures(input), 1);
    std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The signer is a separate process, so the test can read the FIFO itself without a thread.
    pid_t signer = start_tool({"sign", input, fifo, "--cert", signer_pem()}, true);
    bytes received;
    int fd = open(fifo.c_str(), O_RDONLY);
    uint8_t buf[4096];
    for (ssize_t got; fd >= 0 && (got = read(fd, buf, sizeof buf)) > 0;)
        received.insert(received.end(), buf, buf + got);
    if (fd >= 0) close(fd);
    // Waited for only after reading to the end. Waiting first would block both sides, as the
    // signer cannot open the FIFO without a reader.
    EXPECT_EQ(exit_status(signer), 0);
    write_file(dir.file("received.pdf"), received);
    // Two, because the input already carries the signature added in place above.
    EXPECT_EQ(intact_signatures(dir.file("received.pdf")), 2);
    EXPECT_EQ(listing(dir), "in.pdf\nout.pdf\npipe\nreceived.pdf\n");
}

/* ---- Signers in place ----------------------------------------------------------------- */

TEST(InPlace, ConcurrentSignersTakeTurns) {
    TempDir dir;
    std::string path = dir.file("f.pdf");
    write_document(path, 100000);
    // The mode is set explicitly so that the check at the end can tell whether the signed file
    // keeps it.
    chmod(path.c_str(), 0640);
    constexpr int kSigners = 6;
    std::vector<pid_t> signers;
    for (int i = 0; i < kSigners; ++i)
        signers.push_back(start_tool({"sign", path, path, "--cert", signer_pem()}));
    // The signers were all started before the first wait, so their runs can overlap.
    for (pid_t signer : signers) EXPECT_EQ(exit_status(signer), 0);
    // A signer that read the file before another replaced it would write a copy without that other
    // signature, and the count would fall below 6.
    EXPECT_EQ(intact_signatures(path), kSigners);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(listing(dir), "f.pdf\n");
}

TEST(InPlace, ConcurrentThreadsTakeTurns) {
    TempDir dir;
    std::string path = dir.file("f.pdf");
    write_document(path);
    // POSIX record locks belong to a process and do not keep its own threads apart, so exclusion
    // between processes does not prove this case.
    constexpr int kSigners = 4;
    std::string errors[kSigners];
    std::vector<std::thread> signers;
    for (int i = 0; i < kSigners; ++i)
        signers.emplace_back([&, i] { errors[i] = sign_file(path, path, signer_pem()); });
    for (std::thread &t : signers) t.join();
    for (const std::string &error : errors) EXPECT_EQ(error, "");
    EXPECT_EQ(intact_signatures(path), kSigners);
    EXPECT_EQ(listing(dir), "f.pdf\n");
}

TEST(InPlace, ThroughALinkIsInPlaceToo) {
    // The same file under another name: the lock is taken all the same,
    // and the link stays.
    TempDir dir;
    std::string path = dir.file("f.pdf"), link = dir.file("link.pdf");
    write_document(path);
    ASSERT_EQ(symlink("f.pdf", link.c_str()), 0);
    // Signed once with the link as output and once with it as input. The second call must build on
    // the first one's result, which gives 2 signatures.
    ASSERT_EQ(sign_file(path, link, signer_pem()), "");
    ASSERT_EQ(sign_file(link, path, signer_pem()), "");
    EXPECT_EQ(intact_signatures(path), 2);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

/* ---- Why the output cannot be written -------------------------------------------------- */

TEST(OutputFailure, CarriesTheSystemsReason) {
    struct Case {
        const char *name;
        // In a child process: makes the condition (false: it cannot be made
        // here) and names the output.
        std::function<bool(const TempDir &, std::string *output)> make;
        const char *message;  // after the output path
    };
    const Case cases[] = {
        {"folder not writable",
         [](const TempDir &d, std::string *out) {
             *out = d.file("locked/out.pdf");
             // The outer folder is opened to others so that the refusal comes from "locked" and
             // not from failing to reach it. Both steps come before setuid, while the process
             // still has the right to do them.
             if (mkdir(d.file("locked").c_str(), 0555) != 0 || chmod(d.path().c_str(), 0755) != 0)
                 return false;
             return geteuid() != 0 || setuid(65534) == 0;  // root may write anywhere
         },
         "Failed to open output file for writing: OUT: Permission denied"},
        {"too many open files",
         [](const TempDir &d, std::string *out) {
             *out = d.file("out.pdf");
             // dup returns the lowest free number. If that is 5, the limit becomes 6 and
             // descriptors 0 to 5 are allowed: the input takes 5 and the output finds none.
             int lowest = dup(0);  // the input takes this one, the output none
             close(lowest);
             struct rlimit limit = {static_cast<rlim_t>(lowest) + 1, static_cast<rlim_t>(lowest) + 1};
             return setrlimit(RLIMIT_NOFILE, &limit) == 0;
         },
         "Failed to open output file for writing: OUT: Too many open files"},
        {"full file system",
         [](const TempDir &d, std::string *out) {
             std::string mnt = d.file("mnt");
             *out = mnt + "/out.pdf";
             // The child gets its own mount namespace, made private so that the small tmpfs does
             // not spread to the rest of the system; it goes away with the child. Without the
             // privileges for this the row is skipped.
             return mkdir(mnt.c_str(), 0700) == 0 && unshare(CLONE_NEWNS) == 0 &&
                    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") == 0;
         },
         "Failed to write output file: OUT: No space left on device"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        // The padding of 300000 is well above the 64 KiB of the small file system, so the copy
        // cannot fit there.
        write_document(dir.file("in.pdf"), 300000);
        // The child may have changed to another user by the time it reads the input.
        chmod(dir.file("in.pdf").c_str(), 0644);
        std::string message = dir.file("message");
        // Opened before the fork, so the child can report through it even after giving up its user
        // or its free descriptors. fchmod then sets the mode without the umask's influence.
        int fd = open(message.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        ASSERT_GE(fd, 0);
        fchmod(fd, 0666);
        // A changed user, a lowered limit and a new mount namespace are not simply undone, so each
        // row gets a process of its own.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string output;
            if (!c.make(dir, &output)) _exit(77);
            int ok = pdfsign_sign(dir.file("in.pdf").c_str(), output.c_str(), signer_pem().c_str(),
                                  nullptr, nullptr, nullptr);
            std::string text = pdfsign_last_error();
            size_t at = text.find(output);
            // The temporary folder's name differs from run to run, so the path is replaced by OUT
            // to allow an exact comparison.
            if (at != std::string::npos) text.replace(at, output.size(), "OUT");
            if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(2);
            // Status 0 needs both a failed call and no file at the output path. 1 means that one
            // of these did not hold, 2 that the message could not be written, and 77 that the
            // condition could not be made.
            _exit(ok == 0 && !file_exists(output) ? 0 : 1);
        }
        close(fd);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        if (WEXITSTATUS(status) == 77) {
            std::printf("[ skipped  ] %s: cannot be made here\n", c.name);
            // Passes over this row only; GTEST_SKIP would leave the test and drop the remaining
            // rows.
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
        bytes text = read_file(message);
        EXPECT_EQ(std::string(text.begin(), text.end()), c.message) << c.name;
    }
}
