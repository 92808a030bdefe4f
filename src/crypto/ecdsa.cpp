// ECDSA over the curve templates: numbers modulo the order n for r, s and
// the nonce's inverse, the point arithmetic of crypto/ec_point, and the
// dispatch from the curve's name to its instance.
#include "crypto/ecdsa.h"

#include <string.h>

#include <type_traits>

#include "crypto/bignum.h"
#include "crypto/deterministic_nonce.h"
#include "crypto/ec_p256_table.h"
#include "crypto/ec_jacobian.h"

namespace {

// x = x - m when x >= m; for x below 2m.  Constant time.
template <int N>
void reduce_once(fe<N> &x, const modulus<N> &M) {
    fe<N> d;
    uint64_t borrow = limbs_sub(d, x, M.m);
    fe_cmov(x, d, borrow - 1);
}

// All ones when k is in 1..n-1, else zero.  Constant time.
template <class C>
uint64_t scalar_in_range(const fe<C::N> &k) {
    return ~fe_is_zero(k) & limbs_less(k, C::n.m);
}

// e = the leftmost C::bits bits of the digest (all of it when shorter),
// reduced modulo n (FIPS 186-4 section 6.4; RFC 6979's bits2int, then the
// reduction of bits2octets).
template <class C>
void digest_to_scalar(fe<C::N> &e, const uint8_t *digest, size_t len) {
    constexpr int L = C::bytes;
    if (len < (size_t)L) {
        fe_from_be(e, digest, (int)len);
    } else {
        fe_from_be(e, digest, L);
        constexpr int shift = 8 * L - C::bits;  // 7 on P-521, else 0
        if constexpr (shift != 0) {
            for (int i = 0; i < C::N; ++i)
                e.v[i] = (e.v[i] >> shift) | (i + 1 < C::N ? e.v[i + 1] << (64 - shift) : 0);
        }
    }
    reduce_once(e, C::n);
}

// The public number of big-endian bytes (leading zeros allowed) when it is
// in 1..n-1; false otherwise.
template <class C>
bool public_scalar(fe<C::N> &k, const uint8_t *in, size_t len) {
    while (len && *in == 0) ++in, --len;
    if (len > (size_t)C::bytes) return false;
    fe_from_be(k, in, (int)len);
    return scalar_in_range<C>(k) != 0;
}

// The fixed-base table of the curve: P-256's, or none.
template <class C>
const fixed_base_table<C::N> *base_table() {
    if constexpr (std::is_base_of<curve_p256, C>::value) {
        static constexpr fixed_base_table<4> table = {p256_base_table, 43};
        return &table;
    } else {
        return nullptr;
    }
}

// r = k * G for a secret k below 2^bits.
template <class C>
void base_mul_secret(ec_point<C::N> &r, const fe<C::N> &k) {
    if constexpr (std::is_base_of<curve_p256, C>::value) {
        point_mul_fixed_secret<C>(r, k, *base_table<C>());
    } else {
        ec_point<C::N> g;
        point_from_affine<C>(g, ec_affine<C::N>{C::gx, C::gy});
        point_mul_secret<C>(r, g, k);
    }
}

template <class C>
int verify(const uint8_t *pub, size_t pub_len, const uint8_t *digest, size_t digest_len, const uint8_t *r_in,
           size_t r_len, const uint8_t *s_in, size_t s_len) {
    constexpr int N = C::N;
    fe<N> r, s, e, w, u1, u2;
    ec_affine<N> q;
    if (!public_scalar<C>(r, r_in, r_len) || !public_scalar<C>(s, s_in, s_len)) return 0;
    if (!point_decode<C>(q, pub, pub_len)) return 0;
    digest_to_scalar<C>(e, digest, digest_len);
    fe_enter(w, s, C::n);
    ninv<C>(w, w);     // s^-1 R
    C::nmul(u1, e, w);  // e s^-1, out of Montgomery form
    C::nmul(u2, r, w);
    ec_jac<N> sum;
    jac_mul2_public<C>(sum, u1, u2, q, base_table<C>());
    if (fe_is_zero(sum.z)) return 0;
    // x(sum) mod n == r, without the inverse: X == r' Z^2 for r' = r, and
    // for r + n when that is below p.
    fe<N> rp, zz, rz, rn;
    fmul<C>(zz, sum.z, sum.z);
    fe_enter(rp, r, C::p);
    fmul<C>(rz, rp, zz);
    if (fe_equal(rz, sum.x)) return 1;
    limbs_add(rn, r, C::n.m);
    if (!limbs_less(rn, C::p.m)) return 0;
    fe_enter(rp, rn, C::p);
    fmul<C>(rz, rp, zz);
    return fe_equal(rz, sum.x) ? 1 : 0;
}

template <class C>
int sign_with_nonce(const uint8_t *priv, size_t priv_len, const uint8_t *k_in, const uint8_t *digest,
                    size_t digest_len, uint8_t *out) {
    constexpr int N = C::N, L = C::bytes;
    if (priv_len > (size_t)L) return 0;
    fe<N> d, k, e, r, s, dm, km, t, x;
    fe_from_be(d, priv, (int)priv_len);
    fe_from_be(k, k_in, L);
    uint64_t ok = scalar_in_range<C>(d) & scalar_in_range<C>(k);
    ec_point<N> p;
    base_mul_secret<C>(p, k);
    point_affine_x<C>(x, p);
    fe_leave(r, x, C::p);
    reduce_once(r, C::n);  // x < p < 2n
    digest_to_scalar<C>(e, digest, digest_len);
    // s = k^-1 (e + r d) mod n.
    fe_enter(dm, d, C::n);
    C::nmul(t, r, dm);
    fe_add(t, e, t, C::n);
    fe_enter(km, k, C::n);
    ninv<C>(km, km);
    C::nmul(s, t, km);
    ok &= ~fe_is_zero(r) & ~fe_is_zero(s);
    fe_to_be(out, L, r);
    fe_to_be(out + L, L, s);
    explicit_bzero(&d, sizeof d);
    explicit_bzero(&k, sizeof k);
    explicit_bzero(&dm, sizeof dm);
    explicit_bzero(&km, sizeof km);
    explicit_bzero(&t, sizeof t);
    explicit_bzero(&p, sizeof p);
    explicit_bzero(&x, sizeof x);
    return (int)(ok & 1);
}

template <class C>
int sign(const uint8_t *priv, size_t priv_len, rsa_hash hash, const uint8_t *digest, size_t digest_len,
         uint8_t *out) {
    constexpr int N = C::N, L = C::bytes;
    memset(out, 0, 2 * (size_t)L);
    if (priv_len > (size_t)L || hash == RSA_HASH_SHA1) return 0;
    fe<N> d, h1;
    fe_from_be(d, priv, (int)priv_len);
    const bool key_ok = scalar_in_range<C>(d) != 0;
    uint8_t x_octets[L], h1_octets[L], k[L];
    fe_to_be(x_octets, L, d);
    explicit_bzero(&d, sizeof d);
    digest_to_scalar<C>(h1, digest, digest_len);
    fe_to_be(h1_octets, L, h1);
    nonce_state st;
    nonce_init(&st, hash, C::bits, x_octets, h1_octets);
    // A candidate fails (k out of range, r or s zero) with odds below
    // 2^-32 each; sixteen failures in a row mean the key is no key.
    int ok = 0;
    for (int tries = 0; key_ok && !ok && tries < 16; ++tries) {
        nonce_next(&st, k);
        ok = sign_with_nonce<C>(x_octets, L, k, digest, digest_len, out);
    }
    if (!ok) memset(out, 0, 2 * (size_t)L);
    explicit_bzero(x_octets, sizeof x_octets);
    explicit_bzero(k, sizeof k);
    explicit_bzero(&st, sizeof st);
    return ok;
}

template <class C>
int public_key(const uint8_t *priv, size_t priv_len, uint8_t *out) {
    constexpr int N = C::N;
    memset(out, 0, 1 + 2 * (size_t)C::bytes);
    if (priv_len > (size_t)C::bytes) return 0;
    fe<N> d;
    fe_from_be(d, priv, (int)priv_len);
    const uint64_t ok = scalar_in_range<C>(d);
    ec_point<N> p;
    ec_affine<N> a;
    base_mul_secret<C>(p, d);
    point_to_affine<C>(a, p);
    point_encode<C>(out, a);
    for (int i = 0; i < 1 + 2 * C::bytes; ++i) out[i] &= (uint8_t)ok;  // zeros for no key, without a branch
    explicit_bzero(&d, sizeof d);
    explicit_bzero(&p, sizeof p);
    explicit_bzero(&a, sizeof a);
    return (int)(ok & 1);
}

template <class C>
int uncompressed_point(const uint8_t *in, size_t len, uint8_t *out) {
    ec_affine<C::N> a;
    memset(out, 0, 1 + 2 * (size_t)C::bytes);
    if (!point_decode<C>(a, in, len)) return 0;
    point_encode<C>(out, a);
    return 1;
}

// 1 when P-256 runs on the mulx/adcx/adox product: when the kernel the
// library chose when it was loaded has those instructions (the ADX kernel,
// and the IFMA one, whose other operations run on them).
bool p256_adx() { return mont_kernel_chosen() != MONT_KERNEL_PORTABLE; }

}  // namespace

