// Fixed-capacity unsigned big numbers (68 limbs of 64 bits), Montgomery
// exponentiation with a public or a secret modulus, and the choice of the
// multiplication kernel (portable, or mulx/adcx/adox) when the library loads.
// Every number lives on the stack or in the caller's records; nothing is
// allocated and nothing is kept between calls.
#include "crypto/bignum.h"

#include <cpuid.h>
#include <cstring>

#include "crypto/cpu_features.h"
#include "crypto/montgomery_ifma.h"

namespace {

using u128 = unsigned __int128;

constexpr int kMax = QV_BN_MAX_LIMBS;
// A product of two numbers of full capacity, plus the limb that Montgomery
// reduction carries into.
constexpr int kWide = 2 * kMax + 1;
// Significant limbs of a[0..n).
inline int limbs_used(const uint64_t *a, int n) {
    while (n > 0 && a[n - 1] == 0) --n;
    return n;
}

inline int limbs_cmp(const uint64_t *a, const uint64_t *b, int n) {
    for (int i = n - 1; i >= 0; --i)
        if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
    return 0;
}

// r = a - b over n limbs; the borrow out.
inline uint64_t limbs_sub(uint64_t *r, const uint64_t *a, const uint64_t *b, int n) {
    uint64_t borrow = 0;
    for (int i = 0; i < n; ++i) {
        uint64_t d = a[i] - b[i];
        uint64_t out = d - borrow;
        borrow = (a[i] < b[i]) | (d < borrow);
        r[i] = out;
    }
    return borrow;
}

// r[0 .. an+bn) = a * b; r must not overlap the factors.
void limbs_mul(uint64_t *r, const uint64_t *a, int an, const uint64_t *b, int bn) {
    memset(r, 0, (size_t)(an + bn) * 8);
    for (int i = 0; i < an; ++i) {
        uint64_t carry = 0, ai = a[i];
        for (int j = 0; j < bn; ++j) {
            u128 s = (u128)ai * b[j] + r[i + j] + carry;
            r[i + j] = (uint64_t)s;
            carry = (uint64_t)(s >> 64);
        }
        r[i + bn] = carry;
    }
}

// The high half of the 128-bit value hi:lo divided by d, for hi < d.
inline uint64_t div_128_by_64(uint64_t hi, uint64_t lo, uint64_t d, uint64_t *rem) {
    u128 num = (u128)hi << 64 | lo;
    *rem = (uint64_t)(num % d);
    return (uint64_t)(num / d);
}

// r[0..mn) = a[0..an) mod m[0..mn), by Knuth's algorithm D (TAOCP 4.3.1)
// on 64-bit digits; m[mn - 1] is not zero and an is at most kWide.
void limbs_rem(uint64_t *r, const uint64_t *a, int an, const uint64_t *m, int mn) {
    an = limbs_used(a, an);
    if (an < mn) {
        memcpy(r, a, (size_t)an * 8);
        memset(r + an, 0, (size_t)(mn - an) * 8);
        return;
    }
    if (mn == 1) {
        uint64_t rem = 0;
        for (int i = an - 1; i >= 0; --i) div_128_by_64(rem, a[i], m[0], &rem);
        r[0] = rem;
        return;
    }
    // Normalise: shift both so that the divisor's top bit is set.
    const int s = __builtin_clzll(m[mn - 1]);
    uint64_t v[kMax], u[kWide + 1];
    for (int i = mn - 1; i > 0; --i) v[i] = s ? m[i] << s | m[i - 1] >> (64 - s) : m[i];
    v[0] = m[0] << s;
    u[an] = s ? a[an - 1] >> (64 - s) : 0;
    for (int i = an - 1; i > 0; --i) u[i] = s ? a[i] << s | a[i - 1] >> (64 - s) : a[i];
    u[0] = a[0] << s;

    const uint64_t vtop = v[mn - 1], vnext = v[mn - 2];
    for (int j = an - mn; j >= 0; --j) {
        // Estimate the quotient digit from the top two digits, then correct
        // it with the third so that it is at most one too large.
        u128 num = (u128)u[j + mn] << 64 | u[j + mn - 1];
        u128 qhat = num / vtop, rhat = num % vtop;
        while (qhat >> 64 || (!(rhat >> 64) && qhat * vnext > (rhat << 64 | u[j + mn - 2]))) {
            --qhat;
            rhat += vtop;
        }
        const uint64_t q = (uint64_t)qhat;
        uint64_t borrow = 0, carry = 0;
        for (int i = 0; i < mn; ++i) {
            u128 p = (u128)q * v[i] + carry;
            carry = (uint64_t)(p >> 64);
            uint64_t lo = (uint64_t)p, d = u[i + j] - lo;
            uint64_t out = d - borrow;
            borrow = (u[i + j] < lo) | (d < borrow);
            u[i + j] = out;
        }
        uint64_t top = u[j + mn], d = top - carry;
        uint64_t negative = (top < carry) | (d < borrow);
        u[j + mn] = d - borrow;
        if (negative) {  // q was one too large: add the divisor back
            uint64_t c = 0;
            for (int i = 0; i < mn; ++i) {
                u128 sum = (u128)u[i + j] + v[i] + c;
                u[i + j] = (uint64_t)sum;
                c = (uint64_t)(sum >> 64);
            }
            u[j + mn] += c;
        }
    }
    for (int i = 0; i < mn; ++i) r[i] = s ? u[i] >> s | u[i + 1] << (64 - s) : u[i];
    explicit_bzero(u, sizeof u);
    explicit_bzero(v, sizeof v);
}

// dst = a[0..an) mod m, the remainder by zero being a itself (cut to 68 limbs).
void bn_div_rem(qv_bn *dst, const uint64_t *a, int an, const qv_bn *m) {
    const int mn = bn_used(m);
    if (mn == 0) {
        bn_set(dst, a, an < kMax ? an : kMax);
        return;
    }
    uint64_t r[kMax];
    limbs_rem(r, a, an, m->limb, mn);
    bn_set(dst, r, mn);
    explicit_bzero(r, sizeof r);
}

// Montgomery arithmetic on residues of k limbs (R = 2^(64k)), built from one
// kernel: a row of the schoolbook product, t[0..len) += a[0..len) * b + c.
// A product is k rows into a 2k-limb area, a square the rows of the
// products below the diagonal, doubled, plus the squares; the reduction is
// k more rows, each clearing the lowest limb left (separated operand
// scanning).  Nothing here branches on, or indexes memory by, the values:
// the final subtraction of a reduction is a masked selection.
//
// Each operation runs on L lanes at once, L independent operations of the
// same size whose rows take turns: one row of a reduction waits for the
// row before (its multiple of n comes from the limb that row leaves), and
// the other lane's row fills that wait.  The private-key operation runs
// its two exponentiations, modulo p and modulo q, as two lanes.

// t[0..len) += a[0..len) * b + carry; the carry limb out.
struct portable_kernel {
    static uint64_t row(uint64_t *t, const uint64_t *a, int len, uint64_t b, uint64_t carry) {
        for (int j = 0; j < len; ++j) {
            u128 s = (u128)a[j] * b + t[j] + carry;
            t[j] = (uint64_t)s;
            carry = (uint64_t)(s >> 64);
        }
        return carry;
    }
};

// The same row on mulx, adcx and adox (BMI2 and ADX).  Two carry chains
// run side by side: adcx adds limb j of t to the low half of a[j] * b, adox
// adds the high half of a[j - 1] * b; eight limbs to a turn of the loop
// (four left over run as its second half), one at a time for the rest.
// Loop control uses lea, jrcxz and jmp, which leave both flags alone
// (jrcxz reaches 127 bytes: past the loop a jmp takes over).  (Compilers give the two chains of _addcarryx_u64 one
// carry flag and save it between the steps, so the row is written out.)
struct adx_kernel {
    static uint64_t row(uint64_t *t, const uint64_t *a, int len, uint64_t b, uint64_t carry) {
        uint64_t h0, h1, lo;
        const uint64_t rest = (uint64_t)len % 4;
        // Turns of eight limbs; four left over make a first turn that
        // enters the loop halfway, its pointers set back by four limbs.
        uint64_t half = (uint64_t)len / 4 % 2;
        const uint64_t turns = (uint64_t)len / 8 + half;
        __asm__("xor %k[h0], %k[h0]\n\t"  // both flags clear
                "mov %[carry], %[h0]\n\t"
                "jrcxz 7f\n\t"
                "lea -32(%[a]), %[a]\n\t"
                "lea -32(%[t]), %[t]\n\t"
                "mov %[turns], %%rcx\n\t"
                "jmp 8f\n"
                "7:\n\t"
                "mov %[turns], %%rcx\n\t"
                "jrcxz 6f\n\t"
                "jmp 1f\n"
                "6:\n\t"
                "jmp 2f\n"
                "1:\n\t"
                "mulx (%[a]), %[lo], %[h1]\n\t"
                "adcx (%[t]), %[lo]\n\t"
                "adox %[h0], %[lo]\n\t"
                "mov %[lo], (%[t])\n\t"
                "mulx 8(%[a]), %[lo], %[h0]\n\t"
                "adcx 8(%[t]), %[lo]\n\t"
                "adox %[h1], %[lo]\n\t"
                "mov %[lo], 8(%[t])\n\t"
                "mulx 16(%[a]), %[lo], %[h1]\n\t"
                "adcx 16(%[t]), %[lo]\n\t"
                "adox %[h0], %[lo]\n\t"
                "mov %[lo], 16(%[t])\n\t"
                "mulx 24(%[a]), %[lo], %[h0]\n\t"
                "adcx 24(%[t]), %[lo]\n\t"
                "adox %[h1], %[lo]\n\t"
                "mov %[lo], 24(%[t])\n\t"
                "8:\n\t"
                "mulx 32(%[a]), %[lo], %[h1]\n\t"
                "adcx 32(%[t]), %[lo]\n\t"
                "adox %[h0], %[lo]\n\t"
                "mov %[lo], 32(%[t])\n\t"
                "mulx 40(%[a]), %[lo], %[h0]\n\t"
                "adcx 40(%[t]), %[lo]\n\t"
                "adox %[h1], %[lo]\n\t"
                "mov %[lo], 40(%[t])\n\t"
                "mulx 48(%[a]), %[lo], %[h1]\n\t"
                "adcx 48(%[t]), %[lo]\n\t"
                "adox %[h0], %[lo]\n\t"
                "mov %[lo], 48(%[t])\n\t"
                "mulx 56(%[a]), %[lo], %[h0]\n\t"
                "adcx 56(%[t]), %[lo]\n\t"
                "adox %[h1], %[lo]\n\t"
                "mov %[lo], 56(%[t])\n\t"
                "lea 64(%[a]), %[a]\n\t"
                "lea 64(%[t]), %[t]\n\t"
                "lea -1(%%rcx), %%rcx\n\t"
                "jrcxz 2f\n\t"
                "jmp 1b\n"
                "2:\n\t"
                "mov %[rest], %%rcx\n\t"
                "jrcxz 4f\n"
                "3:\n\t"
                "mulx (%[a]), %[lo], %[h1]\n\t"
                "adcx (%[t]), %[lo]\n\t"
                "adox %[h0], %[lo]\n\t"
                "mov %[lo], (%[t])\n\t"
                "mov %[h1], %[h0]\n\t"
                "lea 8(%[a]), %[a]\n\t"
                "lea 8(%[t]), %[t]\n\t"
                "lea -1(%%rcx), %%rcx\n\t"
                "jrcxz 4f\n\t"
                "jmp 3b\n"
                "4:\n\t"
                "mov $0, %k[lo]\n\t"  // the carry limb: the last high half and both flags
                "adcx %[lo], %[h0]\n\t"
                "adox %[lo], %[h0]"
                : [t] "+r"(t), [a] "+r"(a), "+c"(half), [h0] "=&r"(h0), [h1] "=&r"(h1), [lo] "=&r"(lo)
                : [carry] "rm"(carry), [rest] "rm"(rest), [turns] "rm"(turns), "d"(b)
                : "cc", "memory");
        return h0;
    }
};

// r = t[0..k) + carry * R, less n once when that is not below n; for values below 2n.
inline void subtract_if_not_below(uint64_t *r, const uint64_t *t, uint64_t carry, const uint64_t *n, int k) {
    uint64_t d[kMax];
    const uint64_t borrow = limbs_sub(d, t, n, k);
    const uint64_t keep = 0 - (borrow & (carry ^ 1));  // t itself when it is below n
    for (int i = 0; i < k; ++i) r[i] = (t[i] & keep) | (d[i] & ~keep);
    explicit_bzero(d, (size_t)k * 8);
}

// r = a + b mod n and r = a - b mod n, for a and b below n.
inline void mod_add(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *n, int k) {
    uint64_t s[kMax], carry = 0;
    for (int i = 0; i < k; ++i) {
        u128 x = (u128)a[i] + b[i] + carry;
        s[i] = (uint64_t)x;
        carry = (uint64_t)(x >> 64);
    }
    subtract_if_not_below(r, s, carry, n, k);
    explicit_bzero(s, (size_t)k * 8);
}

inline void mod_sub(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *n, int k) {
    const uint64_t add_back = 0 - limbs_sub(r, a, b, k);
    uint64_t carry = 0;
    for (int i = 0; i < k; ++i) {
        u128 x = (u128)r[i] + (n[i] & add_back) + carry;
        r[i] = (uint64_t)x;
        carry = (uint64_t)(x >> 64);
    }
}

// r = 2a mod n, for a below n.
inline void mod_double(uint64_t *r, const uint64_t *a, const uint64_t *n, int k) {
    uint64_t s[kMax];
    const uint64_t top = a[k - 1] >> 63;
    for (int i = k - 1; i > 0; --i) s[i] = a[i] << 1 | a[i - 1] >> 63;
    s[0] = a[0] << 1;
    subtract_if_not_below(r, s, top, n, k);
    explicit_bzero(s, (size_t)k * 8);
}

// At 16 limbs (the primes of RSA-2048) the product and the reduction go by
// product scanning instead, unrolled completely: each limb of a product is
// the sum of one column of limb products, gathered in a three-limb
// accumulator held in registers, and the reduction finds its multiples of n
// column by column in the same way.  At this size that beats the rows,
// whose loops and stores cost more than the multiplications; at larger
// sizes the rows win.  Both kernels use these columns at 16 limbs.
constexpr int kColumnLimbs = 16;

struct acc192 {
    uint64_t lo, mid, hi;
};

__attribute__((always_inline)) inline void acc_mac(acc192 &a, uint64_t x, uint64_t y) {
    u128 p = (u128)x * y;
    u128 s = ((u128)a.mid << 64 | a.lo) + p;
    a.hi += s < p;
    a.lo = (uint64_t)s;
    a.mid = (uint64_t)(s >> 64);
}

__attribute__((always_inline)) inline void acc_add(acc192 &a, uint64_t x) {
    u128 s = ((u128)a.mid << 64 | a.lo) + x;
    a.hi += s < x;
    a.lo = (uint64_t)s;
    a.mid = (uint64_t)(s >> 64);
}

// The low limb out; the accumulator moves down one limb.
__attribute__((always_inline)) inline uint64_t acc_shift(acc192 &a) {
    uint64_t low = a.lo;
    a.lo = a.mid;
    a.mid = a.hi;
    a.hi = 0;
    return low;
}

// t[0..32) = a * b.  Out of line, as the other two: inlined into one
// another their unrolled bodies no longer keep the accumulator in registers.
__attribute__((noinline)) void column_mul(uint64_t *t, const uint64_t *a, const uint64_t *b) {
    constexpr int k = kColumnLimbs;
    acc192 acc = {0, 0, 0};
#pragma GCC unroll 32
    for (int c = 0; c < 2 * k - 1; ++c) {
        const int lo = c < k ? 0 : c - k + 1, hi = c < k ? c : k - 1;
#pragma GCC unroll 16
        for (int i = lo; i <= hi; ++i) acc_mac(acc, a[i], b[c - i]);
        t[c] = acc_shift(acc);
    }
    t[2 * k - 1] = acc.lo;
}

// t[0..32) = a * a: the products a[i] * a[j], i < j, once and doubled, and
// the squares a[c / 2]^2 of the even columns.
__attribute__((noinline)) void column_sqr(uint64_t *t, const uint64_t *a) {
    constexpr int k = kColumnLimbs;
    acc192 acc = {0, 0, 0};
#pragma GCC unroll 32
    for (int c = 0; c < 2 * k - 1; ++c) {
        int i = c < k ? 0 : c - k + 1, j = c - i;
        acc192 cross = {0, 0, 0};
#pragma GCC unroll 16
        for (; i < j; ++i, --j) acc_mac(cross, a[i], a[j]);
        const uint64_t lo = cross.lo << 1, mid = cross.mid << 1 | cross.lo >> 63;
        const uint64_t hi = cross.hi << 1 | cross.mid >> 63;
        u128 twice = (u128)mid << 64 | lo;
        u128 s = ((u128)acc.mid << 64 | acc.lo) + twice;
        acc.hi += hi + (s < twice);
        acc.lo = (uint64_t)s;
        acc.mid = (uint64_t)(s >> 64);
        if (i == j) acc_mac(acc, a[i], a[i]);
        t[c] = acc_shift(acc);
    }
    t[2 * k - 1] = acc.lo;
}

// Montgomery reduction of t[0..32) into r, in each of L lanes: column i of
// T + M * n, for the multiple M of n whose limbs m_i clear the low 16
// columns one after the other; m_i is kept in t[i], read for the last time
// just before.  Each m_i waits for the column before it; the lanes' columns
// alternate, so that one lane's wait is filled with the other's work.
template <int L>
__attribute__((noinline)) void column_reduce(uint64_t *const *r, uint64_t *const *t, const mont_ctx *const *ctx) {
    constexpr int k = kColumnLimbs;
    acc192 acc[L] = {};
#pragma GCC unroll 16
    for (int i = 0; i < k; ++i) {
        for (int l = 0; l < L; ++l) {
            const uint64_t *n = ctx[l]->n.limb, *m = t[l];
            acc_add(acc[l], t[l][i]);
#pragma GCC unroll 16
            for (int j = 0; j < i; ++j) acc_mac(acc[l], m[j], n[i - j]);
        }
        for (int l = 0; l < L; ++l) {
            t[l][i] = acc[l].lo * ctx[l]->n0_inv;
            acc_mac(acc[l], t[l][i], ctx[l]->n.limb[0]);
            acc_shift(acc[l]);
        }
    }
#pragma GCC unroll 16
    for (int i = k; i < 2 * k; ++i) {
        for (int l = 0; l < L; ++l) {
            const uint64_t *n = ctx[l]->n.limb, *m = t[l];
            acc_add(acc[l], t[l][i]);
#pragma GCC unroll 16
            for (int j = i - k + 1; j < k; ++j) acc_mac(acc[l], m[j], n[i - j]);
            t[l][i] = acc_shift(acc[l]);
        }
    }
    for (int l = 0; l < L; ++l) subtract_if_not_below(r[l], t[l] + k, acc[l].lo, ctx[l]->n.limb, k);
}

// One lane: its modulus and its work area of 2k limbs.
struct lane {
    const mont_ctx *ctx;
    uint64_t *t;
};

// r[l] = T * R^-1 mod n for T = t[0..2k) below n * R, in each lane; t is used up.
template <class K, int L>
void mont_reduce(const lane *ln, uint64_t *const *r) {
    const int k = ln[0].ctx->n_limbs;
    if (k == kColumnLimbs) {
        uint64_t *t[L];
        const mont_ctx *ctx[L];
        for (int l = 0; l < L; ++l) {
            t[l] = ln[l].t;
            ctx[l] = ln[l].ctx;
        }
        column_reduce<L>(r, t, ctx);
        return;
    }
    uint64_t carry[L] = {};
    for (int i = 0; i < k; ++i) {
        for (int l = 0; l < L; ++l) {
            uint64_t *t = ln[l].t;
            const uint64_t c = K::row(t + i, ln[l].ctx->n.limb, k, t[i] * ln[l].ctx->n0_inv, 0);
            u128 s = (u128)t[i + k] + c + carry[l];
            t[i + k] = (uint64_t)s;
            carry[l] = (uint64_t)(s >> 64);
        }
    }
    for (int l = 0; l < L; ++l) subtract_if_not_below(r[l], ln[l].t + k, carry[l], ln[l].ctx->n.limb, k);
}

// r = a * b * R^-1 mod n, for one factor below n and the other below R;
// r may be a or b.
template <class K, int L>
void mont_mul(const lane *ln, uint64_t *const *r, const uint64_t *const *a, const uint64_t *const *b) {
    const int k = ln[0].ctx->n_limbs;
    if (k == kColumnLimbs) {
        for (int l = 0; l < L; ++l) column_mul(ln[l].t, a[l], b[l]);
        mont_reduce<K, L>(ln, r);
        return;
    }
    for (int l = 0; l < L; ++l) memset(ln[l].t, 0, (size_t)k * 8);
    for (int i = 0; i < k; ++i)
        for (int l = 0; l < L; ++l) ln[l].t[i + k] = K::row(ln[l].t + i, a[l], k, b[l][i], 0);
    mont_reduce<K, L>(ln, r);
}

// r = a^2 * R^-1 mod n, for a below n; r may be a.
template <class K, int L>
void mont_sqr(const lane *ln, uint64_t *const *r, const uint64_t *const *a) {
    const int k = ln[0].ctx->n_limbs;
    if (k == kColumnLimbs) {
        for (int l = 0; l < L; ++l) column_sqr(ln[l].t, a[l]);
        mont_reduce<K, L>(ln, r);
        return;
    }
    for (int l = 0; l < L; ++l) memset(ln[l].t, 0, (size_t)2 * k * 8);
    // Row i adds a[i] * a[i+1..k) at limb 2i + 1: each product below the
    // diagonal once.  The rows go in groups of four, the products within a
    // group first and then the rest of each row from the group's end, so
    // that the long parts have lengths that are multiples of four when k is.
    for (int group = 0; group < k; group += 4) {
        const int end = group + 4 < k ? group + 4 : k;
        for (int i = group; i < end; ++i) {
            for (int l = 0; l < L; ++l) {
                uint64_t *t = ln[l].t;
                const uint64_t *x = a[l];
                const uint64_t c = portable_kernel::row(t + 2 * i + 1, x + i + 1, end - 1 - i, x[i], 0);
                t[i + k] = K::row(t + i + end, x + end, k - end, x[i], c);
            }
        }
    }
    // Twice that, plus the squares a[i]^2 at limb 2i.
    for (int l = 0; l < L; ++l) {
        uint64_t *t = ln[l].t;
        uint64_t carry = 0, shifted_out = 0;
        for (int i = 0; i < k; ++i) {
            const u128 square = (u128)a[l][i] * a[l][i];
            const uint64_t lo = t[2 * i], hi = t[2 * i + 1];
            u128 s = (u128)(lo << 1 | shifted_out) + (uint64_t)square + carry;
            t[2 * i] = (uint64_t)s;
            s = (u128)(hi << 1 | lo >> 63) + (uint64_t)(square >> 64) + (uint64_t)(s >> 64);
            t[2 * i + 1] = (uint64_t)s;
            carry = (uint64_t)(s >> 64);
            shifted_out = hi >> 63;
        }
    }
    mont_reduce<K, L>(ln, r);
}

// The same on one lane.
template <class K>
void mont_mul1(uint64_t *r, const uint64_t *a, const uint64_t *b, const mont_ctx *ctx, uint64_t *t) {
    const lane ln = {ctx, t};
    mont_mul<K, 1>(&ln, &r, &a, &b);
}

template <class K>
void mont_sqr1(uint64_t *r, const uint64_t *a, const mont_ctx *ctx, uint64_t *t) {
    const lane ln = {ctx, t};
    mont_sqr<K, 1>(&ln, &r, &a);
}

// r = a * R^-1 mod n: a residue out of Montgomery form.
template <class K>
void mont_leave(uint64_t *r, const uint64_t *a, const mont_ctx *ctx, uint64_t *t) {
    const int k = ctx->n_limbs;
    memcpy(t, a, (size_t)k * 8);
    memset(t + k, 0, (size_t)k * 8);
    const lane ln = {ctx, t};
    mont_reduce<K, 1>(&ln, &r);
}

// One exponentiation of the fixed window: its modulus, its exponent, the
// table of powers of the base, a product area, one looked-up entry and the
// accumulator.  The table is kept limb by limb, entry after entry: limb j of
// entry i at table[j * kTable + i], so that a lookup reads each limb's
// candidates from one run of memory.
constexpr int kWindow = kSecretWindow, kTable = 1 << kWindow;
struct exp_lane {
    const mont_ctx *ctx;
    const uint64_t *e;  // the exponent's el limbs
    uint64_t table[kTable * kMax];
    uint64_t t[2 * kMax];
    uint64_t entry[kMax];
    uint64_t acc[kMax];
};

inline void table_put(uint64_t *table, int k, int index, const uint64_t *src) {
    for (int j = 0; j < k; ++j) table[j * kTable + index] = src[j];
}

// dst = entry `index` of the table, reading every entry alike so that
// neither the branches nor the addresses depend on the index.
inline void table_select(uint64_t *dst, const uint64_t *table, int k, uint64_t index) {
    uint64_t mask[kTable];
    for (uint64_t i = 0; i < kTable; ++i) {
        const uint64_t x = i ^ index;
        mask[i] = (((x | (0 - x)) >> 63) ^ 1) * ~(uint64_t)0;  // all ones when i == index
    }
    for (int j = 0; j < k; ++j) {
        uint64_t v = 0;
        for (int i = 0; i < kTable; ++i) v |= table[j * kTable + i] & mask[i];
        dst[j] = v;
    }
}

// The kWindow exponent bits from bit `pos` on, of an exponent of el limbs.
inline uint64_t window_at(const uint64_t *e, int el, int pos) {
    const int limb = pos / 64, shift = pos % 64;
    uint64_t w = e[limb] >> shift;
    if (shift > 64 - kWindow && limb + 1 < el) w |= e[limb + 1] << (64 - shift);
    return w & (kTable - 1);
}

// x[l]->acc = base[l]^e in Montgomery form (the base and one, R mod n, in
// that form too) by a fixed window of kWindow bits over all 64 * el bits of
// each lane's exponent: the same squarings and multiplications in the same
// order, whatever the exponents and the bases are.
template <class K, int L>
void mont_exp_window(exp_lane *const *x, const uint64_t *const *base, const uint64_t *const *one, int el) {
    const int k = x[0]->ctx->n_limbs;
    lane ln[L];
    uint64_t *acc[L], *entry[L];
    const uint64_t *acc_in[L], *entry_in[L];
    for (int l = 0; l < L; ++l) {
        ln[l] = {x[l]->ctx, x[l]->t};
        acc[l] = x[l]->acc;
        acc_in[l] = x[l]->acc;
        entry[l] = x[l]->entry;
        entry_in[l] = x[l]->entry;
        memcpy(x[l]->acc, one[l], (size_t)k * 8);
    }
    if (el == 0) return;
    // Entry i is base^i: each one the entry before times the base, built in
    // the entry area and stored limb by limb.
    for (int l = 0; l < L; ++l) {
        table_put(x[l]->table, k, 0, one[l]);
        table_put(x[l]->table, k, 1, base[l]);
        memcpy(x[l]->entry, base[l], (size_t)k * 8);
    }
    for (int i = 2; i < kTable; ++i) {
        mont_mul<K, L>(ln, entry, entry_in, base);
        for (int l = 0; l < L; ++l) table_put(x[l]->table, k, i, x[l]->entry);
    }
    int pos = (64 * el - 1) / kWindow * kWindow;
    for (int l = 0; l < L; ++l) table_select(acc[l], x[l]->table, k, window_at(x[l]->e, el, pos));
    while (pos > 0) {
        pos -= kWindow;
        for (int s = 0; s < kWindow; ++s) mont_sqr<K, L>(ln, acc, acc_in);
        for (int l = 0; l < L; ++l) table_select(entry[l], x[l]->table, k, window_at(x[l]->e, el, pos));
        mont_mul<K, L>(ln, acc, acc_in, entry_in);
    }
}

// acc = base^e in Montgomery form, left to right over the bits of a public
// exponent of `bits` bits: a square for each bit, a product for each set bit.
template <class K>
void mont_exp_bits(uint64_t *acc, const uint64_t *base, const uint64_t *one, const uint64_t *e, int bits,
                   const mont_ctx *ctx, uint64_t *t) {
    memcpy(acc, one, (size_t)ctx->n_limbs * 8);
    for (int bit = bits - 1; bit >= 0; --bit) {
        mont_sqr1<K>(acc, acc, ctx, t);
        if ((e[bit / 64] >> (bit % 64)) & 1) mont_mul1<K>(acc, acc, base, ctx, t);
    }
}

// -n0^-1 mod 2^64 by Newton's iteration: each step doubles the correct low bits.
inline uint64_t neg_inverse(uint64_t n0) {
    uint64_t x = 1;
    for (int i = 0; i < 6; ++i) x *= 2 - n0 * x;
    return (uint64_t)0 - x;
}

// The context of a modulus of k limbs, copied as it is.
inline void mont_init(mont_ctx *ctx, const uint64_t *n, int k) {
    memcpy(ctx->n.limb, n, (size_t)k * 8);
    memset(ctx->n.limb + k, 0, (size_t)(kMax - k) * 8);
    ctx->n.len = k;
    ctx->n_limbs = k;
    ctx->n0_inv = neg_inverse(n[0]);
}

// One public exponentiation: dst = base^e mod n, the exponent's bits taken
// by the fixed window or one at a time.  R mod n and R^2 mod n come from
// division, which is fast and branches on n: n is public here.
template <class K>
void mont_exp_public(qv_bn *dst, const qv_bn *base, const qv_bn *exponent, const qv_bn *modulus, bool windowed) {
    const int k = bn_used(modulus);
    if (k == 0) {
        qv_bn_zero(dst);
        return;
    }
    mont_ctx ctx;
    mont_init(&ctx, modulus->limb, k);
    const uint64_t *n = ctx.n.limb;
    exp_lane w;
    uint64_t one[kMax], rr[kMax], b[kMax] = {0}, wide[2 * kMax + 1];
    // R mod n (1 in Montgomery form), then R^2 mod n.
    memset(wide, 0, (size_t)k * 8);
    wide[k] = 1;
    limbs_rem(one, wide, k + 1, n, k);
    limbs_mul(wide, one, k, one, k);
    limbs_rem(rr, wide, 2 * k, n, k);
    // The base in Montgomery form: a base wider than n is reduced first.
    const int bl = bn_used(base);
    if (bl > k) limbs_rem(b, base->limb, bl, n, k);
    else memcpy(b, base->limb, (size_t)bl * 8);
    mont_mul1<K>(b, b, rr, &ctx, w.t);

    w.ctx = &ctx;
    w.e = exponent->limb;
    exp_lane *lanes[1] = {&w};
    const uint64_t *bases[1] = {b}, *ones[1] = {one};
    if (windowed) mont_exp_window<K, 1>(lanes, bases, ones, bn_used(exponent));
    else mont_exp_bits<K>(w.acc, b, one, exponent->limb, qv_bn_bit_length(exponent), &ctx, w.t);
    mont_leave<K>(w.acc, w.acc, &ctx, w.t);
    bn_set(dst, w.acc, k);

    explicit_bzero(&ctx, sizeof ctx);
    explicit_bzero(&w, sizeof w);
    explicit_bzero(one, sizeof one);
    explicit_bzero(rr, sizeof rr);
    explicit_bzero(b, sizeof b);
    explicit_bzero(wide, sizeof wide);
}

// Sets up the odd modulus n of k limbs, its top limb not zero, in time and
// addresses that depend on k only.  2^(64(k-1)) is below n, and 64
// doublings make it R mod n; 64 more give 2^64 in Montgomery form, and its
// k-th power (k is public) is R in that form, which is R^2 mod n.
template <class K>
void secret_modulus_init(secret_modulus *m, const uint64_t *n, int k, uint64_t *t) {
    mont_init(&m->ctx, n, k);
    memset(m->one, 0, (size_t)k * 8);
    m->one[k - 1] = 1;
    for (int i = 0; i < 64; ++i) mod_double(m->one, m->one, n, k);
    uint64_t x[kMax];
    memcpy(x, m->one, (size_t)k * 8);
    for (int i = 0; i < 64; ++i) mod_double(x, x, n, k);
    memcpy(m->rr, x, (size_t)k * 8);
    for (int bit = 30 - __builtin_clz((unsigned)k); bit >= 0; --bit) {
        mont_sqr1<K>(m->rr, m->rr, &m->ctx, t);
        if ((k >> bit) & 1) mont_mul1<K>(m->rr, m->rr, x, &m->ctx, t);
    }
    explicit_bzero(x, sizeof x);
}

// r = the Montgomery form of x[0..xl) mod n, for any xl: Horner's rule over
// k-limb pieces of x, from the top.  Constant in time and addresses.
template <class K>
void secret_mont_form(uint64_t *r, const uint64_t *x, int xl, const secret_modulus *m, uint64_t *t) {
    const int k = m->ctx.n_limbs;
    uint64_t piece[kMax];
    memset(r, 0, (size_t)k * 8);
    for (int start = (xl - 1) / k * k; start >= 0 && xl > 0; start -= k) {
        mont_mul1<K>(r, r, m->rr, &m->ctx, t);  // r * R
        const int take = xl - start < k ? xl - start : k;
        memcpy(piece, x + start, (size_t)take * 8);
        memset(piece + take, 0, (size_t)(k - take) * 8);
        mont_mul1<K>(piece, piece, m->rr, &m->ctx, t);
        mod_add(r, r, piece, m->ctx.n.limb, k);
    }
    explicit_bzero(piece, sizeof piece);
}

// secret_exp on kernel K.
template <class K>
void secret_exp_on(int lanes, uint64_t *const *r, const uint64_t *const *base, const uint64_t *const *e,
                   int32_t el, const secret_modulus *const *m) {
    const int count = lanes == 2 ? 2 : 1;
    exp_lane work[2];
    exp_lane *x[2] = {&work[0], &work[1]};
    const uint64_t *one[2] = {};
    for (int l = 0; l < count; ++l) {
        work[l].ctx = &m[l]->ctx;
        work[l].e = e[l];
        one[l] = m[l]->one;
    }
    if (count == 2) mont_exp_window<K, 2>(x, base, one, el);
    else mont_exp_window<K, 1>(x, base, one, el);
    for (int l = 0; l < count; ++l) memcpy(r[l], work[l].acc, (size_t)m[l]->ctx.n_limbs * 8);
    explicit_bzero(work, (size_t)count * sizeof work[0]);
}

// 1 when the processor has BMI2 (mulx) and ADX (adcx, adox): leaf 7, EBX
// bits 8 and 19.  Left uninstrumented, like the other load-time choice: it
// runs inside the loader's relocation pass.
__attribute__((no_sanitize("address", "undefined"))) inline int cpu_has_adx() {
    unsigned a, b, c, d;
    if (__get_cpuid_max(0, nullptr) < 7) return 0;
    __cpuid_count(7, 0, a, b, c, d);
    return (b >> 8) & (b >> 19) & 1;
}

}  // namespace

