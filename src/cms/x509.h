// X.509 certificates (RFC 5280): one structural walk of a certificate into
// one record of views (the signed bytes, the names, the validity, the key,
// the extensions that path checks need), and the RSA public key it holds.
// Every reader of certificates in the library reads them through here.
#pragma once
#include "cms/der.h"
#include "crypto/ec_curves.h"
#include "pdfsign.h"

// How far a certificate reads: the first part that does not.
enum x509_error {
    X509_OK = 0,
    X509_NOT_CERTIFICATE,  // no SEQUENCE holding a TBSCertificate SEQUENCE
    X509_BAD_FIELD,        // a TBSCertificate field up to the public key does not read
    X509_BAD_EXTENSIONS,   // a field after the key, or an extension, does not read
    X509_BAD_SIGNATURE,    // no signature algorithm and BIT STRING after the TBSCertificate
};

// One certificate read in place.  Views into the caller's bytes; a field
// that the walk did not reach has tag 0.
struct x509_cert {
    der_elem whole;          // the Certificate element
    der_elem tbs;            // the TBSCertificate element, the signed bytes
    der_elem serial;         // the serialNumber INTEGER
    der_elem tbs_algorithm;  // the AlgorithmIdentifier inside the TBSCertificate
    der_elem issuer, validity, subject;
    der_elem public_key;     // the SubjectPublicKeyInfo
    der_elem not_before, not_after;  // the validity's two time elements
    der_elem algorithm;      // the AlgorithmIdentifier after the TBSCertificate
    der_elem signature;      // the signature BIT STRING
    int64_t valid_from, valid_until;  // seconds since 1970 (UTC), when dates_read
    bool dates_read;
    bool has_basic_constraints, ca;
    int path_len;            // pathLenConstraint, -1 when absent
    bool has_key_usage;
    uint8_t key_usage[2];    // the first two bytes of the bits (digitalSignature is 0x80 of [0])
    bool has_subject_key_id, has_authority_key_id;
    der_elem subject_key_id, authority_key_id;  // the identifiers' octets
    der_elem ext_key_usage;  // extnValue of the first extendedKeyUsage, tag 0 when none
    bool ext_key_usage_critical;  // that extension is marked critical with DER TRUE
    bool unknown_critical;   // a critical extension that is not understood here
    der_elem info_access;    // extnValue of authorityInfoAccess, tag 0 when none
    der_elem crl_points;     // extnValue of cRLDistributionPoints, tag 0 when none
    x509_error error;
};

// Reads the certificate element at der (len bytes readable): X509_OK, or
// the first part that does not read, with the fields before it filled in.
x509_error x509_read(const uint8_t *der, size_t len, x509_cert *cert);

// What the SubjectPublicKeyInfo holds.
enum x509_key { X509_KEY_RSA = 0, X509_KEY_NOT_RSA, X509_KEY_MALFORMED };

// The RSA public key of the certificate: X509_KEY_RSA with modulus and
// exponent loaded; X509_KEY_NOT_RSA when the key is not identified as
// rsaEncryption (or was not reached); X509_KEY_MALFORMED when its
// elements do not read.
x509_key x509_rsa_public_key(const x509_cert &cert, qv_bn *n, qv_bn *e);

// The curve that a namedCurve OBJECT IDENTIFIER names among P-256, P-384
// and P-521: true with *curve; false for another element or curve.
bool x509_named_curve(const der_elem &parameters, ec_curve *curve);

// The key kinds that signatures are checked with.
enum key_kind : uint8_t { KEY_NONE = 0, KEY_RSA, KEY_EC };

// A subject's public key: RSA (n, e), or an EC point on a named curve.
struct public_key {
    key_kind kind;
    qv_bn n, e;             // KEY_RSA
    ec_curve curve;         // KEY_EC
    const uint8_t *point;   // KEY_EC: the SEC 1 point, a view into the certificate
    size_t point_len;
};

// What a key reading finds.
enum key_read { KEY_READ = 0, KEY_UNSUPPORTED, KEY_MALFORMED };

// The public key of the certificate: KEY_READ with *key filled; KEY_UNSUPPORTED
// for a key that is neither rsaEncryption nor id-ecPublicKey on P-256, P-384
// or P-521 named by its OID (explicit curve parameters are refused), or when
// the key was not reached; KEY_MALFORMED when its elements do not read.
key_read x509_public_key(const x509_cert &cert, public_key *key);

// A certificate that reads up to its public key, which is an RSA key: what
// a signature is checked with.
struct rsa_cert {
    x509_cert cert;
    qv_bn n, e;
};
// True when the certificate at der reads so.
bool read_rsa_cert(const uint8_t *der, size_t len, rsa_cert *out);

// A certificate that reads up to its public key, of any kind that
// x509_public_key reads.
struct keyed_cert {
    x509_cert cert;
    public_key key;
};
// True when the certificate at der reads so.
bool read_keyed_cert(const uint8_t *der, size_t len, keyed_cert *out);

// The value of the first attribute of the Name with the given type, as
// UTF-8 text decoded by its string type into out (256 bytes); out is left
// as it is when there is none.
void read_name_attribute(const der_elem &name, const uint8_t *oid, size_t oid_len, char out[256]);

// The dates of the certificate's validity as "YYYY-MM-DD" into out (32
// bytes), read as the date part of each time; out is left as it is for a
// time that does not read.
void x509_format_not_before(const x509_cert &cert, char out[32]);
void x509_format_not_after(const x509_cert &cert, char out[32]);

// The subjectPublicKey bits of the certificate's SubjectPublicKeyInfo,
// without the unused-bits byte (what an OCSP key hash is taken of): true
// with the view in *bits.
bool x509_key_bits(const x509_cert &cert, const uint8_t **bits, size_t *len);

// True when the certificate's extendedKeyUsage lists the purpose oid.
bool x509_has_purpose(const x509_cert &cert, const uint8_t *oid, size_t oid_len);

// Where a certificate says its status is told.
enum x509_status_source { X509_OCSP_URL = 0, X509_CRL_URL };

// The index-th URL (counted from 0) of that kind that begins "http://":
// an accessLocation of id-ad-ocsp in authorityInfoAccess, or a
// uniformResourceIdentifier fullName of a cRLDistributionPoints entry.
// True with the URL as text into out (size bytes); false when there is no
// such URL, or it holds a byte outside printable ASCII or does not fit.
bool x509_status_url(const x509_cert &cert, x509_status_source source, int index, char *out, size_t size);

// Loads an INTEGER's content, without a leading 00 sign byte, into a number.
// Only the low-order bytes that a qv_bn holds count.
void load_integer(qv_bn *bn, const der_elem &integer);
