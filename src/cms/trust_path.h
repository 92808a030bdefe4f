// Certificate paths: the trust store, and the bounded search for a path
// from a signer's certificate up to a certificate of the store, checked as
// it is built.  Certificates are read by x509.h.
#pragma once
#include "cms/x509.h"

/* ---- Trust store ----------------------------------------------------------- */

// The certificates of a trust store.  The store owns the decoded bytes that
// its fields view.
struct trust_store {
    uint8_t **blocks;  // owned DER copies, one per certificate
    x509_cert *certs;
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
// Adds a copy of the DER certificate der[0, len) to the store: false when
// it does not read as one, the store is full or memory ran out.
bool trust_store_add_copy(trust_store *store, const uint8_t *der, size_t len);

/* ---- Path building and checking ------------------------------------------- */

// True when issuer's key verifies child's signature, by an algorithm that
// the certificate names the same inside and outside its signed part and
// that signed_element_verifies takes.
bool certificate_signed_by(const x509_cert &child, const x509_cert &issuer);

// Longest path built, the signer and the anchor included.
constexpr int kMaxPathLength = 8;

enum chain_verdict { CHAIN_UNTRUSTED = 0, CHAIN_TRUSTED, CHAIN_INVALID };

// Why a chain is not trusted: the first check that its path failed.
enum chain_reason : uint8_t {
    REASON_NONE = 0,         // trusted
    REASON_NO_PATH,          // no path reaches the store
    REASON_BAD_SIGNATURE,    // a signature on the path (or the signer's own) does not verify
    REASON_NOT_CA,           // an issuer is no CA
    REASON_PATH_LENGTH,      // more CAs below an issuer than its pathLenConstraint allows
    REASON_KEY_USAGE,        // a keyUsage forbids the signer's signature or an issuer's
    REASON_EXPIRED,          // a certificate expired before the reference time (or its dates do not read)
    REASON_NOT_YET_VALID,    // a certificate was not yet valid at the reference time
    REASON_CRITICAL_EXTENSION,  // a critical extension not understood
    REASON_REVOKED,          // a certificate was revoked before the reference time
};

// The verdict on one signer, the reason when it is not trusted, and the
// path it rests on (signer first): the trusted path, else the first path
// to the store that failed a check, else the longest path built.
struct chain_result {
    chain_verdict verdict;
    chain_reason reason;
    int length;
    char subjects[kMaxPathLength][128];  // "CN=..." each
    der_elem certs[kMaxPathLength];      // each certificate, a view into the message or the store
};

// Judges the signer's certificate at signer[0, signer_len) with the other
// certificates of its message (the content of the certificates field, may
// be null) and the store, at the time `when`.
void judge_chain(const uint8_t *signer, size_t signer_len, const uint8_t *certs, size_t certs_len,
                 const trust_store *store, int64_t when, chain_result *result);
