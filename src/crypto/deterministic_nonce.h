// The deterministic nonces of DSA and ECDSA (RFC 6979 section 3.2): an
// HMAC_DRBG keyed with the private key and the message's digest, read as
// candidates until one lies in 1..q-1.
#pragma once
#include <stdint.h>

#include "crypto/hmac.h"

// The generator's state: K and V of the RFC, and the order's sizes.
struct nonce_state {
    rsa_hash hash;
    uint8_t k[64], v[64];
    int q_bits;    // qlen, the order's bit length
    int q_bytes;   // rlen / 8
    int drawn;     // candidates drawn so far
};

// Steps a to g: the state for the private key x and the digest h1, both
// already as q_bytes octets (int2octets(x) and bits2octets(h1), the latter
// reduced modulo q by the caller).  Key material: wipe the state after use.
void nonce_init(nonce_state *st, rsa_hash hash, int q_bits, const uint8_t *x_octets, const uint8_t *h1_octets);

// Step h: the next candidate bits2int(T) into out[0 .. q_bytes), the
// number below 2^q_bits, big-endian.  The caller checks 1 <= k < q and asks
// again when it is not; the generator never looks at the candidate.
void nonce_next(nonce_state *st, uint8_t *out);
