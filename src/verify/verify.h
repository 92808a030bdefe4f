// Verification of a file's signatures: each signature dictionary found,
// its ranges hashed, its SignedData checked, and what it covers and what
// follows it judged, into one record per signature.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cms/trust_path.h"

// What verification learns about one signature dictionary.
struct sig_report {
    char signer[256];          // "CN=" and a name, or "Unknown"
    int valid;                 // the SignedData verifier's answer
    char date[64];             // signing date YYYY-MM-DD, or ""
    char cert_not_before[32];  // YYYY-MM-DD, or ""
    char cert_not_after[32];
    char cert_status[16];      // "valid", "expired", "not_yet_valid" or "unknown"
    const char *coverage;      // "whole", "revision" or "partial"
    const char *changes_after; // "none", "signatures" or "other"
    int64_t revision_end;      // for revision coverage: where the signed revision ends
    bool chain_judged;         // a trust store was given: the chain members are written
    chain_result chain;
    char timestamp[24];        // the signature time-stamp's genTime, YYYY-MM-DDTHH:MM:SSZ, or ""
    int timestamp_valid;       // 1 when that token is over the signature value and checks out
    chain_result timestamp_chain;  // with a trust store and a token: the authority's chain
};

// How verification reads the file: by windows of `window` bytes (0: the
// default), the hash on a second thread when `thread` is 1.  For the tests,
// which show that neither changes a report.
void verify_set_reading(size_t window, int thread);

// Finds and checks the signatures of the file at path into records (room
// for kMaxSignatures); with a trust store, their chains are judged too.
// Returns how many (0: none), or -1 with the error text set when the file
// cannot be opened or read whole, or memory ran out; *unchecked tells
// whether signature dictionaries beyond the records remain.
int verify_document(const char *path, const trust_store *store, sig_report *records,
                    bool *unchecked);
