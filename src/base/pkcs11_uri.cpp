// Reading PKCS#11 URIs (RFC 7512 section 2.3):
//   pk11-URI  = "pkcs11:" [ path-attr *( ";" path-attr ) ] [ "?" query-attr *( "&" query-attr ) ]
//   attribute = name "=" value, the value percent-encoded (%XX, any byte)
// Path attributes select the token and the object; query attributes say
// how to reach them (module-path) and where the PIN is (pin-source,
// pin-value).  Unknown query attributes and x- attributes are ignored, as
// the RFC allows; an unknown path attribute would select something else,
// and so is refused.
#include "base/pkcs11_uri.h"

#include <cstring>
#include <strings.h>

// Turns a PKCS#11 URI into a pkcs11_uri record in one pass without allocating. pkcs11_uri_read
// checks the scheme, splits the rest at the first '?' and hands each part to read_part, which cuts
// it into attributes and sends each to the path or query table. Those tables pick the field, and
// the values they keep are decoded by put_value, whose `given` flag also catches repeats, so the
// record must start zeroed. The first error stops the reading, and the record is then wiped, so a
// caller never sees a half-filled one.
bool is_pkcs11_uri(const char *text) {
    // The size less one leaves out the constant's terminating zero, so just the seven characters
    // of the scheme are compared.
    return text && strncasecmp(text, kPkcs11Scheme, sizeof kPkcs11Scheme - 1) == 0;
}

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the n characters at text into out[0..room); the number of bytes,
// or -1 for a bad escape, -2 when they do not fit.
static long percent_decode(const char *text, size_t n, uint8_t *out, size_t room) {
    size_t len = 0;
    for (size_t i = 0; i < n; i++) {
        int byte = static_cast<unsigned char>(text[i]);
        if (text[i] == '%') {
            // Both digits must lie inside the value: "%41" has n = 3 and passes, "%4" has n = 2
            // and fails, so the scan never reads into the next attribute.
            if (i + 2 >= n) return -1;
            int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) return -1;
            byte = high * 16 + low;
            i += 2;
        }
        // Room counts decoded bytes, not characters: "%41" written 32 times is 96 characters and
        // still fills a 32-byte field exactly.
        if (len == room) return -2;
        out[len++] = static_cast<uint8_t>(byte);
    }
    return static_cast<long>(len);
}

// Decodes a value into a field; `text` fields keep a terminating zero and
// refuse a NUL inside.
template <size_t N>
static uri_error put_value(const char *text, size_t n, bool is_text, uri_value<N> *field) {
    if (field->given) return URI_REPEATED;
    // A text field gives up one byte for its terminating zero; a binary one may use all N. On
    // failure the bytes may be partly written while `given` stays false.
    long len = percent_decode(text, n, field->bytes, is_text ? N - 1 : N);
    if (len == -1) return URI_BAD_ESCAPE;
    if (len == -2) return URI_TOO_LONG;
    if (is_text && memchr(field->bytes, 0, static_cast<size_t>(len))) return URI_NUL_IN_TEXT;
    if (is_text) field->bytes[len] = 0;
    field->len = static_cast<size_t>(len);
    field->given = true;
    return URI_OK;
}

static bool name_is(const char *name, size_t n, const char *want) {
    // The name points into the URI and has no terminating zero, so the lengths are compared first.
    // Case matters here, unlike in the scheme.
    return strlen(want) == n && memcmp(name, want, n) == 0;
}

static uri_error put_slot_id(const char *text, size_t n, pkcs11_uri *uri) {
    // The digits go through a fresh local field whose `given` is always false, so repeats have to
    // be caught by has_slot_id.
    if (uri->has_slot_id) return URI_REPEATED;
    uri_value<24> digits = {};
    uri_error got = put_value(text, n, true, &digits);
    if (got == URI_TOO_LONG) return URI_BAD_SLOT_ID;
    if (got != URI_OK) return got;
    // Nineteen digits, leading zeros included, stay below 2^64 (about 1.8 * 10^19), so the sum
    // below cannot overflow a 64-bit unsigned long.
    if (digits.len == 0 || digits.len > 19) return URI_BAD_SLOT_ID;  // up to 10^19 - 1
    unsigned long value = 0;
    for (size_t i = 0; i < digits.len; i++) {
        if (digits.bytes[i] < '0' || digits.bytes[i] > '9') return URI_BAD_SLOT_ID;
        value = value * 10 + (digits.bytes[i] - '0');
    }
    uri->slot_id = value;
    uri->has_slot_id = true;
    return URI_OK;
}

static uri_error put_type(const char *text, size_t n, pkcs11_uri *uri) {
    uri_error got = put_value(text, n, true, &uri->type);
    if (got == URI_TOO_LONG) return URI_BAD_TYPE;
    if (got != URI_OK) return got;
    const char *type = reinterpret_cast<const char *>(uri->type.bytes);
    // The comparison can use strcmp because put_value ended the text with a zero and refused any
    // NUL inside it.
    return strcmp(type, "private") == 0 || strcmp(type, "cert") == 0 ? URI_OK : URI_BAD_TYPE;
}

