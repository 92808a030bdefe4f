// CAdES signatures (ETSI EN 319 122-1) as PAdES uses them: the binding of
// the signer's certificate by the signing-certificate-v2 attribute
// (RFC 5035), signed attributes in DER order, and the signature time-stamp
// carried as an unsigned attribute.  Reads the record of signed_data.h.
#pragma once
#include "cms/credentials.h"
#include "cms/signed_data.h"

// True when the signed attributes carry a signing-certificate-v2 attribute
// whose first certificate hash (SHA-256) is that of cert_elem.
bool signing_certificate_v2_matches(const signed_data_view &v, const der_elem &cert_elem);

// True when the SignedData read into v (the whole of it) is bound to its
// signer as PAdES asks: the certificate that the signer identifier names
// verifies the signature, and the signing-certificate-v2 attribute holds
// that certificate's hash.
bool pades_signer_bound(const signed_data_view &v);

// What the signing service asks of the SignedData builder.
struct signature_profile {
    const cert_chain *chain;   // certificates after the signer's, or null
    bool pades;            // CAdES attributes, else those of adbe.pkcs7.detached
    const char *signing_time;  // UTCTime YYMMDDHHMMSSZ, for adbe.pkcs7.detached only
    const uint8_t *token;  // time-stamp token for id-aa-signatureTimeStampToken, or null
    size_t token_len;
    const signing_key *key;    // how to sign; null: the RSA key by PKCS#1 v1.5 with SHA-256
    signature_value *value;    // the value to use again, or to keep; may be null
};

// The SignedData over the document digest (rsa_hash_length of the key's
// digest, 32 bytes without a key).  PAdES: contentType,
// messageDigest and signing-certificate-v2 in DER order, no signingTime;
// otherwise the attributes and bytes of qv_pkcs7_build_signed_data.  With a
// token, it becomes the unsigned signature time-stamp attribute.
// Appends the unsigned attribute id-aa-signatureTimeStampToken carrying
// the token (token_len bytes of DER).
void put_timestamp_attribute(byte_buf *out, const uint8_t *token, size_t token_len);

build_error build_profiled_signed_data(const qv_pfx *pfx, const uint8_t *digest,
                                       const signature_profile &profile, uint8_t **out_der,
                                       size_t *out_len);
