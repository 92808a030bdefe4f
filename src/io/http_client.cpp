// A small HTTP/1.1 client over libc sockets, enough for time-stamp
// authorities, OCSP responders and CRL servers: one POST or GET to a plain
// http:// URL, non-blocking sockets polled
// against one deadline (connect, send and receive all count; names are
// resolved by the system resolver under its own limits),
// an answer bounded in size, read by Content-Length, chunks or the close.
#include "io/http_client.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/message.h"

/* ---- The URL ---------------------------------------------------------------- */

struct http_target {
    char host[256];   // name or address, without the brackets of IPv6
    char port[8];
    char authority[272];  // the Host header: as written in the URL
    char path[2048];
};

static bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_';
}

// Splits http://host[:port][/path]; every byte of the URL must be
// printable ASCII without spaces, so that nothing in it can end a line of
// the request.  False with the reason in why.
static bool parse_target(const char *url, http_target *t, char *why, size_t why_size) {
    for (const char *p = url; *p; p++)
        if (*p <= 0x20 || *p >= 0x7F) {
            set_message(why, why_size, "the URL holds a space or a byte outside printable ASCII");
            return false;
        }
    if (strncmp(url, "https://", 8) == 0) {
        set_message(why, why_size, "https:// is not supported: reach the authority through a local "
                               "http:// relay");
        return false;
    }
    if (strncmp(url, "http://", 7) != 0) {
        set_message(why, why_size, "not an http:// URL");
        return false;
    }
    const char *authority = url + 7;
    size_t len = strcspn(authority, "/?#");
    if (len == 0 || len >= sizeof t->authority || memchr(authority, '@', len)) {
        set_message(why, why_size, "the URL names no usable host");
        return false;
    }
    memcpy(t->authority, authority, len);
    t->authority[len] = 0;
    const char *host = t->authority, *host_end, *port = nullptr;
    if (host[0] == '[') {  // an IPv6 address
        host_end = strchr(host, ']');
        if (!host_end) {
            set_message(why, why_size, "the URL names no usable host");
            return false;
        }
        for (const char *p = host + 1; p < host_end; p++)
            if (!strchr("0123456789abcdefABCDEF:.", *p)) host_end = nullptr;
        if (!host_end) {
            set_message(why, why_size, "the URL names no usable host");
            return false;
        }
        if (host_end[1] == ':') port = host_end + 2;
        else if (host_end[1]) host_end = nullptr;
        host++;
    } else {
        host_end = strchr(host, ':');
        if (host_end) port = host_end + 1;
        else host_end = host + strlen(host);
        for (const char *p = host; p < host_end; p++)
            if (!is_host_char(*p)) host_end = nullptr;
    }
    if (!host_end || host_end == host) {
        set_message(why, why_size, "the URL names no usable host");
        return false;
    }
    memcpy(t->host, host, static_cast<size_t>(host_end - host));
    t->host[host_end - host] = 0;
    long number = 80;
    if (port) {
        char *end;
        number = strtol(port, &end, 10);
        if (end == port || *end || number < 1 || number > 65535) {
            set_message(why, why_size, "the URL's port is not a number from 1 to 65535");
            return false;
        }
    }
    snprintf(t->port, sizeof t->port, "%ld", number);
    const char *path = authority + len;
    size_t path_len = strcspn(path, "#");
    if (path_len + 2 > sizeof t->path) {
        set_message(why, why_size, "the URL's path is too long");
        return false;
    }
    if (path[0] != '/') t->path[0] = '/', memcpy(t->path + 1, path, path_len), t->path[path_len + 1] = 0;
    else memcpy(t->path, path, path_len), t->path[path_len] = 0;
    return true;
}

/* ---- Time ------------------------------------------------------------------- */

static int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for the events on fd until the deadline: 1 ready, 0 time is up, -1 error.
static int wait_for(int fd, short events, int64_t deadline) {
    for (;;) {
        int64_t left = deadline - now_ms();
        if (left <= 0) return 0;
        struct pollfd p = {fd, events, 0};
        int r = poll(&p, 1, left > 60000 ? 60000 : static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r > 0) return 1;
    }
}

/* ---- Connecting and sending ------------------------------------------------- */

