// PAdES baseline levels in verification: what a signature's record, the
// document security store and the document time-stamps that cover it
// prove of the signature's long-term validation.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cms/trust_path.h"
#include "pdf/dss_reader.h"
#include "verify/verify.h"

// The levels, lowest first; PADES_NONE for a signature that is not PAdES
// (another /SubFilter, a signature that does not verify, a document
// time-stamp).
enum pades_level : uint8_t { PADES_NONE, PADES_B_B, PADES_B_T, PADES_B_LT, PADES_B_LTA };

// Whether the store validates a trusted path at `when`: it holds each of
// its certificates but the anchor, and OCSP responses or CRLs that say
// each of them was good then.
bool store_validates_path(const chain_result &chain, const dss_contents &dss, int64_t when);

// Gives each of the count records (all of the file's, in the file's
// order) its pades_level: B-B for a PAdES signature that verifies; B-T
// with a valid signature time-stamp; B-LT when the store, written at
// dss_at (-1: none) after the signature's revision by later revisions
// that only add signatures, validates its paths (store_validates); B-LTA
// when a valid document time-stamp whose chain is trusted covers that
// store.  A file of file_size bytes.
void judge_pades_levels(sig_report *records, int count, int64_t dss_at, size_t file_size);
