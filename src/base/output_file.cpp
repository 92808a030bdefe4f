// Writing files: the positioned write loop that every output goes through,
// and the output made all or nothing: a nameless file beside the target
// (O_TMPFILE), named and renamed over it once complete, so that nothing is
// left behind whatever ends the process; or, for a FIFO or a device, a
// private file written to it once complete.
#include "base/output_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/sendfile.h>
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

static const char *private_folder() {
    const char *dir = getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

int open_private_file(void) {
    return open(private_folder(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
}

/* ---- Names ------------------------------------------------------------------ */

// Links followed at most, as the kernel does.
static constexpr int kMaxLinks = 40;

// The folder part of path, with its slash ("" for a bare name).
static size_t folder_length(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? static_cast<size_t>(slash - path) + 1 : 0;
}

// The folder of path as a path of its own ("." for a bare name), or null.
static char *folder_of(const char *path) {
    size_t len = folder_length(path);
    if (len == 0) return strdup(".");
    char *dir = strndup(path, len);
    return dir;
}

// path with every symbolic link of its last part followed (a link to a
// name that does not exist yet gives that name): an allocated path, or
// null with errno.
static char *follow_links(const char *path) {
    char *at = strdup(path);
    for (int links = 0; at; ++links) {
        struct stat st;
        if (lstat(at, &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        if (links == kMaxLinks) {
            free(at);
            errno = ELOOP;
            return nullptr;
        }
        char link[PATH_MAX];
        ssize_t len = readlink(at, link, sizeof link - 1);
        if (len < 0) {
            free(at);
            return nullptr;
        }
        link[len] = 0;
        size_t dir = link[0] == '/' ? 0 : folder_length(at);
        char *next = static_cast<char *>(malloc(dir + static_cast<size_t>(len) + 1));
        if (next) {
            memcpy(next, at, dir);
            memcpy(next + dir, link, static_cast<size_t>(len) + 1);
        }
        free(at);
        at = next;
    }
    errno = ENOMEM;
    return nullptr;
}

// A name beside target that is free now, ".pdfsign-<16 hex digits>.tmp":
// allocated, or null with errno.
static char *random_name_beside(const char *target) {
    static constexpr char kPrefix[] = ".pdfsign-";
    size_t dir_len = folder_length(target);
    char *path = static_cast<char *>(malloc(dir_len + sizeof kPrefix - 1 + 16 + sizeof ".tmp"));
    if (!path) return nullptr;
    uint8_t random[8];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        free(path);
        return nullptr;
    }
    memcpy(path, target, dir_len);
    char *name = path + dir_len;
    memcpy(name, kPrefix, sizeof kPrefix - 1);
    for (size_t i = 0; i < sizeof random; ++i)
        snprintf(name + sizeof kPrefix - 1 + 2 * i, 3, "%02x", random[i]);
    memcpy(name + sizeof kPrefix - 1 + 16, ".tmp", sizeof ".tmp");
    return path;
}

// Tries new random names beside target until `make` succeeds with one or
// fails for another reason than the name being taken: true with the name
// in *made.
template <typename Make>
static bool with_free_name(const char *target, char **made, Make make) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        char *name = random_name_beside(target);
        if (!name) return false;
        if (make(name)) {
            *made = name;
            return true;
        }
        int error = errno;
        free(name);
        errno = error;
        if (errno != EEXIST) return false;
    }
    return false;
}

/* ---- Making the new file -------------------------------------------------------- */

// A new named file beside target, created exclusively (no link followed),
// 0666 less the umask as any new output file gets: for file systems
// without O_TMPFILE.
static bool open_named_beside(output_file *o, const char *target) {
    return with_free_name(target, &o->temp, [o](const char *name) {
        o->fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return o->fd >= 0;
    });
}

// The new file beside the target: nameless where the file system allows.
static bool open_beside_target(output_file *o) {
    char *dir = folder_of(o->target);
    if (!dir) return false;
    o->fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    int error = errno;
    free(dir);
    if (o->fd >= 0) {
        o->unnamed = true;
        return true;
    }
    // EOPNOTSUPP: a file system without O_TMPFILE; EISDIR: a kernel without it.
    if (error != EOPNOTSUPP && error != EISDIR) {
        errno = error;
        return false;
    }
    return open_named_beside(o, o->target);
}

// A private file for a stream's output: nameless, or named only until it
// is open.
static bool open_private_work_file(output_file *o) {
    o->fd = open_private_file();
    if (o->fd >= 0) return true;
    char *name = nullptr;
    char *dir = static_cast<char *>(malloc(strlen(private_folder()) + 2));
    if (!dir) return false;
    snprintf(dir, strlen(private_folder()) + 2, "%s/", private_folder());
    bool made = with_free_name(dir, &name, [o](const char *candidate) {
        o->fd = open(candidate, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        return o->fd >= 0;
    });
    free(dir);
    if (made) unlink(name);
    free(name);
    return made;
}

/* ---- Streams -------------------------------------------------------------------- */

// Waits until a non-blocking descriptor takes more: false when poll fails.
static bool wait_writable(int fd) {
    struct pollfd p = {fd, POLLOUT, 0};
    while (poll(&p, 1, -1) < 0)
        if (errno != EINTR) return false;
    return true;
}

// Writes the first n bytes of the file `from` to `to`, in order: by the
// kernel where it can (sendfile), else through a buffer.
static bool copy_to_stream(int from, int to, size_t n) {
    off_t at = 0;
    while (static_cast<size_t>(at) < n) {
        ssize_t sent = sendfile(to, from, &at, n - static_cast<size_t>(at));
        if (sent > 0) continue;
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno == EAGAIN && wait_writable(to)) continue;
        if (sent < 0 && (errno == EINVAL || errno == ENOSYS)) break;  // an append-only file
        if (sent == 0) errno = EIO;
        return false;
    }
    uint8_t buf[64 * 1024];
    while (static_cast<size_t>(at) < n) {
        size_t want = n - static_cast<size_t>(at) < sizeof buf ? n - static_cast<size_t>(at) : sizeof buf;
        ssize_t got = pread(from, buf, want, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(to, buf + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0 && errno == EAGAIN && wait_writable(to)) continue;
            if (put <= 0) return false;
            done += put;
        }
        at += got;
    }
    return true;
}

// copy_to_stream with SIGPIPE held back on this thread: a reader that goes
// away makes the write fail with EPIPE instead of ending the process, and
// the signal that the failure raised is taken back.
static bool copy_to_stream_quietly(int from, int to, size_t n) {
    sigset_t pipe_signal, before, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    bool copied = copy_to_stream(from, to, n);
    int error = errno;
    if (!copied && error == EPIPE && !was_pending) {
        static const struct timespec kNoWait = {0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &kNoWait) < 0 && errno == EINTR) {}
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return copied;
}

static bool commit_stream(output_file *o) {
    struct stat st;
    if (fstat(o->fd, &st) != 0) return false;
    int to = o->stream;
    if (to < 0) {
        // A FIFO waits here for its reader, as for any writer.
        while ((to = open(o->target, O_WRONLY | O_NOCTTY | O_CLOEXEC)) < 0 && errno == EINTR) {}
        if (to < 0) return false;
    }
    bool copied = copy_to_stream_quietly(o->fd, to, static_cast<size_t>(st.st_size));
    int error = errno;
    if (o->stream < 0 && close(to) != 0 && copied) {
        copied = false;
        error = errno;
    }
    errno = error;
    return copied;
}

/* ---- Committing a file ------------------------------------------------------- */

// Gives the nameless file a free name beside the target: through its
// /proc link, else (no /proc) by its descriptor, which needs privilege.
static bool name_unnamed(output_file *o) {
    char proc_path[32];
    snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", o->fd);
    int fd = o->fd;
    return with_free_name(o->target, &o->temp, [fd, &proc_path](const char *name) {
        if (linkat(AT_FDCWD, proc_path, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno == EEXIST) return false;
        int error = errno;
        if (linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return true;
        if (errno != EEXIST) errno = error;
        return false;
    });
}

// Makes a rename in the target's folder durable.
static bool sync_folder(const char *target) {
    char *dir = folder_of(target);
    if (!dir) return false;
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    free(dir);
    if (fd < 0) return false;
    bool synced = fsync(fd) == 0 || errno == EINVAL;  // EINVAL: a folder that cannot be synced
    int error = errno;
    close(fd);
    errno = error;
    return synced;
}

static bool commit_file(output_file *o) {
    if (o->durable && fsync(o->fd) != 0) return false;
    if (o->unnamed && !name_unnamed(o)) return false;
    o->unnamed = false;
    int fd = o->fd;
    o->fd = -1;
    if (close(fd) != 0 || rename(o->temp, o->target) != 0) return false;
    free(o->temp);
    o->temp = nullptr;
    return !o->durable || sync_folder(o->target);
}

/* ---- The record ------------------------------------------------------------------ */

output_file::~output_file() {
    if (fd >= 0) close(fd);
    if (temp) unlink(temp);
    free(temp);
    free(target);
}

static const char *kind_name(mode_t mode) {
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISBLK(mode)) return "a block device";
    return "a special file";
}

bool output_resolve(output_file *o, const char *path) {
    free(o->target);
    o->target = nullptr;
    if (!*path) {
        o->error = ENOENT;
        return false;
    }
    struct stat st;
    o->exists = stat(path, &st) == 0;
    if (!o->exists && errno != ENOENT) {
        o->error = errno;
        return false;
    }
    if (o->exists && S_ISDIR(st.st_mode)) {
        o->error = EISDIR;
        return false;
    }
    o->existing = st;
    bool stream = o->exists && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
    if (o->exists && !stream && !S_ISREG(st.st_mode)) {
        o->kind = OUTPUT_REFUSED;
        o->refused_kind = kind_name(st.st_mode);
        return true;
    }
    // A stream is opened by its path; a file is replaced at the name that
    // its links lead to, so that the links stay.
    o->kind = stream ? OUTPUT_STREAM : OUTPUT_FILE;
    o->target = stream ? strdup(path) : follow_links(path);
    if (!o->target) {
        o->error = errno;
        return false;
    }
    struct stat at;
    if (o->exists && !stream &&
        (stat(o->target, &at) != 0 || at.st_dev != st.st_dev || at.st_ino != st.st_ino)) {
        o->error = ENOENT;  // the file has no name of its own (a deleted file's /proc link)
        return false;
    }
    if (o->exists && access(o->target, W_OK) != 0) {
        o->error = errno;
        return false;
    }
    return true;
}

void output_use_descriptor(output_file *o, int fd) {
    o->kind = OUTPUT_STREAM;
    o->stream = fd;
}

bool output_open(output_file *o) {
    bool opened = o->kind == OUTPUT_STREAM ? open_private_work_file(o) : open_beside_target(o);
    if (!opened) {
        o->error = errno;
        return false;
    }
    // A replaced file keeps its permissions (and, where allowed, its owner).
    if (o->kind == OUTPUT_FILE && o->exists) {
        if (fchown(o->fd, o->existing.st_uid, o->existing.st_gid) != 0) {}  // only one's own ids may be given
        if (fchmod(o->fd, o->existing.st_mode & 0777) != 0) {
            o->error = errno;
            return false;
        }
    }
    return true;
}

bool output_commit(output_file *o) {
    bool committed = o->kind == OUTPUT_STREAM ? commit_stream(o) : commit_file(o);
    if (!committed) o->error = errno;
    return committed;
}

write_result write_output_file(const char *path, const uint8_t *data, size_t n) {
    output_file out;
    if (!output_resolve(&out, path) || out.kind == OUTPUT_REFUSED || !output_open(&out))
        return WRITE_CANNOT_CREATE;
    return file_pwrite(out.fd, data, n, 0) && output_commit(&out) ? WRITE_OK : WRITE_FAILED;
}
