// The Flate decoder against zlib, and the PNG predictor reversal against the
// forward filters of PNG.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/flate.h"
#include "pdf/png_predictor.h"
#include "png_filters.h"
#include "sample_bytes.h"
#include "support.h"

using namespace testing_support;

namespace {

uint8_t *const MEASURE = reinterpret_cast<uint8_t *>(UINTPTR_MAX);

bytes zlib_compress(const bytes &in, int level, int strategy) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
    bytes out(deflateBound(&z, in.size()) + 16);
    z.next_in = const_cast<uint8_t *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct decoded {
    int result;
    size_t len;
    bytes data;
};

decoded ours(const bytes &src, size_t cap) {
    decoded d{0, 12345, bytes(cap)};
    d.result = inflate_decompress(src.data(), src.size(), d.data.data(), cap, &d.len);
    d.data.resize(d.result == 0 ? d.len : 0);
    return d;
}

// Deflate data written by hand: bits least significant first, Huffman codes
// most significant bit first (RFC 1951 section 3.1.1), after a zlib header.
struct bit_writer {
    bytes out{0x78, 0x01};
    uint32_t acc = 0;
    int n = 0;
    void put(uint32_t value, int bits) {
        for (int i = 0; i < bits; i++) bit(value >> i & 1);
    }
    void code(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; i--) bit(value >> i & 1);
    }
    void bit(uint32_t b) {
        acc |= b << n;
        if (++n == 8) flush();
    }
    void flush() {
        if (n == 0) return;
        out.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        n = 0;
    }
    void stored(const std::string &text, bool final, bool good_nlen = true) {
        put(final, 1);
        put(0, 2);
        flush();
        uint16_t len = static_cast<uint16_t>(text.size());
        uint16_t nlen = good_nlen ? static_cast<uint16_t>(~len) : static_cast<uint16_t>(~len ^ 1);
        out.insert(out.end(), {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8),
                               static_cast<uint8_t>(nlen), static_cast<uint8_t>(nlen >> 8)});
        out.insert(out.end(), text.begin(), text.end());
    }
    // A literal of the fixed code.
    void fixed_literal(uint8_t c) {
        if (c < 144) code(0x30 + c, 8);
        else code(0x190 + c - 144, 9);
    }
    bytes finish() {
        flush();
        bytes b = out;
        b.insert(b.end(), {0, 0, 0, 0});  // Adler-32, not checked
        return b;
    }
};

// A dynamic block header whose code-length code gives symbol s the length
// clen[s], followed by the code lengths through that code's symbols.
void dynamic_header(bit_writer &w, bool final, int nlen, int ndist, const std::vector<int> &clen,
                    const std::vector<std::pair<uint32_t, int>> &length_codes) {
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    w.put(final, 1);
    w.put(2, 2);
    w.put(static_cast<uint32_t>(nlen - 257), 5);
    w.put(static_cast<uint32_t>(ndist - 1), 5);
    w.put(19 - 4, 4);
    for (int i = 0; i < 19; i++) w.put(static_cast<uint32_t>(order[i] < static_cast<int>(clen.size()) ? clen[order[i]] : 0), 3);
    for (auto &c : length_codes) w.code(c.first, c.second);
}

TEST(Inflate, DecodesWhatZlibWritesAtEveryLevelAndStrategy) {
    const bytes inputs[] = {random_bytes(70000, 1), text_bytes(300000, 2), bytes(100000, 'a'), bytes()};
    for (const bytes &in : inputs) {
        for (int level = 0; level <= 9; level++) {
            for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
                SCOPED_TRACE("size " + std::to_string(in.size()) + " level " + std::to_string(level) +
                             " strategy " + std::to_string(strategy));
                bytes z = zlib_compress(in, level, strategy);
                decoded exact = ours(z, in.size());
                ASSERT_EQ(exact.result, 0);
                ASSERT_EQ(exact.data, in);
                size_t measured = 1;
                ASSERT_EQ(inflate_decompress(z.data(), z.size(), MEASURE, 0, &measured), 0);
                EXPECT_EQ(measured, in.size());
                if (!in.empty()) {
                    decoded tight = ours(z, in.size() - 1);
                    EXPECT_EQ(tight.result, -1);
                    EXPECT_EQ(tight.len, 0u);
                }
            }
        }
    }
}

