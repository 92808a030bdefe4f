// Arithmetic modulo the fixed odd numbers of the elliptic curves (the field
// primes and the group orders): residues of N 64-bit limbs in Montgomery
// form, x held as x * 2^(64N) mod m.  Every routine takes the same steps
// and touches the same addresses whatever the values; only fe_pow_public
// looks at its exponent, which is a public constant.
#pragma once
#include <stddef.h>
#include <stdint.h>

typedef unsigned __int128 ec_u128;

template <int N>
struct fe {
    uint64_t v[N];  // least significant limb first
};

// A modulus with its Montgomery constants, all found at compile time.
template <int N>
struct modulus {
    fe<N> m;          // the odd modulus, its top limb not zero
    uint64_t m0inv;   // -m^-1 mod 2^64
    fe<N> one;        // R mod m, with R = 2^(64N)
    fe<N> rr;         // R^2 mod m
    fe<N> m_minus_2;  // the exponent of the inverse (Fermat)
};

// All ones when x is zero, else zero.
constexpr uint64_t mask_if_zero(uint64_t x) {
    return (uint64_t)0 - (uint64_t)(((x | ((uint64_t)0 - x)) >> 63) ^ 1);
}

// r = a - b over N limbs; the borrow out (0 or 1).
template <int N>
constexpr uint64_t limbs_sub(fe<N> &r, const fe<N> &a, const fe<N> &b) {
    uint64_t borrow = 0;
    #pragma GCC unroll 16
    for (int i = 0; i < N; ++i) {
        ec_u128 d = (ec_u128)a.v[i] - b.v[i] - borrow;
        r.v[i] = (uint64_t)d;
        borrow = (uint64_t)(d >> 64) & 1;
    }
    return borrow;
}

// r = a + b over N limbs; the carry out (0 or 1).
template <int N>
constexpr uint64_t limbs_add(fe<N> &r, const fe<N> &a, const fe<N> &b) {
    uint64_t carry = 0;
    #pragma GCC unroll 16
    for (int i = 0; i < N; ++i) {
        ec_u128 s = (ec_u128)a.v[i] + b.v[i] + carry;
        r.v[i] = (uint64_t)s;
        carry = (uint64_t)(s >> 64);
    }
    return carry;
}

// r = a when mask is all ones, r unchanged when it is zero.
template <int N>
constexpr void fe_cmov(fe<N> &r, const fe<N> &a, uint64_t mask) {
    #pragma GCC unroll 16
    for (int i = 0; i < N; ++i) r.v[i] ^= mask & (r.v[i] ^ a.v[i]);
}

// r = a + b mod m, for a and b below m.
template <int N>
constexpr void fe_add(fe<N> &r, const fe<N> &a, const fe<N> &b, const modulus<N> &M) {
    fe<N> s{}, d{};
    uint64_t carry = limbs_add(s, a, b);
    uint64_t borrow = limbs_sub(d, s, M.m);
    // s - m is the result unless the sum stayed below m (a borrow and no carry).
    fe_cmov(s, d, ~((uint64_t)0 - (borrow & (carry ^ 1))));
    r = s;
}

// r = a - b mod m, for a and b below m.
template <int N>
constexpr void fe_sub(fe<N> &r, const fe<N> &a, const fe<N> &b, const modulus<N> &M) {
    fe<N> d{}, back{};
    uint64_t borrow = limbs_sub(d, a, b);
    limbs_add(back, d, M.m);
    fe_cmov(d, back, (uint64_t)0 - borrow);
    r = d;
}

// r = a * b / R mod m (Montgomery's product, operand-scanning form), for
// a and b below m; r may be a or b.
template <int N>
constexpr void fe_mul(fe<N> &r, const fe<N> &a, const fe<N> &b, const modulus<N> &M) {
    uint64_t t[N + 2] = {};
    #pragma GCC unroll 16
    for (int i = 0; i < N; ++i) {
        uint64_t carry = 0;
        #pragma GCC unroll 16
        for (int j = 0; j < N; ++j) {
            ec_u128 p = (ec_u128)a.v[j] * b.v[i] + t[j] + carry;
            t[j] = (uint64_t)p;
            carry = (uint64_t)(p >> 64);
        }
        ec_u128 top = (ec_u128)t[N] + carry;
        t[N] = (uint64_t)top;
        t[N + 1] = (uint64_t)(top >> 64);
        uint64_t q = t[0] * M.m0inv;
        ec_u128 p = (ec_u128)q * M.m.v[0] + t[0];
        carry = (uint64_t)(p >> 64);
        #pragma GCC unroll 16
        for (int j = 1; j < N; ++j) {
            p = (ec_u128)q * M.m.v[j] + t[j] + carry;
            t[j - 1] = (uint64_t)p;
            carry = (uint64_t)(p >> 64);
        }
        top = (ec_u128)t[N] + carry;
        t[N - 1] = (uint64_t)top;
        t[N] = t[N + 1] + (uint64_t)(top >> 64);
    }
    // t < 2m: subtract m once unless that borrows past t's top limb.
    fe<N> lo{}, d{};
    #pragma GCC unroll 16
    for (int i = 0; i < N; ++i) lo.v[i] = t[i];
    uint64_t borrow = limbs_sub(d, lo, M.m);
    fe_cmov(lo, d, (uint64_t)0 - ((borrow ^ 1) | t[N]));
    r = lo;
}

