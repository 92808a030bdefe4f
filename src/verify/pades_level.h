// The PAdES baseline level a signature reaches: B-B, B-T with a valid
// signature time-stamp, B-LT when the document security store validates
// its signer, B-LTA when a valid document time-stamp covers that store.
#pragma once
#include <cstdint>

#include "cms/der.h"
#include "cms/signed_data.h"
#include "pdf/dss_reader.h"

enum pades_level : uint8_t { PADES_NONE = 0, PADES_B_B, PADES_B_T, PADES_B_LT, PADES_B_LTA };

// Whether the store alone validates the signer's certificate at `when`: a
// path from it through the message's and the store's certificates to a
// self-signed certificate of the store checks out, the store holds every
// certificate of that path, and for each but that root it holds revocation
// data that say good at `when`.  False when memory runs out.
bool store_validates(const der_elem &signer, const signed_data_view &message, const dss_contents &dss,
                     int64_t when);
