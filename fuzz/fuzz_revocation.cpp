// OCSP responses and CRLs on arbitrary bytes, read for the test responder's
// certificate and the CA that issued it: the readers must stay within the
// input, and an answer they accept must have dates in order.
#include <cstdlib>

#include "base/files.h"
#include "cms/crl.h"
#include "cms/ocsp.h"

namespace {

// The certificate and its issuer, read once from the fixtures.
struct pair_of_certs {
    uint8_t *cert_der = nullptr, *issuer_der = nullptr;
    x509_cert cert, issuer;
    pair_of_certs() {
        size_t cert_len = 0, issuer_len = 0;
        if (read_whole_file(PDFSIGN_FUZZ_REVOCATION "/ocsp.der", 1 << 20, 0, &cert_der, &cert_len) != READ_OK ||
            read_whole_file(PDFSIGN_FUZZ_REVOCATION "/inter-base.der", 1 << 20, 0, &issuer_der, &issuer_len) !=
                READ_OK ||
            x509_read(cert_der, cert_len, &cert) != X509_OK || x509_read(issuer_der, issuer_len, &issuer) != X509_OK)
            abort();
    }
};

void check_dates(const revocation_answer &a) {
    if (a.next_update >= 0 && a.next_update < a.this_update) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static pair_of_certs certs;
    revocation_answer answer;
    char why[256];
    if (read_ocsp_response(data, size, certs.cert, certs.issuer, &answer, why, sizeof why)) check_dates(answer);
    if (read_crl(data, size, certs.cert, certs.issuer, &answer, why, sizeof why)) check_dates(answer);
    status_at(answer, 1800000000);
    return 0;
}
