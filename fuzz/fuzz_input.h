// Shared by the fuzz targets: the fuzzer's bytes as a file that the
// library's path-based calls can open.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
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

// An output file in a folder of its own in /dev/shm, made by the first
// call: its path, the file removed.
inline const char *fresh_output_path() {
    static char path[128];
    if (!path[0]) {
        char dir[] = "/dev/shm/pdfsign-fuzz-XXXXXX";
        if (!mkdtemp(dir)) abort();
        snprintf(path, sizeof path, "%s/out.pdf", dir);
    }
    unlink(path);
    return path;
}

// Whether a file is at path, with its size in *size.
inline bool output_written(const char *path, size_t *size) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    *size = static_cast<size_t>(st.st_size);
    return true;
}
