// Change analysis: the revisions that follow a signed one in a file, and
// whether each of them only adds signatures or changes the document.
#pragma once
#include <cstddef>
#include <cstdint>

#include "io/window_reader.h"

// True when `end` lies just after a "%%EOF" marker, or just after the
// end-of-line (LF, CR, or CR LF) that follows one: the end of a revision.
bool is_revision_end(const uint8_t *data, size_t n, size_t end);

// For each of `count` revision ends (as is_revision_end accepts them),
// whether every byte after it belongs to later revisions that only add
// signatures: signature dictionaries, their fields, widgets and
// appearances, the form and the pages that list them, document
// information, metadata and validation data.  Anything else, or anything
// the analysis cannot read, makes the answer false.  One reading of the
// file serves every end.  `permits` (NULL: every signature an approval
// one) gives each end's signature's certification level: 0 approval; 1
// only validation data (the DSS) and document time-stamps in new fields
// that show nothing, no other signature, document information or
// metadata; 2 also fields filled in (their /V and appearance); 3 also
// annotations other than widgets added, changed or removed from the
// pages' lists.  A field that only becomes read-only (/Ff bit 1) passes
// under any level but 1.
void later_revisions_only_sign(const uint8_t *data, size_t n, const int64_t *ends, int count,
                               bool *only_signatures, const uint8_t *permits = nullptr);
// The same for the file of r, read through r into an image that leaves out
// the data of large streams (pdf/file_image.h): nothing is written, and
// memory follows the bytes outside such data, not the file's size.  False
// when no memory is left or a read failed (r->failed: the file changed
// while it was read), and then the answers are false.
bool file_revisions_only_sign(window_reader *r, const int64_t *ends, int count, bool *only_signatures,
                              const uint8_t *permits = nullptr);