int bn_declared_limbs(const qv_bn *a) { return a->len < 0 ? 0 : a->len > kMax ? kMax : a->len; }

int bn_used(const qv_bn *a) { return limbs_used(a->limb, bn_declared_limbs(a)); }

void bn_set(qv_bn *dst, const uint64_t *limbs, int n) {
    n = limbs_used(limbs, n);
    memmove(dst->limb, limbs, (size_t)n * 8);
    memset(dst->limb + n, 0, (size_t)(kMax - n) * 8);
    dst->len = n;
}

void limbs_mul_add(uint64_t *r, const uint64_t *a, int an, const uint64_t *b, int bn, const uint64_t *c, int cn) {
    limbs_mul(r, a, an, b, bn);
    uint64_t carry = 0;
    for (int i = 0; i < an + bn; ++i) {
        u128 sum = (u128)r[i] + (i < cn ? c[i] : 0) + carry;
        r[i] = (uint64_t)sum;
        carry = (uint64_t)(sum >> 64);
    }
}

void limbs_to_bytes(const uint64_t *limbs, int n, uint8_t *out, int32_t out_len) {
    memset(out, 0, (size_t)out_len);
    const int bytes = n * 8 < out_len ? n * 8 : out_len;
    for (int i = 0; i < bytes; ++i) out[out_len - 1 - i] = (uint8_t)(limbs[i / 8] >> (8 * (i % 8)));
}

