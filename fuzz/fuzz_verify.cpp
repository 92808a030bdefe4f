// Detection and verification on arbitrary files: the report must be one
// of its three forms and fit its buffer.
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "pdfsign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_file file(data, size);
    int detected = pdfsign_is_signed(file.path);
    if (detected < 0 || detected > 1) abort();
    const char *report = pdfsign_verify(file.path);
    if (strncmp(report, "{\"signed\":", 10) != 0 || strnlen(report, 32768) == 32768) abort();
    size_t len = strlen(report);
    if (len < 2 || strcmp(report + len - 2, "]}") != 0) abort();
    return 0;
}
