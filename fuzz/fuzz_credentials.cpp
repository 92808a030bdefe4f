// Credential loading (PEM and PKCS#12) on arbitrary files, with the
// password of the test containers; every failure must leave a message.
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "pdfsign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_file file(data, size);
    qv_pfx pfx;
    char err[256] = "";
    int r = qv_pfx_load(file.path, "test-password", &pfx, err, sizeof err);
    if (r != 0 && (r != -1 || err[0] == 0)) abort();
    if (r == 0 && (pfx.key.n_bytes == 0 || !pfx.cert_der)) abort();
    qv_pfx_free(&pfx);
    for (size_t i = 0; i < sizeof pfx; i++)
        if (reinterpret_cast<const uint8_t *>(&pfx)[i]) abort();  // wiped
    return 0;
}
