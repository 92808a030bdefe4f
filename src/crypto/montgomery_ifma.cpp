// Fixed-window exponentiation modulo secret primes on AVX-512 IFMA
// (vpmadd52luq and vpmadd52huq on 256-bit vectors): numbers of 52-bit
// limbs, four to a vector, multiplied by the almost Montgomery
// multiplication of Gueron and Krasnov ("Accelerating big integer
// arithmetic using Intel IFMA extensions"); the two exponentiations of the
// private-key operation run interleaved, each filling the other's waits.
#include "crypto/montgomery_ifma.h"

#include <immintrin.h>

#include <cstring>

namespace {

constexpr uint64_t kMask52 = (1ull << 52) - 1;
constexpr int kWindow = kSecretWindow, kTable = 1 << kWindow;

// A number of 4V limbs of 52 bits, least significant first, V vectors.
template <int V>
struct num52 {
    alignas(32) uint64_t limb[4 * V];
};

// One exponentiation: its modulus in 52-bit limbs, -n^-1 mod 2^52, the
// table of powers of the base and the accumulator, all in the 52-bit
// Montgomery form x * 2^(208V) mod n.
template <int V>
struct ifma_lane {
    num52<V> n;
    uint64_t n0;
    num52<V> table[kTable];
    num52<V> acc, entry, base;
};

// r = the 64k-bit number x[0..k) in 4V limbs of 52 bits (4V * 52 >= 64k).
template <int V>
void to_radix52(num52<V> *r, const uint64_t *x, int k) {
    for (int j = 0; j < 4 * V; ++j) {
        const int limb = 52 * j / 64, shift = 52 * j % 64;
        uint64_t v = 0;
        if (limb < k) v = x[limb] >> shift;
        if (shift > 12 && limb + 1 < k) v |= x[limb + 1] << (64 - shift);
        r->limb[j] = v & kMask52;
    }
}

// x[0..k) = a, a number below 2^(64k).
template <int V>
void from_radix52(uint64_t *x, int k, const num52<V> *a) {
    memset(x, 0, (size_t)k * 8);
    for (int j = 0; j < 4 * V; ++j) {
        const int limb = 52 * j / 64, shift = 52 * j % 64;
        if (limb < k) x[limb] |= a->limb[j] << shift;
        if (shift > 12 && limb + 1 < k) x[limb + 1] |= a->limb[j] >> (64 - shift);
    }
}

// r = 2^bits as a number of 52-bit limbs, for bits below 208V.
template <int V>
void power_of_two(num52<V> *r, int bits) {
    memset(r->limb, 0, sizeof r->limb);
    r->limb[bits / 52] = 1ull << (bits % 52);
}

// a less n when a is not below n, else a, by a masked selection; for a
// below 2n.
template <int V>
void subtract_if_not_below(num52<V> *a, const num52<V> *n) {
    num52<V> d;
    uint64_t borrow = 0;
    for (int j = 0; j < 4 * V; ++j) {
        const uint64_t t = a->limb[j] - n->limb[j] - borrow;
        d.limb[j] = t & kMask52;
        borrow = t >> 63;
    }
    const uint64_t keep = 0 - borrow;  // all ones when a is below n
    for (int j = 0; j < 4 * V; ++j) a->limb[j] = (a->limb[j] & keep) | (d.limb[j] & ~keep);
    explicit_bzero(&d, sizeof d);
}

// r = acc with every limb below 2^52 and carried into the next, for limbs
// below 2^60 and a value below 2^(208V).  First each limb's bits from 52
// up go to the next limb; then limbs are at most 2^52 - 1 + 2^8, and a
// carry of one goes on from a limb above 2^52 - 1 (g) and passes through
// a limb equal to it (p): the carries into the limbs are ((g << 1) + p) ^ p,
// an addition of the two bit masks, with no branch.
template <int V>
__attribute__((target("avx512f,avx512vl,avx512ifma"), always_inline)) inline void normalize(num52<V> *r,
                                                                                             __m256i *acc) {
    const __m256i mask = _mm256_set1_epi64x((long long)kMask52), zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi64x(1);
    __m256i carry[V];
#pragma GCC unroll 10
    for (int v = 0; v < V; ++v) {
        carry[v] = _mm256_srli_epi64(acc[v], 52);
        acc[v] = _mm256_and_si256(acc[v], mask);
    }
#pragma GCC unroll 10
    for (int v = V - 1; v >= 0; --v)
        acc[v] = _mm256_add_epi64(acc[v], _mm256_alignr_epi64(carry[v], v ? carry[v - 1] : zero, 3));
    uint64_t g = 0, p = 0;
#pragma GCC unroll 10
    for (int v = 0; v < V; ++v) {
        g |= (uint64_t)_mm256_cmpgt_epu64_mask(acc[v], mask) << (4 * v);
        p |= (uint64_t)_mm256_cmpeq_epu64_mask(acc[v], mask) << (4 * v);
    }
    const uint64_t c = ((g << 1) + p) ^ p;
#pragma GCC unroll 10
    for (int v = 0; v < V; ++v) {
        const __mmask8 k = (__mmask8)((c >> (4 * v)) & 15);
        acc[v] = _mm256_and_si256(_mm256_mask_add_epi64(acc[v], k, acc[v], one), mask);
        _mm256_store_si256(reinterpret_cast<__m256i *>(r->limb) + v, acc[v]);
    }
}

// r[l] = a[l] * b[l] * 2^(-208V) mod n, almost: for inputs below 2^(64k+1),
// where n < 2^(64k) <= 2^(208V-16), the result is below n + 2^(128k+2-208V),
// so below 2^(64k+1) again, and no subtraction is needed between products.
// Word by word over the limbs of b: add a * b_i, then y * n with y =
// acc_0 * (-n^-1) mod 2^52, which clears the low limb; shift down one
// limb, the low limb's bits above 52 carried; then add the high halves of
// both products, which belong one limb up and so land in place after the
// shift.  The L lanes' steps alternate.  r may be a or b.
template <int V, int L>
__attribute__((target("avx512f,avx512vl,avx512ifma"))) void amm(ifma_lane<V> *const *x, num52<V> *const *r,
                                                                 const num52<V> *const *a, const num52<V> *const *b) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc[L][V], n0[L];
#pragma GCC unroll 10
    for (int l = 0; l < L; ++l) {
        n0[l] = _mm256_set1_epi64x((long long)x[l]->n0);
#pragma GCC unroll 10
        for (int v = 0; v < V; ++v) acc[l][v] = zero;
    }
    for (int i = 0; i < 4 * V; ++i) {
#pragma GCC unroll 10
        for (int l = 0; l < L; ++l) {
            const __m256i *av = reinterpret_cast<const __m256i *>(a[l]->limb);
            const __m256i *nv = reinterpret_cast<const __m256i *>(x[l]->n.limb);
            const __m256i bi = _mm256_set1_epi64x((long long)b[l]->limb[i]);
            __m256i high[V];
#pragma GCC unroll 10
            for (int v = 0; v < V; ++v) {
                acc[l][v] = _mm256_madd52lo_epu64(acc[l][v], _mm256_load_si256(av + v), bi);
                high[v] = _mm256_madd52hi_epu64(zero, _mm256_load_si256(av + v), bi);
            }
            const __m256i y0 = _mm256_madd52lo_epu64(zero, acc[l][0], n0[l]);
            const __m256i y = _mm256_broadcastq_epi64(_mm256_castsi256_si128(y0));
#pragma GCC unroll 10
            for (int v = 0; v < V; ++v) {
                acc[l][v] = _mm256_madd52lo_epu64(acc[l][v], _mm256_load_si256(nv + v), y);
                high[v] = _mm256_madd52hi_epu64(high[v], _mm256_load_si256(nv + v), y);
            }
            const __m256i carry = _mm256_maskz_srli_epi64(1, acc[l][0], 52);
#pragma GCC unroll 10
            for (int v = 0; v < V; ++v)
                acc[l][v] = _mm256_add_epi64(_mm256_alignr_epi64(v + 1 < V ? acc[l][v + 1] : zero, acc[l][v], 1),
                                             high[v]);
            acc[l][0] = _mm256_add_epi64(acc[l][0], carry);
        }
    }
#pragma GCC unroll 10
    for (int l = 0; l < L; ++l) normalize<V>(r[l], acc[l]);
}

