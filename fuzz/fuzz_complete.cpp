// Completing arbitrary prepared files: each call either fails with a
// message and writes nothing, or writes a file of the same size whose last
// signature verifies.  The signature given is fixed (an RSA-2048 length or
// a P-256 r || s, by the input's first byte), so a completion that
// succeeds would be a forgery the verifier must catch.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "pdfsign.h"

static char g_out_dir[] = "/dev/shm/pdfsign-fuzz-XXXXXX";
static char g_out[128];

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!mkdtemp(g_out_dir)) abort();
    snprintf(g_out, sizeof g_out, "%s/out.pdf", g_out_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_file file(data, size);
    unlink(g_out);
    uint8_t signature[256];
    memset(signature, 0x5A, sizeof signature);
    size_t signature_len = size > 0 && (data[0] & 1) ? 64 : sizeof signature;
    int ok = pdfsign_complete(file.path, g_out, signature, signature_len);
    struct stat st;
    bool written = stat(g_out, &st) == 0;
    if (!ok) {
        if (pdfsign_last_error()[0] == 0 || written) abort();
        return 0;
    }
    if (!written || static_cast<size_t>(st.st_size) != size) abort();
    const char *report = pdfsign_verify(g_out);
    if (!strstr(report, "\"valid\":true")) abort();
    return 0;
}
