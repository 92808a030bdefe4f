// The NIST prime curves y^2 = x^3 - 3x + b of FIPS 186-4 appendix D.1.2
// (SEC 2 secp256r1, secp384r1, secp521r1): their primes, orders,
// coefficients and base points, with the Montgomery constants derived at
// compile time, and the compile-time check that each base point is on its curve.
#pragma once
#include <string.h>

#include <type_traits>

#include "crypto/ec_field.h"

// The curves the library signs and verifies with.
enum ec_curve { EC_P256, EC_P384, EC_P521 };

// The number written in hex (most significant digit first) as N limbs.
template <int N>
constexpr fe<N> fe_from_hex(const char *hex) {
    fe<N> r{};
    int len = 0;
    while (hex[len]) ++len;
    for (int i = 0; i < len; ++i) {
        char c = hex[len - 1 - i];
        uint64_t d = c >= 'a' ? (uint64_t)(c - 'a' + 10) : (uint64_t)(c - '0');
        r.v[i / 16] |= d << (4 * (i % 16));
    }
    return r;
}

// A curve's record: field and order moduli, b and the base point in
// Montgomery form modulo p; bits is that of p and of n, bytes their length.
// mul, sqr, add, sub, nmul, nsqr: the field operations modulo p and the
// products and squares modulo n at run time, the prime's own reduction
// where it has one.
struct curve_p256 {
    static constexpr int N = 4, bits = 256, bytes = 32;
    static constexpr modulus<N> p =
        make_modulus(fe_from_hex<N>("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff"));
    static constexpr modulus<N> n =
        make_modulus(fe_from_hex<N>("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551"));
    static constexpr fe<N> b =
        montgomery_of(fe_from_hex<N>("5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b"), p);
    static constexpr fe<N> gx =
        montgomery_of(fe_from_hex<N>("6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"), p);
    static constexpr fe<N> gy =
        montgomery_of(fe_from_hex<N>("4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5"), p);
    static void mul(fe<N> &r, const fe<N> &a, const fe<N> &b) { fe_mul_p256(r, a, b); }
    static void sqr(fe<N> &r, const fe<N> &a) { fe_mul_p256(r, a, a); }
    static void add(fe<N> &r, const fe<N> &a, const fe<N> &b) { fe_add(r, a, b, p); }
    static void sub(fe<N> &r, const fe<N> &a, const fe<N> &b) { fe_sub(r, a, b, p); }
    static void nmul(fe<N> &r, const fe<N> &a, const fe<N> &b) { fe_mul(r, a, b, n); }
    static void nsqr(fe<N> &r, const fe<N> &a) { fe_mul(r, a, a, n); }
};

// P-256 with its field products and squares on mulx, adcx and adox (which
// needs BMI2 and ADX), its sums and differences in assembly too, and its
// squares modulo n on mulx; its products modulo n stay the generic ones
// (on these instructions they were no faster).
struct curve_p256_adx : curve_p256 {
    static void mul(fe<N> &r, const fe<N> &a, const fe<N> &b) { fe_mul_p256_adx(r, a, b); }
    static void sqr(fe<N> &r, const fe<N> &a) { fe_sqr_p256_adx(r, a); }
    static void nsqr(fe<N> &r, const fe<N> &a) { fe_sqr4_adx(r, a, n); }
    static void add(fe<N> &r, const fe<N> &a, const fe<N> &b) { fe_add_p256_asm(r, a, b); }
    static void sub(fe<N> &r, const fe<N> &a, const fe<N> &b) { fe_sub_p256_asm(r, a, b); }
};

struct curve_p384 {
    static constexpr int N = 6, bits = 384, bytes = 48;
    static constexpr modulus<N> p = make_modulus(fe_from_hex<N>(
        "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff"));
    static constexpr modulus<N> n = make_modulus(fe_from_hex<N>(
        "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973"));
    static constexpr fe<N> b = montgomery_of(
        fe_from_hex<N>(
            "b3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875ac656398d8a2ed19d2a85c8edd3ec2aef"),
        p);
    static constexpr fe<N> gx = montgomery_of(
        fe_from_hex<N>(
            "aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7"),
        p);
    static constexpr fe<N> gy = montgomery_of(
        fe_from_hex<N>(
            "3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea0e5f"),
        p);
    static void mul(fe<N> &r, const fe<N> &a, const fe<N> &b) { fe_mul(r, a, b, p); }
    static void sqr(fe<N> &r, const fe<N> &a) { fe_mul(r, a, a, p); }
    static void add(fe<N> &r, const fe<N> &a, const fe<N> &b) { fe_add(r, a, b, p); }
    static void sub(fe<N> &r, const fe<N> &a, const fe<N> &b) { fe_sub(r, a, b, p); }
    static void nmul(fe<N> &r, const fe<N> &a, const fe<N> &b) { fe_mul(r, a, b, n); }
    static void nsqr(fe<N> &r, const fe<N> &a) { fe_mul(r, a, a, n); }
};

