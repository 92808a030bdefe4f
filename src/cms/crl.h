// Certificate revocation lists (RFC 5280 section 5): one list read, its
// issuer and signature checked, and what it says of one certificate.
#pragma once
#include "cms/revocation_status.h"
#include "cms/x509.h"

// Reads the DER CertificateList at der[0, len) for the certificate issued
// by `issuer`:
//   CertificateList { TBSCertList { version v2 OPTIONAL, signature,
//     issuer, thisUpdate, nextUpdate OPTIONAL, revokedCertificates
//     SEQUENCE OF { userCertificate, revocationDate, crlEntryExtensions
//     OPTIONAL } OPTIONAL, [0] crlExtensions OPTIONAL },
//   signatureAlgorithm, signatureValue }
// The list's issuer is the certificate's issuer and the issuer's subject,
// the issuer may sign lists (keyUsage cRLSign when it has a keyUsage) and
// its key verifies the signature (not by SHA-1); a critical extension of
// the list or of an entry (a partial or indirect list) is not taken.  The
// certificate is revoked when its serial number is listed, else good.
// 1 with *answer filled; 0 with the reason in why.
int read_crl(const uint8_t *der, size_t len, const x509_cert &cert, const x509_cert &issuer,
             revocation_answer *answer, char *why, size_t why_size);
