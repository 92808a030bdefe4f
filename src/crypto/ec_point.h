// The group law of the curves y^2 = x^3 - 3x + b in projective coordinates
// (X : Y : Z), x = X/Z and y = Y/Z, by the complete formulas of
// Renes, Costello and Batina (2016), valid for every pair of points; the
// constant-time scalar multiplications built on it for secret scalars; the
// digit forms of scalars; and the SEC 1 encodings of points.  (The public
// multiplication of signature checks is crypto/ec_jacobian's.)
#pragma once
#include <stddef.h>
#include <emmintrin.h>
#include <string.h>

#include "crypto/ec_curves.h"

template <int N>
struct ec_point {
    fe<N> x, y, z;  // Montgomery form modulo p; z = 0 for the point at infinity
};

template <int N>
struct ec_affine {
    fe<N> x, y;
};

// The second half of both additions, from t0 = X1 X2, t1 = Y1 Y2, t2 = Z1 Z2,
// t3 = X1 Y2 + X2 Y1, t4 = Y1 Z2 + Y2 Z1 and y3 = X1 Z2 + X2 Z1 (steps 19-43
// of Algorithm 4, 12-36 of Algorithm 5).
template <class C>
inline void point_add_finish(ec_point<C::N> &r, fe<C::N> t0, fe<C::N> t1, fe<C::N> t2, const fe<C::N> &t3,
                             const fe<C::N> &t4, fe<C::N> y3) {
    fe<C::N> x3, z3;
    fmul<C>(z3, C::b, t2);
    fsub<C>(x3, y3, z3);
    fadd<C>(z3, x3, x3);
    fadd<C>(x3, x3, z3);
    fsub<C>(z3, t1, x3);
    fadd<C>(x3, t1, x3);
    fmul<C>(y3, C::b, y3);
    fadd<C>(t1, t2, t2);
    fadd<C>(t2, t1, t2);
    fsub<C>(y3, y3, t2);
    fsub<C>(y3, y3, t0);
    fadd<C>(t1, y3, y3);
    fadd<C>(y3, t1, y3);
    fadd<C>(t1, t0, t0);
    fadd<C>(t0, t1, t0);
    fsub<C>(t0, t0, t2);
    fmul<C>(t1, t4, y3);
    fmul<C>(t2, t0, y3);
    fmul<C>(y3, x3, z3);
    fadd<C>(y3, y3, t2);
    fmul<C>(x3, t3, x3);
    fsub<C>(x3, x3, t1);
    fmul<C>(z3, t4, z3);
    fmul<C>(t1, t3, t0);
    fadd<C>(z3, z3, t1);
    r.x = x3;
    r.y = y3;
    r.z = z3;
}

// r = p + q (Algorithm 4 of the paper, a = -3); r may be p or q.
template <class C>
__attribute__((noinline)) void point_add(ec_point<C::N> &r, const ec_point<C::N> &p, const ec_point<C::N> &q) {
    fe<C::N> t0, t1, t2, t3, t4, x3, y3;
    fmul<C>(t0, p.x, q.x);
    fmul<C>(t1, p.y, q.y);
    fmul<C>(t2, p.z, q.z);
    fadd<C>(t3, p.x, p.y);
    fadd<C>(t4, q.x, q.y);
    fmul<C>(t3, t3, t4);
    fadd<C>(t4, t0, t1);
    fsub<C>(t3, t3, t4);
    fadd<C>(t4, p.y, p.z);
    fadd<C>(x3, q.y, q.z);
    fmul<C>(t4, t4, x3);
    fadd<C>(x3, t1, t2);
    fsub<C>(t4, t4, x3);
    fadd<C>(x3, p.x, p.z);
    fadd<C>(y3, q.x, q.z);
    fmul<C>(x3, x3, y3);
    fadd<C>(y3, t0, t2);
    fsub<C>(y3, x3, y3);
    point_add_finish<C>(r, t0, t1, t2, t3, t4, y3);
}

// r = p + q for q affine, never the point at infinity (Algorithm 5, a = -3);
// r may be p.
template <class C>
__attribute__((noinline)) void point_add_affine(ec_point<C::N> &r, const ec_point<C::N> &p, const ec_affine<C::N> &q) {
    fe<C::N> t0, t1, t3, t4, y3;
    fmul<C>(t0, p.x, q.x);
    fmul<C>(t1, p.y, q.y);
    fadd<C>(t3, q.x, q.y);
    fadd<C>(t4, p.x, p.y);
    fmul<C>(t3, t3, t4);
    fadd<C>(t4, t0, t1);
    fsub<C>(t3, t3, t4);
    fmul<C>(t4, q.y, p.z);
    fadd<C>(t4, t4, p.y);
    fmul<C>(y3, q.x, p.z);
    fadd<C>(y3, y3, p.x);
    point_add_finish<C>(r, t0, t1, p.z, t3, t4, y3);
}

