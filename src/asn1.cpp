// Certificates and signed messages (placeholder until this area lands).
#include "asn1.h"

#include <cstdio>
#include <cstring>

int qv_pfx_load(const char *, const char *, qv_pfx *pfx, char *err, size_t err_size) {
    memset(pfx, 0, sizeof *pfx);
    if (err && err_size) snprintf(err, err_size, "Credential loading is not available in this build");
    return -1;
}
void qv_pfx_free(qv_pfx *pfx) { if (pfx) memset(pfx, 0, sizeof *pfx); }
int qv_pkcs7_build_signed_data(const qv_pfx *, const uint8_t *, const char *, uint8_t **, size_t *,
                               char *, size_t) { return -1; }
int qv_pkcs7_verify_signed_data(const uint8_t *, size_t, const uint8_t *, char *, char *, char *,
                                char *, char *, size_t) { return 0; }