// A connected non-blocking socket to the target, or -1 with the reason.
static int connect_target(const http_target &t, int timeout, int64_t deadline, char *why,
                          size_t why_size) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    int gai = getaddrinfo(t.host, t.port, &hints, &found);
    if (gai != 0) {
        set_message(why, why_size, "cannot resolve %s (%s)", t.host, gai_strerror(gai));
        return -1;
    }
    int fd = -1, last_error = 0;
    bool timed_out = false;
    for (struct addrinfo *a = found; a && fd < 0 && !timed_out; a = a->ai_next) {
        int s = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            last_error = errno;
            continue;
        }
        int r = connect(s, a->ai_addr, a->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            int ready = wait_for(s, POLLOUT, deadline);
            int error = 0;
            socklen_t error_len = sizeof error;
            if (ready == 0) timed_out = true;
            else if (ready < 0) error = errno;
            else if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &error_len) != 0) error = errno;
            r = ready == 1 && error == 0 ? 0 : -1;
            if (error) last_error = error;
        } else if (r != 0) {
            last_error = errno;
        }
        if (r == 0) fd = s;
        else close(s);
    }
    freeaddrinfo(found);
    if (fd >= 0) return fd;
    if (timed_out) set_message(why, why_size, "no connection within %d seconds", timeout);
    else set_message(why, why_size, "cannot connect to %s port %s (%s)", t.host, t.port,
                 strerror(last_error ? last_error : ECONNREFUSED));
    return -1;
}

// Sends all n bytes before the deadline: 0, or -1 with the reason.
static int send_all(int fd, const uint8_t *data, size_t n, int timeout, int64_t deadline,
                    char *why, size_t why_size) {
    while (n) {
        int ready = wait_for(fd, POLLOUT, deadline);
        if (ready == 0) {
            set_message(why, why_size, "the request could not be sent within %d seconds", timeout);
            return -1;
        }
        ssize_t sent = ready > 0 ? send(fd, data, n, MSG_NOSIGNAL) : -1;
        if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (sent <= 0) {
            set_message(why, why_size, "sending the request failed (%s)", strerror(errno));
            return -1;
        }
        data += sent;
        n -= static_cast<size_t>(sent);
    }
    return 0;
}

/* ---- The answer ------------------------------------------------------------- */

static constexpr size_t kMaxHeader = 16384;

// Where the header ends (the byte after the blank line), or 0 while it has not.
static size_t header_end(const uint8_t *data, size_t n) {
    const void *at = memmem(data, n, "\r\n\r\n", 4);
    return at ? static_cast<size_t>(static_cast<const uint8_t *>(at) - data) + 4 : 0;
}

// The value of the header field `name` (case ignored), or null; *len its length.
static const char *header_field(const char *head, size_t n, const char *name, size_t *len) {
    size_t name_len = strlen(name);
    for (const char *line = head; line < head + n;) {
        const char *eol = static_cast<const char *>(memmem(line, head + n - line, "\r\n", 2));
        if (!eol) break;
        if (static_cast<size_t>(eol - line) > name_len && strncasecmp(line, name, name_len) == 0 &&
            line[name_len] == ':') {
            const char *value = line + name_len + 1;
            while (value < eol && (*value == ' ' || *value == '\t')) value++;
            *len = static_cast<size_t>(eol - value);
            while (*len && (value[*len - 1] == ' ' || value[*len - 1] == '\t')) --*len;
            return value;
        }
        line = eol + 2;
    }
    return nullptr;
}

// Decodes a chunked body in place: 1 done (*len the decoded length), 0
// more bytes needed, -1 malformed.
static int decode_chunked(uint8_t *body, size_t n, size_t *len) {
    size_t in = 0, out = 0;
    for (;;) {
        size_t size = 0, digits = 0;
        while (in < n) {
            uint8_t c = body[in];
            int v = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
            if (v < 0) break;
            if (++digits > 8) return -1;
            size = size * 16 + static_cast<size_t>(v);
            in++;
        }
        const void *eol = memmem(body + in, n - in, "\r\n", 2);
        if (!eol) return 0;
        if (digits == 0) return -1;
        in = static_cast<size_t>(static_cast<const uint8_t *>(eol) - body) + 2;  // chunk extensions skipped
        if (size == 0) {
            *len = out;
            return 1;  // trailer fields, if any, are not needed
        }
        if (n - in < size + 2) return 0;
        memmove(body + out, body + in, size);
        out += size;
        in += size;
        if (body[in] != '\r' || body[in + 1] != '\n') return -1;
        in += 2;
    }
}

