// Prepared notes, as text lines ended by a zero byte (the digits after the
// note stay "0"):
//
//     note    = magic [tsa] %x00
//     magic   = "pdfsign-prepared 1" LF
//     tsa     = "tsa " seconds " " url LF      ; seconds 1 to 86400, url printable, no space
#include "sign/prepared_note.h"

#include <cstdio>
#include <cstring>

static constexpr char kMagic[] = "pdfsign-prepared 1\n";
static constexpr long kMaxTimeout = 86400;

static bool is_url_byte(uint8_t c) { return c > 0x20 && c < 0x7F; }

bool put_prepared_note(byte_buf *out, const pdfsign_options &o) {
    buf_put(out, kMagic, sizeof kMagic - 1);
    if (o.tsa_url) {
        size_t len = strlen(o.tsa_url);
        if (len == 0 || len > kMaxNoteUrl || o.tsa_timeout_seconds < 1 || o.tsa_timeout_seconds > kMaxTimeout)
            return false;
        for (size_t i = 0; i < len; i++)
            if (!is_url_byte(static_cast<uint8_t>(o.tsa_url[i]))) return false;
        char head[32];
        int head_len = snprintf(head, sizeof head, "tsa %d ", o.tsa_timeout_seconds);
        buf_put(out, head, static_cast<size_t>(head_len));
        buf_put(out, o.tsa_url, len);
        buf_put(out, "\n", 1);
    }
    buf_put(out, "", 1);
    return out->data != nullptr;
}

// Reads "tsa SECONDS URL\n" at p (n bytes): the bytes it took, or 0.
static size_t read_tsa_line(const uint8_t *p, size_t n, prepared_note *note) {
    if (n < 4 || memcmp(p, "tsa ", 4) != 0) return 0;
    size_t i = 4;
    long seconds = 0;
    while (i < n && p[i] >= '0' && p[i] <= '9' && seconds <= kMaxTimeout) seconds = seconds * 10 + (p[i++] - '0');
    if (i == 4 || seconds < 1 || seconds > kMaxTimeout || i >= n || p[i++] != ' ') return 0;
    size_t url = i;
    while (i < n && is_url_byte(p[i])) i++;
    size_t url_len = i - url;
    if (url_len == 0 || url_len > kMaxNoteUrl || i >= n || p[i] != '\n') return 0;
    memcpy(note->tsa_url, p + url, url_len);
    note->tsa_url[url_len] = 0;
    note->tsa_timeout_seconds = static_cast<int>(seconds);
    return i + 1;
}

bool read_prepared_note(const uint8_t *data, size_t len, prepared_note *note) {
    memset(note, 0, sizeof *note);
    size_t magic = sizeof kMagic - 1;
    if (len < magic + 1 || memcmp(data, kMagic, magic) != 0) return false;
    size_t at = magic;
    at += read_tsa_line(data + at, len - at, note);
    return at < len && data[at] == 0;
}