template <int N>
constexpr void fe_sqr(fe<N> &r, const fe<N> &a, const modulus<N> &M) {
    fe_mul(r, a, a, M);
}

// All ones when a is zero, else zero.
template <int N>
constexpr uint64_t fe_is_zero(const fe<N> &a) {
    uint64_t acc = 0;
    #pragma GCC unroll 16
    for (int i = 0; i < N; ++i) acc |= a.v[i];
    return mask_if_zero(acc);
}

// All ones when a equals b, else zero.
template <int N>
constexpr uint64_t fe_equal(const fe<N> &a, const fe<N> &b) {
    uint64_t acc = 0;
    #pragma GCC unroll 16
    for (int i = 0; i < N; ++i) acc |= a.v[i] ^ b.v[i];
    return mask_if_zero(acc);
}

// All ones when a < b (as plain numbers), else zero.
template <int N>
constexpr uint64_t limbs_less(const fe<N> &a, const fe<N> &b) {
    fe<N> d{};
    return (uint64_t)0 - limbs_sub(d, a, b);
}

// r = a^e in Montgomery form with the product mul(r, a, b) and the square
// sqr(r, a), for an exponent e that is public: a window of four bits, the
// steps fixed by e alone.
template <int N, class Mul, class Sqr>
constexpr void fe_pow_with(fe<N> &r, const fe<N> &a, const fe<N> &e, const fe<N> &one, Mul mul, Sqr sqr) {
    fe<N> pow[16]{};
    pow[0] = one;
    pow[1] = a;
    for (int i = 2; i < 16; ++i) mul(pow[i], pow[i - 1], a);
    fe<N> acc = one;
    for (int i = 64 * N - 4; i >= 0; i -= 4) {
        for (int k = 0; k < 4; ++k) sqr(acc, acc);
        unsigned digit = (unsigned)(e.v[i / 64] >> (i % 64)) & 15;
        if (digit) mul(acc, acc, pow[digit]);
    }
    r = acc;
}

// r = a^(2^k) b with the product mul(r, a, b) and the square sqr(r, a):
// k squarings in a row, then one product; r may be a or b.
template <int N, class Mul, class Sqr>
constexpr void fe_sqr_times_mul(fe<N> &r, const fe<N> &a, int k, const fe<N> &b, Mul mul, Sqr sqr) {
    fe<N> t = a;
    for (int i = 0; i < k; ++i) sqr(t, t);
    mul(r, t, b);
}

// acc = acc^(2^(top + 1)) * a^(e mod 2^(top + 1)): bits top..0 of a public
// exponent e worked into acc by sliding windows of up to four bits, each
// ending in a one, with odd[i] = a^(2i + 1).  The steps are fixed by e alone.
template <int N, class Mul, class Sqr>
constexpr void fe_pow_sliding_tail(fe<N> &acc, const fe<N> (&odd)[8], const fe<N> &e, int top, Mul mul, Sqr sqr) {
    auto bit = [&e](int i) { return (unsigned)(e.v[i / 64] >> (i % 64)) & 1; };
    int i = top;
    while (i >= 0) {
        if (!bit(i)) {
            sqr(acc, acc);
            --i;
            continue;
        }
        int low = i >= 3 ? i - 3 : 0;
        while (!bit(low)) ++low;
        unsigned window = 0;
        for (int j = i; j >= low; --j) {
            window = 2 * window + bit(j);
            sqr(acc, acc);
        }
        mul(acc, acc, odd[window / 2]);
        i = low - 1;
    }
}