// Each routine on the secret modulus works in a product area of its own,
// wiped before it returns.
void secret_init(mont_kernel kernel, secret_modulus *m, const uint64_t *n, int32_t k) {
    uint64_t t[2 * kMax];
    if (kernel != MONT_KERNEL_PORTABLE) secret_modulus_init<adx_kernel>(m, n, k, t);
    else secret_modulus_init<portable_kernel>(m, n, k, t);
    explicit_bzero(t, sizeof t);
}

void secret_enter(mont_kernel kernel, uint64_t *r, const uint64_t *x, int32_t xl, const secret_modulus *m) {
    uint64_t t[2 * kMax];
    if (kernel != MONT_KERNEL_PORTABLE) secret_mont_form<adx_kernel>(r, x, xl, m, t);
    else secret_mont_form<portable_kernel>(r, x, xl, m, t);
    explicit_bzero(t, sizeof t);
}

void secret_mul(mont_kernel kernel, uint64_t *r, const uint64_t *a, const uint64_t *b, const secret_modulus *m) {
    uint64_t t[2 * kMax];
    if (kernel != MONT_KERNEL_PORTABLE) mont_mul1<adx_kernel>(r, a, b, &m->ctx, t);
    else mont_mul1<portable_kernel>(r, a, b, &m->ctx, t);
    explicit_bzero(t, sizeof t);
}