// r = 2p (Algorithm 6, a = -3); r may be p.
template <class C>
__attribute__((noinline)) void point_double(ec_point<C::N> &r, const ec_point<C::N> &p) {
    fe<C::N> t0, t1, t2, t3, x3, y3, z3;
    fsqr<C>(t0, p.x);
    fsqr<C>(t1, p.y);
    fsqr<C>(t2, p.z);
    fmul<C>(t3, p.x, p.y);
    fadd<C>(t3, t3, t3);
    fmul<C>(z3, p.x, p.z);
    fadd<C>(z3, z3, z3);
    fmul<C>(y3, C::b, t2);
    fsub<C>(y3, y3, z3);
    fadd<C>(x3, y3, y3);
    fadd<C>(y3, x3, y3);
    fsub<C>(x3, t1, y3);
    fadd<C>(y3, t1, y3);
    fmul<C>(y3, x3, y3);
    fmul<C>(x3, x3, t3);
    fadd<C>(t3, t2, t2);
    fadd<C>(t2, t2, t3);
    fmul<C>(z3, C::b, z3);
    fsub<C>(z3, z3, t2);
    fsub<C>(z3, z3, t0);
    fadd<C>(t3, z3, z3);
    fadd<C>(z3, z3, t3);
    fadd<C>(t3, t0, t0);
    fadd<C>(t0, t3, t0);
    fsub<C>(t0, t0, t2);
    fmul<C>(t0, t0, z3);
    fadd<C>(y3, y3, t0);
    fmul<C>(t0, p.y, p.z);
    fadd<C>(t0, t0, t0);
    fmul<C>(z3, t0, z3);
    fsub<C>(x3, x3, z3);
    fmul<C>(z3, t0, t1);
    fadd<C>(z3, z3, z3);
    fadd<C>(z3, z3, z3);
    r.x = x3;
    r.y = y3;
    r.z = z3;
}

template <class C>
inline void point_infinity(ec_point<C::N> &r) {
    r.x = fe<C::N>{};
    r.y = C::p.one;
    r.z = fe<C::N>{};
}

template <class C>
inline void point_from_affine(ec_point<C::N> &r, const ec_affine<C::N> &a) {
    r.x = a.x;
    r.y = a.y;
    r.z = C::p.one;
}

template <class C>
inline void point_cmov(ec_point<C::N> &r, const ec_point<C::N> &a, uint64_t mask) {
    fe_cmov(r.x, a.x, mask);
    fe_cmov(r.y, a.y, mask);
    fe_cmov(r.z, a.z, mask);
}

// r = -p, or p itself when mask is zero; in constant time.
template <class C>
inline void point_cneg(ec_point<C::N> &p, uint64_t mask) {
    fe<C::N> neg;
    fsub<C>(neg, fe<C::N>{}, p.y);
    fe_cmov(p.y, neg, mask);
}

// The affine x and y of p (both zero for the point at infinity), in
// Montgomery form; the inverse by Fermat, in constant time.
template <class C>
inline void point_to_affine(ec_affine<C::N> &r, const ec_point<C::N> &p) {
    fe<C::N> zinv;
    finv<C>(zinv, p.z);
    fmul<C>(r.x, p.x, zinv);
    fmul<C>(r.y, p.y, zinv);
}

// The affine x of p (zero for the point at infinity), in Montgomery form:
// what a signature's r needs, without y's product.
template <class C>
inline void point_affine_x(fe<C::N> &x, const ec_point<C::N> &p) {
    fe<C::N> zinv;
    finv<C>(zinv, p.z);
    fmul<C>(x, p.x, zinv);
}

// The four-bit digit at bit i of the number k (its limbs past N read as 0).
template <int N>
inline unsigned scalar_nibble(const fe<N> &k, int i) {
    if (i / 64 >= N) return 0;
    return (unsigned)(k.v[i / 64] >> (i % 64)) & 15;
}

