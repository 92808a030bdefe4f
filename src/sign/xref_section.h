// The update's cross-reference section and trailer: a short section that
// chains to the input's own, or, when the input has none that can be
// chained, a complete table of every object.
#pragma once
#include "sign/document.h"
#include "sign/update.h"

// One entry of a cross-reference table: an object's number and offset;
// `order` keeps a sort stable.
struct xref_pair {
    int64_t num, offset, order;
};

// The cross-reference section and trailer: 0, or -1 when the complete
// table cannot be built.
int write_xref_trailer(byte_buf *out, sign_update *u, const pdf_info *info);
// The same for an update of other objects: the `count` entries (sorted
// here) that it defines, its buffer's first byte at output offset base,
// /Size `size`.
int write_entries_xref(byte_buf *out, size_t base, xref_pair *entries, size_t count, const pdf_info *info,
                       int32_t size);