// r = a^e mod m in Montgomery form, for a public exponent e.
template <int N>
constexpr void fe_pow_public(fe<N> &r, const fe<N> &a, const fe<N> &e, const modulus<N> &M) {
    fe_pow_with(
        r, a, e, M.one, [&M](fe<N> &x, const fe<N> &y, const fe<N> &z) { fe_mul(x, y, z, M); },
        [&M](fe<N> &x, const fe<N> &y) { fe_mul(x, y, y, M); });
}

// r = x * R mod m: a number below m into Montgomery form.
template <int N>
constexpr void fe_enter(fe<N> &r, const fe<N> &x, const modulus<N> &M) {
    fe_mul(r, x, M.rr, M);
}

// r = x / R mod m: a residue out of Montgomery form.
template <int N>
constexpr void fe_leave(fe<N> &r, const fe<N> &x, const modulus<N> &M) {
    fe<N> unit{};
    unit.v[0] = 1;
    fe_mul(r, x, unit, M);
}

// The modulus m (odd, top limb not zero) with its constants.
template <int N>
constexpr modulus<N> make_modulus(const fe<N> &m) {
    modulus<N> M{};
    M.m = m;
    uint64_t inv = 1;  // m^-1 mod 2^64 by Newton's steps, each doubling the good bits
    for (int i = 0; i < 6; ++i) inv *= 2 - m.v[0] * inv;
    M.m0inv = (uint64_t)0 - inv;
    // 2^k mod m by doubling 1 for k = 64N (R) and then 128N (R^2).
    fe<N> x{};
    x.v[0] = 1;
    for (int k = 1; k <= 128 * N; ++k) {
        fe_add(x, x, x, M);
        if (k == 64 * N) M.one = x;
    }
    M.rr = x;
    fe<N> two{};
    two.v[0] = 2;
    limbs_sub(M.m_minus_2, m, two);
    return M;
}

// A residue in Montgomery form from a number below m, at compile time.
template <int N>
constexpr fe<N> montgomery_of(const fe<N> &x, const modulus<N> &M) {
    fe<N> r{};
    fe_enter(r, x, M);
    return r;
}

// The big-endian bytes in[0..len) as limbs of an fe<N>; len at most 8N.
template <int N>
inline void fe_from_be(fe<N> &r, const uint8_t *in, int len) {
    #pragma GCC unroll 16
    for (int i = 0; i < N; ++i) r.v[i] = 0;
    for (int i = 0; i < len; ++i) {
        int bit = 8 * (len - 1 - i);
        r.v[bit / 64] |= (uint64_t)in[i] << (bit % 64);
    }
}

// The low len bytes of a's number, big-endian, into out[0..len).
template <int N>
inline void fe_to_be(uint8_t *out, int len, const fe<N> &a) {
    for (int i = 0; i < len; ++i) {
        int bit = 8 * (len - 1 - i);
        out[i] = (uint8_t)(a.v[bit / 64] >> (bit % 64));
    }
}

// r = t + 2^256 top (a number below 2p) reduced below the P-256 prime p.
inline void p256_below_p(fe<4> &r, fe<4> t, uint64_t top) {
    constexpr fe<4> p{{~(uint64_t)0, 0xffffffffu, 0, 0xffffffff00000001u}};
    fe<4> d{};
    const uint64_t borrow = limbs_sub(d, t, p);
    fe_cmov(t, d, (uint64_t)0 - ((borrow ^ 1) | top));
    r = t;
}

// r = a * b / 2^256 mod p for p = 2^256 - 2^224 + 2^192 + 2^96 - 1, the
// P-256 prime, for a and b below p; r may be a or b.  Montgomery's product
// as fe_mul computes it, with p's limbs worked in: -p^-1 = 1 mod 2^64, so
// the quotient digit is the low limb itself; q (2^64 - 1) + q = q 2^64 and
// the next limb's q (2^32 - 1) make q 2^32; limb 2 of p is zero; only
// limb 3 (2^64 - 2^32 + 1) takes a product.
inline void fe_mul_p256(fe<4> &r, const fe<4> &a, const fe<4> &b) {
    uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        const uint64_t bi = b.v[i];
        ec_u128 p = (ec_u128)a.v[0] * bi + t0;
        t0 = (uint64_t)p;
        p = (ec_u128)a.v[1] * bi + t1 + (uint64_t)(p >> 64);
        t1 = (uint64_t)p;
        p = (ec_u128)a.v[2] * bi + t2 + (uint64_t)(p >> 64);
        t2 = (uint64_t)p;
        p = (ec_u128)a.v[3] * bi + t3 + (uint64_t)(p >> 64);
        t3 = (uint64_t)p;
        p = (ec_u128)t4 + (uint64_t)(p >> 64);
        t4 = (uint64_t)p;
        uint64_t t5 = (uint64_t)(p >> 64);
        // t = (t + q p) / 2^64 with q = t0.
        const uint64_t q = t0;
        p = (ec_u128)t1 + ((ec_u128)q << 32);
        t0 = (uint64_t)p;
        p = (ec_u128)t2 + (uint64_t)(p >> 64);
        t1 = (uint64_t)p;
        const ec_u128 q3 = (ec_u128)q * 0xffffffff00000001u;
        p = (ec_u128)t3 + (uint64_t)q3 + (uint64_t)(p >> 64);
        t2 = (uint64_t)p;
        p = (ec_u128)t4 + (uint64_t)(q3 >> 64) + (uint64_t)(p >> 64);
        t3 = (uint64_t)p;
        t4 = t5 + (uint64_t)(p >> 64);
    }
    p256_below_p(r, fe<4>{{t0, t1, t2, t3}}, t4);
}

