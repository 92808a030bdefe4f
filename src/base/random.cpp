// Random bytes: getrandom(2) until the request is filled, through
// interruptions and short reads.
#include "base/random.h"

#include <cerrno>
#include <sys/random.h>

bool fill_random(uint8_t *out, size_t len) {
    while (len > 0) {
        const ssize_t got = getrandom(out, len, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        len -= (size_t)got;
    }
    return true;
}