// What the bytes received so far make of the answer.
enum answer_state { ANSWER_INCOMPLETE, ANSWER_DONE, ANSWER_BAD };

// The status code of a status line, from its three digits at `digits`
// (the answer's bytes hold no terminating zero), or -1.
static int status_code(const char *digits) {
    int code = 0;
    for (int i = 0; i < 3; i++) {
        if (digits[i] < '0' || digits[i] > '9') return -1;
        code = code * 10 + (digits[i] - '0');
    }
    return code;
}

// Judges the answer in data[0, n): done when the body is whole (by
// Content-Length, chunks, or the close when `closed`), with the body moved
// to the front of data and its length in *body_len.
static answer_state judge_answer(uint8_t *data, size_t n, bool closed, size_t *body_len,
                                 char *why, size_t why_size) {
    size_t head_len = header_end(data, n);
    if (!head_len) {
        if (closed || n > kMaxHeader) {
            set_message(why, why_size, "the answer is not an HTTP response");
            return ANSWER_BAD;
        }
        return ANSWER_INCOMPLETE;
    }
    const char *head = reinterpret_cast<const char *>(data);
    int status = head_len >= 12 ? status_code(head + 9) : -1;
    if (status < 0 || memcmp(head, "HTTP/1.", 7) != 0 || head[8] != ' ') {
        set_message(why, why_size, "the answer is not an HTTP response");
        return ANSWER_BAD;
    }
    if (status != 200) {
        size_t reason = 0;
        const char *text = head + 12;
        while (text + reason < head + head_len && text[reason] >= 0x20 && text[reason] < 0x7F &&
               reason < 60)
            reason++;
        set_message(why, why_size, "the authority answered HTTP %d%.*s", status,
                static_cast<int>(reason), text);
        return ANSWER_BAD;
    }
    size_t field_len = 0;
    const char *encoding = header_field(head, head_len, "Transfer-Encoding", &field_len);
    uint8_t *body = data + head_len;
    size_t have = n - head_len;
    if (encoding && !(field_len == 7 && strncasecmp(encoding, "chunked", 7) == 0)) {
        set_message(why, why_size, "the answer uses a transfer coding other than chunked");
        return ANSWER_BAD;
    }
    if (encoding) {
        size_t len = 0;
        uint8_t *copy = static_cast<uint8_t *>(malloc(have ? have : 1));
        if (!copy) {
            set_message(why, why_size, "out of memory");
            return ANSWER_BAD;
        }
        memcpy(copy, body, have);
        int r = decode_chunked(copy, have, &len);
        if (r == 1) memcpy(data, copy, len), *body_len = len;
        free(copy);
        if (r < 0 || (r == 0 && closed)) {
            set_message(why, why_size, "the answer's chunks are malformed or cut short");
            return ANSWER_BAD;
        }
        return r == 1 ? ANSWER_DONE : ANSWER_INCOMPLETE;
    }
    const char *length = header_field(head, head_len, "Content-Length", &field_len);
    if (length) {
        size_t want = 0;
        for (size_t i = 0; i < field_len; i++) {
            if (length[i] < '0' || length[i] > '9' || want > (SIZE_MAX - 9) / 10) {
                set_message(why, why_size, "the answer's Content-Length is not a number");
                return ANSWER_BAD;
            }
            want = want * 10 + static_cast<size_t>(length[i] - '0');
        }
        if (have < want) {
            if (!closed) return ANSWER_INCOMPLETE;
            set_message(why, why_size, "the answer was cut short");
            return ANSWER_BAD;
        }
        have = want;
    } else if (!closed) {
        return ANSWER_INCOMPLETE;  // the body runs to the close
    }
    memmove(data, body, have);
    *body_len = have;
    return ANSWER_DONE;
}