// r = a * b / 2^576 mod p for p = 2^521 - 1, the P-521 prime, for a and b
// below p; r may be a or b.  Montgomery's product as fe_mul computes it,
// with p's shape worked in: -p^-1 = 1 mod 2^64, so the quotient digit q is
// the low limb itself, and adding q p = q 2^521 - q clears that limb and
// adds q 2^521: no product at all in the reduction.
inline void fe_mul_p521(fe<9> &r, const fe<9> &a, const fe<9> &b) {
    uint64_t t[11] = {};
#pragma GCC unroll 9
    for (int i = 0; i < 9; ++i) {
        const uint64_t bi = b.v[i];
        uint64_t carry = 0;
#pragma GCC unroll 9
        for (int j = 0; j < 9; ++j) {
            const ec_u128 p = (ec_u128)a.v[j] * bi + t[j] + carry;
            t[j] = (uint64_t)p;
            carry = (uint64_t)(p >> 64);
        }
        ec_u128 p = (ec_u128)t[9] + carry;
        t[9] = (uint64_t)p;
        t[10] = (uint64_t)(p >> 64);
        // (t + q p) / 2^64 with q = t[0]: the limbs move down one, and q 2^457
        // (bit 9 of limb 7) is added.
        const uint64_t q = t[0];
#pragma GCC unroll 9
        for (int j = 0; j < 10; ++j) t[j] = t[j + 1];
        p = (ec_u128)t[7] + (q << 9);
        t[7] = (uint64_t)p;
        p = (ec_u128)t[8] + (q >> 55) + (uint64_t)(p >> 64);
        t[8] = (uint64_t)p;
        t[9] += (uint64_t)(p >> 64);
        t[10] = 0;
    }
    fe<9> lo{}, d{};
#pragma GCC unroll 9
    for (int i = 0; i < 9; ++i) lo.v[i] = t[i];
    fe<9> pm{};
    for (int i = 0; i < 8; ++i) pm.v[i] = ~(uint64_t)0;
    pm.v[8] = 0x1ff;
    const uint64_t borrow = limbs_sub(d, lo, pm);
    fe_cmov(lo, d, (uint64_t)0 - ((borrow ^ 1) | t[9]));
    r = lo;
}

// The top limb of the P-256 prime, for the multiplications below.
inline constexpr uint64_t kP256Limb3 = 0xffffffff00000001u;

