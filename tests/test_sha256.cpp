// SHA-256, HMAC-SHA256 and PBKDF2-HMAC-SHA256 against the published vectors
// and against OpenSSL, through the exported calls and through both block
// compressions (portable and x86 SHA extensions).
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "crypto/sha256.h"
#include "crypto_peer.h"
#include "support.h"

using namespace testing_support;
using crypto_peer::random_bytes;

namespace {

// Compares SHA-256, HMAC and PBKDF2 with published vectors, with OpenSSL and, where installed,
// with sha256sum and Python. Thin wrappers pass the same bytes to the library and to the peer and
// return hexadecimal text or bytes to compare. digest_with works one level lower: it pads a
// message itself and drives a single block compression, so the portable and the SHA-extension code
// are tested apart. Random tests start from fixed seeds, so a failure repeats.
std::string digest_hex(const uint8_t d[32]) { return to_hex(bytes(d, d + 32)); }

std::string ours(const bytes &msg) {
    uint8_t d[32];
    qv_sha256(msg.data(), msg.size(), d);
    return digest_hex(d);
}

std::string openssl_sha256(const bytes &msg) {
    uint8_t d[32];
    SHA256(msg.data(), msg.size(), d);
    return digest_hex(d);
}

using blocks_fn = void (*)(uint32_t *, const uint8_t *, size_t);

// A whole digest through one block compression: the message's whole blocks
// in one call, then the padded tail.
std::string digest_with(blocks_fn blocks, const bytes &msg) {
    // The initial hash value of SHA-256. The compression updates these words in place, so the call
    // for the tail continues from what the whole blocks left.
    uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    size_t whole = msg.size() / 64;
    // A message below 64 bytes has no whole block and goes straight to the tail, which holds at
    // least one block after padding.
    if (whole) blocks(state, msg.data(), whole);
    bytes tail(msg.begin() + (long)(whole * 64), msg.end());
    // Counts the bits of the whole message, not of the tail, as the padding of SHA-256 requires.
    uint64_t bits = (uint64_t)msg.size() * 8;
    // Zeros run up to 56 mod 64 so that the eight length bytes end the block. A tail of 55 bytes
    // becomes 56 with the 0x80 and fits one block; a tail of 56 becomes 57, is filled to 120 and
    // takes two.
    tail.push_back(0x80);
    while (tail.size() % 64 != 56) tail.push_back(0);
    // The length goes in with its highest byte first, as do the state words in the digest below;
    // both shifts make the result independent of the host's byte order.
    for (int i = 7; i >= 0; --i) tail.push_back((uint8_t)(bits >> (8 * i)));
    blocks(state, tail.data(), tail.size() / 64);
    uint8_t d[32];
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) d[4 * i + j] = (uint8_t)(state[i] >> (24 - 8 * j));
    return digest_hex(d);
}

struct Vector {
    std::string message;
    // Lowercase hexadecimal, compared as text, so the case of its letters matters.
    const char *digest;
};

// FIPS 180-4 examples (NIST CSRC "Examples with intermediate values").
const Vector kFips[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, FipsExamples) {
    for (const auto &v : kFips) EXPECT_EQ(ours(to_bytes(v.message)), v.digest) << v.message.size() << " bytes";
}

// Lengths around every padding boundary: 55 bytes mod 64 ends in one extra
// block, 56 needs two.
std::vector<size_t> boundary_lengths() {
    std::vector<size_t> lengths;
    // Passes the block ends at 64, 128, 192 and 256 with every remainder mod 64.
    for (size_t n = 0; n <= 260; ++n) lengths.push_back(n);
    // Nine bytes either way take in both padding outcomes before a block end: 1024 - 9 = 1015 is
    // 55 mod 64, and 1016 is 56 mod 64.
    for (size_t base : {1024u, 4096u, 65536u})
        for (int d = -9; d <= 9; ++d) lengths.push_back(base + d);
    return lengths;
}

TEST(Sha256, LengthsAroundBlockBoundariesMatchOpenSSL) {
    std::mt19937 rng(1);
    for (size_t n : boundary_lengths()) {
        bytes msg = random_bytes(rng, n);
        ASSERT_EQ(ours(msg), openssl_sha256(msg)) << n << " bytes";
    }
}

