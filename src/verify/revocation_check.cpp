// Revocation in verification: the responses and lists gathered from the
// document and the message, each tried for a certificate and its issuer
// (cms/ocsp, cms/crl) and judged at the reference time (status_at); the
// network asked (cms/revocation_fetch) only when the caller allows it.
#include "verify/revocation_check.h"

#include "cms/crl.h"
#include "cms/ocsp.h"
#include "cms/oids.h"
#include "cms/revocation_fetch.h"

// The limit on each exchange of online verification.
static constexpr int kFetchTimeoutSeconds = 10;

static void add_piece(revocation_data *data, const uint8_t *der, size_t len, bool ocsp) {
    if (data->count >= kMaxRevocationData) return;
    data->der[data->count] = der;
    data->len[data->count] = len;
    data->ocsp[data->count++] = ocsp;
}

void add_dss_revocation(revocation_data *data, const dss_contents &dss) {
    for (int i = 0; i < dss.ocsps.count; i++) add_piece(data, dss.ocsps.items[i], dss.ocsps.lens[i], true);
    for (int i = 0; i < dss.crls.count; i++) add_piece(data, dss.crls.items[i], dss.crls.lens[i], false);
}

// Adds each element of the content of e (a run of DER elements).
static void add_elements(revocation_data *data, const der_elem &e, bool ocsp) {
    der_walk w = walk_inside(e);
    der_elem piece;
    while (walk_take(&w, 0x30, &piece)) add_piece(data, piece.start, piece.total, ocsp);
}

void add_message_revocation(revocation_data *data, const signed_data_view &v) {
    if (v.crls.tag) add_elements(data, v.crls, false);
    der_elem archival, list, inner;
    if (!v.signed_attrs.tag ||
        find_attribute(v.signed_attrs, OID_ADBE_REVOCATION_INFO, sizeof OID_ADBE_REVOCATION_INFO, &archival) !=
            ATTR_FOUND ||
        archival.tag != 0x30)
        return;
    der_walk w = walk_inside(archival);
    while (walk_take_any(&w, &list)) {
        // [0] EXPLICIT SEQUENCE OF CertificateList, [1] EXPLICIT SEQUENCE OF OCSPResponse
        if ((list.tag == 0xA0 || list.tag == 0xA1) && read_tagged(list.content, list.len, 0x30, &inner))
            add_elements(data, inner, list.tag == 0xA1);
    }
}

// What the data at hand prove of the certificate at `when`: revoked when
// any piece says so, else good when any says good, else unknown.
static revocation_status status_from_data(const x509_cert &cert, const x509_cert &issuer,
                                          const revocation_data &data, int64_t when) {
    revocation_status found = REVOCATION_UNKNOWN;
    for (int i = 0; i < data.count; i++) {
        revocation_answer answer;
        char why[160];
        const int read = data.ocsp[i] ? read_ocsp_response(data.der[i], data.len[i], cert, issuer, &answer, why, sizeof why)
                                       : read_crl(data.der[i], data.len[i], cert, issuer, &answer, why, sizeof why);
        if (!read) continue;
        const revocation_status status = status_at(answer, when);
        if (status == REVOCATION_REVOKED) return status;
        if (status == REVOCATION_GOOD) found = status;
    }
    return found;
}

// The status of the certificate of path element i, issued by element i + 1.
static revocation_status certificate_status(const chain_result &chain, int i, const revocation_data &data,
                                            bool online, int64_t when) {
    const der_elem &child = chain.certs[i], &parent = chain.certs[i + 1];
    x509_cert cert, issuer;
    if (x509_read(child.start, child.total, &cert) != X509_OK ||
        x509_read(parent.start, parent.total, &issuer) != X509_OK)
        return REVOCATION_UNKNOWN;
    revocation_status status = status_from_data(cert, issuer, data, when);
    if (status != REVOCATION_UNKNOWN || !online) return status;
    fetched_revocation fetched;
    char why[512];
    if (fetch_revocation(child.start, child.total, parent.start, parent.total, when, kFetchTimeoutSeconds, &fetched,
                         why, sizeof why) == 0)
        status = fetched.status;
    fetched_revocation_free(&fetched);
    return status;
}

revocation_status judge_path_revocation(const chain_result &chain, const revocation_data &data, bool online,
                                        int64_t when) {
    // An untrusted path has no known issuer above its last certificate.
    revocation_status verdict = chain.verdict == CHAIN_UNTRUSTED || chain.length < 1 ? REVOCATION_UNKNOWN
                                                                                     : REVOCATION_GOOD;
    for (int i = 0; i + 1 < chain.length; i++) {
        const revocation_status status = certificate_status(chain, i, data, online, when);
        if (status == REVOCATION_REVOKED) return status;
        if (status == REVOCATION_UNKNOWN) verdict = REVOCATION_UNKNOWN;
    }
    return verdict;
}

bool path_certificates(const signed_data_view &message, const dss_contents &dss, byte_buf *out) {
    if (!buf_init(out, (message.certs.tag ? message.certs.len : 0) + 1)) return false;
    if (message.certs.tag) buf_put(out, message.certs.content, message.certs.len);
    for (int i = 0; i < dss.certs.count; i++) buf_put(out, dss.certs.items[i], dss.certs.lens[i]);
    return out->data != nullptr;
}
