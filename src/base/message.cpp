// Bounded messages into a caller's buffer.
#include "base/message.h"

#include <cstdarg>
#include <cstdio>

void set_message(char *err, size_t err_size, const char *format, ...) {
    if (!err || !err_size) return;
    va_list args;
    va_start(args, format);
    vsnprintf(err, err_size, format, args);
    va_end(args);
}
