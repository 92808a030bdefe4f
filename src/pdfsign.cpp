// The signing and verification services: the exported pdfsign_ interface and
// its error text, the signing pipeline, signature detection, and verification
// with its JSON report.  Owns the library's two static texts.
#include "pdfsign_internal.h"

#include "asn1.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// What verification learns about one signature dictionary.
struct sig_report {
    char signer[256];          // "CN=" and a name, or "Unknown"
    int valid;                 // the SignedData verifier's answer
    char date[64];             // signing date YYYY-MM-DD, or ""
    char cert_not_before[32];  // YYYY-MM-DD, or ""
    char cert_not_after[32];
    char cert_status[16];      // "valid", "expired", "not_yet_valid" or "unknown"
};

static const int kMaxSignatures = 16;

// Position of the first `c` in data[from, from + window), bounded by n; -1 when none.
static int64_t find_byte_within(const uint8_t *data, size_t n, size_t from, size_t window, int c) {
    if (from >= n) return -1;
    size_t span = n - from < window ? n - from : window;
    const void *hit = memchr(data + from, c, span);
    return hit ? static_cast<const uint8_t *>(hit) - data : -1;
}

static bool is_c_space(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
static bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Reads one unsigned decimal number as scanf's %zu does (leading white space,
// an optional sign, at least one digit; a minus sign negates modulo 2^64, an
// overflowing value saturates), without reading past n.
static bool scan_size(const uint8_t *data, size_t n, size_t *pos, size_t *value) {
    size_t at = *pos;
    while (at < n && is_c_space(data[at])) at++;
    bool negative = false;
    if (at < n && (data[at] == '+' || data[at] == '-')) negative = data[at++] == '-';
    if (at >= n || !is_digit(data[at])) return false;
    size_t v = 0;
    bool saturated = false;
    for (; at < n && is_digit(data[at]); at++) {
        unsigned digit = data[at] - '0';
        if (v > (SIZE_MAX - digit) / 10) saturated = true;
        else v = v * 10 + digit;
    }
    if (saturated) v = SIZE_MAX;
    *value = negative ? 0 - v : v;
    *pos = at;
    return true;
}

static int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes pairs of hexadecimal digits up to the first pair that is not one;
// an odd last digit is ignored.  Returns the bytes decoded into out.
static size_t decode_hex_pairs(const uint8_t *hex, size_t digits, uint8_t *out) {
    size_t count = 0;
    for (size_t i = 0; i + 1 < digits; i += 2) {
        int high = hex_value(hex[i]), low = hex_value(hex[i + 1]);
        if (high < 0 || low < 0) break;
        out[count++] = static_cast<uint8_t>(high << 4 | low);
    }
    return count;
}

// The eight characters of a PDF date written after "/M": finds "/M" at or
// after `from`, its "(" within 50 bytes, skips "D:", and returns the position
// of the first of the next eight characters when they all lie in the file
// and the first `digits` of them are decimal digits; -1 otherwise.
static int64_t find_m_date(const uint8_t *data, size_t n, size_t from, int digits) {
    int64_t key = find_text(data, n, from, "/M");
    if (key < 0) return -1;
    int64_t paren = find_byte_within(data, n, static_cast<size_t>(key), 50, '(');
    if (paren < 0) return -1;
    size_t at = static_cast<size_t>(paren) + 1;
    if (n - at >= 2 && data[at] == 'D' && data[at + 1] == ':') at += 2;
    if (n - at < 8) return -1;
    for (int i = 0; i < digits; i++)
        if (!is_digit(data[at + i])) return -1;
    return static_cast<int64_t>(at);
}

// "YYYY-MM-DD" from eight characters YYYYMMDD.
static void format_pdf_date(const uint8_t *c, char *out, size_t size) {
    snprintf(out, size, "%c%c%c%c-%c%c-%c%c", c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
}

// The signer's name from the dictionary's /Name when the SignedData gave none.
static void fallback_signer(const uint8_t *data, size_t n, size_t from, char *out, size_t size) {
    int64_t key = find_text(data, n, from, "/Name");
    int64_t open = key < 0 ? -1 : find_byte_within(data, n, static_cast<size_t>(key), 50, '(');
    int64_t close = open < 0 ? -1 : find_byte_within(data, n, static_cast<size_t>(open) + 1, 128, ')');
    if (close < 0) {
        snprintf(out, size, "Unknown");
        return;
    }
    snprintf(out, size, "CN=%.*s", static_cast<int>(close - open - 1),
             reinterpret_cast<const char *>(data + open + 1));
}

// Judges the certificate's dates against the dictionary's /M date, or
// against today's date in UTC when /M gives no full date.
static void judge_certificate(const uint8_t *data, size_t n, size_t from, sig_report *r) {
    if (!r->cert_not_before[0] || !r->cert_not_after[0]) {
        snprintf(r->cert_status, sizeof r->cert_status, "unknown");
        return;
    }
    char reference[32];
    int64_t m = find_m_date(data, n, from, 8);
    if (m >= 0) {
        format_pdf_date(data + m, reference, sizeof reference);
    } else {
        time_t now = time(nullptr);
        struct tm utc;
        gmtime_r(&now, &utc);
        snprintf(reference, sizeof reference, "%04d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                 utc.tm_mday);
    }
    const char *status = strcmp(reference, r->cert_not_before) < 0 ? "not_yet_valid"
                         : strcmp(reference, r->cert_not_after) <= 0 ? "valid"
                                                                      : "expired";
    snprintf(r->cert_status, sizeof r->cert_status, "%s", status);
}

// Reads the signature dictionary whose type marker stands at `marker`.
// Returns the position after the ">" that closes its /Contents, or -1 when
// its /ByteRange or /Contents cannot be read (the candidate is passed over).
static int64_t check_signature(const uint8_t *data, size_t n, size_t marker, sig_report *r) {
    int64_t key = find_text(data, n, marker, "/ByteRange");
    int64_t bracket = key < 0 ? -1 : find_byte_within(data, n, static_cast<size_t>(key), 100, '[');
    if (bracket < 0) return -1;
    size_t range[4];
    size_t at = static_cast<size_t>(bracket) + 1;
    for (size_t &value : range)
        if (!scan_size(data, n, &at, &value)) return -1;
    if (range[0] != 0 || range[1] > n || range[2] > n || range[3] > n - range[2]) return -1;

    uint8_t digest[32];
    qv_sha256_ctx ctx;
    qv_sha256_init(&ctx);
    qv_sha256_update(&ctx, data, range[1]);
    qv_sha256_update(&ctx, data + range[2], range[3]);
    qv_sha256_final(&ctx, digest);

    key = find_text(data, n, marker, "/Contents");
    int64_t open = key < 0 ? -1 : find_byte_within(data, n, static_cast<size_t>(key), 100, '<');
    int64_t close = open < 0 ? -1 : find_byte_within(data, n, static_cast<size_t>(open) + 1, SIZE_MAX, '>');
    if (close < 0) return -1;
    size_t digits = static_cast<size_t>(close - open - 1);
    uint8_t *der = static_cast<uint8_t *>(malloc(digits / 2 + 1));
    if (!der) return -1;
    size_t der_len = decode_hex_pairs(data + open + 1, digits, der);

    char date[64] = "", message[256];
    r->valid = qv_pkcs7_verify_signed_data(der, der_len, digest, r->signer, date,
                                           r->cert_not_before, r->cert_not_after, message,
                                           sizeof message);
    free(der);

    if (!r->signer[0]) fallback_signer(data, n, marker, r->signer, sizeof r->signer);
    if (date[0]) {
        snprintf(r->date, sizeof r->date, "%s", date);
    } else {
        int64_t m = find_m_date(data, n, marker, 4);
        if (m >= 0) format_pdf_date(data + m, r->date, sizeof r->date);
    }
    judge_certificate(data, n, marker, r);
    return close + 1;
}

// Finds and checks up to 16 signature dictionaries; returns how many.
static int scan_signatures(const uint8_t *data, size_t n, sig_report *records) {
    int count = 0;
    size_t cursor = 0;
    while (n - cursor > 20 && count < kMaxSignatures) {
        int64_t marker = find_sig_marker(data, n, cursor);
        if (marker < 0) break;
        sig_report *r = &records[count];
        memset(r, 0, sizeof *r);
        int64_t next = check_signature(data, n, static_cast<size_t>(marker), r);
        if (next < 0) {
            cursor = static_cast<size_t>(marker) + 10;
            continue;
        }
        count++;
        cursor = static_cast<size_t>(next);
    }
    return count;
}

void json_escape_member(char *text, size_t size) {
    char escaped[256];
    static_assert(sizeof escaped >= sizeof(sig_report::signer), "room for the longest member");
    if (size > sizeof escaped) size = sizeof escaped;
    size_t len = 0;
    for (const char *c = text; *c; c++) {
        char piece[8];
        unsigned char byte = static_cast<unsigned char>(*c);
        if (byte == '"' || byte == '\\') snprintf(piece, sizeof piece, "\\%c", byte);
        else if (byte < 32 || byte == 127) snprintf(piece, sizeof piece, "\\u%04x", byte);
        else snprintf(piece, sizeof piece, "%c", byte);
        size_t piece_len = strlen(piece);
        if (len + piece_len > size - 1) break;  // never split an escape sequence
        memcpy(escaped + len, piece, piece_len);
        len += piece_len;
    }
    memcpy(text, escaped, len);
    text[len] = 0;
}

// Writes the report of one or more records into g_verify_buf.
static void write_report(sig_report *records, int count) {
    bool all_valid = true;
    for (int i = 0; i < count; i++) {
        json_escape_member(records[i].signer, sizeof records[i].signer);
        json_escape_member(records[i].date, sizeof records[i].date);
        if (strcmp(records[i].cert_status, "valid") != 0) all_valid = false;
    }
    byte_buf out;
    if (!buf_init(&out, 16384)) {
        set_error("Out of memory writing the verification report");
        snprintf(g_verify_buf, sizeof g_verify_buf, "%s", kNoSignatureReport);
        return;
    }
    const char *head = all_valid ? "{\"signed\":true,\"all_certs_valid\":true,\"signatures\":["
                                 : "{\"signed\":true,\"all_certs_valid\":false,\"signatures\":[";
    buf_put(&out, head, strlen(head));
    for (int i = 0; i < count; i++) {
        const sig_report &r = records[i];
        char object[8192];
        int len = snprintf(object, sizeof object,
                           "%s{\"signer\":\"%s\",\"valid\":%s,\"date\":\"%s\",\"cert_not_before\":\"%s\","
                           "\"cert_not_after\":\"%s\",\"cert_status\":\"%s\"}",
                           i ? "," : "", r.signer, r.valid ? "true" : "false", r.date,
                           r.cert_not_before, r.cert_not_after, r.cert_status);
        buf_put(&out, object, static_cast<size_t>(len));
    }
    buf_put(&out, "]}", 2);
    if (!out.data) {
        set_error("Out of memory writing the verification report");
        snprintf(g_verify_buf, sizeof g_verify_buf, "%s", kNoSignatureReport);
        return;
    }
    snprintf(g_verify_buf, sizeof g_verify_buf, "%.*s", static_cast<int>(out.len),
             reinterpret_cast<const char *>(out.data));
    buf_free(&out);
}

const char *pdfsign_verify(const char *path) {
    g_err_buf[0] = 0;
    g_verify_buf[0] = 0;
    uint8_t *data = nullptr;
    size_t n = 0;
    read_result read = path ? read_whole_file(path, LONG_MAX, 0, &data, &n) : READ_BAD_SIZE;
    if (read == READ_CANNOT_OPEN) {
        set_error("Failed to open file: %s", path);
        snprintf(g_verify_buf, sizeof g_verify_buf, "%s", kOpenFailureReport);
        return g_verify_buf;
    }
    if (read == READ_NO_MEMORY) {
        set_error("Not enough memory to read file: %s", path);
        snprintf(g_verify_buf, sizeof g_verify_buf, "%s", kOpenFailureReport);
        return g_verify_buf;
    }
    sig_report records[kMaxSignatures];
    int count = read == READ_OK && n > 20 ? scan_signatures(data, n, records) : 0;
    free(data);
    if (count == 0) snprintf(g_verify_buf, sizeof g_verify_buf, "%s", kNoSignatureReport);
    else write_report(records, count);
    return g_verify_buf;
}
