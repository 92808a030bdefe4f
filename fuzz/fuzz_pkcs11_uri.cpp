// The PKCS#11 URI reader on arbitrary text: it never reads past the text,
// a refusal leaves the record wiped, and every value it keeps fits its
// field.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/pkcs11_uri.h"

template <size_t N>
static void check_value(const uri_value<N> &v) {
    if (v.len > N || (!v.given && v.len != 0)) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text = "pkcs11:" + std::string(reinterpret_cast<const char *>(data), size);
    pkcs11_uri uri;
    char name[32];
    uri_error got = pkcs11_uri_read(text.c_str(), &uri, name, sizeof name);
    if (strnlen(name, sizeof name) == sizeof name) abort();
    if (got != URI_OK) {
        if (uri.token.given || uri.pin_value.given || uri.module_path.given || uri.has_slot_id) abort();
        return 0;
    }
    check_value(uri.token);
    check_value(uri.object);
    check_value(uri.id);
    check_value(uri.serial);
    check_value(uri.module_path);
    check_value(uri.pin_source);
    check_value(uri.pin_value);
    if (uri.module_path.given && uri.module_path.bytes[uri.module_path.len] != 0) abort();
    pkcs11_uri_wipe(&uri);
    return 0;
}