void secret_leave(mont_kernel kernel, uint64_t *r, const uint64_t *a, const secret_modulus *m) {
    uint64_t t[2 * kMax];
    if (kernel != MONT_KERNEL_PORTABLE) mont_leave<adx_kernel>(r, a, &m->ctx, t);
    else mont_leave<portable_kernel>(r, a, &m->ctx, t);
    explicit_bzero(t, sizeof t);
}

void secret_exp(mont_kernel kernel, int lanes, uint64_t *const *r, const uint64_t *const *base,
                const uint64_t *const *e, int32_t el, const secret_modulus *const *m) {
    if (kernel == MONT_KERNEL_IFMA && ifma_exp_serves(m[0]->ctx.n_limbs, el)) {
        secret_exp_ifma(lanes, r, base, e, el, m);
        return;
    }
    if (kernel != MONT_KERNEL_PORTABLE) secret_exp_on<adx_kernel>(lanes, r, base, e, el, m);
    else secret_exp_on<portable_kernel>(lanes, r, base, e, el, m);
}

uint64_t secret_window(const uint64_t *e, int32_t el, int pos) { return window_at(e, el, pos); }

void secret_mod_sub(uint64_t *r, const uint64_t *a, const uint64_t *b, const secret_modulus *m) {
    mod_sub(r, a, b, m->ctx.n.limb, m->ctx.n_limbs);
}

