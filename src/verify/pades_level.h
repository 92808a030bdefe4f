// The PAdES baseline level a signature reaches: B-B, B-T with a valid
// signature time-stamp, B-LT when the document security store validates
// its signer, B-LTA when a valid document time-stamp covers that store.
#pragma once
#include <cstdint>

#include "cms/der.h"
#include "cms/signed_data.h"
#include "cms/timestamp.h"
#include "pdf/dss_reader.h"
#include "verify/verify.h"

enum pades_level : uint8_t { PADES_NONE = 0, PADES_B_B, PADES_B_T, PADES_B_LT, PADES_B_LTA };

// Whether the store alone validates the signer's certificate at `when`: a
// path from it through the message's and the store's certificates to a
// self-signed certificate of the store checks out, the store holds every
// certificate of that path, and for each but that root it holds revocation
// data that say good at `when`.  False when memory runs out.
bool store_validates(const der_elem &signer, const signed_data_view &message, const dss_contents &dss,
                     int64_t when);
// The same for the authority that signed the message's signature
// time-stamp (stamp, as its check read it), through the token's and the
// store's certificates.
bool store_validates_authority(const signed_data_view &message, const timestamp_check &stamp,
                               const dss_contents &dss, int64_t when);
// Settles the levels once every one of the count records (the file's, in
// its order) is checked, the store's object beginning at dss_at (-1: no
// store, or one inside an object stream): a B-LT stays so only when the
// store lies in a revision after the signature's and what follows that
// revision only adds signatures (else B-T), and becomes B-LTA when a valid
// document time-stamp covers the store.
void settle_pades_levels(sig_report *records, int count, int64_t dss_at);
