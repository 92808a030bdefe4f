// Writing files: positioned writes, and an output made all or nothing (a
// new temporary file beside its target, renamed over it once complete).
#pragma once
#include <cstddef>
#include <cstdint>

// Writes len bytes of data at offset pos of fd: true when every write
// succeeded (errno tells why one did not).
bool file_pwrite(int fd, const uint8_t *data, size_t len, size_t pos);

// An output being made: a new temporary file beside its target, which
// replaces the target once complete, and is removed on every other way out.
struct output_file {
    int fd = -1;
    char *temp = nullptr;      // the temporary file's path
    char *resolved = nullptr;  // the target, when the path is a symbolic link
    const char *target = nullptr;
    ~output_file();
};

// Creates the temporary file for path, readable and writable: false when
// the target cannot be written or no file can be made beside it.
bool output_open(output_file *o, const char *path);
// Closes the complete temporary file and renames it over the target: true
// when both succeeded (else the destructor removes it).
bool output_commit(output_file *o);

// Result of write_output_file.
enum write_result { WRITE_OK = 0, WRITE_CANNOT_CREATE = -1, WRITE_FAILED = -2 };

// Replaces the file at path with n bytes, all or nothing: they go to a new
// temporary file beside it, which is renamed over path once every byte is
// written and the file closed.  On failure path is untouched.
write_result write_output_file(const char *path, const uint8_t *data, size_t n);
