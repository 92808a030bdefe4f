// Fixed-capacity big numbers against OpenSSL's BIGNUM: randomized
// cross-checks of every operation, the capacity rules and the edge cases.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include "crypto/bignum.h"
#include "crypto_peer.h"
#include "support.h"

using namespace testing_support;
using namespace crypto_peer;

namespace {

// Cross-checks fixed-capacity number routines by computing each result twice, once with the qv_bn
// functions and once with OpenSSL, and comparing the two. Gen supplies seeded, repeatable operands
// as OpenSSL numbers, to_qv converts them, and equals converts our result back after well_formed
// has passed its layout. OpenSSL numbers have no size limit, so expected values that can outgrow
// the capacity are first cut down with low_bits. Further tests use hand-picked limbs, operands
// that share storage with the destination, and operands with zero limbs inside len.
constexpr int kMaxBits = 64 * QV_BN_MAX_LIMBS;

// Every number we produce is normalised, with zero limbs above len.
::testing::AssertionResult well_formed(const qv_bn &a) {
    // The range check comes first because the next two checks index limb with len.
    if (a.len < 0 || a.len > QV_BN_MAX_LIMBS) return ::testing::AssertionFailure() << "len " << a.len;
    if (a.len > 0 && a.limb[a.len - 1] == 0) return ::testing::AssertionFailure() << "not normalised";
    for (int i = a.len; i < QV_BN_MAX_LIMBS; ++i)
        if (a.limb[i]) return ::testing::AssertionFailure() << "limb " << i << " above len is set";
    return ::testing::AssertionSuccess();
}

// The same number record: len and every limb (the padding after len aside).
bool same(const qv_bn &a, const qv_bn &b) { return a.len == b.len && memcmp(a.limb, b.limb, sizeof a.limb) == 0; }

// BN_bn2hex allocates its string, so the text is copied into out before the buffer goes back
// through OPENSSL_free.
std::string hex(const BIGNUM *b) {
    char *s = BN_bn2hex(b);
    std::string out(s);
    OPENSSL_free(s);
    return out;
}

::testing::AssertionResult equals(const qv_bn &ours, const BIGNUM *expected) {
    ::testing::AssertionResult form = well_formed(ours);
    // A malformed record fails here even if its value would be right, so each use of equals also
    // checks normalisation and the zero limbs above len.
    if (!form) return form;
    Bn got = from_qv(ours);
    if (BN_cmp(got.get(), expected) != 0)
        return ::testing::AssertionFailure() << "got " << hex(got.get()) << ", expected " << hex(expected);
    return ::testing::AssertionSuccess();
}

// Random numbers of a given bit length whose limbs lean towards the values
// that stress carries, borrows and quotient estimates.
class Gen {
public:
    explicit Gen(uint32_t seed) : rng_(seed) {}

    Bn number(int bits) {
        // Rounds up to whole 64-bit limbs and adds a spare one, so even 0 bits gives a non-empty
        // buffer; 65 bits gives 3 limbs, or 24 bytes. The excess is masked off below.
        std::vector<uint8_t> le(((size_t)(bits + 63) / 64 + 1) * 8, 0);
        for (size_t i = 0; i < le.size(); i += 8) {
            uint64_t limb;
            // Four of the six outcomes are extreme limbs: all ones, zero, only the top bit, and
            // all but the top bit. The remaining two give a random limb.
            switch (rng_() % 6) {
            case 0: limb = ~0ull; break;
            case 1: limb = 0; break;
            case 2: limb = 1ull << 63; break;
            case 3: limb = (1ull << 63) - 1; break;
            default: limb = (uint64_t)rng_() << 32 | rng_();
            }
            memcpy(le.data() + i, &limb, 8);
        }
        Bn b(BN_lebin2bn(le.data(), (int)le.size(), nullptr));
        // The mask fails harmlessly when zero high limbs already made the number shorter than
        // bits. Setting the top bit afterwards then makes the length exactly bits, while 0 bits
        // leaves the value zero.
        BN_mask_bits(b.get(), bits);
        if (bits > 0) BN_set_bit(b.get(), bits - 1);
        return b;
    }

    int bits() {
        // The sizes sit on and around limb boundaries, such as 63, 64 and 65. 2176 bits is 34
        // limbs, half the capacity, so two such numbers still have a product that fits, and 4352
        // fills all 68 limbs.
        static const int sizes[] = {0,   1,    2,    63,   64,   65,   127,  128,  129,  500,
                                    1024, 1088, 2047, 2048, 2176, 2177, 3000, 4095, 4351, 4352};
        return sizes[rng_() % (sizeof sizes / sizeof sizes[0])];
    }

