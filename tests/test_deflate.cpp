// The Flate encoder: every stream it writes decodes to its input through our
// decoder and through zlib (which also checks the Adler-32 trailer), stays
// near zlib's size on data that compresses, and barely grows data that
// does not.
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/deflate.h"
#include "pdf/flate.h"
#include "sample_bytes.h"
#include "support.h"

using namespace testing_support;

namespace {

// Byte values used as often as the Fibonacci numbers, shuffled: a Huffman
// tree of them is 25 levels deep, so the code must be limited to 15 bits.
bytes fibonacci_bytes(uint32_t seed) {
    bytes b;
    for (uint32_t i = 0, f0 = 1, f1 = 1; i < 25; i++, f1 += f0, f0 = f1 - f0) b.insert(b.end(), f0, static_cast<uint8_t>(i * 7));
    std::shuffle(b.begin(), b.end(), std::mt19937(seed));
    return b;
}

bytes period_bytes(size_t n, size_t period) {
    bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>((i % period) * 37 + 1);
    return b;
}

bytes concat(std::vector<bytes> parts) {
    bytes b;
    for (const bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

bytes ours_compress(const bytes &in) {
    byte_buf out;
    EXPECT_TRUE(buf_init(&out, 64));
    EXPECT_TRUE(deflate_compress(in.data(), in.size(), &out));
    bytes b(out.data, out.data + out.len);
    buf_free(&out);
    return b;
}

bytes ours_inflate(const bytes &z, size_t cap) {
    bytes out(cap + 1);
    size_t n = 0;
    EXPECT_EQ(inflate_decompress(z.data(), z.size(), out.data(), out.size(), &n), 0);
    out.resize(n);
    return out;
}

bytes zlib_inflate(const bytes &z, size_t cap) {
    bytes out(cap + 1);
    uLongf n = out.size();
    EXPECT_EQ(uncompress(out.data(), &n, z.data(), z.size()), Z_OK);
    out.resize(n);
    return out;
}

size_t zlib_size(const bytes &in) {
    uLongf n = compressBound(in.size());
    bytes out(n);
    EXPECT_EQ(compress2(out.data(), &n, in.data(), in.size(), 6), Z_OK);
    return n;
}

struct sample {
    const char *name;
    bytes data;
    double most_of_zlib;  // largest size allowed, as a share of zlib's at level 6
};

std::vector<sample> samples() {
    return {
        {"empty", {}, 0},
        {"one byte", {0x41}, 0},
        {"two bytes", {0, 0}, 0},
        {"literals of each code length", {0x00, 0x8f, 0x90, 0xff, 0xff, 0x90, 0x8f, 0x00}, 0},
        {"all byte values", period_bytes(256, 256), 0},
        {"zeros past the stored block size", bytes(200000, 0), 1.1},
        {"period of one to four", concat({period_bytes(5000, 1), period_bytes(5000, 2), period_bytes(5000, 3),
                                         period_bytes(5000, 4)}), 1.1},
        {"period just inside the window", concat({random_bytes(32768, 1), random_bytes(32768, 1)}), 1.1},
        {"period just past the window", concat({random_bytes(32769, 2), random_bytes(32769, 2)}), 1.02},
        {"text", text_bytes(300000, 3), 1.15},
        {"random", random_bytes(300000, 4), 1.01},
        {"text, random, zeros", concat({text_bytes(70000, 5), random_bytes(70000, 6), bytes(70000, 0)}), 1.1},
        {"skewed literal counts", fibonacci_bytes(7), 1.1},
    };
}

TEST(Deflate, RoundTripsThroughOursAndZlib) {
    for (const sample &s : samples()) {
        SCOPED_TRACE(s.name);
        const bytes z = ours_compress(s.data);
        EXPECT_EQ(ours_inflate(z, s.data.size()), s.data);
        EXPECT_EQ(zlib_inflate(z, s.data.size()), s.data);
        if (s.most_of_zlib > 0) {
            EXPECT_LE(z.size(), zlib_size(s.data) * s.most_of_zlib);
        }
    }
}

// Data that does not compress is stored: 5 bytes per block of at least
// 16384 bytes beyond the 2-byte header and the 4-byte trailer.
TEST(Deflate, IncompressibleDataGrowsByTheStoredBlockHeadersOnly) {
    for (size_t n : {size_t{1000}, size_t{65535}, size_t{65536}, size_t{200001}}) {
        SCOPED_TRACE(n);
        const bytes data = random_bytes(n, static_cast<uint32_t>(n));
        EXPECT_LE(ours_compress(data).size(), n + 6 + 5 * ((n + 16383) / 16384));
    }
}

// Many blocks of 16384 symbols, each a different mix, in one stream of a
// few megabytes.
TEST(Deflate, LargeInputOfManyBlocks) {
    bytes data;
    for (uint32_t i = 0; data.size() < (3u << 20); i++)
        data = concat({data, i % 3 == 0 ? text_bytes(100000, i) : i % 3 == 1 ? random_bytes(50000, i) : period_bytes(80000, i + 5)});
    const bytes z = ours_compress(data);
    EXPECT_EQ(zlib_inflate(z, data.size()), data);
    EXPECT_EQ(ours_inflate(z, data.size()), data);
}

TEST(Deflate, AppendsToWhatTheBufferHolds) {
    byte_buf out;
    ASSERT_TRUE(buf_init(&out, 1));
    buf_put(&out, "abc", 3);
    const bytes data = text_bytes(1000, 9);
    ASSERT_TRUE(deflate_compress(data.data(), data.size(), &out));
    EXPECT_EQ(bytes(out.data, out.data + 3), bytes({'a', 'b', 'c'}));
    EXPECT_EQ(zlib_inflate(bytes(out.data + 3, out.data + out.len), data.size()), data);
    buf_free(&out);
}

}  // namespace