// r = k * base for a secret k below 2^(64N), with four-bit windows over a
// table of the sixteen multiples 0..15 of base, each window's entry read by
// scanning the whole table: the steps and addresses are those of any k.
template <class C>
void point_mul_secret(ec_point<C::N> &r, const ec_point<C::N> &base, const fe<C::N> &k) {
    constexpr int N = C::N;
    ec_point<N> table[16];
    point_infinity<C>(table[0]);
    table[1] = base;
    for (int i = 2; i < 16; ++i) {
        if (i % 2 == 0) point_double<C>(table[i], table[i / 2]);
        else point_add<C>(table[i], table[i - 1], base);
    }
    ec_point<N> acc, entry;
    point_infinity<C>(acc);
    for (int i = (C::bits + 3) / 4 * 4 - 4; i >= 0; i -= 4) {
        for (int d = 0; d < 4; ++d) point_double<C>(acc, acc);
        unsigned digit = scalar_nibble(k, i);
        point_infinity<C>(entry);
        for (unsigned j = 1; j < 16; ++j) point_cmov<C>(entry, table[j], mask_if_zero(j ^ digit));
        point_add<C>(acc, acc, entry);
    }
    r = acc;
    explicit_bzero(table, sizeof table);
    explicit_bzero(&acc, sizeof acc);
    explicit_bzero(&entry, sizeof entry);
}

// A fixed-base table: for each six-bit window i, the points j 2^(6i) G for
// j = 1..32, affine (x then y, Montgomery form).
template <int N>
struct fixed_base_table {
    const uint64_t (*entries)[32][2 * N];
    int windows;  // ceil((bits + 1) / 6): the signed digits' top carry included
};

// The seven bits of k from bit 6i - 1 up (those below 0 and past the top
// read as 0): the Booth window of digit i.
template <int N>
inline unsigned booth_window(const fe<N> &k, int i) {
    unsigned v = 0;
    for (int b = 0; b < 7; ++b) {
        const int bit = 6 * i - 1 + b;
        if (bit >= 0 && bit < 64 * N) v |= (unsigned)(k.v[bit / 64] >> (bit % 64) & 1) << b;
    }
    return v;
}

// The signed digit in -32..32 of a Booth window: k = sum of digit_i 2^(6i).
inline int booth_digit(unsigned window) {
    return (int)(window & 1) + (int)((window >> 1) & 31) - 32 * (int)(window >> 6);
}

// entry = row[magnitude - 1], or zeros for a magnitude of 0, for a secret
// magnitude up to 32: all 32 entries of the row read sixteen bytes at a
// time (SSE2), the wanted one kept by a mask.
template <int N>
inline void fixed_base_entry(ec_affine<N> &entry, const uint64_t (*row)[2 * N], uint64_t magnitude) {
    static_assert(sizeof(ec_affine<N>) == 16 * N, "x then y, N limbs each, no padding");
    __m128i acc[N];
    for (int l = 0; l < N; ++l) acc[l] = _mm_setzero_si128();
    // Both 32-bit halves of each lane hold the same numbers, so a lane's
    // compare is all ones or all zeros.
    const __m128i wanted = _mm_set1_epi32((int)magnitude);
    __m128i index = _mm_set1_epi32(1);
    for (int j = 0; j < 32; ++j) {
        const __m128i hit = _mm_cmpeq_epi32(index, wanted);
        index = _mm_add_epi32(index, _mm_set1_epi32(1));
        const __m128i *e = reinterpret_cast<const __m128i *>(row[j]);
        for (int l = 0; l < N; ++l) acc[l] = _mm_or_si128(acc[l], _mm_and_si128(hit, _mm_loadu_si128(e + l)));
    }
    memcpy(&entry, acc, sizeof entry);
    explicit_bzero(acc, sizeof acc);
}

// r = k G for a secret k below 2^bits, from a fixed-base table: one mixed
// addition per window, no doubling.  Each window's entry is found by
// scanning all 32 with masks, negated by a mask, and the sum kept by a mask
// when the digit is zero: the steps and addresses are those of any k.
template <class C>
void point_mul_fixed_secret(ec_point<C::N> &r, const fe<C::N> &k, const fixed_base_table<C::N> &table) {
    constexpr int N = C::N;
    ec_point<N> acc, sum;
    ec_affine<N> entry;
    point_infinity<C>(acc);
    for (int i = 0; i < table.windows; ++i) {
        const int digit = booth_digit(booth_window(k, i));
        const uint64_t neg = (uint64_t)0 - (uint64_t)((unsigned)digit >> 31);  // all ones below zero
        const uint64_t magnitude = (uint64_t)((digit ^ (int)neg) - (int)neg);
        fixed_base_entry(entry, table.entries[i], magnitude);
        fe<N> neg_y;
        fsub<C>(neg_y, fe<N>{}, entry.y);
        fe_cmov(entry.y, neg_y, neg);
        if (i == 0) point_from_affine<C>(sum, entry);  // acc is still the point at infinity
        else point_add_affine<C>(sum, acc, entry);
        point_cmov<C>(acc, sum, ~mask_if_zero(magnitude));
    }
    r = acc;
    explicit_bzero(&acc, sizeof acc);
    explicit_bzero(&sum, sizeof sum);
    explicit_bzero(&entry, sizeof entry);
}

