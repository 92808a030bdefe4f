// Shared by the fuzz targets: the fuzzer's bytes as a file that the
// library's path-based calls can open.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The bytes in an anonymous in-memory file, named by a /proc path.
struct fuzz_file {
    int fd = -1;
    char path[64];

    fuzz_file(const uint8_t *data, size_t size) {
        fd = memfd_create("fuzz-input", 0);
        if (fd < 0) abort();
        for (size_t done = 0; done < size;) {
            ssize_t n = write(fd, data + done, size - done);
            if (n <= 0) abort();
            done += static_cast<size_t>(n);
        }
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    ~fuzz_file() { close(fd); }
    fuzz_file(const fuzz_file &) = delete;
    fuzz_file &operator=(const fuzz_file &) = delete;
};