TEST(Inflate, HeaderRules) {
    bytes good = zlib_compress(to_bytes("hello, hello, hello"), 9, Z_DEFAULT_STRATEGY);
    ASSERT_EQ(good[0], 0x78);
    ASSERT_EQ(good[1], 0xDA);
    struct header_case {
        const char *name;
        uint8_t cmf, flg;
        int result;
    } cases[] = {
        {"78 9C", 0x78, 0x9C, 0},
        {"wrong check value", 0x78, 0x00, 0},
        {"window size not examined", 0xF8, 0x00, 0},
        {"preset dictionary", 0x78, 0xBB, -1},
        {"method 7", 0x77, 0x9C, -1},
        {"method 15", 0x7F, 0x9C, -1},
    };
    for (auto &c : cases) {
        bytes z = good;
        z[0] = c.cmf;
        z[1] = c.flg;
        decoded d = ours(z, 100);
        EXPECT_EQ(d.result, c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(d.data, to_bytes("hello, hello, hello")) << c.name;
        }
    }
    bytes raw(good.begin() + 2, good.end());  // raw deflate starting 0xCB: low bits 1011
    EXPECT_EQ(ours(raw, 100).result, -1);
    EXPECT_EQ(ours(bytes(), 100).result, -1);
    EXPECT_EQ(ours(bytes{0x78}, 100).result, -1);
}

TEST(Inflate, CapacityLimit) {
    bytes z = zlib_compress(to_bytes("tiny"), 6, Z_DEFAULT_STRATEGY);
    uint8_t buf[16];
    size_t n = 99;
    EXPECT_EQ(inflate_decompress(z.data(), z.size(), buf, size_t{1} << 30, &n), 0);  // only 4 bytes written
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(inflate_decompress(z.data(), z.size(), buf, (size_t{1} << 30) + 1, &n), -1);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(inflate_decompress(z.data(), z.size(), MEASURE, (size_t{1} << 30) + 1, &n), -1);
    EXPECT_EQ(inflate_decompress(z.data(), z.size(), MEASURE, SIZE_MAX, &n), -1);
}

TEST(Inflate, InputCutInsideABlockFails) {
    bytes in = text_bytes(6000, 3);
    for (int level : {0, 6, 9}) {
        bytes z = zlib_compress(in, level, level == 9 ? Z_FIXED : Z_DEFAULT_STRATEGY);
        for (size_t cut = 2; cut < z.size(); cut++) {
            bytes part(z.begin(), z.begin() + static_cast<long>(cut));
            decoded d = ours(part, in.size());
            size_t measured = 7;
            int m = inflate_decompress(part.data(), part.size(), MEASURE, 0, &measured);
            if (cut <= z.size() - 5) {  // the last byte of deflate data is needed
                ASSERT_EQ(d.result, -1) << cut;
                ASSERT_EQ(d.len, 0u) << cut;
                ASSERT_EQ(m, -1) << cut;
                ASSERT_EQ(measured, 0u) << cut;
            } else {
                ASSERT_EQ(d.result, 0) << cut;
                ASSERT_EQ(d.data, in) << cut;
            }
        }
    }
}

TEST(Inflate, AdlerAndTrailingBytesAreIgnored) {
    bytes in = text_bytes(5000, 4);
    bytes z = zlib_compress(in, 6, Z_DEFAULT_STRATEGY);
    z[z.size() - 1] ^= 0xff;
    z.insert(z.end(), {'g', 'a', 'r', 'b', 'a', 'g', 'e'});
    decoded d = ours(z, in.size());
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.data, in);
}

