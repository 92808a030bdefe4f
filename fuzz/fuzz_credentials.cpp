// Credential loading (PEM and PKCS#12) on arbitrary files, with the
// password of the test containers, as signing loads them: an RSA key into
// the record or an EC key beside it, and the chain.  Every failure must
// leave a message and every record wiped.
#include <cstdlib>
#include <cstring>

#include "cms/credentials.h"
#include "fuzz_input.h"

// True when every byte of the record is zero.
template <typename T>
static bool wiped(const T &record) {
    for (size_t i = 0; i < sizeof record; i++)
        if (reinterpret_cast<const uint8_t *>(&record)[i]) return false;
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_file file(data, size);
    qv_pfx pfx;
    cert_chain chain;
    ec_private_key ec;
    char err[256] = "";
    credentials_error r = load_credentials(file.path, "test-password", &pfx, &chain, &ec, err, sizeof err);
    if (r != CRED_OK && err[0] == 0) abort();
    if (r != CRED_OK && (!wiped(pfx) || !wiped(ec) || chain.count)) abort();
    if (r == CRED_OK && ((pfx.key.n_bytes == 0) == (ec.scalar_len == 0) || !pfx.cert_der)) abort();
    qv_pfx_free(&pfx);
    ec_private_key_wipe(&ec);
    cert_chain_free(&chain);
    if (!wiped(pfx) || !wiped(ec)) abort();
    return 0;
}
