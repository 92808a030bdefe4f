// A test server run as a child process: started with its arguments, its
// first line of standard output (the ports it listens on) read, and
// stopped by SIGTERM when the record goes.
#pragma once
#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testing_support {

struct ServerProcess {
    pid_t pid = -1;
    std::string first_line;  // without its newline; "" when it never came

    // Starts the program with its arguments: true when it told its first line.
    bool start(const std::vector<std::string> &args) {
        int out[2];
        if (pipe(out) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<char *> argv;
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        char line[256] = {0};
        size_t len = 0;
        while (len + 1 < sizeof line && !strchr(line, '\n')) {
            ssize_t got = read(out[0], line + len, sizeof line - 1 - len);
            if (got <= 0) break;
            len += static_cast<size_t>(got);
        }
        close(out[0]);
        char *end = strchr(line, '\n');
        if (!end) return false;
        first_line.assign(line, end);
        return true;
    }

    ~ServerProcess() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace testing_support