// Hand-made streams with a data error: the result is 0 with the bytes made
// before the fault.
TEST(Inflate, DataErrorsKeepTheBytesBeforeTheFault) {
    struct fault_case {
        const char *name;
        bytes stream;
        std::string expected;
    };
    std::vector<fault_case> cases;
    {
        bit_writer w;
        w.stored("abc", false);
        w.stored("def", true, false);
        cases.push_back({"stored NLEN not the complement of LEN", w.finish(), "abc"});
    }
    {
        bit_writer w;
        w.stored("", true);
        cases.push_back({"final empty stored block", w.finish(), ""});
    }
    {
        bit_writer w;
        w.put(1, 1);
        w.put(1, 2);
        w.fixed_literal('a');
        w.code(1, 7);  // length 3
        w.code(1, 5);  // distance 2, one more than made so far
        w.code(0, 7);
        cases.push_back({"distance before the first byte", w.finish(), "a"});
    }
    {
        bit_writer w;
        w.put(1, 1);
        w.put(1, 2);
        w.fixed_literal('x');
        w.fixed_literal(200);
        w.code(0xC6, 8);  // literal/length symbol 286
        w.put(0, 16);
        cases.push_back({"fixed length symbol 286", w.finish(), "x\xc8"});
    }
    {
        bit_writer w;
        w.put(1, 1);
        w.put(1, 2);
        w.fixed_literal('y');
        w.code(1, 7);      // length 3
        w.code(30, 5);     // distance symbol 30 has no code
        w.put(0, 16);
        cases.push_back({"fixed distance symbol 30", w.finish(), "y"});
    }
    {
        bit_writer w;
        w.stored("ok", false);
        w.put(1, 1);
        w.put(3, 2);
        w.put(0, 16);
        cases.push_back({"block type 3", w.finish(), "ok"});
    }
    {
        bit_writer w;
        w.stored("ok", false);
        w.put(1, 1);
        w.put(2, 2);
        w.put(30, 5);  // 287 literal/length codes
        w.put(0, 32);
        cases.push_back({"more than 286 literal/length codes", w.finish(), "ok"});
    }
    {
        bit_writer w;
        w.stored("ok", false);
        w.put(1, 1);
        w.put(2, 2);
        w.put(0, 5);
        w.put(30, 5);  // 31 distance codes
        w.put(0, 32);
        cases.push_back({"more than 30 distance codes", w.finish(), "ok"});
    }
    {
        bit_writer w;
        w.stored("ok", false);
        dynamic_header(w, true, 257, 1, {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {});
        w.put(0, 32);
        cases.push_back({"incomplete code-length code", w.finish(), "ok"});
    }
    {
        bit_writer w;
        w.stored("ok", false);
        // Code-length code: 16 -> "0", 0 -> "10", 1 -> "11".
        std::vector<int> clen(19, 0);
        clen[16] = 1;
        clen[0] = 2;
        clen[1] = 2;
        dynamic_header(w, true, 257, 1, clen, {{0, 1}});
        w.put(0, 32);
        cases.push_back({"repeat with no previous length", w.finish(), "ok"});
    }
    {
        bit_writer w;
        w.stored("ok", false);
        // Code-length code: 0 -> "0", 2 -> "10", 18 -> "11"; then 18 with 138
        // zeros twice runs past the 258 lengths.
        std::vector<int> clen(19, 0);
        clen[0] = 1;
        clen[2] = 2;
        clen[18] = 2;
        dynamic_header(w, true, 257, 1, clen, {{3, 2}});
        w.put(127, 7);
        w.code(3, 2);
        w.put(127, 7);
        w.put(0, 16);
        cases.push_back({"repeat past the last length", w.finish(), "ok"});
    }
    {
        bit_writer w;
        w.stored("ok", false);
        // Code-length code: 0 -> "0", 1 -> "10", 2 -> "11".  Literal 'a' and
        // end of block with length 2 each: an incomplete literal/length code.
        std::vector<int> clen(19, 0);
        clen[0] = 1;
        clen[1] = 2;
        clen[2] = 2;
        std::vector<std::pair<uint32_t, int>> lengths;
        for (int s = 0; s < 257; s++) lengths.push_back(s == 'a' || s == 256 ? std::make_pair(3u, 2) : std::make_pair(0u, 1));
        lengths.push_back({2, 2});  // distance code: one code of length 1
        dynamic_header(w, true, 257, 1, clen, lengths);
        w.put(0, 32);
        cases.push_back({"incomplete literal/length code", w.finish(), "ok"});
    }
    {
        bit_writer w;
        w.stored("ok", false);
        std::vector<int> clen(19, 0);
        clen[0] = 1;
        clen[1] = 1;
        std::vector<std::pair<uint32_t, int>> lengths(257, {0, 1});
        lengths.push_back({0, 1});  // no distance codes at all; end of block has no length
        dynamic_header(w, true, 257, 1, clen, lengths);
        w.put(0, 32);
        cases.push_back({"end of block without a code", w.finish(), "ok"});
    }
    for (auto &c : cases) {
        decoded d = ours(c.stream, 64);
        EXPECT_EQ(d.result, 0) << c.name;
        EXPECT_EQ(std::string(d.data.begin(), d.data.end()), c.expected) << c.name;
        size_t measured = 99;
        EXPECT_EQ(inflate_decompress(c.stream.data(), c.stream.size(), MEASURE, 0, &measured), 0) << c.name;
        EXPECT_EQ(measured, c.expected.size()) << c.name;
    }
}

// A single code of length 1 is the one incomplete code that is accepted,
// for literals/lengths as for distances; a distance code without any code
// is accepted too.
TEST(Inflate, SingleCodeOfLengthOne) {
    for (bool with_distance : {true, false}) {
        bit_writer w;
        w.stored("hi", false);
        std::vector<int> clen(19, 0);
        clen[0] = 1;
        clen[1] = 1;
        std::vector<std::pair<uint32_t, int>> lengths(256, {0, 1});
        lengths.push_back({1, 1});                                   // end of block: length 1
        lengths.push_back(with_distance ? std::make_pair(1u, 1) : std::make_pair(0u, 1));
        dynamic_header(w, true, 257, 1, clen, lengths);
        w.code(0, 1);  // end of block
        bytes z = w.finish();
        decoded d = ours(z, 16);
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(std::string(d.data.begin(), d.data.end()), "hi");

        uLongf zlen = 16;
        uint8_t zout[16];
        EXPECT_EQ(uncompress(zout, &zlen, z.data(), static_cast<uLong>(z.size())), Z_DATA_ERROR);  // only the Adler-32
        EXPECT_EQ(zlen, 2u);
    }
}

// Symbols with Fibonacci frequencies make zlib's codes as long as deflate
// allows (15 bits): codes past the root of the tables go through their
// sub-tables, on the fast path and at the end of the buffer.
TEST(Inflate, LongestCodesGoThroughSubTables) {
    std::mt19937 rng(17);
    bytes in;
    for (uint32_t s = 0, a = 1, b = 1; s < 24; s++, b = a + b, a = b - a) in.insert(in.end(), a, static_cast<uint8_t>('A' + s));
    std::shuffle(in.begin(), in.end(), rng);
    for (int strategy : {Z_HUFFMAN_ONLY, Z_DEFAULT_STRATEGY}) {
        bytes z = zlib_compress(in, 9, strategy);
        for (size_t spare : {0, 300}) {
            decoded d = ours(z, in.size() + spare);
            ASSERT_EQ(d.result, 0) << strategy;
            ASSERT_EQ(d.data, in) << strategy;
        }
    }
}

// Matches 1 to 7 bytes back repeat a short period: copied a word at a
// time, they must give the bytes of a byte-by-byte copy whether the match
// starts within the first 8 bytes of output or later, and whether it ends
// far from the end of the buffer (random bytes follow, so the fast loop
// decodes it) or right at it.
TEST(Inflate, ShortDistancesRepeatThePeriod) {
    std::mt19937 rng(13);
    for (size_t prefix : {0, 1, 5, 8, 20}) {
        for (size_t period = 1; period <= 7; period++) {
            for (size_t run : {3, 9, 64, 258, 300, 1000}) {
                for (size_t tail : {0, 40, 400}) {
                    SCOPED_TRACE("prefix " + std::to_string(prefix) + " period " + std::to_string(period) +
                                 " run " + std::to_string(run) + " tail " + std::to_string(tail));
                    bytes in = random_bytes(prefix + period, static_cast<uint32_t>(rng()));
                    for (size_t i = 0; i < run; i++) in.push_back(in[in.size() - period]);
                    bytes after = random_bytes(tail, static_cast<uint32_t>(rng()));
                    in.insert(in.end(), after.begin(), after.end());
                    bytes z = zlib_compress(in, 9, Z_DEFAULT_STRATEGY);
                    for (size_t spare : {0, 1, 7, 8, 265, 266, 269, 270, 279, 280, 300}) {
                        decoded d = ours(z, in.size() + spare);
                        ASSERT_EQ(d.result, 0) << spare;
                        ASSERT_EQ(d.data, in) << spare;
                    }
                    EXPECT_EQ(ours(z, in.size() - 1).result, -1);
                }
            }
        }
    }
}

// Random bit flips in a zlib stream: wherever zlib reports a data error or
// the end of the stream, the same bytes come out of ours, and where ours
// runs out of input zlib did not reach the end either.
TEST(Inflate, CorruptStreamsMatchZlib) {
    bytes in = text_bytes(60000, 5);
    bytes z = zlib_compress(in, 6, Z_DEFAULT_STRATEGY);
    std::mt19937 rng(7);
    int compared = 0;
    for (int round = 0; round < 1500; round++) {
        bytes bad = z;
        for (int flips = 1 + round % 3; flips > 0; flips--) bad[2 + rng() % (bad.size() - 6)] ^= static_cast<uint8_t>(1u << (rng() % 8));
        bytes zout(in.size() * 4);
        z_stream s{};
        inflateInit(&s);
        s.next_in = bad.data();
        s.avail_in = static_cast<uInt>(bad.size());
        s.next_out = zout.data();
        s.avail_out = static_cast<uInt>(zout.size());
        int zr = inflate(&s, Z_FINISH);
        size_t ztotal = s.total_out;
        inflateEnd(&s);
        decoded d = ours(bad, zout.size());
        if (d.result == 0) {
            ASSERT_TRUE(zr == Z_DATA_ERROR || zr == Z_STREAM_END) << round;
            ASSERT_EQ(d.len, ztotal) << round;
            ASSERT_TRUE(std::equal(d.data.begin(), d.data.end(), zout.begin())) << round;
            compared++;
        } else {
            ASSERT_NE(zr, Z_STREAM_END) << round;
        }
    }
    EXPECT_GT(compared, 1000);
}

TEST(PngUnfilter, ReversesEveryFilter) {
    std::mt19937 rng(11);
    for (size_t width : {1, 3, 4, 17, 200}) {
        for (int trial = 0; trial < 20; trial++) {
            size_t rows = 1 + rng() % 12;
            bytes plain = random_bytes(rows * width, static_cast<uint32_t>(rng()));
            std::vector<uint8_t> types(rows);
            for (auto &t : types) t = static_cast<uint8_t>(rng() % 5);
            bytes buf = png_filter(plain, width, 1, types);
            ASSERT_EQ(inflate_png_unfilter(buf.data(), buf.size(), static_cast<int32_t>(width)), 0);
            ASSERT_EQ(bytes(buf.begin(), buf.begin() + static_cast<long>(plain.size())), plain) << width;
        }
    }
}

// Pixels of several bytes take their left neighbour a whole pixel back.
TEST(PngUnfilter, ReversesEveryFilterForWiderPixels) {
    std::mt19937 rng(12);
    for (size_t bpp : {2, 3, 4, 6, 8}) {
        for (size_t pixels : {1, 2, 5, 33}) {
            const size_t row = pixels * bpp, rows = 1 + rng() % 9;
            bytes plain = random_bytes(rows * row, static_cast<uint32_t>(rng()));
            std::vector<uint8_t> types(rows);
            for (auto &t : types) t = static_cast<uint8_t>(rng() % 5);
            bytes buf = png_filter(plain, row, bpp, types);
            ASSERT_EQ(png_unfilter_rows(buf.data(), buf.size(), row, bpp), 0);
            ASSERT_EQ(bytes(buf.begin(), buf.begin() + static_cast<long>(plain.size())), plain) << bpp;
        }
    }
}

TEST(PngUnfilter, Cases) {
    bytes two_none = {0, 1, 2, 3, 4, 0, 5, 6, 7, 8};
    EXPECT_EQ(inflate_png_unfilter(two_none.data(), two_none.size(), 4), 0);
    EXPECT_EQ(bytes(two_none.begin(), two_none.begin() + 8), (bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    bytes sub_up = {1, 1, 2, 3, 2, 10, 20, 30};
    EXPECT_EQ(inflate_png_unfilter(sub_up.data(), sub_up.size(), 3), 0);
    EXPECT_EQ(bytes(sub_up.begin(), sub_up.begin() + 6), (bytes{1, 3, 6, 11, 23, 36}));

    // On the first row the row above counts as zeros: Paeth acts as Sub.
    bytes first = {4, 5, 1, 1};
    EXPECT_EQ(inflate_png_unfilter(first.data(), first.size(), 3), 0);
    EXPECT_EQ(bytes(first.begin(), first.begin() + 3), (bytes{5, 6, 7}));
    bytes average = {3, 8, 8, 8};
    EXPECT_EQ(inflate_png_unfilter(average.data(), average.size(), 3), 0);
    EXPECT_EQ(bytes(average.begin(), average.begin() + 3), (bytes{8, 12, 14}));

    bytes extra = {0, 1, 2, 0, 3, 4, 99};  // two rows and one spare byte
    EXPECT_EQ(inflate_png_unfilter(extra.data(), extra.size(), 2), 0);
    EXPECT_EQ(bytes(extra.begin(), extra.begin() + 4), (bytes{1, 2, 3, 4}));
    EXPECT_EQ(extra[6], 99);

    bytes bad = {0, 1, 2, 5, 3, 4};
    EXPECT_EQ(inflate_png_unfilter(bad.data(), bad.size(), 2), -1);
    EXPECT_EQ(bad[0], 1);
    EXPECT_EQ(bad[1], 2);

    bytes short_row = {2, 1, 2};
    EXPECT_EQ(inflate_png_unfilter(short_row.data(), short_row.size(), 3), 0);
    EXPECT_EQ(short_row, (bytes{2, 1, 2}));
    EXPECT_EQ(inflate_png_unfilter(short_row.data(), short_row.size(), 0), -1);
    EXPECT_EQ(inflate_png_unfilter(short_row.data(), short_row.size(), -3), -1);
    EXPECT_EQ(inflate_png_unfilter(nullptr, 0, 4), 0);
}

}  // namespace
