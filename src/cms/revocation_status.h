// What revocation data say of one certificate, and whether they speak for
// a given moment: the record that OCSP responses (cms/ocsp) and CRLs
// (cms/crl) are both read into, and the rule of their freshness.
#pragma once
#include <cstdint>

#include "cms/der.h"

enum revocation_status : uint8_t { REVOCATION_UNKNOWN = 0, REVOCATION_GOOD, REVOCATION_REVOKED };

// One answer for one certificate, as its data give it.
struct revocation_answer {
    revocation_status said;  // good, revoked, or unknown (a responder that does not know it)
    int64_t revoked_at;      // when said is revoked
    bool on_hold;            // revoked for certificateHold, which may be lifted
    bool after_expiry;       // the data were made after the certificate expired
    int64_t this_update;
    int64_t next_update;     // -1 when the data name none
};

// The difference of clocks allowed between the data's producer and us.
constexpr int64_t kRevocationSkew = 300;

// What the answer proves of the certificate at `when`:
//   revoked  it was revoked at or before `when` (a hold only while the data
//            are current at `when`, since a hold may be lifted);
//   good     it was good (or revoked only later) by data that speak for
//            `when`: made at or after it, or made before and current
//            until after it; and not made after the certificate expired,
//            when lists may leave it out;
//   unknown  anything else.
revocation_status status_at(const revocation_answer &answer, int64_t when);

// The CRLReason of a hold (RFC 5280 5.3.1).
constexpr uint8_t kReasonCertificateHold = 6;

// True when the Extensions (a SEQUENCE OF Extension; tag 0 when absent)
// hold one marked critical, or do not read: data we cannot act on whole.
bool has_critical_extension(const der_elem &extensions);
