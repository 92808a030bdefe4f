// Detection and verification on arbitrary files: detection answers 0 or 1
// without an error, and the report must be one of its three forms and fit
// its buffer.  (Verification also reports broken dictionaries that
// detection, a quick look for a marker and its keys, passes over.)
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "pdfsign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_file file(data, size);
    int detected = pdfsign_is_signed(file.path);
    if (detected < 0 || detected > 1 || pdfsign_last_error()[0]) abort();
    const char *report = pdfsign_verify(file.path);
    if (strncmp(report, "{\"signed\":", 10) != 0 || strnlen(report, 32768) == 32768) abort();
    size_t len = strlen(report);
    bool is_signed = strncmp(report, "{\"signed\":true,", 15) == 0;
    const char *end = !is_signed ? "]}" : strstr(report, "\"document_intact\":true}") ? "],\"document_intact\":true}"
                                                                                   : "],\"document_intact\":false}";
    if (len < strlen(end) || strcmp(report + len - strlen(end), end) != 0) abort();
    return 0;
}