// The width-5 non-adjacent form of the public number k below 2^(64N):
// digits[i] odd in -15..15 or 0, k = sum of digits[i] 2^i; the count of
// digits (at most 64N + 1).
template <int N>
int wnaf_digits(int8_t *digits, const fe<N> &k) {
    uint64_t x[N + 1];
    for (int i = 0; i < N; ++i) x[i] = k.v[i];
    x[N] = 0;
    int count = 0;
    for (;;) {
        bool zero = true;
        for (int i = 0; i <= N; ++i) zero = zero && x[i] == 0;
        if (zero) break;
        int d = 0;
        if (x[0] & 1) {
            d = (int)(x[0] & 31);
            if (d > 16) d -= 32;
            // x -= d, as a subtraction or an addition of |d|.
            uint64_t carry = (uint64_t)(d < 0 ? -d : d);
            if (d > 0) {
                for (int i = 0; i <= N && carry; ++i) {
                    uint64_t before = x[i];
                    x[i] -= carry;
                    carry = before < carry;
                }
            } else {
                for (int i = 0; i <= N && carry; ++i) {
                    x[i] += carry;
                    carry = x[i] < carry;
                }
            }
        }
        digits[count++] = (int8_t)d;
        for (int i = 0; i < N; ++i) x[i] = (x[i] >> 1) | (x[i + 1] << 63);
        x[N] >>= 1;
    }
    return count;
}

// All ones when the affine (x, y), Montgomery form, is on the curve.
template <class C>
inline uint64_t affine_on_curve(const ec_affine<C::N> &a) {
    return on_curve_const<C>(a.x, a.y) ? ~(uint64_t)0 : 0;
}

// The point of a SEC 1 encoding (section 2.3.4): 04 || X || Y, or 02 / 03
// || X with the parity of Y; X and Y of C::bytes bytes each, below p, on the
// curve.  The point at infinity (a single 00) is refused.  False when the
// bytes are no such point.
template <class C>
bool point_decode(ec_affine<C::N> &r, const uint8_t *in, size_t len) {
    constexpr int N = C::N, L = C::bytes;
    if (len == 0) return false;
    const bool compressed = in[0] == 2 || in[0] == 3;
    if (!(in[0] == 4 && len == 1 + 2 * (size_t)L) && !(compressed && len == 1 + (size_t)L)) return false;
    fe<N> x, y;
    fe_from_be(x, in + 1, L);
    if (!limbs_less(x, C::p.m)) return false;
    fe_enter(r.x, x, C::p);
    if (!compressed) {
        fe_from_be(y, in + 1 + L, L);
        if (!limbs_less(y, C::p.m)) return false;
        fe_enter(r.y, y, C::p);
        return affine_on_curve<C>(r) != 0;
    }
    // y = (x^3 - 3x + b)^((p + 1) / 4), as p = 3 mod 4 for the three primes.
    fe<N> rhs, e, one{};
    curve_rhs<C>(rhs, r.x);
    one.v[0] = 1;
    limbs_add(e, C::p.m, one);
    for (int i = 0; i < N; ++i) e.v[i] = (e.v[i] >> 2) | (i + 1 < N ? e.v[i + 1] << 62 : 0);
    fe_pow_public(r.y, rhs, e, C::p);
    if (!affine_on_curve<C>(r)) return false;  // rhs is no square: x is on no point
    fe_leave(y, r.y, C::p);
    if ((y.v[0] & 1) != (uint64_t)(in[0] & 1)) fsub<C>(r.y, fe<N>{}, r.y);
    return true;
}

// out[0 .. 1 + 2 C::bytes) = 04 || X || Y of the affine point a.
template <class C>
void point_encode(uint8_t *out, const ec_affine<C::N> &a) {
    fe<C::N> plain;
    out[0] = 4;
    fe_leave(plain, a.x, C::p);
    fe_to_be(out + 1, C::bytes, plain);
    fe_leave(plain, a.y, C::p);
    fe_to_be(out + 1 + C::bytes, C::bytes, plain);
}