// fe_mul_p256 on mulx, adcx and adox: each row's product a * b[i] added
// with two carry chains side by side (the low halves on CF, the high ones
// on OF), then the same reduction step.  Needs BMI2 and ADX: call it only
// when the processor has them (mont_kernel_chosen() is MONT_KERNEL_ADX).
inline void fe_mul_p256_adx(fe<4> &r, const fe<4> &a, const fe<4> &b) {
    uint64_t u0 = 0, u1 = 0, u2 = 0, u3 = 0, u4 = 0, u5, lo, hi;
    const uint64_t *av = a.v;
    for (int i = 0; i < 4; ++i) {
        const uint64_t bi = b.v[i];
        __asm__(
            "movq %[bi], %%rdx\n\t"
            "xorl %k[u5], %k[u5]\n\t"  // u5 = 0, CF = OF = 0
            "mulx 0(%[a]), %[lo], %[hi]\n\t"
            "adcx %[lo], %[u0]\n\t"
            "adox %[hi], %[u1]\n\t"
            "mulx 8(%[a]), %[lo], %[hi]\n\t"
            "adcx %[lo], %[u1]\n\t"
            "adox %[hi], %[u2]\n\t"
            "mulx 16(%[a]), %[lo], %[hi]\n\t"
            "adcx %[lo], %[u2]\n\t"
            "adox %[hi], %[u3]\n\t"
            "mulx 24(%[a]), %[lo], %[hi]\n\t"
            "adcx %[lo], %[u3]\n\t"
            "adox %[hi], %[u4]\n\t"
            "movl $0, %k[hi]\n\t"
            "adcx %[hi], %[u4]\n\t"
            "adox %[hi], %[u5]\n\t"
            "adcx %[hi], %[u5]\n\t"
            // + q p with q = u0: limb 0 cleared, q 2^32 into limbs 1-2,
            // q (2^64 - 2^32 + 1) into limbs 3-4.
            "movq %[u0], %%rdx\n\t"
            "mulx %[p3], %[lo], %[hi]\n\t"
            "movq %[u0], %%rdx\n\t"
            "shlq $32, %%rdx\n\t"
            "shrq $32, %[u0]\n\t"
            "addq %%rdx, %[u1]\n\t"
            "adcq %[u0], %[u2]\n\t"
            "adcq %[lo], %[u3]\n\t"
            "adcq %[hi], %[u4]\n\t"
            "adcq $0, %[u5]\n\t"
            : [u0] "+&r"(u0), [u1] "+&r"(u1), [u2] "+&r"(u2), [u3] "+&r"(u3), [u4] "+&r"(u4), [u5] "=&r"(u5),
              [lo] "=&r"(lo), [hi] "=&r"(hi)
            : [a] "r"(av), "m"(*(const uint64_t(*)[4])av), [bi] "r"(bi), [p3] "m"(kP256Limb3)
            : "rdx", "cc");
        u0 = u1;
        u1 = u2;
        u2 = u3;
        u3 = u4;
        u4 = u5;
    }
    p256_below_p(r, fe<4>{{u0, u1, u2, u3}}, u4);
}


// r = a + b mod p and r = a - b mod p on P-256's prime, in x86-64
// assembly: one carry chain each, the correction by p taken or not by
// cmov (the sum) or by a mask (the difference).  For a and b below p.
inline void fe_add_p256_asm(fe<4> &r, const fe<4> &a, const fe<4> &b) {
    uint64_t t0, t1, t2, t3, d0, d1, d2, d3, top, p1;
    __asm__(
        "movq 0(%[a]), %[t0]\n\t"
        "movq 8(%[a]), %[t1]\n\t"
        "movq 16(%[a]), %[t2]\n\t"
        "movq 24(%[a]), %[t3]\n\t"
        "xorl %k[top], %k[top]\n\t"
        "addq 0(%[b]), %[t0]\n\t"
        "adcq 8(%[b]), %[t1]\n\t"
        "adcq 16(%[b]), %[t2]\n\t"
        "adcq 24(%[b]), %[t3]\n\t"
        "adcq $0, %[top]\n\t"
        "movl $0xffffffff, %k[p1]\n\t"
        "movq %[t0], %[d0]\n\t"
        "movq %[t1], %[d1]\n\t"
        "movq %[t2], %[d2]\n\t"
        "movq %[t3], %[d3]\n\t"
        "subq $-1, %[d0]\n\t"
        "sbbq %[p1], %[d1]\n\t"
        "sbbq $0, %[d2]\n\t"
        "sbbq %[p3], %[d3]\n\t"
        "sbbq $0, %[top]\n\t"  // a borrow: the sum is below p
        "cmovnc %[d0], %[t0]\n\t"
        "cmovnc %[d1], %[t1]\n\t"
        "cmovnc %[d2], %[t2]\n\t"
        "cmovnc %[d3], %[t3]\n\t"
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [d0] "=&r"(d0), [d1] "=&r"(d1),
          [d2] "=&r"(d2), [d3] "=&r"(d3), [top] "=&r"(top), [p1] "=&r"(p1)
        : [a] "r"(a.v), [b] "r"(b.v), "m"(*(const uint64_t(*)[4])a.v), "m"(*(const uint64_t(*)[4])b.v),
          [p3] "m"(kP256Limb3)
        : "cc");
    r = fe<4>{{t0, t1, t2, t3}};
}