int bn_cpu_has_adx(void) { return cpu_has_adx(); }

int bn_cpu_has_ifma(void) { return cpu_has_avx512_ifma(); }

void mont_exp_portable(qv_bn *dst, const qv_bn *base, const qv_bn *exponent, const qv_bn *modulus, int windowed) {
    mont_exp_public<portable_kernel>(dst, base, exponent, modulus, windowed != 0);
}
void mont_exp_adx(qv_bn *dst, const qv_bn *base, const qv_bn *exponent, const qv_bn *modulus, int windowed) {
    mont_exp_public<adx_kernel>(dst, base, exponent, modulus, windowed != 0);
}

// Both chosen by the dynamic loader while it relocates the library, as the
// SHA-256 compression is (crypto/sha256.cpp).
using mont_exp_fn = void (*)(qv_bn *, const qv_bn *, const qv_bn *, const qv_bn *, int);
using mont_kernel_fn = mont_kernel (*)(void);
static mont_kernel mont_kernel_portable(void) { return MONT_KERNEL_PORTABLE; }
static mont_kernel mont_kernel_adx(void) { return MONT_KERNEL_ADX; }
static mont_kernel mont_kernel_ifma(void) { return MONT_KERNEL_IFMA; }
extern "C" __attribute__((visibility("hidden"), no_sanitize("address", "undefined"))) mont_exp_fn
resolve_mont_exp(void) {
    return cpu_has_adx() ? mont_exp_adx : mont_exp_portable;
}
extern "C" __attribute__((visibility("hidden"), no_sanitize("address", "undefined"))) mont_kernel_fn
resolve_mont_kernel(void) {
    return cpu_has_avx512_ifma() ? mont_kernel_ifma : cpu_has_adx() ? mont_kernel_adx : mont_kernel_portable;
}
static void mont_exp_chosen(qv_bn *dst, const qv_bn *base, const qv_bn *exponent, const qv_bn *modulus,
                            int windowed) __attribute__((ifunc("resolve_mont_exp")));
