// The note of a prepared signature: what completing it needs beyond the
// SignedData that /Contents already holds, written in /Contents right after
// that SignedData, so that the completed file, whose SignedData is written
// over the same digits, carries nothing of it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "pdfsign.h"

// The longest time-stamp authority URL a note keeps, and the room a note
// takes at most.
constexpr size_t kMaxNoteUrl = 1024;
constexpr size_t kPreparedNoteRoom = kMaxNoteUrl + 64;

// What a note says: the authority to time-stamp with when completing (an
// empty URL: none) and the time-out of that exchange.
struct prepared_note {
    char tsa_url[kMaxNoteUrl + 1];
    int tsa_timeout_seconds;
};

// Appends the note of a signature prepared with the options: false when
// the authority's URL cannot be kept (longer than kMaxNoteUrl bytes, or a
// byte that is not printable ASCII or is a space).
bool put_prepared_note(byte_buf *out, const pdfsign_options &o);

// Reads the note at data (len bytes: what follows the SignedData in
// /Contents): true when it is one, with *note filled.
bool read_prepared_note(const uint8_t *data, size_t len, prepared_note *note);