inline void fe_sub_p256_asm(fe<4> &r, const fe<4> &a, const fe<4> &b) {
    uint64_t t0, t1, t2, t3, mask, m1, m3;
    __asm__(
        "movq 0(%[a]), %[t0]\n\t"
        "movq 8(%[a]), %[t1]\n\t"
        "movq 16(%[a]), %[t2]\n\t"
        "movq 24(%[a]), %[t3]\n\t"
        "subq 0(%[b]), %[t0]\n\t"
        "sbbq 8(%[b]), %[t1]\n\t"
        "sbbq 16(%[b]), %[t2]\n\t"
        "sbbq 24(%[b]), %[t3]\n\t"
        "sbbq %[mask], %[mask]\n\t"  // all ones on a borrow: add p back
        "movl %k[mask], %k[m1]\n\t"  // p1 = 2^32 - 1 under the mask
        "movq %[p3], %[m3]\n\t"
        "andq %[mask], %[m3]\n\t"
        "addq %[mask], %[t0]\n\t"
        "adcq %[m1], %[t1]\n\t"
        "adcq $0, %[t2]\n\t"
        "adcq %[m3], %[t3]\n\t"
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [mask] "=&r"(mask), [m1] "=&r"(m1),
          [m3] "=&r"(m3)
        : [a] "r"(a.v), [b] "r"(b.v), "m"(*(const uint64_t(*)[4])a.v), "m"(*(const uint64_t(*)[4])b.v),
          [p3] "m"(kP256Limb3)
        : "cc");
    r = fe<4>{{t0, t1, t2, t3}};
}

// The 512-bit square of a (below 2^256) into t[0..8), on mulx: the six
// cross products, doubled, and the four squares.  Needs BMI2.
inline void square_512_adx(uint64_t t[8], const fe<4> &a) {
    uint64_t t0, t1, t2, t3, t4, t5, t6, t7, lo, hi;
    const uint64_t *av = a.v;
    __asm__(
        // cross products a_i a_j, i < j, into t1..t6
        "movq 0(%[a]), %%rdx\n\t"
        "mulx 8(%[a]), %[t1], %[t2]\n\t"
        "mulx 16(%[a]), %[lo], %[t3]\n\t"
        "addq %[lo], %[t2]\n\t"
        "mulx 24(%[a]), %[lo], %[t4]\n\t"
        "adcq %[lo], %[t3]\n\t"
        "adcq $0, %[t4]\n\t"
        "movq 8(%[a]), %%rdx\n\t"
        "mulx 16(%[a]), %[lo], %[hi]\n\t"
        "addq %[lo], %[t3]\n\t"
        "adcq %[hi], %[t4]\n\t"
        "mulx 24(%[a]), %[lo], %[t5]\n\t"
        "adcq $0, %[t5]\n\t"
        "addq %[lo], %[t4]\n\t"
        "adcq $0, %[t5]\n\t"
        "movq 16(%[a]), %%rdx\n\t"
        "mulx 24(%[a]), %[lo], %[t6]\n\t"
        "addq %[lo], %[t5]\n\t"
        "adcq $0, %[t6]\n\t"
        // doubled, into t1..t7
        "movl $0, %k[t7]\n\t"
        "addq %[t1], %[t1]\n\t"
        "adcq %[t2], %[t2]\n\t"
        "adcq %[t3], %[t3]\n\t"
        "adcq %[t4], %[t4]\n\t"
        "adcq %[t5], %[t5]\n\t"
        "adcq %[t6], %[t6]\n\t"
        "adcq $0, %[t7]\n\t"
        // plus the squares
        "movq 0(%[a]), %%rdx\n\t"
        "mulx %%rdx, %[t0], %[hi]\n\t"
        "addq %[hi], %[t1]\n\t"
        "movq 8(%[a]), %%rdx\n\t"
        "mulx %%rdx, %[lo], %[hi]\n\t"
        "adcq %[lo], %[t2]\n\t"
        "adcq %[hi], %[t3]\n\t"
        "movq 16(%[a]), %%rdx\n\t"
        "mulx %%rdx, %[lo], %[hi]\n\t"
        "adcq %[lo], %[t4]\n\t"
        "adcq %[hi], %[t5]\n\t"
        "movq 24(%[a]), %%rdx\n\t"
        "mulx %%rdx, %[lo], %[hi]\n\t"
        "adcq %[lo], %[t6]\n\t"
        "adcq %[hi], %[t7]\n\t"
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
          [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi)
        : [a] "r"(av), "m"(*(const uint64_t(*)[4])av)
        : "rdx", "cc");
    t[0] = t0, t[1] = t1, t[2] = t2, t[3] = t3, t[4] = t4, t[5] = t5, t[6] = t6, t[7] = t7;
}

