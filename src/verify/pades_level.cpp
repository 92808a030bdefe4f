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

bool store_validates_authority(const signed_data_view &message, const timestamp_check &stamp,
                               const dss_contents &dss, int64_t when) {
    der_elem token;
    signed_data_view token_view;
    return stamp.tsa_cert.tag && signature_timestamp_token(message, &token) &&
           read_signed_data(token.start, token.total, &token_view) &&
           store_validates(stamp.tsa_cert, token_view, dss, when);
}

// Whether a record's signature reaches past `at`: it covers the whole
// file, or its revision ends after it.
static bool covers(const sig_report &r, int64_t at) {
    return r.coverage == COVERAGE_WHOLE || (r.coverage == COVERAGE_REVISION && r.revision_end > at);
}

// Whether the store at dss_at came after record r's revision, in
// revisions that only add signatures and validation data.
static bool store_after(const sig_report &r, int64_t dss_at) {
    return dss_at >= 0 && r.coverage == COVERAGE_REVISION && r.changes_after == CHANGES_SIGNATURES &&
           dss_at >= r.revision_end;
}

void settle_pades_levels(sig_report *records, int count, int64_t dss_at) {
    for (int i = 0; i < count; i++) {
        if (records[i].pades != PADES_B_LT) continue;
        if (!store_after(records[i], dss_at)) {
            records[i].pades = PADES_B_T;
            continue;
        }
        for (int j = i + 1; j < count; j++)
            if (records[j].timestamp_kind && records[j].valid && covers(records[j], dss_at))
                records[i].pades = PADES_B_LTA;
    }
}
