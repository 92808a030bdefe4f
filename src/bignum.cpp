// Fixed-capacity unsigned big numbers (68 limbs of 64 bits), Montgomery
// exponentiation, and RSA with PKCS#1 v1.5 SHA-256 signatures (RFC 8017).
// Every number lives on the stack or in the caller's records; nothing is
// allocated and nothing is kept between calls.
#include "bignum.h"

#include <cstring>

namespace {

using u128 = unsigned __int128;

constexpr int kMax = QV_BN_MAX_LIMBS;
// A product of two numbers of full capacity, plus the limb that Montgomery
// reduction carries into.
constexpr int kWide = 2 * kMax + 1;
constexpr int kSigMin = 54, kSigMax = 512;  // PKCS#1 block lengths we build and accept
constexpr int kDigest = 32;

// DER of the DigestInfo header for SHA-256 (RFC 8017 section 9.2, note 1).
constexpr uint8_t g_sha256_prefix[19] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                         0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// The Montgomery context of one exponentiation: R = 2^(64 * n_limbs).
struct mont_ctx {
    qv_bn n;          // the modulus, odd
    int32_t n_limbs;  // k, the modulus's limb count
    uint64_t n0_inv;  // -n^-1 mod 2^64
};

// Significant limbs of a[0..n).
inline int limbs_used(const uint64_t *a, int n) {
    while (n > 0 && a[n - 1] == 0) --n;
    return n;
}

// Significant limbs of a number, reading a len outside 0..68 as its nearest bound.
inline int bn_used(const qv_bn *a) {
    int n = a->len < 0 ? 0 : a->len > kMax ? kMax : a->len;
    return limbs_used(a->limb, n);
}

// dst = the normalised number of n limbs (n at most 68), which may be dst's own.
inline void bn_set(qv_bn *dst, const uint64_t *limbs, int n) {
    n = limbs_used(limbs, n);
    memmove(dst->limb, limbs, (size_t)n * 8);
    memset(dst->limb + n, 0, (size_t)(kMax - n) * 8);
    dst->len = n;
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

// Montgomery arithmetic on residues of k limbs, by product scanning: each
// limb of a product is the sum of one column of limb products, gathered in
// a three-limb accumulator held in registers.  K is the limb count when it
// is fixed at compile time (the loops then unroll completely), 0 when it is
// read from k at run time.  The three kernels stay out of line: inlined
// into one another their unrolled bodies no longer keep the accumulator in
// registers.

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

// Column c of a * b: the products a[i] * b[c - i].
__attribute__((always_inline)) inline void mul_column(acc192 &acc, const uint64_t *a, const uint64_t *b, int k, int c) {
    const int lo = c < k ? 0 : c - k + 1, hi = c < k ? c : k - 1;
#pragma GCC unroll 16
    for (int i = lo; i <= hi; ++i) acc_mac(acc, a[i], b[c - i]);
}

// Column c of a * a: the products a[i] * a[j] with i < j once, doubled, and
// the square a[c / 2]^2 when c is even.
__attribute__((always_inline)) inline void sqr_column(acc192 &acc, const uint64_t *a, int k, int c) {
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
}

// t[0..2k) = a * b.
template <int K>
__attribute__((noinline)) void mont_mul(uint64_t *t, const uint64_t *a, const uint64_t *b, int k_run) {
    const int k = K ? K : k_run;
    acc192 acc = {0, 0, 0};
#pragma GCC unroll 128
    for (int c = 0; c < 2 * k - 1; ++c) {
        mul_column(acc, a, b, k, c);
        t[c] = acc_shift(acc);
    }
    t[2 * k - 1] = acc.lo;
}

// t[0..2k) = a * a.
template <int K>
__attribute__((noinline)) void mont_sqr(uint64_t *t, const uint64_t *a, int k_run) {
    const int k = K ? K : k_run;
    acc192 acc = {0, 0, 0};
#pragma GCC unroll 128
    for (int c = 0; c < 2 * k - 1; ++c) {
        sqr_column(acc, a, k, c);
        t[c] = acc_shift(acc);
    }
    t[2 * k - 1] = acc.lo;
}

// Montgomery reduction: t[0..2k) holds T < n * R; r receives T * R^-1 mod n,
// below n.  Column i of T + M * n, for the multiple M of n whose limbs m_i
// clear the low k columns one after the other; m_i is kept in t[i], which
// is read for the last time just before.  What is left past column 2k - 1
// is the carry limb, column 2k: 2k + 1 limbs in all, for any k up to 68.
template <int K>
__attribute__((noinline)) void mont_redc(uint64_t *r, uint64_t *t, const mont_ctx *ctx) {
    const int k = K ? K : ctx->n_limbs;
    const uint64_t *n = ctx->n.limb;
    uint64_t *m = t;
    acc192 acc = {0, 0, 0};
#pragma GCC unroll 64
    for (int i = 0; i < k; ++i) {
        acc_add(acc, t[i]);
#pragma GCC unroll 16
        for (int j = 0; j < i; ++j) acc_mac(acc, m[j], n[i - j]);
        m[i] = acc.lo * ctx->n0_inv;
        acc_mac(acc, m[i], n[0]);
        acc_shift(acc);
    }
#pragma GCC unroll 64
    for (int i = k; i < 2 * k; ++i) {
        acc_add(acc, t[i]);
#pragma GCC unroll 16
        for (int j = i - k + 1; j < k; ++j) acc_mac(acc, m[j], n[i - j]);
        r[i - k] = acc_shift(acc);
    }
    // The value in r and the carry limb is below 2n: one subtraction brings it below n.
    if (acc.lo || limbs_cmp(r, n, k) >= 0) limbs_sub(r, r, n, k);
}

// The exponentiation's loop, left to right over the exponent's bits (the
// top bit included): acc = acc^2, then acc = acc * b for a set bit.
template <int K>
void mont_exp_bits(uint64_t *acc, const uint64_t *b, const uint64_t *e, int bits, uint64_t *t,
                   const mont_ctx *ctx) {
    const int k = ctx->n_limbs;
    for (int bit = bits - 1; bit >= 0; --bit) {
        mont_sqr<K>(t, acc, k);
        mont_redc<K>(acc, t, ctx);
        if ((e[bit / 64] >> (bit % 64)) & 1) {
            mont_mul<K>(t, acc, b, k);
            mont_redc<K>(acc, t, ctx);
        }
    }
}

// -n0^-1 mod 2^64 by Newton's iteration: each step doubles the correct low bits.
inline uint64_t neg_inverse(uint64_t n0) {
    uint64_t x = 1;
    for (int i = 0; i < 6; ++i) x *= 2 - n0 * x;
    return (uint64_t)0 - x;
}

}  // namespace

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
    memset(out, 0, (size_t)out_len);
    const int n = bn_used(a);
    const int bytes = n * 8 < out_len ? n * 8 : out_len;
    for (int i = 0; i < bytes; ++i) out[out_len - 1 - i] = (uint8_t)(a->limb[i / 8] >> (8 * (i % 8)));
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

void qv_mont_exp(qv_bn *dst, const qv_bn *base, const qv_bn *exponent, const qv_bn *modulus) {
    const int k = bn_used(modulus);
    if (k == 0) {
        qv_bn_zero(dst);
        return;
    }
    mont_ctx ctx;
    bn_set(&ctx.n, modulus->limb, k);
    ctx.n_limbs = k;
    ctx.n0_inv = neg_inverse(ctx.n.limb[0]);
    const uint64_t *n = ctx.n.limb;

    // Products of two residues and the reduction that follows them need up
    // to 2k + 1 limbs: the work area t has room for that at any modulus size.
    uint64_t t[kWide], rr[kMax], acc[kMax], b[kMax] = {0};
    // R mod n, which is also 1 in Montgomery form.
    memset(t, 0, (size_t)k * 8);
    t[k] = 1;
    limbs_rem(acc, t, k + 1, n, k);
    // R^2 mod n.
    mont_sqr<0>(t, acc, k);
    limbs_rem(rr, t, 2 * k, n, k);
    // The base in Montgomery form: it must be below R, so a wider one is
    // reduced first.
    const int bl = bn_used(base);
    if (bl > k) limbs_rem(b, base->limb, bl, n, k);
    else memcpy(b, base->limb, (size_t)bl * 8);
    mont_mul<0>(t, b, rr, k);
    mont_redc<0>(b, t, &ctx);

    const int eb = qv_bn_bit_length(exponent);
    uint64_t e[kMax];
    memcpy(e, exponent->limb, (size_t)(eb + 63) / 64 * 8);
    // Fixed widths for the moduli of RSA-2048 and RSA-4096 and their primes.
    switch (k) {
    case 16: mont_exp_bits<16>(acc, b, e, eb, t, &ctx); break;
    case 32: mont_exp_bits<32>(acc, b, e, eb, t, &ctx); break;
    default: mont_exp_bits<0>(acc, b, e, eb, t, &ctx); break;
    }
    // Out of Montgomery form.
    memcpy(t, acc, (size_t)k * 8);
    memset(t + k, 0, (size_t)k * 8);
    mont_redc<0>(acc, t, &ctx);
    bn_set(dst, acc, k);

    explicit_bzero(&ctx, sizeof ctx);
    explicit_bzero(t, sizeof t);
    explicit_bzero(rr, sizeof rr);
    explicit_bzero(acc, sizeof acc);
    explicit_bzero(b, sizeof b);
    explicit_bzero(e, sizeof e);
}

// Garner's recombination: s = s_q + q * ((s_p - s_q) * qinv mod p).
void qv_rsa_sign_crt(const qv_rsa_key *key, const qv_bn *m, qv_bn *dst) {
    qv_bn mp, mq, sp, sq, t, h, x;
    uint64_t w[2 * kMax];
    qv_bn_mod(&mp, m, &key->p);
    qv_bn_mod(&mq, m, &key->q);
    qv_mont_exp(&sp, &mp, &key->dp, &key->p);
    qv_mont_exp(&sq, &mq, &key->dq, &key->q);
    if (qv_bn_cmp(&sp, &sq) >= 0) {
        qv_bn_sub(&t, &sp, &sq);
    } else {
        qv_bn_mod(&x, &sq, &key->p);
        qv_bn_add(&t, &sp, &key->p);
        qv_bn_sub(&t, &t, &x);
    }
    // qinv * t can be twice as wide as p: reduce it from a full-width product.
    const int qn = bn_used(&key->qinv), tn = bn_used(&t);
    limbs_mul(w, key->qinv.limb, qn, t.limb, tn);
    bn_div_rem(&h, w, qn + tn, &key->p);
    qv_bn_mul(&x, &h, &key->q);
    qv_bn_add(dst, &sq, &x);

    explicit_bzero(&mp, sizeof mp);
    explicit_bzero(&mq, sizeof mq);
    explicit_bzero(&sp, sizeof sp);
    explicit_bzero(&sq, sizeof sq);
    explicit_bzero(&t, sizeof t);
    explicit_bzero(&h, sizeof h);
    explicit_bzero(&x, sizeof x);
    explicit_bzero(w, sizeof w);
}

void qv_rsa_verify_raw(const qv_bn *n, const qv_bn *e, const qv_bn *s, qv_bn *dst) {
    qv_mont_exp(dst, s, e, n);
}

int qv_rsa_sign_pkcs1_v15_sha256(const qv_rsa_key *key, const uint8_t digest[32], uint8_t *sig,
                                 int32_t *sig_len) {
    const int len = key->n_bytes;
    if (len < kSigMin || len > kSigMax) return -1;
    // EMSA-PKCS1-v1_5: 00 01 FF..FF 00 DigestInfo.
    uint8_t em[kSigMax];
    const int digest_info = (int)sizeof g_sha256_prefix + kDigest;
    em[0] = 0x00;
    em[1] = 0x01;
    memset(em + 2, 0xff, (size_t)(len - digest_info - 3));
    em[len - digest_info - 1] = 0x00;
    memcpy(em + len - digest_info, g_sha256_prefix, sizeof g_sha256_prefix);
    memcpy(em + len - kDigest, digest, kDigest);
    qv_bn m, s;
    qv_bn_from_bytes(&m, em, len);
    qv_rsa_sign_crt(key, &m, &s);
    qv_bn_to_bytes(&s, sig, len);
    if (sig_len) *sig_len = len;
    return 0;
}

int qv_rsa_verify_pkcs1_v15_sha256(const qv_bn *n, const qv_bn *e, const uint8_t *sig, int32_t sig_len,
                                   const uint8_t digest[32]) {
    const int bits = qv_bn_bit_length(n), len = (bits + 7) / 8;
    if (sig_len != len || bits <= 8 * (kSigMin - 1) || bits > 8 * kSigMax) return 0;
    qv_bn s, m;
    qv_bn_from_bytes(&s, sig, len);
    qv_rsa_verify_raw(n, e, &s, &m);
    uint8_t em[kSigMax];
    qv_bn_to_bytes(&m, em, len);
    if (em[0] != 0x00 || em[1] != 0x01) return 0;
    int z = 2;
    while (z < len && em[z] == 0xff) ++z;
    if (z == len || em[z] != 0x00) return 0;
    const int digest_info = (int)sizeof g_sha256_prefix + kDigest;
    if (len - (z + 1) != digest_info) return 0;
    if (memcmp(em + z + 1, g_sha256_prefix, sizeof g_sha256_prefix) != 0) return 0;
    return memcmp(em + len - kDigest, digest, kDigest) == 0 ? 1 : 0;
}