// r = a^2 / 2^256 mod p on P-256's prime, on mulx: the 512-bit square
// H 2^256 + L (square_512_adx); L reduced by four steps of q = its low
// limb (as in fe_mul_p256, the limbs turning round), and H added: below 2p,
// as a < p.  Needs BMI2.
inline void fe_sqr_p256_adx(fe<4> &r, const fe<4> &a) {
    uint64_t t[8];
    square_512_adx(t, a);
    uint64_t t0 = t[0], t1 = t[1], t2 = t[2], t3 = t[3], lo, hi;
    __asm__(
        // four reduction steps on L = t0..t3: q = the low limb, q 2^32 into
        // the next two limbs, q (2^64 - 2^32 + 1) into the two after, the
        // new top limb where q was.
        "movq %[t0], %%rdx\n\t"
        "mulx %[p3], %[lo], %[hi]\n\t"
        "movq %[t0], %%rdx\n\t"
        "shlq $32, %%rdx\n\t"
        "shrq $32, %[t0]\n\t"
        "addq %%rdx, %[t1]\n\t"
        "adcq %[t0], %[t2]\n\t"
        "adcq %[lo], %[t3]\n\t"
        "adcq $0, %[hi]\n\t"
        "movq %[hi], %[t0]\n\t"
        "movq %[t1], %%rdx\n\t"
        "mulx %[p3], %[lo], %[hi]\n\t"
        "movq %[t1], %%rdx\n\t"
        "shlq $32, %%rdx\n\t"
        "shrq $32, %[t1]\n\t"
        "addq %%rdx, %[t2]\n\t"
        "adcq %[t1], %[t3]\n\t"
        "adcq %[lo], %[t0]\n\t"
        "adcq $0, %[hi]\n\t"
        "movq %[hi], %[t1]\n\t"
        "movq %[t2], %%rdx\n\t"
        "mulx %[p3], %[lo], %[hi]\n\t"
        "movq %[t2], %%rdx\n\t"
        "shlq $32, %%rdx\n\t"
        "shrq $32, %[t2]\n\t"
        "addq %%rdx, %[t3]\n\t"
        "adcq %[t2], %[t0]\n\t"
        "adcq %[lo], %[t1]\n\t"
        "adcq $0, %[hi]\n\t"
        "movq %[hi], %[t2]\n\t"
        "movq %[t3], %%rdx\n\t"
        "mulx %[p3], %[lo], %[hi]\n\t"
        "movq %[t3], %%rdx\n\t"
        "shlq $32, %%rdx\n\t"
        "shrq $32, %[t3]\n\t"
        "addq %%rdx, %[t0]\n\t"
        "adcq %[t3], %[t1]\n\t"
        "adcq %[lo], %[t2]\n\t"
        "adcq $0, %[hi]\n\t"
        "movq %[hi], %[t3]\n\t"
        // + H
        "movl $0, %k[lo]\n\t"
        "addq %[t4], %[t0]\n\t"
        "adcq %[t5], %[t1]\n\t"
        "adcq %[t6], %[t2]\n\t"
        "adcq %[t7], %[t3]\n\t"
        "adcq $0, %[lo]\n\t"
        : [t0] "+&r"(t0), [t1] "+&r"(t1), [t2] "+&r"(t2), [t3] "+&r"(t3), [lo] "=&r"(lo), [hi] "=&r"(hi)
        : [t4] "r"(t[4]), [t5] "r"(t[5]), [t6] "r"(t[6]), [t7] "r"(t[7]), [p3] "m"(kP256Limb3)
        : "rdx", "cc");
    p256_below_p(r, fe<4>{{t0, t1, t2, t3}}, lo);
}

