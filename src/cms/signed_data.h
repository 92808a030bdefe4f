// CMS SignedData (RFC 5652; PKCS #7, RFC 2315): one structural walk of a
// ContentInfo into a record of views, its attributes, the signer's
// certificate and signature, the check of an adbe.pkcs7.detached signature
// against a document digest, and the building of a SignedData of one
// signer.  PAdES (cades.h) and time-stamps (timestamp.h) read the same
// record.
#pragma once
#include "cms/credentials.h"
#include "cms/der.h"
#include "cms/signature_algorithm.h"
#include "cms/signing_key.h"
#include "cms/x509.h"
#include "crypto/sha2_hash.h"
#include "pdfsign.h"

/* ---- Reading ---------------------------------------------------------------- */

// How far a ContentInfo reads as a SignedData: the first part that does not.
enum sd_error {
    SD_OK = 0,
    SD_NOT_CONTENT_INFO,  // the outer element is no SEQUENCE
    SD_NOT_SIGNED_DATA,   // the content type is another than id-signedData
    SD_BAD_SIGNED_DATA,   // the SignedData does not read up to its first SignerInfo
    SD_BAD_SIGNER_INFO,   // the first SignerInfo does not read up to its signature
    SD_TRAILING_BYTES,    // the SignerInfo holds more after its last field
};

// The parts of a ContentInfo holding a SignedData, of its first signer:
// ContentInfo { signedData, [0] SignedData { version, digestAlgorithms,
// encapContentInfo { eContentType, [0] eContent OPTIONAL }, [0]
// certificates OPTIONAL, [1] crls OPTIONAL, signerInfos { SignerInfo {
// version, sid, digestAlgorithm, [0] signedAttrs, signatureAlgorithm,
// signature, [1] unsignedAttrs OPTIONAL } } } }, the signed attributes
// optional too.  The outer levels may be of indefinite length (BER); the
// signed attributes may not.  Parts that are absent, or that the walk did
// not reach, have tag 0.
struct signed_data_view {
    der_elem content_type;    // eContentType
    der_elem content;         // the eContent OCTET STRING, or absent (detached)
    der_elem certs;           // certificates [0]
    der_elem crls;            // crls [1] (RevocationInfoChoices), tag 0 when absent
    der_elem sid;             // issuerAndSerialNumber (30) or subjectKeyIdentifier (80)
    der_elem digest_alg;
    der_elem signed_attrs;    // [0], tag 0 when absent
    der_elem signature_alg;
    der_elem signature;       // OCTET STRING
    der_elem unsigned_attrs;  // [1]
    sd_error error;
};

// Reads the ContentInfo at der (len bytes readable) into v, as far as it
// reads: true when all of it does (v->error is SD_OK).
bool read_signed_data(const uint8_t *der, size_t len, signed_data_view *v);

// What an attribute search finds.
enum attr_found { ATTR_ABSENT = 0, ATTR_FOUND, ATTR_MALFORMED };

// The first value of the attribute of type oid in attrs (the [0] or [1]
// element of a SignerInfo): ATTR_FOUND with the value; ATTR_MALFORMED when
// the attributes do not read up to it or its values are no SET with one.
attr_found find_attribute(const der_elem &attrs, const uint8_t *oid, size_t oid_len, der_elem *value);

// The digest (SHA-256 unless another hash is named; rsa_hash_length bytes
// into out) of the signed attributes as a SET with a minimal length, the
// form in which they are signed.
void hash_signed_attrs(const der_elem &attrs, uint8_t *out, rsa_hash hash = RSA_HASH_SHA256);

// The signer's algorithm: its signatureAlgorithm read with its
// digestAlgorithm (SCHEME_UNKNOWN when either is not one we verify).
signature_algorithm signer_algorithm(const signed_data_view &v);

// The certificate of v's certificates that the signer identifier names by
// issuer and serial number and whose key reads: true with the element and
// the certificate read into *cert.
bool find_signer_certificate(const signed_data_view &v, der_elem *cert_elem, keyed_cert *cert);

// True when the signer's signature over the signed attributes verifies
// with cert's key by the signer's algorithm.
bool signer_signature_verifies(const signed_data_view &v, const keyed_cert &cert);

// A document's digest by the hash that its signer names.
struct document_digest {
    rsa_hash hash;
    uint8_t value[kMaxDigestLength];  // rsa_hash_length(hash) bytes
};

/* ---- Checking an adbe.pkcs7.detached signature ------------------------------- */

