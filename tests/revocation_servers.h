// The test revocation services for a test program: tests/revocation_server.py
// started on free ports of 127.0.0.1 (a real `openssl ocsp` responder and a
// CRL server), with the certificates it issued for those ports, and stopped
// again; and the start of such a script server in general.
#pragma once
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"

namespace testing_support {

// Starts `python3 script fixtures work` with its standard output on a
// pipe and reads the numbers of its first line (the ports it listens on)
// into ports[0, count): the process, or -1 when it did not start.
inline pid_t spawn_server(const std::string &script, const std::string &fixtures, const std::string &work,
                          int *ports, int count) {
    int out[2];
    if (pipe(out) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execlp("python3", "python3", script.c_str(), fixtures.c_str(), work.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char line[64] = {0};
    size_t len = 0;
    while (len + 1 < sizeof line && !strchr(line, '\n')) {  // the ports' line, whole
        ssize_t got = read(out[0], line + len, sizeof line - 1 - len);
        if (got <= 0) break;
        len += static_cast<size_t>(got);
    }
    close(out[0]);
    char *at = line;
    bool listening = strchr(line, '\n') != nullptr;
    for (int i = 0; i < count; i++) {
        ports[i] = listening ? static_cast<int>(strtol(at, &at, 10)) : 0;
        listening = listening && ports[i] > 0;
    }
    if (listening) return pid;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return -1;
}

class RevocationServers {
public:
    // Starts the servers: true once both listen.
    bool start() {
        int ports[2] = {0, 0};
        pid_ = spawn_server(source_file("tests/revocation_server.py"), testdata("revocation"), work_.path(), ports, 2);
        http_port_ = ports[0];
        ocsp_port_ = ports[1];
        return pid_ > 0;
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    ~RevocationServers() { stop(); }

    // A certificate or credentials file the server issued (NAME.crt, NAME.pem).
    std::string file(const std::string &name) const { return work_.file(name); }
    // A fixture of tests/fixtures/gen_revocation.sh.
    static std::string fixture(const std::string &name) { return testdata("revocation/" + name); }
    std::string crl_url(const std::string &name) const {
        return "http://127.0.0.1:" + std::to_string(http_port_) + "/" + name;
    }
    std::string ocsp_url() const { return "http://127.0.0.1:" + std::to_string(ocsp_port_) + "/"; }

private:
    pid_t pid_ = -1;
    int http_port_ = 0, ocsp_port_ = 0;
    TempDir work_;
};

}  // namespace testing_support
