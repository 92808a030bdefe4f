// The PAdES baseline levels: whether the document security store holds a
// signer's path and the revocation data of its certificates, judged with
// the store's own self-signed certificates as the only anchors.
#include "verify/pades_level.h"

#include <cstring>

#include "base/bytes.h"
#include "cms/trust_path.h"
#include "cms/x509.h"
#include "verify/revocation_check.h"

// The store's self-signed certificates, as anchors: false when it has none
// (or memory ran out).
static bool store_roots(const dss_contents &dss, trust_store *roots) {
    for (int i = 0; i < dss.certs.count; i++) {
        x509_cert cert;
        if (x509_read(dss.certs.items[i], dss.certs.lens[i], &cert) == X509_OK &&
            der_same(cert.subject, cert.issuer) && certificate_signed_by(cert, cert))
            trust_store_add_copy(roots, dss.certs.items[i], dss.certs.lens[i]);
    }
    return roots->count > 0;
}

static bool store_holds(const dss_contents &dss, const der_elem &cert) {
    for (int i = 0; i < dss.certs.count; i++)
        if (dss.certs.lens[i] == cert.total && memcmp(dss.certs.items[i], cert.start, cert.total) == 0) return true;
    return false;
}

bool store_validates(const der_elem &signer, const signed_data_view &message, const dss_contents &dss,
                     int64_t when) {
    if (!signer.tag || dss.certs.count == 0) return false;
    trust_store roots = {};
    byte_buf certs = {};
    bool validates = false;
    if (store_roots(dss, &roots) && path_certificates(message, dss, &certs)) {
        chain_result chain;
        judge_chain(signer.start, signer.total, certs.data, certs.len, &roots, when, &chain);
        validates = chain.verdict == CHAIN_TRUSTED;
        for (int i = 0; validates && i < chain.length; i++) validates = store_holds(dss, chain.certs[i]);
        if (validates) {
            revocation_data data;
            data.count = 0;
            add_dss_revocation(&data, dss);
            validates = judge_path_revocation(chain, data, false, when) == REVOCATION_GOOD;
        }
    }
    buf_free(&certs);
    trust_store_free(&roots);
    return validates;
}
