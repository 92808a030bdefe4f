// The group law in Jacobian coordinates (X : Y : Z), x = X/Z^2 and
// y = Y/Z^3, for public scalars only: the cheaper doubling for a = -3
// (dbl-2001-b) and additions (add-2007-bl, madd-2007-bl of the Explicit-
// Formulas Database) whose exceptional cases are branched on; and u1 G + u2 Q
// for the check of a signature on it.
#pragma once
#include "crypto/ec_point.h"

template <int N>
struct ec_jac {
    fe<N> x, y, z;  // z = 0 for the point at infinity
};

template <class C>
inline void jac_from_affine(ec_jac<C::N> &r, const ec_affine<C::N> &a) {
    r.x = a.x;
    r.y = a.y;
    r.z = C::p.one;
}

// r = 2p; r may be p.
template <class C>
__attribute__((noinline)) void jac_double(ec_jac<C::N> &r, const ec_jac<C::N> &p) {
    fe<C::N> delta, gamma, beta, alpha, t, u;
    fsqr<C>(delta, p.z);
    fsqr<C>(gamma, p.y);
    fmul<C>(beta, p.x, gamma);
    fsub<C>(t, p.x, delta);
    fadd<C>(u, p.x, delta);
    fmul<C>(alpha, t, u);
    fadd<C>(t, alpha, alpha);
    fadd<C>(alpha, alpha, t);  // alpha = 3 (X - delta)(X + delta)
    fadd<C>(t, p.y, p.z);
    fsqr<C>(t, t);
    fsub<C>(t, t, gamma);
    fsub<C>(r.z, t, delta);  // Z3 = (Y + Z)^2 - gamma - delta
    fadd<C>(beta, beta, beta);
    fadd<C>(beta, beta, beta);  // 4 beta
    fsqr<C>(t, alpha);
    fsub<C>(t, t, beta);
    fsub<C>(r.x, t, beta);  // X3 = alpha^2 - 8 beta
    fsub<C>(t, beta, r.x);
    fmul<C>(t, alpha, t);
    fsqr<C>(u, gamma);
    fadd<C>(u, u, u);
    fadd<C>(u, u, u);
    fadd<C>(u, u, u);
    fsub<C>(r.y, t, u);  // Y3 = alpha (4 beta - X3) - 8 gamma^2
}

// The common end of both additions: from U1, S1, H = U2 - U1, R = S2 - S1
// (neither zero case here) and the Z3 factor z: X3, Y3, and Z3 = z H.
template <class C>
inline void jac_add_finish(ec_jac<C::N> &r, const fe<C::N> &u1, const fe<C::N> &s1, const fe<C::N> &h,
                           const fe<C::N> &rr, const fe<C::N> &z) {
    fe<C::N> hh, hhh, v, t;
    fsqr<C>(hh, h);
    fmul<C>(hhh, hh, h);
    fmul<C>(v, u1, hh);
    fsqr<C>(t, rr);
    fsub<C>(t, t, hhh);
    fsub<C>(t, t, v);
    fsub<C>(t, t, v);  // X3 = R^2 - H^3 - 2 U1 H^2
    fsub<C>(v, v, t);
    fmul<C>(v, rr, v);
    fmul<C>(hhh, s1, hhh);
    fsub<C>(r.y, v, hhh);  // Y3 = R (U1 H^2 - X3) - S1 H^3
    r.x = t;
    fmul<C>(r.z, z, h);
}

// r = p + q; r may be p or q.
template <class C>
__attribute__((noinline)) void jac_add(ec_jac<C::N> &r, const ec_jac<C::N> &p, const ec_jac<C::N> &q) {
    if (fe_is_zero(p.z)) {
        r = q;
        return;
    }
    if (fe_is_zero(q.z)) {
        r = p;
        return;
    }
    fe<C::N> z1z1, z2z2, u1, u2, s1, s2, h, rr, z;
    fsqr<C>(z1z1, p.z);
    fsqr<C>(z2z2, q.z);
    fmul<C>(u1, p.x, z2z2);
    fmul<C>(u2, q.x, z1z1);
    fmul<C>(s1, p.y, q.z);
    fmul<C>(s1, s1, z2z2);
    fmul<C>(s2, q.y, p.z);
    fmul<C>(s2, s2, z1z1);
    fsub<C>(h, u2, u1);
    fsub<C>(rr, s2, s1);
    if (fe_is_zero(h)) {
        if (fe_is_zero(rr)) jac_double<C>(r, p);
        else r = ec_jac<C::N>{fe<C::N>{}, C::p.one, fe<C::N>{}};
        return;
    }
    fmul<C>(z, p.z, q.z);
    jac_add_finish<C>(r, u1, s1, h, rr, z);
}

