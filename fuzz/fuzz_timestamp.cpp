// Time-stamp answers and time-stamped SignedData on arbitrary bytes: the
// response reader, the token check and the PAdES binding check must stay
// within the input, and a token they accept must lie inside it with a
// genTime of the documented form.
#include <cstdlib>
#include <cstring>

#include "cms/cades.h"
#include "cms/timestamp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A seed carries its hash and nonce in its last 40 bytes.
    uint8_t hash[32] = {0}, nonce[8] = {0};
    if (size >= 40) {
        memcpy(hash, data + size - 40, 32);
        memcpy(nonce, data + size - 8, 8);
    }
    char why[256];
    der_elem token;
    size_t body = size >= 40 ? size - 40 : size;
    const timestamp_imprint imprint = {RSA_HASH_SHA256, hash, "the seed's hash"};
    if (read_timestamp_response(data, body, imprint, nonce, &token, why, sizeof why) == 0 &&
        (token.start < data || token.start + token.total > data + body))
        abort();
    signed_data_view message;
    read_signed_data(data, size, &message);
    timestamp_check check;
    check_signature_timestamp(message, &check);
    size_t len = strnlen(check.gen_time, sizeof check.gen_time);
    if (len == sizeof check.gen_time || (len && (len != 20 || check.gen_time[19] != 'Z'))) abort();
    pades_signer_bound(message);
    return 0;
}
