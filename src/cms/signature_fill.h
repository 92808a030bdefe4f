// Filling in a signature made elsewhere: a SignedData built around a
// placeholder signature value is written again with the real value, and a
// signature time-stamp beside it when one is given.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cms/der.h"

// What filling in gives.
enum fill_result { FILL_OK = 0, FILL_NOT_PREPARED_SHAPE, FILL_NO_MEMORY };

// The SignedData der (len bytes: a ContentInfo whose only SignerInfo ends
// with its signature value `placeholder`, no unsigned attributes) with that
// value replaced by sig (sig_len bytes) and, when token is not null, the
// unsigned attribute id-aa-signatureTimeStampToken carrying it after the
// value.  FILL_OK with a new allocation in *out (*out_len bytes) that the
// caller frees.
fill_result fill_signature_value(const uint8_t *der, size_t len, const der_elem &placeholder, const uint8_t *sig,
                          size_t sig_len, const uint8_t *token, size_t token_len, uint8_t **out, size_t *out_len);
