// Signing's warnings, one line each: the page moved into the document, a
// box that cannot be seen, a certificate outside its validity period.
#include "sign/warnings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/time.h"
#include "cms/x509.h"

// Collects signing's warnings as lines in one buffer that the caller owns. Separate checks of the
// page, the box and the certificate compare what was asked with what holds, and each passes at
// most one line to the append function here. That function finds its place by the terminating
// zero, so the buffer must hold a terminated string before the first call. The checks return
// nothing, so a warning cannot stop the caller.
void add_warning(sign_warnings *w, const char *format, ...) {
    size_t used = strlen(w->text);
    if (used + 1 >= w->size) return;
    va_list args;
    va_start(args, format);
    // With size 10 and 4 characters used, a line of 4 just fits: its newline goes to index 8 and
    // the zero to index 9. A line of 5 is dropped.
    int len = vsnprintf(w->text + used, w->size - used, format, args);
    va_end(args);
    // The line and its "\n" must fit; otherwise the text stays as it was.
    if (len < 0 || used + static_cast<size_t>(len) + 2 > w->size) {
        // vsnprintf may have left a truncated piece here; putting the zero back cuts it off and
        // keeps the earlier lines.
        w->text[used] = 0;
        return;
    }
    w->text[used + static_cast<size_t>(len)] = '\n';
    w->text[used + static_cast<size_t>(len) + 1] = 0;
}

void warn_about_page(sign_warnings *w, int asked, int page_count) {
    if (asked < 1)
        add_warning(w, "page %d does not exist: the signature is on page 1", asked);
    else if (asked > page_count)
        add_warning(w, "page %d does not exist (the document has %d): the signature is on page %d",
                    asked, page_count, page_count);
}

void warn_about_box(sign_warnings *w, const pdfsign_options &o, int page, const page_box &shown) {
    double left = o.x, bottom = o.y, right = left + o.width, top = bottom + o.height;
    // The negated test also catches a NaN width or height, which would pass a plain check for <=
    // 0.
    if (!(o.width > 0 && o.height > 0)) {
        add_warning(w, "the signature box of %g by %g points has no area: it cannot be seen",
                    static_cast<double>(o.width), static_cast<double>(o.height));
        return;
    }
    if (!shown.known) return;
    // Strict comparisons: a box that only touches an edge shares no area with the page. With a
    // visible width of 0 to 600, a box from 600 to 700 is wholly off and one from 500 to 700
    // partly off.
    bool meets = left < shown.right && right > shown.left && bottom < shown.top && top > shown.bottom;
    bool inside = left >= shown.left && right <= shown.right && bottom >= shown.bottom && top <= shown.top;
    if (inside) return;
    add_warning(w,
                "the signature box [%g %g %g %g] lies %soff page %d, whose visible area is "
                "[%g %g %g %g]: %s",
                left, bottom, right, top, meets ? "partly " : "", page, shown.left, shown.bottom,
                shown.right, shown.top, meets ? "part of it cannot be seen" : "it cannot be seen");
}

void warn_about_certificate(sign_warnings *w, const qv_pfx &pfx, const struct tm &signed_at) {
    x509_cert cert;
    // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    civil_time at = {signed_at.tm_year + 1900, signed_at.tm_mon + 1, signed_at.tm_mday,
                     signed_at.tm_hour,        signed_at.tm_min,     signed_at.tm_sec};
    int64_t when;
    // The result is not tested, since dates_read alone decides below whether the dates can be
    // used.
    if (pfx.cert_der) x509_read(pfx.cert_der, pfx.cert_der_len, &cert);  // the dates come early
    if (!pfx.cert_der || !cert.dates_read || !civil_seconds(at, &when)) {
        add_warning(w, "the signing certificate's validity period cannot be read: verifiers may "
                       "not accept the signature");
        return;
    }
    // Both bounds count as valid; past this line, a time that is not early must be after
    // valid_until.
    if (when >= cert.valid_from && when <= cert.valid_until) return;
    char now[21], bound[21];
    format_date_time(at, now);
    bool early = when < cert.valid_from;
    format_date_time(civil_from_seconds(early ? cert.valid_from : cert.valid_until), bound);
    add_warning(w, "the signing certificate is not valid at the signing time %s: it %s %s", now,
                early ? "is valid only from" : "expired on", bound);
}