TEST(Sha256, BothCompressionsGiveTheSameDigests) {
    std::vector<std::pair<const char *, blocks_fn>> impls = {{"portable", sha256_blocks_portable}};
    // The check must come before any use of sha256_blocks_shani, whose instructions a processor
    // without the extensions cannot execute.
    if (sha256_cpu_has_shani()) impls.push_back({"SHA extensions", sha256_blocks_shani});
    else std::printf("note: this processor has no SHA extensions; only the portable code was tested\n");
    for (const auto &impl : impls) {
        for (const auto &v : kFips) EXPECT_EQ(digest_with(impl.second, to_bytes(v.message)), v.digest) << impl.first;
        // Seeded inside the loop, so both compressions get the same messages.
        std::mt19937 rng(2);
        for (size_t n : boundary_lengths()) {
            bytes msg = random_bytes(rng, n);
            ASSERT_EQ(digest_with(impl.second, msg), openssl_sha256(msg)) << impl.first << ", " << n << " bytes";
        }
    }
}

TEST(Sha256, AnySplitIntoUpdatesEqualsOneUpdate) {
    std::mt19937 rng(3);
    bytes msg = random_bytes(rng, 3000);
    const std::string expected = openssl_sha256(msg);
    for (int trial = 0; trial < 200; ++trial) {
        qv_sha256_ctx ctx;
        qv_sha256_init(&ctx);
        size_t pos = 0;
        while (pos < msg.size()) {
            // Odd trials draw pieces of 0 to 199 bytes, which can span several blocks; even trials
            // draw 0 to 69, which mostly stop inside one. The minimum keeps the last piece within
            // the message.
            size_t n = std::min(msg.size() - pos, (size_t)(rng() % (trial % 2 ? 200 : 70)));
            qv_sha256_update(&ctx, msg.data() + pos, n);  // n may be 0
            // An empty update must also be accepted with a null pointer and leave the digest as it
            // is.
            if (n == 0) qv_sha256_update(&ctx, nullptr, 0);
            pos += n;
        }
        uint8_t d[32];
        qv_sha256_final(&ctx, d);
        ASSERT_EQ(digest_hex(d), expected) << "trial " << trial;
        // The context is read after the final call, so its count has to include the padding: 3000
        // bytes are 56 mod 64 and pad to 3072, which is 48 blocks.
        EXPECT_EQ(ctx.total_len % 64, 0u);  // the final leaves whole blocks absorbed
    }
}

TEST(Sha256, FileDigestMatchesSha256sum) {
    if (!have_tool("sha256sum")) GTEST_SKIP() << "sha256sum not installed";
    TempDir dir;
    std::mt19937 rng(4);
    // 1000003 is 3 mod 64, so the digest ends in a part-filled block.
    bytes data = random_bytes(rng, 1000003);
    write_file(dir.file("data"), data);
    std::string out;
    ASSERT_EQ(run("sha256sum " + shell_quote(dir.file("data")), &out), 0);
    // sha256sum prints the 64 digits first and the file name after them, so only the digits are
    // compared.
    EXPECT_EQ(out.substr(0, 64), ours(data));
}

// RFC 4231 section 4.
struct HmacVector {
    bytes key;
    std::string data;
    const char *mac;  // may be truncated (case 5)
};

