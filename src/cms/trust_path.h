// Certificate paths: the trust store, the reading of the certificate fields
// that path checks need, and the building and checking of a path from a
// signer's certificate up to a certificate of the store.
#pragma once
#include "cms/asn1.h"

// What a path check needs of one certificate.  Views into bytes that the
// caller keeps (the message, or the store's copies).
struct cert_fields {
    der_elem whole;          // the Certificate element
    der_elem tbs;            // the TBSCertificate element, the signed bytes
    der_elem tbs_algorithm;  // the AlgorithmIdentifier inside the TBSCertificate
    der_elem algorithm;      // the AlgorithmIdentifier after it
    der_elem signature;      // the signature BIT STRING
    der_elem issuer, subject, public_key;
    int64_t not_before, not_after;  // seconds since 1970 (UTC); dates_read false when unread
    bool dates_read;
    bool has_basic_constraints, ca;
    int path_len;            // pathLenConstraint, -1 when absent
    bool has_key_usage;
    uint8_t key_usage[2];    // the first two bytes of the bits (digitalSignature is 0x80 of [0])
    bool has_subject_key_id, has_authority_key_id;
    der_elem subject_key_id, authority_key_id;  // the identifiers' octets
    bool unknown_critical;   // a critical extension that is not understood here
};

// Reads the fields of the certificate element at der; false when it is not
// a certificate (the extensions, when malformed, also fail it).
bool read_cert_fields(const uint8_t *der, size_t len, cert_fields *cert);

// The seconds since 1970 of a UTCTime (YYMMDDHHMMSSZ, years 1950 to 2049) or
// GeneralizedTime (YYYYMMDDHHMMSSZ) element; false for any other form.
bool der_time_seconds(const der_elem &time, int64_t *seconds);

// The seconds since 1970 of a PDF date after its "D:" (YYYY, then optional
// MM, DD, HH, mm, SS and a zone Z, +HH'mm or -HH'mm); false when the year
// is not four digits.
bool pdf_date_seconds(const uint8_t *text, size_t len, int64_t *seconds);

/* ---- Trust store ----------------------------------------------------------- */

// The certificates of a trust store.  The store owns the decoded bytes that
// its fields view.
struct trust_store {
    uint8_t **blocks;  // owned DER copies, one per certificate
    cert_fields *certs;
    int count, cap;
    char error[256];   // why the store gives no anchor, or ""
};

// The system's bundle, read when no store is named.
inline constexpr char kSystemTrustBundle[] = "/etc/ssl/certs/ca-certificates.crt";

// Loads a PEM file of certificates, or a directory of PEM or DER files.  0,
// or -1 with the reason in store->error (the store is then empty and
// usable).  Call trust_store_free afterwards in either case.
int trust_store_load(const char *path, trust_store *store);
void trust_store_free(trust_store *store);

/* ---- Path building and checking ------------------------------------------- */

// Longest path built, the signer and the anchor included.
constexpr int kMaxPathLength = 8;

enum chain_verdict { CHAIN_UNTRUSTED = 0, CHAIN_TRUSTED, CHAIN_INVALID };

// The verdict on one signer, and the subjects of the path it rests on
// ("CN=..." each, signer first): the trusted path, else the first path to
// the store that failed a check, else the longest path built.
struct chain_result {
    chain_verdict verdict;
    int length;
    char subjects[kMaxPathLength][128];
};

// Judges the signer's certificate at signer[0, signer_len) with the other
// certificates of its message (the content of the certificates field, may
// be null) and the store, at the time `when`.
void judge_chain(const uint8_t *signer, size_t signer_len, const uint8_t *certs, size_t certs_len,
                 const trust_store *store, int64_t when, chain_result *result);