mont_kernel mont_kernel_chosen(void) __attribute__((ifunc("resolve_mont_kernel")));

void qv_bn_zero(qv_bn *a) { memset(a, 0, sizeof *a); }

void qv_bn_from_bytes(qv_bn *dst, const uint8_t *bytes, int32_t count) {
    uint64_t limbs[kMax] = {0};
    const int take = count <= 0 ? 0 : count < kMax * 8 ? count : kMax * 8;
    for (int i = 0; i < take; ++i) limbs[i / 8] |= (uint64_t)bytes[count - 1 - i] << (8 * (i % 8));
    bn_set(dst, limbs, (take + 7) / 8);
    explicit_bzero(limbs, sizeof limbs);
}

int32_t qv_bn_to_bytes(const qv_bn *a, uint8_t *out, int32_t out_len) {
    if (out_len <= 0) return out_len;
    limbs_to_bytes(a->limb, bn_used(a), out, out_len);
    return out_len;
}

int qv_bn_cmp(const qv_bn *a, const qv_bn *b) {
    const int an = bn_used(a), bn = bn_used(b);
    if (an != bn) return an > bn ? 1 : -1;
    return limbs_cmp(a->limb, b->limb, an);
}

// A carry out of the 68th limb is dropped: the sum is kept modulo 2^4352.
void qv_bn_add(qv_bn *dst, const qv_bn *a, const qv_bn *b) {
    const int an = bn_used(a), bn = bn_used(b), m = an > bn ? an : bn;
    uint64_t r[kMax + 1];
    uint64_t carry = 0;
    for (int i = 0; i < m; ++i) {
        u128 s = (u128)(i < an ? a->limb[i] : 0) + (i < bn ? b->limb[i] : 0) + carry;
        r[i] = (uint64_t)s;
        carry = (uint64_t)(s >> 64);
    }
    r[m] = carry;
    bn_set(dst, r, m + 1 < kMax ? m + 1 : kMax);
    explicit_bzero(r, sizeof r);
}

