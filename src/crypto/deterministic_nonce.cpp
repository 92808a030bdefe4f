// RFC 6979's HMAC_DRBG: K and V updated with the private key and digest,
// then V iterated into candidates of the order's length.  Every step is the
// same for any key: the only branches count bytes.
#include "crypto/deterministic_nonce.h"

#include <string.h>

namespace {

// K = HMAC_K(V || tag || x || h1), or HMAC_K(V || tag) when x is NULL;
// then V = HMAC_K(V).
void update_key(nonce_state *st, uint8_t tag, const uint8_t *x, const uint8_t *h1) {
    const size_t hlen = (size_t)rsa_hash_length(st->hash);
    const hmac_piece pieces[4] = {{st->v, hlen}, {&tag, 1}, {x, (size_t)st->q_bytes}, {h1, (size_t)st->q_bytes}};
    hmac_pieces(st->hash, st->k, hlen, pieces, x ? 4 : 2, st->k);
    const hmac_piece v = {st->v, hlen};
    hmac_pieces(st->hash, st->k, hlen, &v, 1, st->v);
}

}  // namespace

void nonce_init(nonce_state *st, rsa_hash hash, int q_bits, const uint8_t *x_octets, const uint8_t *h1_octets) {
    st->hash = hash;
    st->q_bits = q_bits;
    st->q_bytes = (q_bits + 7) / 8;
    st->drawn = 0;
    const size_t hlen = (size_t)rsa_hash_length(hash);
    memset(st->v, 0x01, hlen);
    memset(st->k, 0x00, hlen);
    update_key(st, 0x00, x_octets, h1_octets);
    update_key(st, 0x01, x_octets, h1_octets);
}

void nonce_next(nonce_state *st, uint8_t *out) {
    if (st->drawn++ > 0) update_key(st, 0x00, nullptr, nullptr);
    const int hlen = rsa_hash_length(st->hash);
    uint8_t t[64 * 2];  // T: whole blocks of V until it holds q_bytes bytes (at most 66)
    int t_len = 0;
    while (t_len < st->q_bytes) {
        const hmac_piece v = {st->v, (size_t)hlen};
        hmac_pieces(st->hash, st->k, (size_t)hlen, &v, 1, st->v);
        memcpy(t + t_len, st->v, (size_t)hlen);
        t_len += hlen;
    }
    // bits2int: the leftmost q_bits bits of T, right-aligned.
    const int shift = 8 * st->q_bytes - st->q_bits;
    for (int i = st->q_bytes - 1; i >= 0; --i) {
        unsigned hi = i > 0 ? t[i - 1] : 0;
        out[i] = (uint8_t)(((hi << 8) | t[i]) >> shift);
    }
    explicit_bzero(t, sizeof t);
}