// Why a SignedData does or does not sign a digest.
enum signer_verdict {
    SIGNER_VERIFIED = 0,
    SIGNER_NOT_CONTENT_INFO,    // the message is no ContentInfo
    SIGNER_NOT_SIGNED_DATA,     // the ContentInfo holds another type
    SIGNER_NO_KEY,              // no certificate carries a key of a kind we read
    SIGNER_BAD_KEY,             // the first such key does not read
    SIGNER_NO_MESSAGE_DIGEST,   // the signed attributes hold no messageDigest
    SIGNER_BAD_MESSAGE_DIGEST,  // the messageDigest is no OCTET STRING of the digest's length
    SIGNER_DIGEST_MISMATCH,     // the messageDigest (or the digest signed) is another digest's
    SIGNER_NO_SIGNATURE,        // no signature value after the signed attributes
    SIGNER_SIGNATURE_FAILS,     // no certificate's key verifies the signature
    SIGNER_UNKNOWN_ALGORITHM,   // a digest or signature algorithm that we do not verify
};

// What the check of a signer learns, as views into the message.
struct signer_check {
    signer_verdict verdict;
    der_elem named;         // the certificate whose names and dates are reported, tag 0 when none
    der_elem signer_cert;   // the one whose key verified the signature, else the first
    der_elem signing_time;  // the signingTime value, read once the digest matched
    bool signer_proven;     // the signature verified with signer_cert's own key
    signature_algorithm algorithm;  // the signer's, as read
    public_key key;         // signer_cert's key, kind KEY_NONE when it does not read
};

// Checks that the SignedData read into v signs digest, which must be by
// the signer's digestAlgorithm: the messageDigest is the digest, and the
// key of one of its certificates verifies the signature over the signed
// attributes (without signed attributes, over the digest itself).  With one
// certificate, it is that certificate's key; with several, in any order,
// the first whose key verifies is the signer's.  Returns c->verdict.
signer_verdict check_signer(const signed_data_view &v, const document_digest &digest, signer_check *c);

// The report's name of the signer's algorithm with its key (see
// signature_algorithm_name).
void signer_algorithm_name(const signer_check &c, char out[kAlgorithmNameSize]);

// The texts of a check, each where not null: "CN=" and the common name of
// the named certificate (256 bytes; "" without a name), the signing date
// and the certificate's dates as YYYY-MM-DD (32 bytes each; "" when
// absent).
void signer_check_texts(const signer_check &c, char *signer, char *signing_date, char *not_before,
                        char *not_after);

// The message of the exported verifier for a verdict, or NULL for the
// verdicts that it has always left without one.
const char *signer_verdict_message(signer_verdict verdict);

/* ---- Building ---------------------------------------------------------------- */

// Why a SignedData was not built.
enum build_error { BUILD_OK = 0, BUILD_NULL_ARGUMENTS, BUILD_NO_MEMORY, BUILD_SIGNING_FAILED, BUILD_EC_SIGNING_FAILED };

// The message of qv_pkcs7_build_signed_data for a reason other than BUILD_OK.
const char *build_error_message(build_error reason);

// Appends the header of an attribute SEQUENCE { type, SET { value } } whose
// value of value_len bytes the caller appends next.
void put_attribute_header(byte_buf *out, const uint8_t *oid, size_t oid_len, size_t value_len);
// Appends the contentType (id-data) and messageDigest attributes, the
// digest of digest_len bytes.
void put_digest_attrs(byte_buf *attrs, const uint8_t *digest, size_t digest_len = 32);
// Appends the signingTime attribute: the 13 characters YYMMDDHHMMSSZ given,
// or the current time when signing_time is null or of another length.
void put_signing_time_attr(byte_buf *attrs, const char *signing_time);

// qv_pkcs7_build_signed_data with the chain's certificates after the
// signer's in the certificates field; a null or empty chain gives the same
// bytes as qv_pkcs7_build_signed_data.
build_error build_signed_data_with_chain(const qv_pfx *pfx, const cert_chain *chain,
                                         const uint8_t digest[32], const char *signing_time,
                                         uint8_t **out_der, size_t *out_len);

// A signature value, kept to build a SignedData again with the same
// signature (PSS salts are random); len 0 until it is made.
struct signature_value {
    uint8_t bytes[kMaxSignatureValue];
    size_t len;
};

// The SignedData of one signer over the given signed attributes (the
// content of their SET, signed and written in the order given), with the
// chain's certificates after the signer's (chain may be null) and the
// unsigned attributes (the content of [1]) when unsigned_attrs is not null.
// Laid out as qv_pkcs7_build_signed_data lays it out.  Signed by key (null:
// pfx's RSA key, PKCS#1 v1.5 with SHA-256), whose digest names the
// digestAlgorithm; with value, a value made before is used again, and a
// new one is kept there.
build_error build_signed_data_from_attrs(const qv_pfx *pfx, const cert_chain *chain,
                                         const uint8_t *attrs, size_t attrs_len,
                                         const uint8_t *unsigned_attrs, size_t unsigned_len,
                                         uint8_t **out_der, size_t *out_len,
                                         const signing_key *key = nullptr, signature_value *value = nullptr);
