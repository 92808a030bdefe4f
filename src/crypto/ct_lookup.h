// Table lookups at secret indexes without secret memory addresses: every
// entry is read and the one wanted is kept by a mask, so neither the
// addresses touched nor any branch depends on the index.
#pragma once
#include <cstddef>
#include <cstdint>

// All ones when a == b, else zero; without a branch.
inline uint32_t ct_equal_mask(uint32_t a, uint32_t b) {
    return (uint32_t)(((uint64_t)(a ^ b) - 1) >> 32);
}

// table[index] for index below n, read by scanning all n entries.
template <class Entry, size_t n>
inline Entry ct_lookup(const Entry (&table)[n], uint32_t index) {
    uint32_t found = 0;
    for (size_t i = 0; i < n; ++i) found |= (uint32_t)table[i] & ct_equal_mask((uint32_t)i, index);
    return (Entry)found;
}
