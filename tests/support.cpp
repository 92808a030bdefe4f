// Shared helpers of the test programs.
#include "support.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace testing_support {

std::string testdata(const std::string &name) { return std::string(PDFSIGN_TESTDATA_DIR) + "/" + name; }
std::string source_file(const std::string &name) { return std::string(PDFSIGN_SOURCE_DIR) + "/" + name; }
std::string library_file() { return PDFSIGN_LIBRARY_FILE; }
std::string tool_file() { return PDFSIGN_TOOL_FILE; }

bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // Stream buffer iterators copy the bytes unformatted, so white space survives; an empty file
    // gives an empty vector, not an error.
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void write_file(const std::string &path, const bytes &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string &path, const std::string &text) { write_file(path, to_bytes(text)); }

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/pdfsign-test-XXXXXX";
    // mkdtemp writes the folder's real name over the six X's, so it needs a writable buffer with
    // its own terminating zero.
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    path_ = name.data();
}

TempDir::~TempDir() { run("rm -rf " + shell_quote(path_)); }

int run(const std::string &command, std::string *output) {
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char chunk[4096];
    size_t n;
    // Read to the end even when no output is wanted, since a command whose pipe nobody reads would
    // block once the pipe is full.
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        if (output) output->append(chunk, n);
    int status = pclose(pipe);
    // A command ended by a signal has no exit status and gives -1, as a failed popen does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_tool(const std::string &program) {
    return run("command -v " + shell_quote(program) + " >/dev/null") == 0;
}

std::string shell_quote(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
        // A single-quoted shell text cannot hold a quote, so each one closes the text, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

std::string read_until(int fd, const std::string &text) {
    std::string seen;
    char chunk[256];
    // Only polls that bring nothing count: 100 of 50 ms make five seconds of silence, and output
    // that keeps coming does not use them up.
    for (int waited = 0; seen.find(text) == std::string::npos && waited < 100;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
            waited++;
            continue;
        }
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        seen.append(chunk, static_cast<size_t>(n));
    }
    return seen;
}

bool terminal_echoes(int master) {
    struct termios t;
    return tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO);
}

bool echo_becomes(int master, bool wanted) {
    // At most 250 sleeps of 20 ms, five seconds in all; the setting is read once more afterwards
    // for the answer.
    for (int i = 0; i < 250 && terminal_echoes(master) != wanted; i++) usleep(20000);
    return terminal_echoes(master) == wanted;
}

std::string to_hex(const bytes &data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

bytes from_hex(const std::string &hex) {
    bytes out;
    // The first digit of a pair waits here, -1 meaning none: for 4f, 4 is kept and f then gives 4
    // << 4 | 15 = 0x4f. An odd last digit is dropped.
    int high = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;  // white space and separators
        if (high < 0) high = v;
        else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

bytes to_bytes(const std::string &text) { return bytes(text.begin(), text.end()); }

}  // namespace testing_support

namespace testing_support {
std::string case_name(const std::string &description, size_t index) {
    std::string name;
    // The next letter or digit starts a word and goes to upper case, so "two-byte length" gives
    // TwoByteLength. The index is used only when no letter or digit is left, so descriptions that
    // differ only in punctuation get the same name.
    bool upper = true;
    for (char c : description) {
        if (isalnum(static_cast<unsigned char>(c))) {
            name += upper ? static_cast<char>(toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name.empty() ? "Case" + std::to_string(index) : name;
}
}  // namespace testing_support