// r[l] = table[l][index[l]], reading every entry alike: each entry is
// kept or not by a mask from comparing its number with the index, so that
// neither the branches nor the addresses depend on the index.
template <int V, int L>
__attribute__((target("avx512f,avx512vl,avx512ifma"))) void table_gather(ifma_lane<V> *const *x,
                                                                          num52<V> *const *r, const uint64_t *index) {
    for (int l = 0; l < L; ++l) {
        const __m256i wanted = _mm256_set1_epi64x((long long)index[l]);
        __m256i out[V];
#pragma GCC unroll 10
        for (int v = 0; v < V; ++v) out[v] = _mm256_setzero_si256();
        for (int i = 0; i < kTable; ++i) {
            const __mmask8 k = _mm256_cmpeq_epi64_mask(_mm256_set1_epi64x(i), wanted);
            const __m256i *entry = reinterpret_cast<const __m256i *>(x[l]->table[i].limb);
#pragma GCC unroll 10
            for (int v = 0; v < V; ++v) out[v] = _mm256_mask_mov_epi64(out[v], k, _mm256_load_si256(entry + v));
        }
#pragma GCC unroll 10
        for (int v = 0; v < V; ++v) _mm256_store_si256(reinterpret_cast<__m256i *>(r[l]->limb) + v, out[v]);
    }
}