int ec_scalar_bytes(ec_curve curve) {
    return curve == EC_P256 ? curve_p256::bytes : curve == EC_P384 ? curve_p384::bytes : curve_p521::bytes;
}

int ecdsa_verify(ec_curve curve, const uint8_t *pub, size_t pub_len, const uint8_t *digest, size_t digest_len,
                 const uint8_t *r, size_t r_len, const uint8_t *s, size_t s_len) {
    switch (curve) {
    case EC_P256:
        return p256_adx() ? verify<curve_p256_adx>(pub, pub_len, digest, digest_len, r, r_len, s, s_len) : verify<curve_p256>(pub, pub_len, digest, digest_len, r, r_len, s, s_len);
    case EC_P384: return verify<curve_p384>(pub, pub_len, digest, digest_len, r, r_len, s, s_len);
    case EC_P521: return verify<curve_p521>(pub, pub_len, digest, digest_len, r, r_len, s, s_len);
    }
    return 0;
}

int ecdsa_sign(ec_curve curve, const uint8_t *priv, size_t priv_len, rsa_hash hash, const uint8_t *digest,
               size_t digest_len, uint8_t *r_s_out) {
    switch (curve) {
    case EC_P256:
        return p256_adx() ? sign<curve_p256_adx>(priv, priv_len, hash, digest, digest_len, r_s_out) : sign<curve_p256>(priv, priv_len, hash, digest, digest_len, r_s_out);
    case EC_P384: return sign<curve_p384>(priv, priv_len, hash, digest, digest_len, r_s_out);
    case EC_P521: return sign<curve_p521>(priv, priv_len, hash, digest, digest_len, r_s_out);
    }
    return 0;
}

