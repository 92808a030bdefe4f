// Revocation in verification: the data at hand for one signature (the
// document's DSS, the SignedData's crls and adbe-revocationInfoArchival
// attribute, its time-stamp token's crls), the network when asked, and
// the verdict on the certificates of a path at a moment.
#pragma once
#include "cms/revocation_status.h"
#include "cms/signed_data.h"
#include "cms/trust_path.h"
#include "pdf/dss_reader.h"

// Pieces of revocation data looked at for one signature, at most.
constexpr int kMaxRevocationData = 256;

// Views of DER OCSP responses and CRLs, into the DSS or a message.
struct revocation_data {
    const uint8_t *der[kMaxRevocationData];
    size_t len[kMaxRevocationData];
    bool ocsp[kMaxRevocationData];  // an OCSPResponse, else a CertificateList
    int count;
};

// Adds the responses and lists of the document's DSS.
void add_dss_revocation(revocation_data *data, const dss_contents &dss);
// Adds what a SignedData read whole carries: the CRLs of its crls field
// and, in its signer's signed attributes, adbe-revocationInfoArchival
// { [0] CRLs, [1] OCSP responses }.
void add_message_revocation(revocation_data *data, const signed_data_view &v);

// The certificates a signer's path may take beside the store: the
// message's, then the DSS's, one run of DER into *out (the caller frees
// it).  False when no memory is left.
bool path_certificates(const signed_data_view &message, const dss_contents &dss, byte_buf *out);

// The verdict on the path's revocation at `when`: each certificate but the
// anchor, checked against its issuer (the next one on the path) with the
// data at hand, else (online) with data fetched by its URLs.  Revoked
// when one was revoked at or before `when`; good when every one has data
// that say good then and the path ends at the store; else unknown.
revocation_status judge_path_revocation(const chain_result &chain, const revocation_data &data, bool online,
                                        int64_t when);
