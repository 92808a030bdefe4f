// SHA-512 block compression with the message schedule on AVX2.  Two
// blocks' schedules are computed side by side, one block in each 128-bit
// half of the vectors, two words of a block per step; the words, added to
// the round constants, are stored, and the rounds run on the scalar unit
// (BMI2 gives rorx) over each block in turn.  The schedule of the next two
// blocks is computed between the rounds of the current two, on the vector
// unit, which the rounds leave idle.  A last odd block fills both halves
// and its rounds run once.  The rounds and steps are unrolled, so that
// each step's number is a constant where it is compiled.
#include <immintrin.h>

#include "crypto/sha512.h"
#include "crypto/sha512_rounds.h"

namespace {

constexpr size_t kBlock = 128;
// Steps of a schedule: two words of 80 each.
constexpr int kSteps = 40;

// Each 64-bit lane of x rotated right by n.
template <int n>
__attribute__((target("avx2"))) inline __m256i rotr_lanes(__m256i x) {
    return _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - n));
}

// sigma0 and sigma1 of FIPS 180-4 (4.12, 4.13), lane by lane.
// (A rotation by 8 moves whole bytes: one shuffle.)
__attribute__((target("avx2"))) inline __m256i small_sigma0(__m256i x) {
    const __m256i rotr8 = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2, 3, 4, 5, 6,
                                           7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
    return _mm256_xor_si256(_mm256_xor_si256(rotr_lanes<1>(x), _mm256_shuffle_epi8(x, rotr8)),
                            _mm256_srli_epi64(x, 7));
}

__attribute__((target("avx2"))) inline __m256i small_sigma1(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(rotr_lanes<19>(x), rotr_lanes<61>(x)), _mm256_srli_epi64(x, 6));
}

// The schedules of two blocks a and b, under way: w[j] holds words 2j and
// 2j + 1 of a in its low half and of b in its high half, and kw[4j ..
// 4j + 4) the same plus the round constants: the words of each block in
// pairs four words apart, b's two after a's.
struct pair_schedule {
    __m256i w[kSteps];
    const uint8_t *a, *b;
    uint64_t *kw;
};

// Step j of the schedule: words 2j and 2j + 1 of both blocks, read from
// their big-endian bytes for j below 8, else W[t] = sigma1(W[t-2]) +
// W[t-7] + sigma0(W[t-15]) + W[t-16] for t = 2j and 2j + 1, where
// W[t-15 ..] and W[t-7 ..] straddle two steps.
__attribute__((target("avx2"), always_inline)) inline void schedule_step(pair_schedule *s, int j) {
    __m256i x;
    if (j < 8) {
        const __m256i bswap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4,
                                               3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s->a + 16 * j));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s->b + 16 * j));
        x = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), bswap);
    } else {
        const __m256i w15 = _mm256_alignr_epi8(s->w[j - 7], s->w[j - 8], 8);
        const __m256i w7 = _mm256_alignr_epi8(s->w[j - 3], s->w[j - 4], 8);
        x = _mm256_add_epi64(_mm256_add_epi64(s->w[j - 8], small_sigma0(w15)),
                             _mm256_add_epi64(w7, small_sigma1(s->w[j - 1])));
    }
    s->w[j] = x;
    const __m128i k2 = _mm_load_si128(reinterpret_cast<const __m128i *>(kSha512K + 2 * j));
    const __m256i kw = _mm256_add_epi64(x, _mm256_broadcastsi128_si256(k2));
    _mm256_store_si256(reinterpret_cast<__m256i *>(s->kw + 4 * j), kw);
}

// Starts the schedules of the blocks at data (two when blocks is 2 or
// more, else one, twice) into kw.
inline void schedule_start(pair_schedule *s, const uint8_t *data, size_t blocks, uint64_t *kw) {
    s->a = data;
    s->b = blocks > 1 ? data + kBlock : data;
    s->kw = kw;
}

// The rounds of one block over its words in kw (pairs four words apart),
// with steps first, first + 1, ... of the next schedule between their
// groups of eight (none when there is no next block): ten groups, two
// steps after each.  Unrolled whole, so that every step's number is known
// where it is compiled and the working variables stay in registers.
template <int first, bool more>
__attribute__((target("avx2,bmi,bmi2"), always_inline)) inline void rounds_and_steps(uint64_t state[8],
                                                                                     const uint64_t *kw,
                                                                                     pair_schedule *s) {
    sha512_vars v = sha512_start(state);
#pragma GCC unroll 10
    for (int group = 0; group < 10; ++group) {
        sha512_eight_rounds(v, kw + 16 * group, 4);
        if (!more) continue;
        schedule_step(s, first + 2 * group);
        schedule_step(s, first + 2 * group + 1);
    }
    sha512_finish(state, v);
}

}  // namespace

__attribute__((target("avx2,bmi,bmi2"))) void sha512_blocks_avx2(uint64_t state[8], const uint8_t *data,
                                                                  size_t blocks) {
    if (blocks == 0) return;
    alignas(32) uint64_t kw[2][4 * kSteps];  // two pairs of blocks: the current one and the next
    pair_schedule s;
    schedule_start(&s, data, blocks, kw[0]);
    for (int j = 0; j < kSteps; ++j) schedule_step(&s, j);
    for (int cur = 0; blocks; cur ^= 1) {
        const size_t taken = blocks > 1 ? 2 : 1;
        blocks -= taken;
        data += taken * kBlock;
        if (blocks == 0) {  // the last pair (or block): no schedule follows
            for (size_t k = 0; k < taken; ++k) rounds_and_steps<0, false>(state, kw[cur] + 2 * k, &s);
            break;
        }
        schedule_start(&s, data, blocks, kw[cur ^ 1]);
        rounds_and_steps<0, true>(state, kw[cur], &s);
        rounds_and_steps<kSteps / 2, true>(state, kw[cur] + 2, &s);
    }
}
