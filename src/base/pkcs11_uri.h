// PKCS#11 URIs (RFC 7512): the attributes that name a token, an object on
// it, the module that reaches it and where its PIN comes from, each value
// percent-decoded into a bounded field of one record.
#pragma once
#include <cstddef>
#include <cstdint>

// The scheme that tells a PKCS#11 URI from a file path.
inline constexpr char kPkcs11Scheme[] = "pkcs11:";

// True when text starts with the scheme (letters of any case, as RFC 3986
// compares schemes).
bool is_pkcs11_uri(const char *text);

// One decoded attribute value: `len` bytes of `bytes`, `given` when the URI
// names the attribute (an empty value is given too).
template <size_t N>
struct uri_value {
    bool given;
    size_t len;
    uint8_t bytes[N];
};

// The attributes this library matches and uses.  Token fields are bounded
// by the CK_TOKEN_INFO fields they are compared with; a module path or a
// PIN file by PATH_MAX, and texts are zero-terminated after `len`.
struct pkcs11_uri {
    uri_value<32> token;         // CK_TOKEN_INFO label
    uri_value<32> manufacturer;  // CK_TOKEN_INFO manufacturerID
    uri_value<16> model;         // CK_TOKEN_INFO model
    uri_value<16> serial;        // CK_TOKEN_INFO serialNumber
    uri_value<256> object;       // CKA_LABEL
    uri_value<256> id;           // CKA_ID
    uri_value<16> type;          // "private" or "cert"
    bool has_slot_id;
    unsigned long slot_id;
    uri_value<4097> module_path;
    uri_value<4097> pin_source;  // "file:" and a path, or a bare path
    uri_value<257> pin_value;    // a secret: wiped by pkcs11_uri_wipe
};

// Why a URI does not read.
enum uri_error {
    URI_OK = 0,
    URI_NOT_PKCS11,      // no "pkcs11:" scheme
    URI_BAD_ESCAPE,      // a '%' not followed by two hexadecimal digits
    URI_UNKNOWN_PATH,    // a path attribute RFC 7512 does not define (x- ones are ignored)
    URI_REPEATED,        // an attribute given twice
    URI_TOO_LONG,        // a value longer than its field
    URI_BAD_SLOT_ID,     // slot-id is not a decimal number
    URI_BAD_TYPE,        // type is neither "private" nor "cert"
    URI_NUL_IN_TEXT,     // a NUL byte decoded into a label, a path or a PIN
};

// Reads text into *uri (cleared first).  URI_OK, or the first fault, with
// the attribute's name (as written, at most name_size - 1 bytes) in `name`
// when one is given.
uri_error pkcs11_uri_read(const char *text, pkcs11_uri *uri, char *name = nullptr,
                          size_t name_size = 0);

// The text of a reason, to follow "the PKCS#11 URI ...".
const char *uri_error_text(uri_error reason);

// Wipes the whole record (the PIN value with it).
void pkcs11_uri_wipe(pkcs11_uri *uri);