TEST(HmacSha256, Rfc4231) {
    bytes key4;
    for (int i = 1; i <= 25; ++i) key4.push_back((uint8_t)i);
    const HmacVector cases[] = {
        {bytes(20, 0x0b), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {to_bytes("Jefe"), "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {bytes(20, 0xaa), std::string(50, '\xdd'), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {key4, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {bytes(20, 0x0c), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
        {bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {bytes(131, 0xaa),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const auto &c = cases[i];
        uint8_t mac[32];
        qv_hmac_sha256(c.key.data(), c.key.size(), reinterpret_cast<const uint8_t *>(c.data.data()), c.data.size(),
                       mac);
        // Cuts our MAC to the length of the expected text: case 5 gives 32 digits, half a MAC, and
        // the others the full 64.
        EXPECT_EQ(digest_hex(mac).substr(0, strlen(c.mac)), c.mac) << "case " << i + 1;
    }
}

std::string openssl_hmac(const bytes &key, const bytes &msg) {
    uint8_t mac[32];
    unsigned len = 0;
    static const uint8_t none = 0;  // OpenSSL refuses a null key even of length 0
    // A failed HMAC returns null; EXPECT_NE records that, so an unfilled buffer does not pass
    // unnoticed as the peer's answer.
    EXPECT_NE(HMAC(EVP_sha256(), key.empty() ? &none : key.data(), (int)key.size(), msg.data(), msg.size(), mac, &len),
              nullptr);
    return digest_hex(mac);
}

std::string our_hmac(const bytes &key, const bytes &msg) {
    uint8_t mac[32];
    qv_hmac_sha256(key.data(), key.size(), msg.data(), msg.size(), mac);
    return digest_hex(mac);
}

TEST(HmacSha256, KeyAndMessageLengthsMatchOpenSSL) {
    std::mt19937 rng(5);
    // 63 to 65 straddle the block size, where zero-filling the key gives way to hashing it; 127 to
    // 129 do so around two blocks.
    for (size_t key_len : {0u, 1u, 31u, 32u, 63u, 64u, 65u, 127u, 128u, 129u, 300u})
        for (size_t msg_len : {0u, 1u, 55u, 56u, 64u, 119u, 120u, 1000u}) {
            bytes key = random_bytes(rng, key_len), msg = random_bytes(rng, msg_len);
            ASSERT_EQ(our_hmac(key, msg), openssl_hmac(key, msg)) << key_len << "-byte key, " << msg_len << " bytes";
        }
}

TEST(HmacSha256, KeyOfOneBlockIsUsedAsItIsAndLongerKeysAreHashed) {
    std::mt19937 rng(6);
    bytes msg = random_bytes(rng, 40);
    bytes key64 = random_bytes(rng, 64), key65 = random_bytes(rng, 65);
    uint8_t d64[32], d65[32];
    qv_sha256(key64.data(), key64.size(), d64);
    qv_sha256(key65.data(), key65.size(), d65);
    // A key above 64 bytes is replaced by its digest, so passing the digest as the key gives the
    // same MAC.
    EXPECT_EQ(our_hmac(key65, msg), our_hmac(bytes(d65, d65 + 32), msg));
    // A key of exactly 64 bytes is not hashed, so its digest is a different key and the MACs must
    // differ.
    EXPECT_NE(our_hmac(key64, msg), our_hmac(bytes(d64, d64 + 32), msg));
    // A short key is zero-filled to the block.
    bytes short_key = random_bytes(rng, 20), zero_filled = short_key;
    // The 20-byte key and the same key followed by 44 zero bytes fill the block alike, so their
    // MACs agree.
    zero_filled.resize(64);
    EXPECT_EQ(our_hmac(short_key, msg), our_hmac(zero_filled, msg));
}

TEST(HmacSha256, OutputMayBeTheMessageOrTheKey) {
    std::mt19937 rng(7);
    // The output needs 32 bytes, so no shorter buffer is tried. As a key, 100 bytes are hashed
    // first, while 32 and 64 are used directly.
    for (size_t len : {32u, 64u, 100u}) {
        bytes key = random_bytes(rng, len), msg = random_bytes(rng, len);
        const std::string expected = openssl_hmac(key, msg);
        bytes m = msg;
        qv_hmac_sha256(key.data(), key.size(), m.data(), m.size(), m.data());
        EXPECT_EQ(to_hex(bytes(m.begin(), m.begin() + 32)), expected) << "into the message, " << len;
        bytes k = key;
        qv_hmac_sha256(k.data(), k.size(), msg.data(), msg.size(), k.data());
        EXPECT_EQ(to_hex(bytes(k.begin(), k.begin() + 32)), expected) << "into the key, " << len;
    }
}

// Gets len + 8 bytes of 0xee, lets the library write the first len, and checks that the last eight
// survive before cutting them off. With len 0 the whole buffer is guard, and the output pointer is
// still valid.
bytes our_pbkdf2(const bytes &pw, const bytes &salt, int32_t iterations, size_t len) {
    bytes out(len + 8, 0xee);  // guard bytes after the output
    qv_pbkdf2_sha256(pw.data(), pw.size(), salt.data(), salt.size(), iterations, out.data(), len);
    EXPECT_EQ(bytes(out.begin() + (long)len, out.end()), bytes(8, 0xee)) << "wrote past the output";
    out.resize(len);
    return out;
}

bytes openssl_pbkdf2(const bytes &pw, const bytes &salt, int iterations, size_t len) {
    bytes out(len);
    // Length 0 never reaches OpenSSL; the expected result is then simply an empty vector.
    if (len)
        PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(pw.data()), (int)pw.size(), salt.data(), (int)salt.size(),
                          iterations, EVP_sha256(), (int)len, out.data());
    return out;
}

struct Pbkdf2Vector {
    const char *password;
    const char *salt;
    int32_t iterations;
    const char *key;
};

TEST(Pbkdf2Sha256, PublishedVectors) {
    const Pbkdf2Vector cases[] = {
        // RFC 7914 section 11.
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
        // The widely published SHA-256 counterparts of RFC 6070.
        {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        {"password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
    };
    for (const auto &c : cases) {
        // The output length follows from the expected text: 128 digits ask for 64 bytes, two
        // SHA-256 digests, and 64 digits for 32.
        bytes key = our_pbkdf2(to_bytes(c.password), to_bytes(c.salt), c.iterations, strlen(c.key) / 2);
        EXPECT_EQ(to_hex(key), c.key) << c.password << "/" << c.salt << "/" << c.iterations;
    }
}

TEST(Pbkdf2Sha256, LengthsAndIterationCountsMatchOpenSSL) {
    std::mt19937 rng(8);
    for (int32_t iterations : {1, 2, 3, 1000})
        for (size_t len : {0u, 1u, 16u, 31u, 32u, 33u, 64u, 65u, 100u}) {
            // Passwords of 0 to 79 bytes lie on both sides of the 64-byte block, so keys used
            // directly and keys hashed first can both occur.
            bytes pw = random_bytes(rng, rng() % 80), salt = random_bytes(rng, rng() % 70);
            ASSERT_EQ(to_hex(our_pbkdf2(pw, salt, iterations, len)), to_hex(openssl_pbkdf2(pw, salt, iterations, len)))
                << iterations << " iterations, " << len << " bytes";
        }
}

TEST(Pbkdf2Sha256, IterationCountsBelowTwoGiveTheSingleHmac) {
    bytes pw = to_bytes("pw"), salt = to_bytes("salty");
    bytes one = openssl_pbkdf2(pw, salt, 1, 33);
    // 0 and -5 must act as 1. The 33 bytes take one byte from a second digest, so the rule is
    // checked beyond the first.
    for (int32_t iterations : {1, 0, -5}) EXPECT_EQ(our_pbkdf2(pw, salt, iterations, 33), one) << iterations;
}

TEST(Pbkdf2Sha256, ZeroLengthOutputWritesNothing) {
    uint8_t out[4] = {1, 2, 3, 4};
    // The salt is null with length 0 and the output length is 0: four untouched bytes show that
    // nothing was written.
    qv_pbkdf2_sha256(reinterpret_cast<const uint8_t *>("pw"), 2, nullptr, 0, 1000, out, 0);
    EXPECT_EQ(bytes(out, out + 4), (bytes{1, 2, 3, 4}));
}

TEST(Pbkdf2Sha256, LongPasswordAndSaltMatchPython) {
    if (!have_tool("python3")) GTEST_SKIP() << "python3 not installed";
    std::string out;
    ASSERT_EQ(run("python3 -c \"import hashlib; print(hashlib.pbkdf2_hmac('sha256', b'p' * 200, b's' * 1000, 7, 70).hex())\"",
                  &out),
              0);
    bytes key = our_pbkdf2(bytes(200, 'p'), bytes(1000, 's'), 7, 70);
    // 70 bytes make 140 digits; substr drops the line feed that print adds.
    EXPECT_EQ(to_hex(key), out.substr(0, 140));
}

}  // namespace
