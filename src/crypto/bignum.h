// Big numbers: the limb routines and the Montgomery arithmetic behind the
// exported qv_bn_* and qv_mont_exp, and the constant-time arithmetic modulo
// a secret modulus that the RSA private-key operation is built from.
#pragma once
#include "pdfsign.h"

// The limb count a number's record states, a len outside 0..68 read as its
// nearest bound; the limbs are not looked at, so it serves secret numbers.
int bn_declared_limbs(const qv_bn *a);
// Significant limbs of a number: its declared limbs less the zeros on top.
int bn_used(const qv_bn *a);
// dst = the normalised number of n limbs (n at most 68), which may be dst's own.
void bn_set(qv_bn *dst, const uint64_t *limbs, int n);
// r[0 .. an+bn) = a * b + c, for c of cn limbs (cn at most an + bn) and a
// result below 2^(64(an+bn)); r overlaps none of a, b and c.  The same
// steps for any values.
void limbs_mul_add(uint64_t *r, const uint64_t *a, int an, const uint64_t *b, int bn, const uint64_t *c, int cn);
// Big-endian bytes of limbs[0..n) into out[0..out_len), zeros in front;
// the bytes beyond out_len are dropped.  The same steps for any value.
void limbs_to_bytes(const uint64_t *limbs, int n, uint8_t *out, int32_t out_len);

// dst = base^exponent mod modulus with the exponent's bits taken one at a
// time (a square for each, a product for each set bit): for public
// exponents such as 65537, which a window would only slow down.
void mont_exp_bitwise(qv_bn *dst, const qv_bn *base, const qv_bn *exponent, const qv_bn *modulus);

// The exponentiations in two builds of the same code: on a portable row of
// the schoolbook product, and on one written with mulx, adcx and adox.  The
// library picks one when it is loaded; the tests call both.
//
// dst = base^exponent mod modulus, as qv_mont_exp (windowed 1) and
// mont_exp_bitwise (windowed 0) do it.
void mont_exp_portable(qv_bn *dst, const qv_bn *base, const qv_bn *exponent, const qv_bn *modulus, int windowed);
// Needs BMI2 and ADX: call it only when bn_cpu_has_adx() is 1.
void mont_exp_adx(qv_bn *dst, const qv_bn *base, const qv_bn *exponent, const qv_bn *modulus, int windowed);
// 1 when the processor has BMI2 and ADX, else 0.
int bn_cpu_has_adx(void);

/* ---- Arithmetic modulo a secret modulus ------------------------------------
 * Every routine below takes time and touches memory addresses that depend
 * on limb counts only, never on the values of the modulus, the operands or
 * the exponents.  A residue has the modulus's k limbs; R = 2^(64k), and a
 * number in Montgomery form is held as x * R mod n. */

// The Montgomery context of one modulus.
struct mont_ctx {
    qv_bn n;          // the modulus, odd
    int32_t n_limbs;  // k, the modulus's limb count
    uint64_t n0_inv;  // -n^-1 mod 2^64
};

// A secret modulus with R mod n and R^2 mod n, found without division.
struct secret_modulus {
    mont_ctx ctx;
    uint64_t one[QV_BN_MAX_LIMBS];  // R mod n: 1 in Montgomery form
    uint64_t rr[QV_BN_MAX_LIMBS];   // R^2 mod n
};

// The multiplication kernels: the portable one, the one on mulx, adcx and
// adox (which needs bn_cpu_has_adx()), and the one whose exponentiations
// run on AVX-512 IFMA where crypto/montgomery_ifma serves the size (which
// needs bn_cpu_has_ifma()); its other operations run on mulx/adcx/adox.
enum mont_kernel { MONT_KERNEL_PORTABLE, MONT_KERNEL_ADX, MONT_KERNEL_IFMA };
// 1 when the processor has AVX-512 F, VL and IFMA, BMI2 and ADX and the
// system saves the AVX-512 state, else 0.
int bn_cpu_has_ifma(void);
// The kernel the library chose when it was loaded.
mont_kernel mont_kernel_chosen(void);

// m = the odd modulus n[0..k), its top limb not zero.
void secret_init(mont_kernel kernel, secret_modulus *m, const uint64_t *n, int32_t k);
// r = x[0..xl) * R mod n, for any xl: a number into Montgomery form.
void secret_enter(mont_kernel kernel, uint64_t *r, const uint64_t *x, int32_t xl, const secret_modulus *m);
// r = a * b * R^-1 mod n, for a and b below n; r may be a or b.
void secret_mul(mont_kernel kernel, uint64_t *r, const uint64_t *a, const uint64_t *b, const secret_modulus *m);
// r = a * R^-1 mod n: a residue out of Montgomery form; r may be a.
void secret_leave(mont_kernel kernel, uint64_t *r, const uint64_t *a, const secret_modulus *m);
// r[l] = base[l]^e[l] mod m[l] in Montgomery form (the bases in that form
// too), for l below lanes (1 or 2): moduli of one limb count, exponents of
// el limbs each, all 64 * el bits taken by a fixed window.  Two lanes run
// side by side, each filling the other's waits.
void secret_exp(mont_kernel kernel, int lanes, uint64_t *const *r, const uint64_t *const *base,
                const uint64_t *const *e, int32_t el, const secret_modulus *const *m);
// The width of the fixed window of secret_exp, in bits.
constexpr int kSecretWindow = 5;
// The kSecretWindow bits of the exponent e of el limbs from bit pos on,
// pos a multiple of kSecretWindow below 64 * el; read at addresses that
// depend on pos and el only.
uint64_t secret_window(const uint64_t *e, int32_t el, int pos);
// r = a - b mod n, for a and b below n (either form); r may be a or b.
void secret_mod_sub(uint64_t *r, const uint64_t *a, const uint64_t *b, const secret_modulus *m);
