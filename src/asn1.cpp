// Certificates and signed messages: DER reading and writing, X.509,
// credentials (PEM, PKCS#12) and PKCS#7 SignedData (placeholders until this
// area lands), and the growable byte buffer that the builders share.
#include "asn1.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

/* ---- Growable byte buffer ------------------------------------------------ */

bool buf_init(byte_buf *buf, size_t cap) {
    buf->len = 0;
    // A request for 0 becomes 1, since doubling in buf_put could never grow a capacity of 0.
    buf->cap = cap ? cap : 1;
    buf->data = static_cast<uint8_t *>(malloc(buf->cap));
    if (!buf->data) buf->cap = 0;
    return buf->data != nullptr;
}

void buf_put(byte_buf *buf, const void *bytes, size_t len) {
    if (!buf->data) return;
    // Compares against the room left, which cannot wrap because len never exceeds cap; a sum of
    // the two lengths could.
    if (len > buf->cap - buf->len) {
        size_t cap = buf->cap;
        // With cap 16 and len 10, appending 30 bytes finds room for 6, then 22, then 54, so the
        // capacity becomes 64.
        while (len > cap - buf->len) {
            if (cap > SIZE_MAX / 2) {
                buf_free(buf);
                return;
            }
            cap *= 2;
        }
        uint8_t *grown = static_cast<uint8_t *>(realloc(buf->data, cap));
        // A failed realloc leaves the old block allocated, so it is still buf->data's to free.
        if (!grown) {
            buf_free(buf);
            return;
        }
        buf->data = grown;
        buf->cap = cap;
    }
    if (len) memcpy(buf->data + buf->len, bytes, len);
    buf->len += len;
}

void buf_free(byte_buf *buf) {
    free(buf->data);
    // The null pointer makes a second buf_free harmless and is the mark by which buf_put ignores
    // later appends.
    buf->data = nullptr;
    buf->len = 0;
    buf->cap = 0;
}

/* ---- Placeholders -------------------------------------------------------- */

int qv_pfx_load(const char *, const char *, qv_pfx *pfx, char *err, size_t err_size) {
    memset(pfx, 0, sizeof *pfx);
    if (err && err_size) snprintf(err, err_size, "Credential loading is not available in this build");
    return -1;
}
void qv_pfx_free(qv_pfx *pfx) { if (pfx) memset(pfx, 0, sizeof *pfx); }
int qv_pkcs7_build_signed_data(const qv_pfx *, const uint8_t *, const char *, uint8_t **, size_t *,
                               char *, size_t) { return -1; }
int qv_pkcs7_verify_signed_data(const uint8_t *, size_t, const uint8_t *, char *, char *, char *,
                                char *, char *, size_t) { return 0; }
