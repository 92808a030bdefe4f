// Path building and checking on arbitrary certificates: the input is a run
// of certificate elements, the first of them the signer, judged against
// the test PKI's root and intermediate.  The verdict and the names must
// stay within their bounds.
#include <cstdlib>
#include <cstring>

#include "cms/trust_path.h"

// The store, read on the first call and kept.
static const trust_store *test_store() {
    static trust_store store;
    static bool loaded = false;
    if (!loaded) trust_store_load(PDFSIGN_FUZZ_TRUST_STORE, &store);
    loaded = true;
    return &store;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    der_elem first;
    const uint8_t *signer = read_elem(data, size, &first) ? data : nullptr;
    chain_result result;
    judge_chain(signer, signer ? first.total : 0, data, size, test_store(), 1798027200, &result);
    if (result.verdict != CHAIN_TRUSTED && result.verdict != CHAIN_UNTRUSTED && result.verdict != CHAIN_INVALID)
        abort();
    if (result.length < 0 || result.length > kMaxPathLength) abort();
    for (int i = 0; i < result.length; i++)
        if (strnlen(result.subjects[i], sizeof result.subjects[i]) == sizeof result.subjects[i]) abort();
    x509_cert cert;
    x509_read(data, size, &cert);
    return 0;
}
