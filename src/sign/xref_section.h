// The update's cross-reference section and trailer: a short section that
// chains to the input's own, or, when the input has none that can be
// chained, a complete table of every object.
#pragma once
#include "sign/document.h"
#include "sign/update.h"

// The cross-reference section and trailer: 0, or -1 when the complete
// table cannot be built.
int write_xref_trailer(byte_buf *out, sign_update *u, const pdf_info *info);
