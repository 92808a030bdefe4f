// Writing files: the positioned write loop that every output goes through,
// and the atomic output file (a temporary beside the target, committed by
// rename, removed on every other way out).
#include "base/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

bool file_pwrite(int fd, const uint8_t *data, size_t len, size_t pos) {
    while (len) {
        ssize_t written = pwrite(fd, data, len < (1u << 30) ? len : (1u << 30), static_cast<off_t>(pos));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        pos += static_cast<size_t>(written);
        len -= static_cast<size_t>(written);
    }
    return true;
}

// Creates a new file beside `target` under a random name that no other file
// has (exclusive creation, so no link is followed): the descriptor, with
// the name in *temp_path (the caller frees it), or -1.
static int create_temp_beside(const char *target, char **temp_path) {
    const char *slash = strrchr(target, '/');
    size_t dir_len = slash ? static_cast<size_t>(slash - target) + 1 : 0;
    static constexpr char kPrefix[] = ".pdfsign-";
    size_t size = dir_len + sizeof kPrefix - 1 + 16 + sizeof ".tmp";
    char *path = static_cast<char *>(malloc(size));
    if (!path) return -1;
    for (int attempt = 0; attempt < 64; ++attempt) {
        uint8_t random[8];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) break;
        memcpy(path, target, dir_len);
        char *name = path + dir_len;
        memcpy(name, kPrefix, sizeof kPrefix - 1);
        for (size_t i = 0; i < sizeof random; ++i)
            snprintf(name + sizeof kPrefix - 1 + 2 * i, 3, "%02x", random[i]);
        memcpy(name + sizeof kPrefix - 1 + 16, ".tmp", sizeof ".tmp");
        // 0666 less the umask, as any new output file gets.
        int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *temp_path = path;
            return fd;
        }
        if (errno != EEXIST) break;
    }
    free(path);
    return -1;
}

output_file::~output_file() {
    if (fd >= 0) close(fd);
    if (temp) unlink(temp);
    free(temp);
    free(resolved);
}

bool output_open(output_file *o, const char *path) {
    if (!*path) return false;
    // Through a symbolic link, the file it names is replaced, as a direct
    // write would have done.  An existing file must be writable, and its
    // replacement keeps its permissions (and, where allowed, its owner).
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) o->resolved = realpath(path, nullptr);
    o->target = o->resolved ? o->resolved : path;
    bool existing = stat(o->target, &st) == 0;
    if (existing && (S_ISDIR(st.st_mode) || access(o->target, W_OK) != 0)) return false;
    o->fd = create_temp_beside(o->target, &o->temp);
    if (o->fd < 0) return false;
    if (existing && S_ISREG(st.st_mode)) {
        if (fchown(o->fd, st.st_uid, st.st_gid) != 0) {}  // only the owner's own ids may be given
        if (fchmod(o->fd, st.st_mode & 0777) != 0) return false;  // the destructor removes it
    }
    return true;
}

bool output_commit(output_file *o) {
    int fd = o->fd;
    o->fd = -1;
    if (close(fd) != 0 || rename(o->temp, o->target) != 0) return false;
    free(o->temp);
    o->temp = nullptr;
    return true;
}

write_result write_output_file(const char *path, const uint8_t *data, size_t n) {
    output_file out;
    if (!output_open(&out, path)) return WRITE_CANNOT_CREATE;
    return file_pwrite(out.fd, data, n, 0) && output_commit(&out) ? WRITE_OK : WRITE_FAILED;
}
