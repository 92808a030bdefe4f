// Whether a document is whole enough to sign: an update appended to it
// trusts the input's end (its last cross-reference position) and the
// object headers it names, so an input whose end is missing or whose
// object does not close is refused instead of signed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pdf/reader.h"

// Bytes at the end of a file in which its last "%%EOF" must begin.
constexpr int64_t kEofWindow = 1024;

// Whether the len bytes of data end as a whole document does: a "%%EOF"
// that begins in the last kEofWindow bytes, after the file's last
// "startxref".  True, or false with the reason, a phrase, in why.
bool file_end_is_whole(const uint8_t *data, int64_t len, char *why, size_t why_size);
// Whether the load saw no object that does not close: true, or false with
// the reason in why.
bool objects_close(const pj_load_notes &notes, char *why, size_t why_size);
// Whether the cross-reference position that the file's last startxref
// gives (off) holds a table ("xref") or a cross-reference stream (an
// object whose stream dictionary names /XRef), so that an update may chain
// to it with /Prev.
bool xref_position_is_usable(const uint8_t *data, int64_t len, int64_t off);
