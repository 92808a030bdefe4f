// SHA-384 and SHA-512 against the published vectors and against OpenSSL,
// through the one-shot and the streaming calls, and each form of the block
// compression (portable, AVX2) on its own.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "crypto/sha512.h"
#include "crypto_peer.h"
#include "support.h"

using namespace testing_support;
using crypto_peer::random_bytes;

namespace {

// One of the two hashes, through our calls and through OpenSSL's.
struct Hash {
    const char *name;
    size_t digest_len;
    void (*init)(qv_sha512_ctx *);
    void (*update)(qv_sha512_ctx *, const void *, size_t);
    void (*final)(qv_sha512_ctx *, uint8_t *);
    void (*oneshot)(const void *, size_t, uint8_t *);
    unsigned char *(*peer)(const unsigned char *, size_t, unsigned char *);
};

void sha384_final(qv_sha512_ctx *c, uint8_t *out) { qv_sha384_final(c, out); }
void sha512_final(qv_sha512_ctx *c, uint8_t *out) { qv_sha512_final(c, out); }
void sha384_oneshot(const void *d, size_t n, uint8_t *out) { qv_sha384(d, n, out); }
void sha512_oneshot(const void *d, size_t n, uint8_t *out) { qv_sha512(d, n, out); }

const Hash kSha384 = {"SHA-384", 48, qv_sha384_init, qv_sha384_update, sha384_final, sha384_oneshot, SHA384};
const Hash kSha512 = {"SHA-512", 64, qv_sha512_init, qv_sha512_update, sha512_final, sha512_oneshot, SHA512};

std::string ours(const Hash &h, const bytes &msg) {
    uint8_t d[64];
    h.oneshot(msg.data(), msg.size(), d);
    return to_hex(bytes(d, d + h.digest_len));
}

std::string peer(const Hash &h, const bytes &msg) {
    uint8_t d[64];
    h.peer(msg.data(), msg.size(), d);
    return to_hex(bytes(d, d + h.digest_len));
}

struct Vector {
    std::string message;
    const char *sha384;
    const char *sha512;
};

// FIPS 180-4 examples (NIST CSRC "Examples with intermediate values") and
// the long-message vector of the NIST test suite.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
const Vector kFips[] = {
    {"", "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {"abc", "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {k448, "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b",
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
    {k896, "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039",
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {std::string(1000000, 'a'),
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985",
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
};

TEST(Sha512, FipsExamples) {
    for (const auto &v : kFips) {
        EXPECT_EQ(ours(kSha384, to_bytes(v.message)), v.sha384) << v.message.size() << " bytes";
        EXPECT_EQ(ours(kSha512, to_bytes(v.message)), v.sha512) << v.message.size() << " bytes";
    }
}

// Lengths around every padding boundary: 111 bytes mod 128 ends in one
// extra block, 112 needs two.
TEST(Sha512, LengthsAroundBlockBoundariesMatchOpenSSL) {
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 520; ++n) lengths.push_back(n);
    for (size_t base : {1024u, 4096u, 65536u})
        for (int d = -17; d <= 17; ++d) lengths.push_back(base + d);
    std::mt19937 rng(5);
    for (const Hash *h : {&kSha384, &kSha512})
        for (size_t n : lengths) {
            bytes msg = random_bytes(rng, n);
            ASSERT_EQ(ours(*h, msg), peer(*h, msg)) << h->name << ", " << n << " bytes";
        }
}

TEST(Sha512, AnySplitIntoUpdatesEqualsOneUpdate) {
    std::mt19937 rng(6);
    bytes msg = random_bytes(rng, 5000);
    for (const Hash *h : {&kSha384, &kSha512}) {
        const std::string expected = peer(*h, msg);
        for (int trial = 0; trial < 100; ++trial) {
            qv_sha512_ctx ctx;
            h->init(&ctx);
            size_t pos = 0;
            while (pos < msg.size()) {
                size_t n = std::min(msg.size() - pos, (size_t)(rng() % (trial % 2 ? 400 : 140)));
                h->update(&ctx, msg.data() + pos, n);  // n may be 0
                pos += n;
            }
            uint8_t d[64];
            h->final(&ctx, d);
            ASSERT_EQ(to_hex(bytes(d, d + h->digest_len)), expected) << h->name << ", trial " << trial;
        }
    }
}

// The forms of the compression this processor can run: the portable one
// always, the AVX2 one when the processor has AVX2, BMI1 and BMI2.
struct Compression {
    const char *name;
    void (*blocks)(uint64_t *, const uint8_t *, size_t);
};

const Compression kPortable = {"portable", sha512_blocks_portable};
const Compression kAvx2 = {"AVX2", sha512_blocks_avx2};

// The digest of msg by one form of the compression alone: the padding of
// FIPS 180-4 section 5.1.2 built here, all blocks in one call, from the
// initial value that init sets.
std::string digest_by(const Compression &c, const Hash &h, const bytes &msg) {
    qv_sha512_ctx ctx;
    h.init(&ctx);
    bytes padded = msg;
    padded.push_back(0x80);
    while (padded.size() % 128 != 112) padded.push_back(0);
    padded.resize(padded.size() + 8, 0);
    for (int i = 7; i >= 0; --i) padded.push_back((uint8_t)((uint64_t)msg.size() * 8 >> (8 * i)));
    c.blocks(ctx.state, padded.data(), padded.size() / 128);
    bytes d;
    for (uint64_t word : ctx.state)
        for (int i = 7; i >= 0; --i) d.push_back((uint8_t)(word >> (8 * i)));
    d.resize(h.digest_len);
    return to_hex(d);
}

// Lengths 0 to 300 (one to three blocks: the AVX2 form's single block and
// its pair with and without a next pair), then long messages of odd and
// even block counts.
void check_against_openssl(const Compression &c) {
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (size_t n : {383u, 384u, 511u, 640u, 4096u, 100000u, (1u << 20) + 17})
        lengths.push_back(n);
    std::mt19937 rng(7);
    for (size_t n : lengths) {
        bytes msg = random_bytes(rng, n);
        for (const Hash *h : {&kSha384, &kSha512})
            ASSERT_EQ(digest_by(c, *h, msg), peer(*h, msg)) << c.name << ", " << h->name << ", " << n << " bytes";
    }
}

TEST(Sha512Compression, PortableMatchesOpenSSL) { check_against_openssl(kPortable); }

TEST(Sha512Compression, Avx2MatchesOpenSSL) {
    if (!sha512_cpu_has_avx2()) GTEST_SKIP() << "no AVX2, BMI1 and BMI2 on this processor";
    check_against_openssl(kAvx2);
}

// From random chaining values, every block count up to 12 and two odd and
// even larger ones: the AVX2 form ends on a pair, on a single block, and
// schedules the next pair or single block between the rounds.
TEST(Sha512Compression, Avx2EqualsPortableFromAnyState) {
    if (!sha512_cpu_has_avx2()) GTEST_SKIP() << "no AVX2, BMI1 and BMI2 on this processor";
    std::mt19937 rng(8);
    std::vector<size_t> counts;
    for (size_t n = 0; n <= 12; ++n) counts.push_back(n);
    counts.push_back(101);
    counts.push_back(256);
    for (size_t n : counts) {
        bytes data = random_bytes(rng, n * 128);
        uint64_t a[8], b[8];
        for (int i = 0; i < 8; ++i) a[i] = b[i] = (uint64_t)rng() << 32 | rng();
        sha512_blocks_portable(a, data.data(), n);
        sha512_blocks_avx2(b, data.data(), n);
        ASSERT_EQ(memcmp(a, b, sizeof a), 0) << n << " blocks";
    }
}

}  // namespace
