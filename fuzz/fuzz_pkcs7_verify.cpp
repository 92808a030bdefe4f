// The SignedData verifier on arbitrary bytes; its texts must stay
// terminated within their sizes.
#include <cstdlib>
#include <cstring>

#include "pdfsign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint8_t digest[32] = {0};
    if (size >= 32) memcpy(digest, data + size - 32, 32);  // lets a seed carry its own digest
    char signer[256], date[32], not_before[32], not_after[32], err[256];
    int r = qv_pkcs7_verify_signed_data(data, size, digest, signer, date, not_before, not_after, err, sizeof err);
    if (r != 0 && r != 1) abort();
    if (strnlen(signer, sizeof signer) == sizeof signer || strnlen(date, sizeof date) == sizeof date ||
        strnlen(not_before, 32) == 32 || strnlen(not_after, 32) == 32)
        abort();
    qv_pkcs7_verify_signed_data(data, size, digest, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    return 0;
}
