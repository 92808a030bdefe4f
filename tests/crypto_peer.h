// Helpers shared by the tests of the cryptographic primitives: random test
// data, and OpenSSL's BIGNUM (the peer of our big numbers) with conversions
// that do not go through the code under test.
#pragma once

#include <cstring>
#include <memory>
#include <random>

#include <openssl/bn.h>

#include "pdfsign.h"
#include "support.h"

namespace crypto_peer {

inline testing_support::bytes random_bytes(std::mt19937 &rng, size_t n) {
    testing_support::bytes out(n);
    for (auto &b : out) b = (uint8_t)rng();
    return out;
}

struct BnFree {
    void operator()(BIGNUM *b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct BnCtxFree {
    void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

inline Bn new_bn() { return Bn(BN_new()); }
inline BnCtx new_bn_ctx() { return BnCtx(BN_CTX_new()); }

// The limbs of a qv_bn are the little-endian bytes of the number.
inline qv_bn to_qv(const BIGNUM *b) {
    qv_bn r;
    memset(&r, 0, sizeof r);
    BN_bn2lebinpad(b, reinterpret_cast<uint8_t *>(r.limb), (int)sizeof r.limb);
    r.len = (BN_num_bytes(b) + 7) / 8;
    return r;
}

inline Bn from_qv(const qv_bn &a) {
    return Bn(BN_lebin2bn(reinterpret_cast<const uint8_t *>(a.limb), a.len * 8, nullptr));
}

}  // namespace crypto_peer
