// Revocation data fetched from the network for one certificate: an OCSP
// response from the responder its authorityInfoAccess names, else the CRL
// of its cRLDistributionPoints, over http://, checked before it is kept.
//
// This is the interface that signing with long-term validation data (the
// document security store) and online verification both use: give the
// certificate, its issuer and the moment the data must speak for; keep
// out->der when the call returns 0.
#pragma once
#include "cms/revocation_status.h"

// Which kind of data was fetched.
enum revocation_kind : uint8_t { REVOCATION_FROM_OCSP = 1, REVOCATION_FROM_CRL };

struct fetched_revocation {
    uint8_t *der;              // the DER OCSPResponse or CertificateList, owned
    size_t len;
    revocation_kind kind;
    revocation_status status;  // what the data prove at `when`: good or revoked
    revocation_answer answer;  // what the data say, with their dates
};

// The largest answers taken: an OCSP response, a CRL.
constexpr size_t kMaxOcspResponse = 65536;
constexpr size_t kMaxCrl = 8u << 20;

// Fetches revocation data for the certificate cert[0, cert_len) issued by
// issuer[0, issuer_len) (both DER): first an OCSP response by POST
// (application/ocsp-request) from each http:// OCSP URL of the
// certificate in turn, then the CRL by GET from each http:// distribution
// point.  The first answer that reads for this certificate, is signed by
// its issuer (or, for OCSP, a responder the issuer delegated to) and
// proves its state at `when` (good, or revoked at or before it: status_at)
// is kept.  Each exchange has timeout_seconds.  0 with *out filled (free
// it with fetched_revocation_free); -1 with the reason in why: the reason
// of each source tried ("OCSP http://...: ...; CRL http://...: ..."), or
// that the certificate names no http:// source.
int fetch_revocation(const uint8_t *cert, size_t cert_len, const uint8_t *issuer, size_t issuer_len,
                     int64_t when, int timeout_seconds, fetched_revocation *out, char *why, size_t why_size);

void fetched_revocation_free(fetched_revocation *f);
