// The exported pdfsign_ interface: the signing entry points over one
// options record, detection, verification and its report, and the
// library's texts (the last error, the last report, the last warnings).
#include "api.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "pdfsign.h"
#include "sign/pipeline.h"
#include "verify/detect.h"
#include "verify/report.h"
#include "verify/scan.h"
#include "verify/verify.h"

static char g_err_buf[1024];      // text of the last failure
static char g_verify_buf[32768];  // JSON report of the last verification
static thread_local char g_warnings_buf[1024];  // warnings of this thread's last signing call

static const char kNoSignatureReport[] = "{\"signed\":false,\"signatures\":[]}";
static const char kOpenFailureReport[] =
    "{\"signed\":false,\"error\":\"Failed to open file\",\"signatures\":[]}";
static const char kNotPdfReport[] = "{\"signed\":false,\"error\":\"Not a PDF file\",\"signatures\":[]}";

void set_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(g_err_buf, sizeof g_err_buf, format, args);
    va_end(args);
}

int pdfsign_init(void) {
    g_err_buf[0] = 0;
    g_verify_buf[0] = 0;
    g_warnings_buf[0] = 0;
    return 1;
}

void pdfsign_cleanup(void) {
    g_err_buf[0] = 0;
    g_verify_buf[0] = 0;
    g_warnings_buf[0] = 0;
}

const char *pdfsign_last_error(void) { return g_err_buf; }

const char *pdfsign_last_warnings(void) { return g_warnings_buf; }

void pdfsign_options_init(pdfsign_options *options) {
    if (!options) return;
    memset(options, 0, sizeof *options);
    options->struct_size = sizeof *options;
    options->page = 1;
    options->tsa_timeout_seconds = 30;
}

int pdfsign_sign_with_options(const char *input_path, const char *output_path,
                              const char *cert_path, const char *password,
                              const pdfsign_options *options) {
    // The members the caller's record has are taken; those appended after
    // it was compiled keep their defaults.
    pdfsign_options o;
    pdfsign_options_init(&o);
    g_warnings_buf[0] = 0;
    if (options) {
        if (options->struct_size < offsetof(pdfsign_options, visible)) {
            g_err_buf[0] = 0;
            set_error("Invalid options record (struct_size %zu): fill it with pdfsign_options_init",
                      options->struct_size);
            return 0;
        }
        size_t known = options->struct_size < sizeof o ? options->struct_size : sizeof o;
        memcpy(&o, options, known);
        o.struct_size = sizeof o;
    }
    char why[sizeof g_err_buf];
    char warned[sizeof g_warnings_buf];
    sign_warnings warnings = {warned, sizeof warned};
    int signed_ok = do_sign(input_path, output_path, cert_path, password, o, why, sizeof why,
                            &warnings);
    set_error("%s", why);
    // Warnings speak of a signed copy: a failed call leaves none.
    snprintf(g_warnings_buf, sizeof g_warnings_buf, "%s", signed_ok ? warned : "");
    return signed_ok;
}

int pdfsign_sign(const char *input_path, const char *output_path, const char *cert_path,
                 const char *password, const char *reason, const char *location) {
    pdfsign_options o;
    pdfsign_options_init(&o);
    o.reason = reason;
    o.location = location;
    return pdfsign_sign_with_options(input_path, output_path, cert_path, password, &o);
}

int pdfsign_sign_visible(const char *input_path, const char *output_path, const char *cert_path,
                         const char *password, int page, float x, float y, float width,
                         float height, const char *reason, const char *location) {
    pdfsign_options o;
    pdfsign_options_init(&o);
    o.visible = 1;
    o.page = page;
    o.x = x, o.y = y, o.width = width, o.height = height;
    o.reason = reason;
    o.location = location;
    return pdfsign_sign_with_options(input_path, output_path, cert_path, password, &o);
}

int pdfsign_is_signed(const char *path) {
    g_err_buf[0] = 0;
    if (!path) return 0;
    return detect_signature(path);
}

const char *verify_with_reading(const char *path, const trust_store *store,
                                const verify_reading &reading) {
    g_err_buf[0] = 0;
    g_verify_buf[0] = 0;
    if (!path) {
        snprintf(g_verify_buf, sizeof g_verify_buf, "%s", kNoSignatureReport);
        return g_verify_buf;
    }
    sig_report records[kMaxSignatures];
    bool unchecked;
    char why[sizeof g_err_buf] = "";
    int count = verify_document(path, {store, reading, why, sizeof why}, records, &unchecked);
    set_error("%s", why);
    if (count <= 0) {
        const char *fixed = count == kNotPdfFile ? kNotPdfReport
                            : count < 0          ? kOpenFailureReport
                                                 : kNoSignatureReport;
        snprintf(g_verify_buf, sizeof g_verify_buf, "%s", fixed);
        report_add_trust_error(g_verify_buf, sizeof g_verify_buf, store);
    } else if (!report_write(records, count, store, unchecked, g_verify_buf, sizeof g_verify_buf)) {
        set_error("Out of memory writing the verification report");
        snprintf(g_verify_buf, sizeof g_verify_buf, "%s", kNoSignatureReport);
    }
    return g_verify_buf;
}

const char *pdfsign_verify(const char *path) {
    return verify_with_reading(path, nullptr, kDefaultReading);
}

const char *pdfsign_verify_trusted(const char *path, const char *trust_path) {
    // A store that cannot be read leaves no anchor: every chain is then
    // untrusted, and the report says why.
    trust_store store;
    trust_store_load(trust_path, &store);
    const char *report = verify_with_reading(path, &store, kDefaultReading);
    trust_store_free(&store);
    return report;
}
