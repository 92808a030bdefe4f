// Exponentiation modulo a secret prime on AVX-512 IFMA: the kernel of the
// private-key operation for primes of 1024, 1536 and 2048 bits, beside the
// portable and mulx/adcx/adox ones of crypto/bignum.cpp.
#pragma once
#include "crypto/bignum.h"

// 1 when secret_exp_ifma serves moduli of k 64-bit limbs (16, 24 or 32)
// with exponents of el limbs (1 to k); these are public sizes.
int ifma_exp_serves(int32_t k, int32_t el);

// secret_exp on IFMA, for the sizes ifma_exp_serves accepts: r[l] =
// base[l]^e[l] mod m[l] in Montgomery form (R = 2^(64k), the bases in that
// form too), by a fixed window over all 64 * el bits, in time and memory
// addresses that depend on k and el only.  Needs bn_cpu_has_ifma(); the
// conversions around it run on mulx/adcx/adox.
void secret_exp_ifma(int lanes, uint64_t *const *r, const uint64_t *const *base, const uint64_t *const *e,
                     int32_t el, const secret_modulus *const *m);
