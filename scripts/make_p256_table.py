#!/usr/bin/env python3
"""Writes src/crypto/ec_p256_table.cpp: the P-256 fixed-base table, j * 2^(6i) * G
for the 43 windows i of a 256-bit scalar and j = 1..32, as affine points in
Montgomery form (x * 2^256 mod p), four little-endian 64-bit limbs per coordinate.
The curve's numbers are those of FIPS 186-4 D.1.2.3; tests/test_ec.cpp checks the
table against the library's own arithmetic."""
import sys

p = 2**256 - 2**224 + 2**192 + 2**96 - 1
gx = 0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296
gy = 0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5
WINDOWS, ENTRIES = 43, 32


def add(a, b):
    if a is None:
        return b
    if b is None:
        return a
    (x1, y1), (x2, y2) = a, b
    if x1 == x2:
        if (y1 + y2) % p == 0:
            return None
        lam = (3 * x1 * x1 - 3) * pow(2 * y1, -1, p) % p
    else:
        lam = (y2 - y1) * pow(x2 - x1, -1, p) % p
    x3 = (lam * lam - x1 - x2) % p
    return (x3, (lam * (x1 - x3) - y1) % p)


def limbs(v):
    m = v * 2**256 % p
    return ", ".join("0x%016xu" % ((m >> (64 * k)) & (2**64 - 1)) for k in range(4))


def main(path):
    out = [
        "// The P-256 fixed-base table: j * 2^(6i) * G for i < 43 and j = 1..32, affine,",
        "// in Montgomery form.  Written by scripts/make_p256_table.py; do not edit.",
        '#include "crypto/ec_p256_table.h"',
        "",
        "const uint64_t p256_base_table[43][32][8] = {",
    ]
    base = (gx, gy)
    for i in range(WINDOWS):
        out.append("    {")
        point = None
        for j in range(ENTRIES):
            point = add(point, base)
            out.append("        {%s, %s}," % (limbs(point[0]), limbs(point[1])))
        out.append("    },")
        for _ in range(6):
            base = add(base, base)
    out.append("};")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


main(sys.argv[1] if len(sys.argv) > 1 else "src/crypto/ec_p256_table.cpp")