// secret_exp_ifma on V vectors and L lanes.  Into the 52-bit form and back
// with public powers of two, d = 208V - 64k: x * 2^(208V) is the
// almost-Montgomery product of x * 2^(128k) (a 64-bit Montgomery product
// with R^2) and 2^(2d); x * 2^(64k) is the product of x * 2^(208V) and 2^(64k).
template <int V, int L>
void exp_lanes(uint64_t *const *r, const uint64_t *const *base, const uint64_t *const *e, int el,
               const secret_modulus *const *m) {
    const int k = m[0]->ctx.n_limbs, d = 208 * V - 64 * k;
    ifma_lane<V> work[L];
    ifma_lane<V> *x[L];
    num52<V> *acc[L], *entry[L], *bases[L], *first[L], two_2d, two_64k;
    const num52<V> *acc_in[L], *entry_in[L], *bases_in[L], *first_in[L], *two_2d_in[L], *two_64k_in[L];
    uint64_t t[QV_BN_MAX_LIMBS], index[L];
    power_of_two(&two_2d, 2 * d);
    power_of_two(&two_64k, 64 * k);
    for (int l = 0; l < L; ++l) {
        x[l] = &work[l];
        acc[l] = &work[l].acc;
        acc_in[l] = acc[l];
        entry[l] = &work[l].entry;
        entry_in[l] = entry[l];
        bases[l] = &work[l].base;
        bases_in[l] = bases[l];
        first[l] = &work[l].table[0];
        first_in[l] = first[l];
        two_2d_in[l] = &two_2d;
        two_64k_in[l] = &two_64k;
        to_radix52(&work[l].n, m[l]->ctx.n.limb, k);
        work[l].n0 = m[l]->ctx.n0_inv & kMask52;
        secret_mul(MONT_KERNEL_ADX, t, base[l], m[l]->rr, m[l]);
        to_radix52(&work[l].base, t, k);
        secret_mul(MONT_KERNEL_ADX, t, m[l]->one, m[l]->rr, m[l]);
        to_radix52(&work[l].table[0], t, k);
    }
    amm<V, L>(x, bases, bases_in, two_2d_in);
    amm<V, L>(x, first, first_in, two_2d_in);
    // Entry i is base^i: each one the entry before times the base.
    for (int l = 0; l < L; ++l) work[l].table[1] = work[l].base;
    for (int i = 2; i < kTable; ++i) {
        num52<V> *next[L];
        const num52<V> *before[L];
        for (int l = 0; l < L; ++l) {
            next[l] = &work[l].table[i];
            before[l] = &work[l].table[i - 1];
        }
        amm<V, L>(x, next, before, bases_in);
    }
    int pos = (64 * el - 1) / kWindow * kWindow;
    for (int l = 0; l < L; ++l) index[l] = secret_window(e[l], el, pos);
    table_gather<V, L>(x, acc, index);
    while (pos > 0) {
        pos -= kWindow;
        for (int s = 0; s < kWindow; ++s) amm<V, L>(x, acc, acc_in, acc_in);
        for (int l = 0; l < L; ++l) index[l] = secret_window(e[l], el, pos);
        table_gather<V, L>(x, entry, index);
        amm<V, L>(x, acc, acc_in, entry_in);
    }
    amm<V, L>(x, acc, acc_in, two_64k_in);
    for (int l = 0; l < L; ++l) {
        subtract_if_not_below(acc[l], &work[l].n);
        from_radix52(r[l], k, acc[l]);
    }
    explicit_bzero(work, sizeof work);
    explicit_bzero(t, sizeof t);
    explicit_bzero(index, sizeof index);
}

template <int V>
void exp_on(int lanes, uint64_t *const *r, const uint64_t *const *base, const uint64_t *const *e, int el,
            const secret_modulus *const *m) {
    if (lanes == 2) exp_lanes<V, 2>(r, base, e, el, m);
    else exp_lanes<V, 1>(r, base, e, el, m);
}

}  // namespace

int ifma_exp_serves(int32_t k, int32_t el) { return (k == 16 || k == 24 || k == 32) && el >= 1 && el <= k; }

void secret_exp_ifma(int lanes, uint64_t *const *r, const uint64_t *const *base, const uint64_t *const *e,
                     int32_t el, const secret_modulus *const *m) {
    const int k = m[0]->ctx.n_limbs;
    if (k == 16) exp_on<5>(lanes, r, base, e, el, m);
    else if (k == 24) exp_on<8>(lanes, r, base, e, el, m);
    else exp_on<10>(lanes, r, base, e, el, m);
}
