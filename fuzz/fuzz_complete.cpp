// Completing arbitrary prepared files: each call either fails with a
// message and writes nothing, or writes a file of the same size whose last
// signature verifies.  The signature given is fixed (an RSA-2048 length or
// a P-256 r || s, by the input's first byte), so a completion that
// succeeds would be a forgery the verifier must catch.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "pdfsign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_file file(data, size);
    const char *out = fresh_output_path();
    uint8_t signature[256];
    memset(signature, 0x5A, sizeof signature);
    size_t signature_len = size > 0 && (data[0] & 1) ? 64 : sizeof signature;
    int ok = pdfsign_complete(file.path, out, signature, signature_len);
    size_t written_size = 0;
    bool written = output_written(out, &written_size);
    if (!ok) {
        if (pdfsign_last_error()[0] == 0 || written) abort();
        return 0;
    }
    if (!written || written_size != size) abort();
    const char *report = pdfsign_verify(out);
    if (!strstr(report, "\"valid\":true")) abort();
    return 0;
}
