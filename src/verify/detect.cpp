// Detection: a streaming search through the file for the signature type
// marker, in either spacing, and the two keys that a signature needs.
#include "verify/detect.h"

#include "io/window_reader.h"

int detect_signature(const char *path) {
    window_reader r;
    if (!window_open(&r, path, kDefaultWindow)) return -1;  // the bytes could not be looked at
    size_t n = r.size;
    int64_t marker = n >= 9 ? window_find(&r, 0, n, "/Type /Sig") : -1;
    if (marker < 0 && n >= 9) marker = window_find(&r, 0, n, "/Type/Sig");
    int result = 0;
    if (marker >= 0) {
        size_t from = static_cast<size_t>(marker);
        result = window_find(&r, from, n, "/ByteRange") >= 0 && window_find(&r, from, n, "/Contents") >= 0;
    }
    if (r.failed) result = -1;
    window_close(&r);
    return result;
}
