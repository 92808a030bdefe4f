// Revocation data from the network: the certificate's OCSP URLs asked in
// turn, then its CRL distribution points, each answer checked by cms/ocsp
// or cms/crl and by the freshness rule before it is kept.
#include "cms/revocation_fetch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/message.h"
#include "cms/crl.h"
#include "cms/ocsp.h"
#include "io/http_client.h"

// URLs of each kind tried, at most.
static constexpr int kMaxUrls = 4;

namespace {

// The reasons gathered so far, "; " between them, cut at the room.
struct reasons {
    char *text;
    size_t size, len;
};

void add_reason(reasons *r, const char *kind, const char *url, const char *why) {
    if (r->len + 1 >= r->size) return;
    int n = snprintf(r->text + r->len, r->size - r->len, "%s%s %s: %s", r->len ? "; " : "", kind, url, why);
    if (n > 0) r->len = r->len + static_cast<size_t>(n) < r->size ? r->len + static_cast<size_t>(n) : r->size - 1;
}

// What an answer proves at `when`, or the reason it proves nothing.
const char *unproven(const revocation_answer &a, int64_t when, revocation_status *status) {
    *status = status_at(a, when);
    if (*status != REVOCATION_UNKNOWN) return nullptr;
    if (a.said == REVOCATION_UNKNOWN) return "the responder does not know the certificate";
    if (a.after_expiry) return "the data were made after the certificate expired";
    return "the data are not current at the time asked about";
}

// Keeps the fetched bytes in *out when they read (`read` is 1, out->answer
// filled) and prove a state at `when`; otherwise frees them, with the
// reason in why.
bool keep_if_proven(uint8_t *data, size_t len, revocation_kind kind, int read, int64_t when,
                    fetched_revocation *out, char *why, size_t why_size) {
    const char *fault = read ? unproven(out->answer, when, &out->status) : nullptr;
    if (read && !fault) {
        out->der = data;
        out->len = len;
        out->kind = kind;
        return true;
    }
    if (fault) set_message(why, why_size, "%s", fault);
    free(data);
    memset(&out->answer, 0, sizeof out->answer);
    out->status = REVOCATION_UNKNOWN;
    return false;
}

// Asks one OCSP responder: true with *out filled, else the reason in why.
bool ask_responder(const char *url, const x509_cert &cert, const x509_cert &issuer, int64_t when, int timeout,
                   fetched_revocation *out, char *why, size_t why_size) {
    byte_buf request;
    if (!buf_init(&request, 128)) {
        set_message(why, why_size, "out of memory");
        return false;
    }
    build_ocsp_request(cert, issuer, &request);
    if (!request.data) {
        set_message(why, why_size, "out of memory");
        return false;
    }
    uint8_t *resp = nullptr;
    size_t resp_len = 0;
    int posted = http_post(url, "application/ocsp-request", request.data, request.len, timeout, kMaxOcspResponse,
                           &resp, &resp_len, why, why_size);
    buf_free(&request);
    if (posted != 0) return false;
    return keep_if_proven(resp, resp_len, REVOCATION_FROM_OCSP,
                          read_ocsp_response(resp, resp_len, cert, issuer, &out->answer, why, why_size), when, out,
                          why, why_size);
}

// Fetches one CRL: true with *out filled, else the reason in why.
bool fetch_list(const char *url, const x509_cert &cert, const x509_cert &issuer, int64_t when, int timeout,
                fetched_revocation *out, char *why, size_t why_size) {
    uint8_t *list = nullptr;
    size_t list_len = 0;
    if (http_get(url, timeout, kMaxCrl, &list, &list_len, why, why_size) != 0) return false;
    return keep_if_proven(list, list_len, REVOCATION_FROM_CRL,
                          read_crl(list, list_len, cert, issuer, &out->answer, why, why_size), when, out, why,
                          why_size);
}

}  // namespace

int fetch_revocation(const uint8_t *cert_der, size_t cert_len, const uint8_t *issuer_der, size_t issuer_len,
                     int64_t when, int timeout_seconds, fetched_revocation *out, char *why, size_t why_size) {
    memset(out, 0, sizeof *out);
    x509_cert cert, issuer;
    if (x509_read(cert_der, cert_len, &cert) != X509_OK || x509_read(issuer_der, issuer_len, &issuer) != X509_OK) {
        set_message(why, why_size, "the certificate or its issuer does not read");
        return -1;
    }
    if (!der_same(cert.issuer, issuer.subject)) {
        set_message(why, why_size, "the issuer given is not the certificate's");
        return -1;
    }
    reasons said = {why, why_size, 0};
    if (why_size) why[0] = 0;
    char url[2048], reason[512];
    for (int i = 0; i < kMaxUrls && x509_status_url(cert, X509_OCSP_URL, i, url, sizeof url); i++) {
        if (ask_responder(url, cert, issuer, when, timeout_seconds, out, reason, sizeof reason)) return 0;
        add_reason(&said, "OCSP", url, reason);
    }
    for (int i = 0; i < kMaxUrls && x509_status_url(cert, X509_CRL_URL, i, url, sizeof url); i++) {
        if (fetch_list(url, cert, issuer, when, timeout_seconds, out, reason, sizeof reason)) return 0;
        add_reason(&said, "CRL", url, reason);
    }
    if (said.len == 0) set_message(why, why_size, "the certificate names no http:// OCSP responder or CRL");
    return -1;
}

void fetched_revocation_free(fetched_revocation *f) {
    free(f->der);
    memset(f, 0, sizeof *f);
}
