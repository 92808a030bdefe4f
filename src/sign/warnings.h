// Signing's warnings: what a signing call did otherwise than it was asked,
// or what verifiers will hold against the signature it made.  The document
// is signed all the same; the warnings are lines of text for the caller.
#pragma once
#include <cstddef>
#include <ctime>

#include "pdfsign.h"
#include "sign/page_box.h"

// The caller's buffer of warnings: "" or lines, each ending in "\n".
struct sign_warnings {
    char *text;
    size_t size;  // at least 1
};

// Appends one line; a line that does not fit whole is left out.
void add_warning(sign_warnings *w, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The page asked for (1-based) against the document's page count, when it
// had to be moved to the first or the last page.
void warn_about_page(sign_warnings *w, int asked, int page_count);
// A visible box on the given page that has no area, or lies wholly or
// partly outside the page's visible area (when that is known).
void warn_about_box(sign_warnings *w, const pdfsign_options &o, int page, const page_box &shown);
// A signing certificate that is not valid at the signing time, or whose
// validity cannot be read.
void warn_about_certificate(sign_warnings *w, const qv_pfx &pfx, const struct tm &signed_at);