int qv_bn_sub(qv_bn *dst, const qv_bn *a, const qv_bn *b) {
    const int an = bn_used(a), bn = bn_used(b), m = an > bn ? an : bn;
    uint64_t x[kMax] = {0}, y[kMax] = {0}, r[kMax];
    memcpy(x, a->limb, (size_t)an * 8);
    memcpy(y, b->limb, (size_t)bn * 8);
    const uint64_t borrow = limbs_sub(r, x, y, m);
    bn_set(dst, r, m);
    explicit_bzero(x, sizeof x);
    explicit_bzero(y, sizeof y);
    explicit_bzero(r, sizeof r);
    return borrow ? -1 : 0;
}

// The low 68 limbs of the product: anything above them is dropped.
void qv_bn_mul(qv_bn *dst, const qv_bn *a, const qv_bn *b) {
    const int an = bn_used(a), bn = bn_used(b);
    uint64_t r[2 * kMax];
    limbs_mul(r, a->limb, an, b->limb, bn);
    const int n = an + bn;
    bn_set(dst, r, n < kMax ? n : kMax);
    explicit_bzero(r, sizeof r);
}

int32_t qv_bn_bit_length(const qv_bn *a) {
    const int n = bn_used(a);
    if (n == 0) return 0;
    return 64 * (n - 1) + (64 - __builtin_clzll(a->limb[n - 1]));
}

void qv_bn_mod(qv_bn *dst, const qv_bn *a, const qv_bn *m) { bn_div_rem(dst, a->limb, bn_used(a), m); }

// Constant in time and addresses with respect to the exponent's value (its
// limb count shows), not with respect to the modulus.
void qv_mont_exp(qv_bn *dst, const qv_bn *base, const qv_bn *exponent, const qv_bn *modulus) {
    mont_exp_chosen(dst, base, exponent, modulus, 1);
}

void mont_exp_bitwise(qv_bn *dst, const qv_bn *base, const qv_bn *exponent, const qv_bn *modulus) {
    mont_exp_chosen(dst, base, exponent, modulus, 0);
}
