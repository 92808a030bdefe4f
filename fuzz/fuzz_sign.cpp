// Signing arbitrary PDFs with the test credentials: each call either fails
// with a message and writes nothing, or writes a copy that begins with the
// input and whose signature verifies.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "pdfsign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_file file(data, size);
    const char *out = fresh_output_path();
    int visible = size > 0 && (data[0] & 1);
    int ok = visible ? pdfsign_sign_visible(file.path, out, PDFSIGN_FUZZ_CREDENTIALS, nullptr, 2, 10, 10, 100, 40,
                                            "fuzz", nullptr)
                     : pdfsign_sign(file.path, out, PDFSIGN_FUZZ_CREDENTIALS, nullptr, nullptr, "fuzz");
    size_t written_size = 0;
    bool written = output_written(out, &written_size);
    if (!ok) {
        if (pdfsign_last_error()[0] == 0 || written) abort();
        return 0;
    }
    if (!written || written_size <= size) abort();
    FILE *f = fopen(out, "rb");
    uint8_t *copy = static_cast<uint8_t *>(malloc(size + 1));
    if (!f || !copy || fread(copy, 1, size, f) != size || memcmp(copy, data, size) != 0) abort();
    fclose(f);
    free(copy);
    if (pdfsign_is_signed(out) != 1) abort();
    // With no signature or document time-stamp marker of its own in the
    // input, ours is the only entry the verifier can find.
    if (!memmem(data, size, "/Sig", 4) && !memmem(data, size, "/DocTimeStamp", 13)) {
        const char *report = pdfsign_verify(out);
        if (!strstr(report, "\"valid\":true") || strstr(report, "\"valid\":false")) abort();
    }
    return 0;
}
