// OCSP (RFC 6960): the request for one certificate's status, and the
// reading of a response into what it says of that certificate, once its
// signature and its responder's authority have been checked.
#pragma once
#include "cms/revocation_status.h"
#include "cms/x509.h"

// An OCSPRequest for the certificate issued by `issuer`: one Request whose
// CertID hashes the issuer's name and key with SHA-1, unsigned and
// without extensions, appended to out (initialised by the caller; released
// when memory runs out).
void build_ocsp_request(const x509_cert &cert, const x509_cert &issuer, byte_buf *out);

// Reads the OCSPResponse at resp[0, len) for the certificate issued by
// `issuer`:
//   OCSPResponse { responseStatus successful, responseBytes [0] {
//     id-pkix-ocsp-basic, OCTET STRING { BasicOCSPResponse {
//       ResponseData { [0] version v1 OPTIONAL, responderID byName [1] |
//         byKey [2], producedAt, responses SEQUENCE OF SingleResponse {
//           CertID, certStatus good [0] | revoked [1] { revocationTime,
//           [0] reason OPTIONAL } | unknown [2], thisUpdate,
//           [0] nextUpdate OPTIONAL, [1] extensions OPTIONAL },
//         [1] extensions OPTIONAL },
//       signatureAlgorithm, signature, [0] certs OPTIONAL } } } }
// The responder is the issuer itself, or a certificate of the response
// that the issuer signed, that lists id-kp-OCSPSigning and that was valid
// when the response was produced; its key verifies the signature (not by
// SHA-1).  The SingleResponse is the one whose CertID (by SHA-1, -256,
// -384 or -512) names the certificate; critical extensions are not taken.
// 1 with *answer filled; 0 with the reason in why.
int read_ocsp_response(const uint8_t *resp, size_t len, const x509_cert &cert, const x509_cert &issuer,
                       revocation_answer *answer, char *why, size_t why_size);