    uint32_t next() { return rng_(); }

private:
    std::mt19937 rng_;
};

Bn pow2(int bits) {
    Bn b = new_bn();
    BN_set_bit(b.get(), bits);
    return b;
}

// x mod 2^bits.
Bn low_bits(const BIGNUM *x, int bits) {
    // Works on a duplicate so x stays usable by the caller. BN_mask_bits reports failure when x is
    // already shorter than bits, but x is then its own remainder, so the result can be ignored.
    Bn r(BN_dup(x));
    BN_mask_bits(r.get(), bits);
    return r;
}

TEST(BigNumber, BytesInMatchOpenSSL) {
    Gen gen(1);
    for (int trial = 0; trial < 400; ++trial) {
        // The first ten trials use lengths 0 to 9, which cross the 8-byte limb boundary. Later
        // ones reach 619 bytes, past the 544 that fit.
        int count = trial < 10 ? trial : (int)(gen.next() % 620);
        bytes in(count);
        for (auto &b : in) b = (uint8_t)gen.next();
        if (trial % 3 == 0 && count > 2) in[0] = in[1] = 0;  // leading zero bytes
        qv_bn a;
        // Filling the record with junk first means any limb or len that the conversion fails to
        // write shows up in equals.
        memset(&a, 0x77, sizeof a);
        qv_bn_from_bytes(&a, in.data(), count);
        // Only the last 544 bytes count.
        int skip = count > kMaxBits / 8 ? count - kMaxBits / 8 : 0;
        // The bytes are big-endian, so skipping the front drops the most significant ones: 600
        // bytes of input skip 56 and keep the low 544.
        Bn expected(BN_bin2bn(in.data() + skip, count - skip, nullptr));
        ASSERT_TRUE(equals(a, expected.get())) << count << " bytes";
    }
}

TEST(BigNumber, BytesOutMatchOpenSSL) {
    Gen gen(2);
    for (int trial = 0; trial < 300; ++trial) {
        Bn x = gen.number(gen.bits());
        qv_bn a = to_qv(x.get());
        int out_len = (int)(gen.next() % 560);
        // The four extra 0x99 bytes are guards. They are part of the final comparison, so a write
        // past out_len fails the test.
        bytes out(out_len + 4, 0x99);
        EXPECT_EQ(qv_bn_to_bytes(&a, out.data(), out_len), out_len);
        Bn low = low_bits(x.get(), 8 * out_len);
        bytes expected(out_len + 4, 0x99);
        // BN_bn2binpad pads with leading zeros but fails if the number is too big, which is why it
        // is given the value already reduced modulo 2^(8 * out_len).
        if (out_len) BN_bn2binpad(low.get(), expected.data(), out_len);
        ASSERT_EQ(to_hex(out), to_hex(expected)) << BN_num_bits(x.get()) << " bits into " << out_len << " bytes";
    }
}

TEST(BigNumber, CompareAddSubtractMultiplyMatchOpenSSL) {
    Gen gen(3);
    BnCtx ctx = new_bn_ctx();
    for (int trial = 0; trial < 3000; ++trial) {
        Bn x = gen.number(gen.bits()), y = gen.number(gen.bits());
        // Copying x makes every tenth pair equal, which covers a comparison result of 0 and a
        // difference that normalises to nothing.
        if (trial % 10 == 0) BN_copy(y.get(), x.get());
        qv_bn a = to_qv(x.get()), b = to_qv(y.get()), r;
        SCOPED_TRACE(hex(x.get()) + " , " + hex(y.get()));

        ASSERT_EQ(qv_bn_cmp(&a, &b), BN_cmp(x.get(), y.get()));
        ASSERT_EQ(qv_bn_bit_length(&a), BN_num_bits(x.get()));

        Bn sum = new_bn();
        BN_add(sum.get(), x.get(), y.get());
        qv_bn_add(&r, &a, &b);
        ASSERT_TRUE(equals(r, low_bits(sum.get(), kMaxBits).get())) << "add";

        // The difference over max(len) limbs, -1 when it wrapped.
        Bn diff = new_bn();
        BN_sub(diff.get(), x.get(), y.get());
        int m = std::max(a.len, b.len);
        // A negative difference is brought into range by adding 2^(64 * m). For x = 1 and y = 2, m
        // is 1 and -1 becomes 2^64 - 1, a single limb of all ones.
        if (BN_is_negative(diff.get())) BN_add(diff.get(), diff.get(), pow2(64 * m).get());
        ASSERT_EQ(qv_bn_sub(&r, &a, &b), BN_cmp(x.get(), y.get()) < 0 ? -1 : 0);
        ASSERT_TRUE(equals(r, diff.get())) << "sub";

        // The product modulo 2^4352.
        Bn prod = new_bn();
        BN_mul(prod.get(), x.get(), y.get(), ctx.get());
        qv_bn_mul(&r, &a, &b);
        ASSERT_TRUE(equals(r, low_bits(prod.get(), kMaxBits).get())) << "mul";
    }
}

TEST(BigNumber, RemainderMatchesOpenSSL) {
    Gen gen(4);
    BnCtx ctx = new_bn_ctx();
    for (int trial = 0; trial < 6000; ++trial) {
        int xb = gen.bits(), yb = gen.bits();
        // Odd trials make the divisor at most 199 bits shorter than the dividend, so quotients
        // stay short. The lower bound of 1 keeps these divisors non-zero, while even trials can
        // still draw a zero divisor.
        if (trial % 2) yb = std::max(1, xb - (int)(gen.next() % 200));  // divisors close to the dividend
        Bn x = gen.number(xb), y = gen.number(yb);
        qv_bn a = to_qv(x.get()), b = to_qv(y.get()), r;
        qv_bn_mod(&r, &a, &b);
        Bn rem = new_bn();
        // BN_mod reports an error for a zero divisor, so the expected value is set by hand: a
        // remainder by zero is the dividend itself.
        if (BN_is_zero(y.get())) BN_copy(rem.get(), x.get());
        else BN_mod(rem.get(), x.get(), y.get(), ctx.get());
        ASSERT_TRUE(equals(r, rem.get())) << hex(x.get()) << " mod " << hex(y.get());
    }
}

// Knuth's division corrects its quotient estimate, and adds back, only for
// particular digit patterns (Hacker's Delight, divmnu64 test cases, widened).
TEST(BigNumber, RemainderAtQuotientCorrections) {
    // Limbs are listed least significant first, so {1, 0, top} is 2^191 + 1. Each divisor has the
    // highest bit of its last limb set, so a normalising shift would be zero and the patterns
    // reach the quotient step unchanged. In the last case 2^192 mod (2^128 - 1) is 2^64.
    const uint64_t top = 1ull << 63, ones = ~0ull;
    const std::vector<std::pair<std::vector<uint64_t>, std::vector<uint64_t>>> cases = {
        {{0, 0, top, top - 1}, {1, 0, top}},           // add back
        {{0, 0, top, top}, {1, 0, top}},
        {{0, top - 1, top}, {1, top}},                  // add back
        {{0, ones - 1, 0, top}, {ones, 0, top}},        // add back
        {{0, 0xfffffffffffe0000ull, 0, top}, {0xffff, 0, top}},
        {{3, 0, top, top - 1}, {1, 0, top}},
        {{ones, ones, ones, ones}, {ones, ones}},
        {{0, 0, 0, 1}, {ones, ones}},
    };
    BnCtx ctx = new_bn_ctx();
    for (const auto &c : cases) {
        qv_bn a, b, r;
        // Zeroing comes before the copies because memcpy fills only the first len limbs and the
        // rest must be zero.
        qv_bn_zero(&a);
        qv_bn_zero(&b);
        a.len = (int)c.first.size();
        b.len = (int)c.second.size();
        memcpy(a.limb, c.first.data(), c.first.size() * 8);
        memcpy(b.limb, c.second.data(), c.second.size() * 8);
        qv_bn_mod(&r, &a, &b);
        Bn rem = new_bn();
        BN_mod(rem.get(), from_qv(a).get(), from_qv(b).get(), ctx.get());
        EXPECT_TRUE(equals(r, rem.get()));
    }
}

TEST(BigNumber, DestinationMayBeAnOperand) {
    Gen gen(5);
    for (int trial = 0; trial < 200; ++trial) {
        Bn x = gen.number(gen.bits()), y = gen.number(gen.bits());
        const qv_bn a = to_qv(x.get()), b = to_qv(y.get());
        qv_bn expected, first, second;
        using op = void (*)(qv_bn *, const qv_bn *, const qv_bn *);
        // qv_bn_sub returns a status, so it goes through a lambda that drops it; calling it
        // through a pointer of the void type would be undefined.
        for (op f : {(op)qv_bn_add, (op)qv_bn_mul, (op)qv_bn_mod,
                     (op)[](qv_bn *d, const qv_bn *p, const qv_bn *q) { qv_bn_sub(d, p, q); }}) {
            f(&expected, &a, &b);
            // Each operand takes a turn as the destination. A function that wrote its output
            // before it had finished reading that operand would differ from expected, which was
            // computed into separate storage.
            first = a;
            f(&first, &first, &b);
            second = b;
            f(&second, &a, &second);
            ASSERT_TRUE(same(first, expected));
            ASSERT_TRUE(same(second, expected));
        }
        qv_bn sq = a, sq_expected;
        qv_bn_mul(&sq_expected, &a, &a);
        // Here all three pointers are the same, so both inputs are overwritten by the result.
        qv_bn_mul(&sq, &sq, &sq);
        ASSERT_TRUE(same(sq, sq_expected));
    }
}

// Numbers whose len covers zero limbs are read by value.
TEST(BigNumber, UnnormalisedOperandsAreReadByValue) {
    Gen gen(6);
    Bn x = gen.number(300), y = gen.number(200);
    qv_bn a = to_qv(x.get()), b = to_qv(y.get());
    qv_bn wide_a = a, wide_b = b;
    // 300 bits need 5 limbs and 200 bits need 4, so lengths of 9 and 20 take in zero limbs at the
    // top without changing the values.
    wide_a.len = 9;
    wide_b.len = 20;
    EXPECT_EQ(qv_bn_cmp(&wide_a, &a), 0);
    EXPECT_EQ(qv_bn_cmp(&a, &wide_a), 0);
    EXPECT_EQ(qv_bn_bit_length(&wide_a), 300);
    qv_bn r1, r2;
    using op = void (*)(qv_bn *, const qv_bn *, const qv_bn *);
    for (op f : {(op)qv_bn_add, (op)qv_bn_mul, (op)qv_bn_mod}) {
        f(&r1, &a, &b);
        f(&r2, &wide_a, &wide_b);
        EXPECT_TRUE(same(r1, r2));
    }
    uint8_t o1[40], o2[40];
    qv_bn_to_bytes(&a, o1, 40);
    qv_bn_to_bytes(&wide_a, o2, 40);
    EXPECT_EQ(memcmp(o1, o2, 40), 0);
}

qv_bn from_hex_bytes(const char *h) {
    bytes b = from_hex(h);
    qv_bn r;
    qv_bn_from_bytes(&r, b.data(), (int)b.size());
    return r;
}

// Takes limbs least significant first and sets len to their count without normalising, so the
// caller must pass a non-zero last limb for a normalised number, and no more limbs than the array
// holds.
qv_bn limb_value(std::vector<uint64_t> limbs) {
    qv_bn r;
    qv_bn_zero(&r);
    r.len = (int)limbs.size();
    std::copy(limbs.begin(), limbs.end(), r.limb);
    return r;
}

TEST(BigNumber, ConversionEdgeCases) {
    qv_bn a = from_hex_bytes("");
    EXPECT_EQ(a.len, 0);
    EXPECT_EQ(from_hex_bytes("00").len, 0);
    EXPECT_EQ(from_hex_bytes("000000").len, 0);
    a = from_hex_bytes("0001");
    EXPECT_EQ(a.len, 1);
    EXPECT_EQ(a.limb[0], 1u);
    // Nine bytes, a 1 followed by eight zeros, make 2^64, so the 1 must land in the second limb.
    a = from_hex_bytes("010000000000000000");
    EXPECT_EQ(a.len, 2);
    EXPECT_EQ(a.limb[1], 1u);
    EXPECT_EQ(a.limb[0], 0u);
    // A negative count is read as no input and gives zero, despite the non-zero byte behind the
    // pointer.
    qv_bn_from_bytes(&a, reinterpret_cast<const uint8_t *>("\x01"), -3);
    EXPECT_EQ(a.len, 0);

    uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_EQ(qv_bn_to_bytes(&(a = from_hex_bytes("abcd")), out, 4), 4);
    EXPECT_EQ(to_hex(bytes(out, out + 4)), "0000abcd");
    // Three bytes into a two-byte buffer keep the low end, 3456, and the return value is the
    // length asked for. The assignment inside the call leaves a holding 123456 for the zero-length
    // check below.
    EXPECT_EQ(qv_bn_to_bytes(&(a = from_hex_bytes("123456")), out, 2), 2);
    EXPECT_EQ(to_hex(bytes(out, out + 2)), "3456");
    EXPECT_EQ(qv_bn_to_bytes(&a, out, 0), 0);
}

TEST(BigNumber, ArithmeticEdgeCases) {
    qv_bn r;
    qv_bn max64 = limb_value({~0ull}), one = limb_value({1}), two = limb_value({2}), zero = limb_value({});
    qv_bn_add(&r, &max64, &one);
    EXPECT_EQ(r.len, 2);
    EXPECT_EQ(r.limb[1], 1u);
    EXPECT_EQ(r.limb[0], 0u);
    EXPECT_EQ(qv_bn_sub(&r, &max64, &max64), 0);
    EXPECT_EQ(r.len, 0);
    // 1 - 2 borrows out of the single limb, so the result wraps to 2^64 - 1 and the status is -1.
    EXPECT_EQ(qv_bn_sub(&r, &one, &two), -1);
    EXPECT_EQ(r.len, 1);
    EXPECT_EQ(r.limb[0], ~0ull);

    EXPECT_EQ(qv_bn_bit_length(&one), 1);
    EXPECT_EQ(qv_bn_bit_length(&zero), 0);
    qv_bn p64 = limb_value({0, 1});
    EXPECT_EQ(qv_bn_bit_length(&p64), 65);

    // Products: two 34-limb numbers fit exactly, two 40-limb ones keep their low 68 limbs.
    Gen gen(7);
    BnCtx ctx = new_bn_ctx();
    // 34 limbs each give at most 68 limbs, so nothing is lost. 40 and 68 limbs can give 80 and
    // 136, and only the low 68 are compared.
    for (int limbs : {34, 40, 68}) {
        Bn x = gen.number(64 * limbs), y = gen.number(64 * limbs), prod = new_bn();
        BN_mul(prod.get(), x.get(), y.get(), ctx.get());
        qv_bn a = to_qv(x.get()), b = to_qv(y.get());
        qv_bn_mul(&r, &a, &b);
        EXPECT_TRUE(equals(r, low_bits(prod.get(), kMaxBits).get())) << limbs;
        if (limbs == 34) {
            EXPECT_LE(BN_num_bits(prod.get()), kMaxBits);
        }
    }

    // A sum past the 68th limb keeps the low 4352 bits.
    qv_bn full;
    full.len = QV_BN_MAX_LIMBS;
    for (auto &l : full.limb) l = ~0ull;
    // The sum is exactly 2^4352, whose low 4352 bits are all zero, so len has to drop to 0.
    qv_bn_add(&r, &full, &one);
    EXPECT_EQ(r.len, 0);
    EXPECT_TRUE(well_formed(r));

    // Remainders: smaller than the divisor, a multiple of it, by zero.
    Bn x = gen.number(1000), y = gen.number(1500);
    qv_bn a = to_qv(x.get()), b = to_qv(y.get());
    qv_bn_mod(&r, &a, &b);
    EXPECT_TRUE(same(r, a));
    // The product has at most 2500 bits and fits whole, so it is a true multiple of a. The next
    // call also reuses r as both dividend and destination.
    qv_bn_mul(&r, &a, &b);
    qv_bn_mod(&r, &r, &a);
    EXPECT_EQ(r.len, 0);
    qv_bn_mod(&r, &b, &zero);
    EXPECT_TRUE(same(r, b));
    qv_bn_zero(&r);
    EXPECT_TRUE(well_formed(r));
    EXPECT_EQ(r.len, 0);
}

// The remainder stays exact for divisors of the full 4352 bits, where a
// running remainder of twice the divisor would not fit.
TEST(BigNumber, RemainderByFullCapacityDivisor) {
    Gen gen(8);
    BnCtx ctx = new_bn_ctx();
    for (int trial = 0; trial < 50; ++trial) {
        // Divisors cycle through 4352, 4351 and 4350 bits. Both numbers have their top bit set, so
        // the quotient is at most 1 for the longest divisor and at most 7 for the shortest.
        Bn x = gen.number(kMaxBits), y = gen.number(kMaxBits - (trial % 3)), rem = new_bn();
        BN_mod(rem.get(), x.get(), y.get(), ctx.get());
        qv_bn a = to_qv(x.get()), b = to_qv(y.get()), r;
        qv_bn_mod(&r, &a, &b);
        ASSERT_TRUE(equals(r, rem.get()));
    }
}

}  // namespace