static uri_error put_path_attribute(const char *name, size_t name_len, const char *value,
                                    size_t n, pkcs11_uri *uri) {
    if (name_is(name, name_len, "token")) return put_value(value, n, false, &uri->token);
    if (name_is(name, name_len, "manufacturer")) return put_value(value, n, false, &uri->manufacturer);
    if (name_is(name, name_len, "model")) return put_value(value, n, false, &uri->model);
    if (name_is(name, name_len, "serial")) return put_value(value, n, false, &uri->serial);
    if (name_is(name, name_len, "object")) return put_value(value, n, false, &uri->object);
    if (name_is(name, name_len, "id")) return put_value(value, n, false, &uri->id);
    if (name_is(name, name_len, "type")) return put_type(value, n, uri);
    if (name_is(name, name_len, "slot-id")) return put_slot_id(value, n, uri);
    // A bare "x-" has no name after the prefix and falls through to the refusal.
    if (name_len > 2 && memcmp(name, "x-", 2) == 0) return URI_OK;
    return URI_UNKNOWN_PATH;
}

static uri_error put_query_attribute(const char *name, size_t name_len, const char *value,
                                     size_t n, pkcs11_uri *uri) {
    if (name_is(name, name_len, "module-path")) return put_value(value, n, true, &uri->module_path);
    if (name_is(name, name_len, "pin-source")) return put_value(value, n, true, &uri->pin_source);
    if (name_is(name, name_len, "pin-value")) return put_value(value, n, true, &uri->pin_value);
    // The value of an ignored attribute is not decoded, so a bad escape in it goes unreported.
    return URI_OK;
}

// Reads the attributes of one part (path or query) up to `end`.
static uri_error read_part(const char *at, const char *end, char separator, bool query,
                           pkcs11_uri *uri, char *name, size_t name_size) {
    while (at < end) {
        // Separators are sought in the raw text, before decoding, so an escaped one stays in its
        // value: "token=a%3Bb" is one attribute with the value "a;b".
        const char *stop = static_cast<const char *>(memchr(at, separator, static_cast<size_t>(end - at)));
        if (!stop) stop = end;
        if (stop > at) {  // an empty attribute (";;", a trailing ";") names nothing
            const char *equals = static_cast<const char *>(memchr(at, '=', static_cast<size_t>(stop - at)));
            size_t name_len = static_cast<size_t>((equals ? equals : stop) - at);
            // Without '=' the whole attribute is the name and the value is empty, so "token" reads
            // like "token=". Later '=' characters belong to the value.
            const char *value = equals ? equals + 1 : stop;
            size_t value_len = static_cast<size_t>(stop - value);
            uri_error got = query ? put_query_attribute(at, name_len, value, value_len, uri)
                                  : put_path_attribute(at, name_len, value, value_len, uri);
            if (got != URI_OK) {
                if (name && name_size) {
                    // A long name is cut to leave room for the zero: "manufacturer" in 8 bytes
                    // becomes "manufac". The value is not copied, which keeps a PIN out of error
                    // messages.
                    size_t keep = name_len < name_size - 1 ? name_len : name_size - 1;
                    memcpy(name, at, keep);
                    name[keep] = 0;
                }
                return got;
            }
        }
        at = stop + 1;
    }
    return URI_OK;
}

uri_error pkcs11_uri_read(const char *text, pkcs11_uri *uri, char *name, size_t name_size) {
    // Clearing comes before the scheme check, so the record is all zero even when the text is null
    // or no PKCS#11 URI.
    memset(uri, 0, sizeof *uri);
    if (name && name_size) name[0] = 0;
    if (!is_pkcs11_uri(text)) return URI_NOT_PKCS11;
    const char *path = text + sizeof kPkcs11Scheme - 1;
    const char *end = path + strlen(path);
    // Only the first '?' divides the parts; a later one is an ordinary character of the query.
    const char *question = strchr(path, '?');
    const char *path_end = question ? question : end;
    uri_error got = read_part(path, path_end, ';', false, uri, name, name_size);
    // The query is read only after a path without errors, so a path error is the one reported when
    // both parts have one.
    if (got == URI_OK && question) got = read_part(question + 1, end, '&', true, uri, name, name_size);
    if (got != URI_OK) pkcs11_uri_wipe(uri);
    return got;
}

// Most phrases end so that the attribute name from pkcs11_uri_read can follow; the scheme error
// stands alone, as that name is then empty. URI_OK gives an empty text.
const char *uri_error_text(uri_error reason) {
    switch (reason) {
    case URI_OK: break;
    case URI_NOT_PKCS11: return "does not start with pkcs11:";
    case URI_BAD_ESCAPE: return "has a '%' not followed by two hexadecimal digits in";
    case URI_UNKNOWN_PATH: return "names an attribute that this library does not match:";
    case URI_REPEATED: return "gives an attribute twice:";
    case URI_TOO_LONG: return "gives a value too long for";
    case URI_BAD_SLOT_ID: return "gives no decimal number for";
    case URI_BAD_TYPE: return "gives neither private nor cert for";
    case URI_NUL_IN_TEXT: return "decodes a NUL byte in";
    }
    return "";
}

void pkcs11_uri_wipe(pkcs11_uri *uri) {
    // A plain memset could be dropped by the compiler when the record is not read again;
    // explicit_bzero is kept.
    explicit_bzero(uri, sizeof *uri);
}
