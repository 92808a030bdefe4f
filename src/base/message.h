// Bounded messages: one formatted text into a caller's buffer, cut to fit.
// The convention of every (err, err_size) and (why, why_size) pair.
#pragma once
#include <cstddef>

// Formats one message into the caller's buffer (err, err_size), cut to
// fit; nothing when no buffer is given.
void set_message(char *err, size_t err_size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