int ecdsa_sign_with_nonce(ec_curve curve, const uint8_t *priv, size_t priv_len, const uint8_t *k,
                          const uint8_t *digest, size_t digest_len, uint8_t *r_s_out) {
    switch (curve) {
    case EC_P256:
        return p256_adx() ? sign_with_nonce<curve_p256_adx>(priv, priv_len, k, digest, digest_len, r_s_out) : sign_with_nonce<curve_p256>(priv, priv_len, k, digest, digest_len, r_s_out);
    case EC_P384: return sign_with_nonce<curve_p384>(priv, priv_len, k, digest, digest_len, r_s_out);
    case EC_P521: return sign_with_nonce<curve_p521>(priv, priv_len, k, digest, digest_len, r_s_out);
    }
    return 0;
}

int ec_public_key(ec_curve curve, const uint8_t *priv, size_t priv_len, uint8_t *out) {
    switch (curve) {
    case EC_P256:
        return p256_adx() ? public_key<curve_p256_adx>(priv, priv_len, out) : public_key<curve_p256>(priv, priv_len, out);
    case EC_P384: return public_key<curve_p384>(priv, priv_len, out);
    case EC_P521: return public_key<curve_p521>(priv, priv_len, out);
    }
    return 0;
}

int ec_point_uncompressed(ec_curve curve, const uint8_t *in, size_t len, uint8_t *out) {
    switch (curve) {
    case EC_P256: return uncompressed_point<curve_p256>(in, len, out);
    case EC_P384: return uncompressed_point<curve_p384>(in, len, out);
    case EC_P521: return uncompressed_point<curve_p521>(in, len, out);
    }
    return 0;
}
