// The test revocation services for a test program: tests/revocation_server.py
// started on free ports of 127.0.0.1 (a real `openssl ocsp` responder and a
// CRL server), with the certificates it issued for those ports, and stopped
// again.
#pragma once
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"

namespace testing_support {

class RevocationServers {
public:
    // Starts the servers: true once both listen.
    bool start() {
        int out[2];
        if (pipe(out) != 0) return false;
        std::string script = source_file("tests/revocation_server.py"), fixtures = testdata("revocation");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execlp("python3", "python3", script.c_str(), fixtures.c_str(), work_.path().c_str(),
                   static_cast<char *>(nullptr));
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
        if (!strchr(line, '\n')) return false;
        char *end;
        http_port_ = static_cast<int>(strtol(line, &end, 10));
        ocsp_port_ = static_cast<int>(strtol(end, nullptr, 10));
        return http_port_ > 0 && ocsp_port_ > 0;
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
