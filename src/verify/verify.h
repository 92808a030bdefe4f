// Verification of a file's signatures: each signature dictionary found,
// its ranges hashed, its SignedData checked, and what it covers and what
// follows it judged, into one record per signature.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/time.h"
#include "cms/revocation_status.h"
#include "cms/trust_path.h"

// What a signature's byte ranges cover: the whole file but its own
// /Contents string, an earlier revision of the file, or anything else.
enum coverage_verdict : uint8_t { COVERAGE_PARTIAL, COVERAGE_WHOLE, COVERAGE_REVISION };
// What follows the revision that a signature covers: nothing, only
// signatures, or other changes.
enum changes_verdict : uint8_t { CHANGES_OTHER, CHANGES_NONE, CHANGES_SIGNATURES };
// The signer certificate's validity period against the signing date: valid,
// expired, not yet valid, or unknown (a date could not be read).
enum cert_verdict : uint8_t { CERT_UNKNOWN, CERT_VALID, CERT_EXPIRED, CERT_NOT_YET_VALID };

// A date that a record may lack: the certificate's, when it cannot be read.
struct known_date {
    bool known;
    civil_time date;
};

// What verification learns about one signature dictionary.
struct sig_report {
    char signer[256];          // "CN=" and a name, or "Unknown"
    bool valid;                // the SignedData verifier's answer
    char date[64];             // signing date YYYY-MM-DD (as /M writes it, without one), or ""
    known_date cert_not_before, cert_not_after;
    cert_verdict cert_status;
    coverage_verdict coverage;
    changes_verdict changes_after;
    int64_t revision_end;      // for revision coverage: where the signed revision ends
    bool chain_judged;         // a trust store was given: the chain members are written
    chain_result chain;
    char timestamp[24];        // the signature time-stamp's genTime, YYYY-MM-DDTHH:MM:SSZ, or ""
    bool timestamp_valid;      // that token is over the signature value and checks out
    chain_result timestamp_chain;  // with a trust store and a token: the authority's chain
    char algorithm[24];        // the signer's algorithm as the report names it ("rsa-pkcs1-sha256", ...)
    bool timestamp_kind;       // a document time-stamp: its signer is the authority, its date genTime
    uint8_t pades;             // the PAdES level of a valid PAdES signature (pades_level), else PADES_NONE
    revocation_status revocation;  // with a trust store: the path's certificates at the reference time
    uint8_t certification;     // its certification_level (verify/certification.h): 0 approval
};

// How verification reads the file: by windows of `window` bytes (0: the
// default), the hash on a second thread when `thread`.  Neither changes a
// report (the tests show it).
struct verify_reading {
    size_t window;
    bool thread;
};
constexpr verify_reading kDefaultReading = {0, true};

// One verification's inputs beside the file: the trust store (NULL: no
// chains judged), how to read, and the caller's buffer for the reason of
// a failure.
struct verify_call {
    const trust_store *store;
    verify_reading reading;
    char *why;
    size_t why_size;
    bool online = false;  // with a store: revocation data fetched for certificates the document lacks them for
    int64_t now = 0;      // the moment verified as of (seconds since 1970); 0: the clock's
};

// Why a verification ends without records.
enum verify_failure { VERIFY_UNREADABLE = -1, VERIFY_NOT_PDF = -2, VERIFY_NO_MEMORY = -3 };

// Finds and checks the signatures of the file at path into records (room
// for kMaxSignatures); with a trust store, their chains and the
// revocation of their certificates are judged too.
// Returns how many (0: none), or with the reason in call.why
// VERIFY_UNREADABLE when the file cannot be opened or read whole,
// VERIFY_NOT_PDF when no "%PDF-" begins within its first 1024 bytes, and
// VERIFY_NO_MEMORY when memory ran out; *unchecked tells whether signature
// dictionaries beyond the records remain.
int verify_document(const char *path, const verify_call &call, sig_report *records,
                    bool *unchecked);