// Receives the answer before the deadline: 0 with the body at the front of
// a new allocation, or -1 with the reason.
static int receive_answer(int fd, size_t max_response, int timeout, int64_t deadline,
                          uint8_t **response, size_t *response_len, char *why, size_t why_size) {
    size_t limit = kMaxHeader + max_response, cap = 8192, n = 0;
    uint8_t *data = static_cast<uint8_t *>(malloc(cap));
    if (!data) {
        set_message(why, why_size, "out of memory");
        return -1;
    }
    for (;;) {
        int ready = wait_for(fd, POLLIN, deadline);
        if (ready == 0) {
            set_message(why, why_size, "no complete answer within %d seconds", timeout);
            break;
        }
        if (n == cap) {
            size_t grown_cap = cap * 2 > limit + 1 ? limit + 1 : cap * 2;
            uint8_t *grown = static_cast<uint8_t *>(realloc(data, grown_cap));
            if (!grown) {
                set_message(why, why_size, "out of memory");
                break;
            }
            data = grown;
            cap = grown_cap;
        }
        ssize_t got = ready > 0 ? recv(fd, data + n, cap - n, 0) : -1;
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (got < 0) {
            set_message(why, why_size, "receiving the answer failed (%s)", strerror(errno));
            break;
        }
        n += static_cast<size_t>(got);
        if (n > limit) {
            set_message(why, why_size, "the answer is larger than %zu bytes", max_response);
            break;
        }
        size_t body_len = 0;
        answer_state state = judge_answer(data, n, got == 0, &body_len, why, why_size);
        if (state == ANSWER_BAD) break;
        if (state == ANSWER_DONE) {
            if (body_len > max_response) {
                set_message(why, why_size, "the answer is larger than %zu bytes", max_response);
                break;
            }
            *response = data;
            *response_len = body_len;
            return 0;
        }
    }
    free(data);
    return -1;
}

// Sends the request head and body to the target and reads the answer.
static int exchange(const http_target &t, const char *head, size_t head_len, const uint8_t *body,
                    size_t body_len, int timeout_seconds, size_t max_response, uint8_t **response,
                    size_t *response_len, char *why, size_t why_size) {
    int64_t deadline = now_ms() + static_cast<int64_t>(timeout_seconds) * 1000;
    int fd = connect_target(t, timeout_seconds, deadline, why, why_size);
    if (fd < 0) return -1;
    int result = send_all(fd, reinterpret_cast<const uint8_t *>(head), head_len, timeout_seconds, deadline,
                          why, why_size);
    if (result == 0 && body_len)
        result = send_all(fd, body, body_len, timeout_seconds, deadline, why, why_size);
    if (result == 0)
        result = receive_answer(fd, max_response, timeout_seconds, deadline, response, response_len, why,
                                why_size);
    close(fd);
    return result;
}

// The room for a request's head: the line, the Host and a few fields.
static constexpr size_t kHeadRoom = sizeof(http_target::path) + sizeof(http_target::authority) + 512;

// True when snprintf wrote the whole head (head_len of room bytes).
static bool head_fits(int head_len, size_t room, char *why, size_t why_size) {
    if (head_len >= 0 && static_cast<size_t>(head_len) < room) return true;
    set_message(why, why_size, "the request does not fit");
    return false;
}

int http_post(const char *url, const char *content_type, const uint8_t *body, size_t body_len,
              int timeout_seconds, size_t max_response, uint8_t **response,
              size_t *response_len, char *why, size_t why_size) {
    http_target t;
    if (!url || !parse_target(url, &t, why, why_size)) return -1;
    char head[kHeadRoom];
    int head_len = snprintf(head, sizeof head,
                            "POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: %s\r\n"
                            "Content-Length: %zu\r\nConnection: close\r\n"
                            "User-Agent: libpdfsign\r\n\r\n",
                            t.path, t.authority, content_type, body_len);
    if (!head_fits(head_len, sizeof head, why, why_size)) return -1;
    return exchange(t, head, static_cast<size_t>(head_len), body, body_len, timeout_seconds, max_response,
                    response, response_len, why, why_size);
}

int http_get(const char *url, int timeout_seconds, size_t max_response, uint8_t **response,
             size_t *response_len, char *why, size_t why_size) {
    http_target t;
    if (!url || !parse_target(url, &t, why, why_size)) return -1;
    char head[kHeadRoom];
    int head_len = snprintf(head, sizeof head,
                            "GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n"
                            "User-Agent: libpdfsign\r\n\r\n",
                            t.path, t.authority);
    if (!head_fits(head_len, sizeof head, why, why_size)) return -1;
    return exchange(t, head, static_cast<size_t>(head_len), nullptr, 0, timeout_seconds, max_response, response,
                    response_len, why, why_size);
}
