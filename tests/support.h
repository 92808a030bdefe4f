// Shared helpers of the test programs: fixture paths, temporary folders,
// whole-file I/O, running peer tools and hexadecimal text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

using bytes = std::vector<uint8_t>;

// Path of a generated fixture (tests/fixtures/make_fixtures.sh) or of a file
// in the source tree.
std::string testdata(const std::string &name);
std::string source_file(const std::string &name);
// Paths of the built shared library and of the pdfsign tool.
std::string library_file();
std::string tool_file();

bytes read_file(const std::string &path);
bool file_exists(const std::string &path);
void write_file(const std::string &path, const bytes &data);
void write_file(const std::string &path, const std::string &text);

// A fresh folder under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a shell command; returns its exit status and, when output is given,
// its standard output and standard error together.
int run(const std::string &command, std::string *output = nullptr);
// True when the program is on PATH.
bool have_tool(const std::string &program);
// Quotes a text for the shell.
std::string shell_quote(const std::string &text);

// Reads from fd (a terminal's master side) until `text` shows up or a few
// seconds pass; returns everything read.
std::string read_until(int fd, const std::string &text);
// Whether the terminal behind its master side echoes, as the program on it
// has set it; and a wait of a few seconds at most for that to be as wanted.
bool terminal_echoes(int master);
bool echo_becomes(int master, bool wanted);

std::string to_hex(const bytes &data);
bytes from_hex(const std::string &hex);
bytes to_bytes(const std::string &text);

}  // namespace testing_support

namespace testing_support {
// A test-name suffix made of the letters and digits of a case's description,
// for the names of parameterized tests.
std::string case_name(const std::string &description, size_t index);
}  // namespace testing_support
