// Detection and verification on arbitrary files: the report must be one
// of its three forms and fit its buffer, and a file that verification
// finds signed must be one that detection calls signed.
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
    if (len < 2 || strcmp(report + len - 2, "]}") != 0) abort();
    if (strncmp(report, "{\"signed\":true,", 15) == 0 && detected != 1) abort();
    return 0;
}