// r = p + q for q affine (never the point at infinity); r may be p.
template <class C>
__attribute__((noinline)) void jac_add_affine(ec_jac<C::N> &r, const ec_jac<C::N> &p, const ec_affine<C::N> &q) {
    if (fe_is_zero(p.z)) {
        jac_from_affine<C>(r, q);
        return;
    }
    fe<C::N> z1z1, u2, s2, h, rr;
    fsqr<C>(z1z1, p.z);
    fmul<C>(u2, q.x, z1z1);
    fmul<C>(s2, q.y, p.z);
    fmul<C>(s2, s2, z1z1);
    fsub<C>(h, u2, p.x);
    fsub<C>(rr, s2, p.y);
    if (fe_is_zero(h)) {
        if (fe_is_zero(rr)) {
            ec_jac<C::N> qj;
            jac_from_affine<C>(qj, q);
            jac_double<C>(r, qj);
        } else {
            r = ec_jac<C::N>{fe<C::N>{}, C::p.one, fe<C::N>{}};
        }
        return;
    }
    const fe<C::N> z = p.z;
    jac_add_finish<C>(r, p.x, p.y, h, rr, z);
}

// p with y negated when neg.
template <class C>
inline ec_jac<C::N> jac_negated_if(const ec_jac<C::N> &p, bool neg) {
    ec_jac<C::N> r = p;
    if (neg) fsub<C>(r.y, fe<C::N>{}, r.y);
    return r;
}

// The odd multiples p, 3p, .., 15p of p.
template <class C>
void jac_odd_multiples(ec_jac<C::N> *out, const ec_jac<C::N> &p) {
    ec_jac<C::N> twice;
    jac_double<C>(twice, p);
    out[0] = p;
    for (int i = 1; i < 8; ++i) jac_add<C>(out[i], out[i - 1], twice);
}

// r = a G + b q for public a and b (below 2^(64N)): b q over the wNAF of b,
// and a G either from the fixed-base table (when there is one, into its
// own sum) or by Shamir's trick over the wNAF of a in the same chain of
// doublings.  Variable time: for the check of a signature only.
template <class C>
void jac_mul2_public(ec_jac<C::N> &r, const fe<C::N> &a, const fe<C::N> &b, const ec_affine<C::N> &q,
                     const fixed_base_table<C::N> *table) {
    constexpr int N = C::N;
    ec_jac<N> g_odd[8], q_odd[8], start;
    if (!table) {
        jac_from_affine<C>(start, ec_affine<N>{C::gx, C::gy});
        jac_odd_multiples<C>(g_odd, start);
    }
    jac_from_affine<C>(start, q);
    jac_odd_multiples<C>(q_odd, start);
    int8_t da[64 * N + 1], db[64 * N + 1];
    const int na = table ? 0 : wnaf_digits(da, a), nb = wnaf_digits(db, b);
    ec_jac<N> acc{fe<N>{}, C::p.one, fe<N>{}};
    for (int i = (na > nb ? na : nb) - 1; i >= 0; --i) {
        jac_double<C>(acc, acc);
        if (i < na && da[i]) jac_add<C>(acc, acc, jac_negated_if<C>(g_odd[(da[i] < 0 ? -da[i] : da[i]) / 2], da[i] < 0));
        if (i < nb && db[i]) jac_add<C>(acc, acc, jac_negated_if<C>(q_odd[(db[i] < 0 ? -db[i] : db[i]) / 2], db[i] < 0));
    }
    if (table) {
        ec_jac<N> sum{fe<N>{}, C::p.one, fe<N>{}};
        for (int i = 0; i < table->windows; ++i) {
            const int digit = booth_digit(booth_window(a, i));
            if (digit == 0) continue;
            const uint64_t *e = table->entries[i][(digit < 0 ? -digit : digit) - 1];
            ec_affine<N> entry;
            memcpy(entry.x.v, e, sizeof entry.x.v);
            memcpy(entry.y.v, e + N, sizeof entry.y.v);
            if (digit < 0) fsub<C>(entry.y, fe<N>{}, entry.y);
            jac_add_affine<C>(sum, sum, entry);
        }
        jac_add<C>(acc, acc, sum);
    }
    r = acc;
}
