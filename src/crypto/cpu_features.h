// What the processor offers to the kernels chosen when the library loads:
// CPUID feature bits, and the register state the operating system saves
// (XCR0), without which the wide registers must not be used.
#pragma once
#include <cpuid.h>
#include <cstdint>

// XCR0: the register state that the operating system saves and restores;
// 0 when it does not say (no OSXSAVE, leaf 1 ECX bit 27).  Left
// uninstrumented, as the other load-time checks: it runs inside the
// loader's relocation pass, before any sanitizer run time is ready.
__attribute__((no_sanitize("address", "undefined"))) inline uint64_t cpu_saved_state() {
    unsigned a, b, c, d;
    __cpuid(1, a, b, c, d);
    if (!(c & (1u << 27))) return 0;
    uint32_t lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (uint64_t)hi << 32 | lo;
}

// Leaf 7 EBX, or 0 when the processor has no leaf 7.
__attribute__((no_sanitize("address", "undefined"))) inline unsigned cpu_leaf7_ebx() {
    unsigned a, b, c, d;
    if (__get_cpuid_max(0, nullptr) < 7) return 0;
    __cpuid_count(7, 0, a, b, c, d);
    return b;
}

// 1 when AVX2 (leaf 7 EBX bit 5), BMI1 and BMI2 (bits 3 and 8) may be
// used: the processor has them and the system saves the SSE and AVX state.
__attribute__((no_sanitize("address", "undefined"))) inline int cpu_has_avx2_bmi() {
    const unsigned b = cpu_leaf7_ebx(), wanted = 1u << 5 | 1u << 3 | 1u << 8;
    return (cpu_saved_state() & 6) == 6 && (b & wanted) == wanted;
}

// 1 when AVX-512 F, VL and IFMA (leaf 7 EBX bits 16, 31 and 21) and BMI2
// and ADX (bits 8 and 19) may be used: the processor has them and the
// system saves the opmask and the upper halves and upper sixteen of the
// vector registers as well (XCR0 bits 1, 2 and 5 to 7).
__attribute__((no_sanitize("address", "undefined"))) inline int cpu_has_avx512_ifma() {
    const unsigned b = cpu_leaf7_ebx();
    const unsigned wanted = 1u << 16 | 1u << 31 | 1u << 21 | 1u << 8 | 1u << 19;
    return (cpu_saved_state() & 0xe6) == 0xe6 && (b & wanted) == wanted;
}
