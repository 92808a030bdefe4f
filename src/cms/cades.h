// CAdES signatures (ETSI EN 319 122-1) as PAdES uses them: the signer's
// part of a SignedData read by walking its structure, the
// signing-certificate-v2 attribute (RFC 5035), signed attributes in DER
// order, and the signature time-stamp as an unsigned attribute.
#pragma once
#include "cms/asn1.h"
#include "cms/der.h"

// 1.2.840.113549.1.9.16.2.47, id-aa-signingCertificateV2
inline constexpr uint8_t OID_SIGNING_CERT_V2[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                                  0x01, 0x09, 0x10, 0x02, 0x2F};
// 1.2.840.113549.1.9.16.2.14, id-aa-signatureTimeStampToken
inline constexpr uint8_t OID_SIGNATURE_TIMESTAMP[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                                      0x01, 0x09, 0x10, 0x02, 0x0E};
// 1.2.840.113549.1.9.3, contentType
inline constexpr uint8_t OID_ATTR_CONTENT_TYPE[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                    0x0D, 0x01, 0x09, 0x03};
// 2.16.840.1.101.3.4.2.1, SHA-256
inline constexpr uint8_t OID_SHA256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};

// The parts of a ContentInfo holding a SignedData of one signer (RFC 5652).
// Optional parts that are absent have tag 0.
struct signed_data_view {
    der_elem content_type;    // eContentType
    der_elem content;         // the eContent OCTET STRING, or absent (detached)
    der_elem certs;           // certificates [0]
    der_elem sid;             // issuerAndSerialNumber (30) or subjectKeyIdentifier (80)
    der_elem digest_alg;
    der_elem signed_attrs;    // [0]
    der_elem signature_alg;
    der_elem signature;       // OCTET STRING
    der_elem unsigned_attrs;  // [1]
};

// Reads the ContentInfo at der: true when it is laid out as a SignedData
// with signed attributes and at least one signer (the first is read).
bool read_signed_data(const uint8_t *der, size_t len, signed_data_view *v);

// The first value of the attribute of type oid in attrs (a [0] or [1]
// element of attributes): true when there is one.
bool find_attribute(const der_elem &attrs, const uint8_t *oid, size_t oid_len, der_elem *value);

// The certificate of v's certificates that the signer identifier names by
// issuer and serial number: true with the element and the certificate read
// into *cert (released with qv_pfx_free in either case).
bool find_signer_certificate(const signed_data_view &v, der_elem *cert_elem, qv_pfx *cert);

// True when the signer's signature is an RSA PKCS#1 v1.5 signature with
// SHA-256 over the signed attributes, made with cert's key.
bool signer_signature_verifies(const signed_data_view &v, const qv_pfx &cert);

// True when the signed attributes carry a signing-certificate-v2 attribute
// whose first certificate hash (SHA-256) is that of cert_elem.
bool signing_certificate_v2_matches(const signed_data_view &v, const der_elem &cert_elem);

// True when the SignedData at der is bound to its signer as PAdES asks:
// the certificate that the signer identifier names verifies the signature,
// and the signing-certificate-v2 attribute holds that certificate's hash.
bool pades_signer_bound(const uint8_t *der, size_t len);

// Sorts the elements of the buffer (the content of a SET OF) into the
// ascending order of their encodings, as DER orders a SET OF.  False when
// the content does not read as elements or memory runs out.
bool sort_set_of(byte_buf *content);

// What the signing service asks of the SignedData builder.
struct signature_profile {
    const cert_chain *chain;   // certificates after the signer's, or null
    bool pades;            // CAdES attributes, else those of adbe.pkcs7.detached
    const char *signing_time;  // UTCTime YYMMDDHHMMSSZ, for adbe.pkcs7.detached only
    const uint8_t *token;  // time-stamp token for id-aa-signatureTimeStampToken, or null
    size_t token_len;
};

// The SignedData over the document digest.  PAdES: contentType,
// messageDigest and signing-certificate-v2 in DER order, no signingTime;
// otherwise the attributes and bytes of qv_pkcs7_build_signed_data.  With a
// token, it becomes the unsigned signature time-stamp attribute.  0, or -1
// with a message.
int build_profiled_signed_data(const qv_pfx *pfx, const uint8_t digest[32],
                               const signature_profile &profile, uint8_t **out_der,
                               size_t *out_len, char *err, size_t err_size);
