// Sample data for the compression tests: bytes that do not compress, and
// bytes that compress about like prose or PDF content streams.
#pragma once
#include <random>
#include <string>
#include <vector>

#include "support.h"

namespace testing_support {

inline bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    bytes b(n);
    for (auto &c : b) c = static_cast<uint8_t>(rng());
    return b;
}

// Words drawn from a skewed vocabulary, with line breaks.
inline bytes text_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> vocab;
    for (int i = 0; i < 2000; i++) {
        std::string w;
        for (int j = 0, l = 2 + static_cast<int>(rng() % 9); j < l; j++) w += static_cast<char>('a' + rng() % 26);
        vocab.push_back(w);
    }
    bytes b;
    while (b.size() < n) {
        const std::string &w = vocab[(rng() % 2000) * (rng() % 2000) / 2000];
        b.insert(b.end(), w.begin(), w.end());
        b.push_back(rng() % 10 == 0 ? '\n' : ' ');
    }
    b.resize(n);
    return b;
}

}  // namespace testing_support
