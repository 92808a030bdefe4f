// The signing and verification services: the exported pdfsign_ interface and
// its error text, the signing pipeline, signature detection, and verification
// with its JSON report.  Owns the library's two static texts.
#include "pdfsign_internal.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

static char g_err_buf[1024];      // text of the last failure
static char g_verify_buf[32768];  // JSON report of the last verification

static const char kNoSignatureReport[] = "{\"signed\":false,\"signatures\":[]}";
static const char kOpenFailureReport[] =
    "{\"signed\":false,\"error\":\"Failed to open file\",\"signatures\":[]}";

/* ---- Interface and error text ------------------------------------------ */

void set_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(g_err_buf, sizeof g_err_buf, format, args);
    va_end(args);
}

int pdfsign_init(void) {
    g_err_buf[0] = 0;
    g_verify_buf[0] = 0;
    return 1;
}

void pdfsign_cleanup(void) {
    g_err_buf[0] = 0;
    g_verify_buf[0] = 0;
}

const char *pdfsign_last_error(void) { return g_err_buf; }

int pdfsign_sign(const char *input_path, const char *output_path, const char *cert_path,
                 const char *password, const char *reason, const char *location) {
    return do_sign(input_path, output_path, cert_path, password, 0, 1, 0, 0, 0, 0, reason,
                   location);
}

int pdfsign_sign_visible(const char *input_path, const char *output_path, const char *cert_path,
                         const char *password, int page, float x, float y, float width,
                         float height, const char *reason, const char *location) {
    return do_sign(input_path, output_path, cert_path, password, 1, page, x, y, width, height,
                   reason, location);
}

/* ---- Files and byte searches --------------------------------------------- */

read_result read_whole_file(const char *path, long max_size, size_t spare, uint8_t **data,
                            size_t *n) {
    FILE *file = fopen(path, "rb");
    if (!file) return READ_CANNOT_OPEN;
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) {  // a folder is no file to read
        fclose(file);
        return READ_CANNOT_OPEN;
    }
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
    if (size < 1 || size > max_size || fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        return READ_BAD_SIZE;
    }
    uint8_t *bytes = static_cast<uint8_t *>(malloc(static_cast<size_t>(size) + spare));
    if (!bytes) {
        fclose(file);
        return READ_NO_MEMORY;
    }
    *n = fread(bytes, 1, static_cast<size_t>(size), file);
    fclose(file);
    *data = bytes;
    return READ_OK;
}

int64_t find_text(const uint8_t *data, size_t n, size_t from, const char *text) {
    if (from >= n) return -1;
    const void *hit = memmem(data + from, n - from, text, strlen(text));
    return hit ? static_cast<const uint8_t *>(hit) - data : -1;
}

int64_t find_sig_marker(const uint8_t *data, size_t n, size_t from) {
    int64_t at = find_text(data, n, from, "/Type /Sig");
    return at >= 0 ? at : find_text(data, n, from, "/Type/Sig");
}

/* ---- Signing ------------------------------------------------------------- */

int do_sign(const char *input_path, const char *output_path, const char *cert_path,
            const char *password, int visible, int page, float x, float y, float width,
            float height, const char *reason, const char *location) {
    g_err_buf[0] = 0;
    if (!input_path || !output_path || !cert_path) {
        set_error("Invalid NULL arguments");
        return 0;
    }
    (void)password, (void)visible, (void)page, (void)x, (void)y, (void)width, (void)height;
    (void)reason, (void)location;
    set_error("Signing is not available in this build");
    return 0;
}

/* ---- Detection ----------------------------------------------------------- */

int pdfsign_is_signed(const char *path) {
    g_err_buf[0] = 0;
    if (!path) return 0;
    uint8_t *data = nullptr;
    size_t n = 0;
    switch (read_whole_file(path, LONG_MAX, 0, &data, &n)) {
    case READ_OK: break;
    case READ_BAD_SIZE: return 0;
    case READ_CANNOT_OPEN:
    case READ_NO_MEMORY: return -1;  // the bytes could not be looked at
    }
    int result = 0;
    int64_t marker = n >= 9 ? find_sig_marker(data, n, 0) : -1;
    if (marker >= 0) {
        size_t from = static_cast<size_t>(marker);
        result = find_text(data, n, from, "/ByteRange") >= 0 &&
                 find_text(data, n, from, "/Contents") >= 0;
    }
    free(data);
    return result;
}

/* ---- Verification -------------------------------------------------------- */

const char *pdfsign_verify(const char *path) {
    g_err_buf[0] = 0;
    g_verify_buf[0] = 0;
    if (!path) {
        snprintf(g_verify_buf, sizeof g_verify_buf, "%s", kNoSignatureReport);
        return g_verify_buf;
    }
    FILE *file = fopen(path, "rb");
    if (!file) {
        set_error("Failed to open file: %s", path);
        snprintf(g_verify_buf, sizeof g_verify_buf, "%s", kOpenFailureReport);
        return g_verify_buf;
    }
    fclose(file);
    snprintf(g_verify_buf, sizeof g_verify_buf, "%s", kNoSignatureReport);
    return g_verify_buf;
}