struct curve_p521 {
    static constexpr int N = 9, bits = 521, bytes = 66;
    static constexpr modulus<N> p = make_modulus(fe_from_hex<N>(
        "1fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "fffffffffffffffffffffffffffffff"));
    static constexpr modulus<N> n = make_modulus(fe_from_hex<N>(
        "1fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffa51868783bf2f966b7fcc0148f709a5d03bb5"
        "c9b8899c47aebb6fb71e91386409"));
    static constexpr fe<N> b = montgomery_of(
        fe_from_hex<N>("051953eb9618e1c9a1f929a21a0b68540eea2da725b99b315f3b8b489918ef109e156193951ec7e937b1652c0bd"
                       "3bb1bf073573df883d2c34f1ef451fd46b503f00"),
        p);
    static constexpr fe<N> gx = montgomery_of(
        fe_from_hex<N>("0c6858e06b70404e9cd9e3ecb662395b4429c648139053fb521f828af606b4d3dbaa14b5e77efe75928fe1dc127"
                       "a2ffa8de3348b3c1856a429bf97e7e31c2e5bd66"),
        p);
    static constexpr fe<N> gy = montgomery_of(
        fe_from_hex<N>("11839296a789a3bc0045c8a5fb42c7d1bd998f54449579b446817afbd17273e662c97ee72995ef42640c550b901"
                       "3fad0761353c7086a272c24088be94769fd16650"),
        p);
    static void mul(fe<N> &r, const fe<N> &a, const fe<N> &b) { fe_mul_p521(r, a, b); }
    static void sqr(fe<N> &r, const fe<N> &a) { fe_mul_p521(r, a, a); }
    static void add(fe<N> &r, const fe<N> &a, const fe<N> &b) { fe_add(r, a, b, p); }
    static void sub(fe<N> &r, const fe<N> &a, const fe<N> &b) { fe_sub(r, a, b, p); }
    static void nmul(fe<N> &r, const fe<N> &a, const fe<N> &b) { fe_mul(r, a, b, n); }
    static void nsqr(fe<N> &r, const fe<N> &a) { fe_mul(r, a, a, n); }
};

// r = a * b / R mod p, the field product of curve C.
template <class C>
inline void fmul(fe<C::N> &r, const fe<C::N> &a, const fe<C::N> &b) {
    C::mul(r, a, b);
}

// r = a^2 / R mod p.
template <class C>
inline void fsqr(fe<C::N> &r, const fe<C::N> &a) {
    C::sqr(r, a);
}

// r = a + b mod p and r = a - b mod p.
template <class C>
inline void fadd(fe<C::N> &r, const fe<C::N> &a, const fe<C::N> &b) {
    C::add(r, a, b);
}
template <class C>
inline void fsub(fe<C::N> &r, const fe<C::N> &a, const fe<C::N> &b) {
    C::sub(r, a, b);
}

// r = a^-1 = a^(p - 2) mod p on P-256 (0 for a = 0), by a fixed addition
// chain: p - 2 is 32 ones, 31 zeros, a one, 96 zeros, 94 ones, a zero and a
// one; x_k = a^(2^k - 1) built from x1, x2, x3, x6, x12, x15, x30, x32
// (255 squarings and 12 products in all).
template <class C>
inline void finv_p256(fe<4> &r, const fe<4> &a) {
    auto mul = [](fe<4> &x, const fe<4> &y, const fe<4> &z) { fmul<C>(x, y, z); };
    auto sqr = [](fe<4> &x, const fe<4> &y) { fsqr<C>(x, y); };
    fe<4> x2, x3, x6, x12, x15, x30, x32, t;
    fe_sqr_times_mul(x2, a, 1, a, mul, sqr);
    fe_sqr_times_mul(x3, x2, 1, a, mul, sqr);
    fe_sqr_times_mul(x6, x3, 3, x3, mul, sqr);
    fe_sqr_times_mul(x12, x6, 6, x6, mul, sqr);
    fe_sqr_times_mul(x15, x12, 3, x3, mul, sqr);
    fe_sqr_times_mul(x30, x15, 15, x15, mul, sqr);
    fe_sqr_times_mul(x32, x30, 2, x2, mul, sqr);
    fe_sqr_times_mul(t, x32, 32, a, mul, sqr);
    fe_sqr_times_mul(t, t, 128, x32, mul, sqr);
    fe_sqr_times_mul(t, t, 32, x32, mul, sqr);
    fe_sqr_times_mul(t, t, 30, x30, mul, sqr);
    fe_sqr_times_mul(r, t, 2, a, mul, sqr);
}

// r = a^-1 mod p (0 for a = 0), in constant time.
template <class C>
inline void finv(fe<C::N> &r, const fe<C::N> &a) {
    if constexpr (std::is_base_of<curve_p256, C>::value) {
        finv_p256<C>(r, a);
    } else {
        fe_pow_with(
            r, a, C::p.m_minus_2, C::p.one,
            [](fe<C::N> &x, const fe<C::N> &y, const fe<C::N> &z) { fmul<C>(x, y, z); },
            [](fe<C::N> &x, const fe<C::N> &y) { fsqr<C>(x, y); });
    }
}

// r = a^-1 = a^(n - 2) mod n on P-256 (0 for a = 0): the top 128 bits of
// n - 2 (32 ones, 32 zeros, 64 ones) by a chain of x_k = a^(2^k - 1), the
// low 128 by sliding windows over the odd powers a^1..a^15.
template <class C>
inline void ninv_p256(fe<4> &r, const fe<4> &a) {
    auto mul = [](fe<4> &x, const fe<4> &y, const fe<4> &z) { C::nmul(x, y, z); };
    auto sqr = [](fe<4> &x, const fe<4> &y) { C::nsqr(x, y); };
    fe<4> odd[8], a2, x8, x16, x32, t;
    odd[0] = a;
    C::nsqr(a2, a);
    for (int i = 1; i < 8; ++i) C::nmul(odd[i], odd[i - 1], a2);
    fe_sqr_times_mul(x8, odd[7], 4, odd[7], mul, sqr);  // odd[7] = x4
    fe_sqr_times_mul(x16, x8, 8, x8, mul, sqr);
    fe_sqr_times_mul(x32, x16, 16, x16, mul, sqr);
    fe_sqr_times_mul(t, x32, 64, x32, mul, sqr);
    fe_sqr_times_mul(t, t, 32, x32, mul, sqr);
    fe_pow_sliding_tail(t, odd, C::n.m_minus_2, 127, mul, sqr);
    r = t;
    explicit_bzero(odd, sizeof odd);
    explicit_bzero(&a2, sizeof a2);
    explicit_bzero(&x8, sizeof x8);
    explicit_bzero(&x16, sizeof x16);
    explicit_bzero(&x32, sizeof x32);
    explicit_bzero(&t, sizeof t);
}

// r = a^-1 mod n (0 for a = 0), in constant time.
template <class C>
inline void ninv(fe<C::N> &r, const fe<C::N> &a) {
    if constexpr (std::is_base_of<curve_p256, C>::value) {
        ninv_p256<C>(r, a);
    } else {
        fe_pow_with(
            r, a, C::n.m_minus_2, C::n.one,
            [](fe<C::N> &x, const fe<C::N> &y, const fe<C::N> &z) { C::nmul(x, y, z); },
            [](fe<C::N> &x, const fe<C::N> &y) { C::nsqr(x, y); });
    }
}

// r = x^3 - 3x + b, the right side of the curve equation, in Montgomery form.
template <class C>
constexpr void curve_rhs(fe<C::N> &r, const fe<C::N> &x) {
    fe<C::N> t{};
    fe_sqr(r, x, C::p);
    fe_mul(r, r, x, C::p);
    fe_add(t, x, x, C::p);
    fe_add(t, t, x, C::p);
    fe_sub(r, r, t, C::p);
    fe_add(r, r, C::b, C::p);
}

// 1 when (x, y), in Montgomery form, satisfies y^2 = x^3 - 3x + b.
template <class C>
constexpr bool on_curve_const(const fe<C::N> &x, const fe<C::N> &y) {
    fe<C::N> lhs{}, rhs{};
    fe_sqr(lhs, y, C::p);
    curve_rhs<C>(rhs, x);
    return fe_equal(lhs, rhs) != 0;
}

static_assert(on_curve_const<curve_p256>(curve_p256::gx, curve_p256::gy), "P-256 base point");
static_assert(on_curve_const<curve_p384>(curve_p384::gx, curve_p384::gy), "P-384 base point");
static_assert(on_curve_const<curve_p521>(curve_p521::gx, curve_p521::gy), "P-521 base point");