// r = t / 2^256 mod m (Montgomery's reduction, REDC) for a 512-bit t below
// m 2^256, on mulx, adcx and adox: four steps q = t_i (-m^-1) mod 2^64,
// t += q m 2^(64i), each step's carries run to the top.  Needs BMI2 and ADX.
inline void redc_512_adx(fe<4> &r, const uint64_t t[8], const modulus<4> &M) {
    static_assert(offsetof(modulus<4>, m0inv) == 32, "m0inv after the four limbs of m");
    uint64_t t0 = t[0], t1 = t[1], t2 = t[2], t3 = t[3], t4 = t[4], t5 = t[5], t6 = t[6], t7 = t[7], top, lo, hi;
    const modulus<4> *mp = &M;
    __asm__(
        "xorl %k[top], %k[top]\n\t"
        "movq %[t0], %%rdx\n\t"
        "imulq 32(%[m]), %%rdx\n\t"
        "xorl %k[lo], %k[lo]\n\t"
        "mulx 0(%[m]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t0]\n\t"
        "adox %[hi], %[t1]\n\t"
        "mulx 8(%[m]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t1]\n\t"
        "adox %[hi], %[t2]\n\t"
        "mulx 16(%[m]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t2]\n\t"
        "adox %[hi], %[t3]\n\t"
        "mulx 24(%[m]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t3]\n\t"
        "adox %[hi], %[t4]\n\t"
        "movl $0, %k[lo]\n\t"
        "adcx %[lo], %[t4]\n\t"
        "adox %[lo], %[t5]\n\t"
        "adcx %[lo], %[t5]\n\t"
        "adox %[lo], %[t6]\n\t"
        "adcx %[lo], %[t6]\n\t"
        "adox %[lo], %[t7]\n\t"
        "adcx %[lo], %[t7]\n\t"
        "adox %[lo], %[top]\n\t"
        "adcx %[lo], %[top]\n\t"
        "movq %[t1], %%rdx\n\t"
        "imulq 32(%[m]), %%rdx\n\t"
        "xorl %k[lo], %k[lo]\n\t"
        "mulx 0(%[m]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t1]\n\t"
        "adox %[hi], %[t2]\n\t"
        "mulx 8(%[m]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t2]\n\t"
        "adox %[hi], %[t3]\n\t"
        "mulx 16(%[m]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t3]\n\t"
        "adox %[hi], %[t4]\n\t"
        "mulx 24(%[m]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t4]\n\t"
        "adox %[hi], %[t5]\n\t"
        "movl $0, %k[lo]\n\t"
        "adcx %[lo], %[t5]\n\t"
        "adox %[lo], %[t6]\n\t"
        "adcx %[lo], %[t6]\n\t"
        "adox %[lo], %[t7]\n\t"
        "adcx %[lo], %[t7]\n\t"
        "adox %[lo], %[top]\n\t"
        "adcx %[lo], %[top]\n\t"
        "movq %[t2], %%rdx\n\t"
        "imulq 32(%[m]), %%rdx\n\t"
        "xorl %k[lo], %k[lo]\n\t"
        "mulx 0(%[m]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t2]\n\t"
        "adox %[hi], %[t3]\n\t"
        "mulx 8(%[m]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t3]\n\t"
        "adox %[hi], %[t4]\n\t"
        "mulx 16(%[m]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t4]\n\t"
        "adox %[hi], %[t5]\n\t"
        "mulx 24(%[m]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t5]\n\t"
        "adox %[hi], %[t6]\n\t"
        "movl $0, %k[lo]\n\t"
        "adcx %[lo], %[t6]\n\t"
        "adox %[lo], %[t7]\n\t"
        "adcx %[lo], %[t7]\n\t"
        "adox %[lo], %[top]\n\t"
        "adcx %[lo], %[top]\n\t"
        "movq %[t3], %%rdx\n\t"
        "imulq 32(%[m]), %%rdx\n\t"
        "xorl %k[lo], %k[lo]\n\t"
        "mulx 0(%[m]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t3]\n\t"
        "adox %[hi], %[t4]\n\t"
        "mulx 8(%[m]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t4]\n\t"
        "adox %[hi], %[t5]\n\t"
        "mulx 16(%[m]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t5]\n\t"
        "adox %[hi], %[t6]\n\t"
        "mulx 24(%[m]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t6]\n\t"
        "adox %[hi], %[t7]\n\t"
        "movl $0, %k[lo]\n\t"
        "adcx %[lo], %[t7]\n\t"
        "adox %[lo], %[top]\n\t"
        "adcx %[lo], %[top]\n\t"
        : [t0] "+&r"(t0), [t1] "+&r"(t1), [t2] "+&r"(t2), [t3] "+&r"(t3), [t4] "+&r"(t4), [t5] "+&r"(t5),
          [t6] "+&r"(t6), [t7] "+&r"(t7), [top] "=&r"(top), [lo] "=&r"(lo), [hi] "=&r"(hi)
        : [m] "r"(mp), "m"(*mp)
        : "rdx", "cc");
    fe<4> v{{t4, t5, t6, t7}}, d{};
    const uint64_t borrow = limbs_sub(d, v, M.m);
    fe_cmov(v, d, (uint64_t)0 - ((borrow ^ 1) | top));
    r = v;
}

// r = a^2 / 2^256 mod m for any odd four-limb m (P-256's order), on mulx,
// adcx and adox.  For a below m.
inline void fe_sqr4_adx(fe<4> &r, const fe<4> &a, const modulus<4> &M) {
    uint64_t t[8];
    square_512_adx(t, a);
    redc_512_adx(r, t, M);
}
