// PAdES baseline levels: a signature's level raised one step at a time,
// each step only on what its record, the store and the later document
// time-stamps prove.
#include "verify/pades_level.h"

#include <cstring>

#include "verify/revocation_check.h"

// Whether the store's certificates hold these bytes.
static bool store_holds(const dss_list &certs, const der_elem &cert) {
    for (int i = 0; i < certs.count; i++)
        if (certs.lens[i] == cert.total && memcmp(certs.items[i], cert.start, cert.total) == 0) return true;
    return false;
}

bool store_validates_path(const chain_result &chain, const dss_contents &dss, int64_t when) {
    if (chain.verdict != CHAIN_TRUSTED || chain.length < 1) return false;
    for (int i = 0; i + 1 < chain.length; i++)
        if (!store_holds(dss.certs, chain.certs[i])) return false;
    revocation_data data;
    data.count = 0;
    add_dss_revocation(&data, dss);
    return judge_path_revocation(chain, data, false, when) == REVOCATION_GOOD;
}

// Where what record r covers ends: the file's end, its revision's, or
// nothing proven.
static int64_t covered_end(const sig_report &r, size_t file_size) {
    if (r.coverage == COVERAGE_WHOLE) return static_cast<int64_t>(file_size);
    return r.coverage == COVERAGE_REVISION ? r.revision_end : 0;
}

// Whether a valid document time-stamp, its authority's chain trusted and
// what follows it only signatures, covers the store written at dss_at.
static bool store_stamped(const sig_report *records, int count, int64_t dss_at, size_t file_size) {
    for (int i = 0; i < count; i++) {
        const sig_report &t = records[i];
        const bool proven = t.coverage == COVERAGE_WHOLE || t.changes_after == CHANGES_SIGNATURES;
        if (t.timestamp_kind && t.valid && proven && t.chain_judged && t.chain.verdict == CHAIN_TRUSTED &&
            covered_end(t, file_size) > dss_at)
            return true;
    }
    return false;
}

// The level of record r, as judge_pades_levels says.
static pades_level level_of(const sig_report *records, int count, const sig_report &r, int64_t dss_at,
                            size_t file_size) {
    if (r.timestamp_kind || !r.pades_subfilter || !r.valid) return PADES_NONE;
    if (!r.timestamp_valid) return PADES_B_B;
    const bool store_after = dss_at >= 0 && r.coverage == COVERAGE_REVISION &&
                             r.changes_after == CHANGES_SIGNATURES && dss_at >= r.revision_end;
    if (!store_after || !r.store_validates) return PADES_B_T;
    return store_stamped(records, count, dss_at, file_size) ? PADES_B_LTA : PADES_B_LT;
}

void judge_pades_levels(sig_report *records, int count, int64_t dss_at, size_t file_size) {
    for (int i = 0; i < count; i++) records[i].pades_level = level_of(records, count, records[i], dss_at, file_size);
}
