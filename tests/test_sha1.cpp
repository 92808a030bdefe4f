// SHA-1, HMAC-SHA1 and PBKDF2-HMAC-SHA1 against FIPS 180-4's examples,
// RFC 2202 and RFC 6070, and against OpenSSL on random inputs of many
// lengths, whole and in pieces.
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "crypto/sha1.h"
#include "crypto_peer.h"
#include "support.h"

using namespace testing_support;
using crypto_peer::random_bytes;

namespace {

// Checks SHA-1, HMAC and PBKDF2 in two ways: fixed inputs with known results, and random inputs
// whose results must equal OpenSSL's. Small wrappers turn the pointer-and-length calls into
// functions that return bytes, so the tests compare hexadecimal text and a failure prints both
// sides. Random tests seed their own generator with a constant, so a failing length fails again on
// the next run. The streaming calls go in the order init, updates, final on one context.
bytes our_sha1(const bytes &data) {
    bytes out(kSha1Length);
    sha1(data.data(), data.size(), out.data());
    return out;
}

// The MAC goes to a fresh buffer, so the key and message stay intact; the in-place check in
// MatchesOpenSSL therefore calls hmac_sha1 directly.
bytes our_hmac(const bytes &key, const bytes &msg) {
    bytes out(kSha1Length);
    hmac_sha1(key.data(), key.size(), msg.data(), msg.size(), out.data());
    return out;
}

TEST(Sha1, KnownAnswers) {
    const struct {
        std::string message;
        const char *digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    // The length is printed instead of the message, since one message has a million bytes. The
    // 56-byte message needs two blocks: 56 + 1 padding byte + 8 length bytes = 65, one more than a
    // block holds.
    for (const auto &c : cases) EXPECT_EQ(to_hex(our_sha1(to_bytes(c.message))), c.digest) << c.message.size();
}

// Every length around the block and padding boundaries, fed whole and in
// pieces of random sizes.
TEST(Sha1, MatchesOpenSSLAtEveryLengthAndSplit) {
    std::mt19937 rng(1);
    for (size_t len = 0; len < 300; ++len) {
        const bytes data = random_bytes(rng, len);
        bytes expected(20);
        SHA1(data.data(), data.size(), expected.data());
        ASSERT_EQ(to_hex(our_sha1(data)), to_hex(expected)) << len;
        sha1_ctx ctx;
        sha1_init(&ctx);
        // For length 0 the loop does not run, and final follows init directly.
        for (size_t at = 0; at < len;) {
            // A piece has 0 to 69 bytes: it may be empty, stay inside a block, complete a
            // part-filled one or span more than a block. An empty piece leaves `at` where it was
            // and the loop draws again.
            const size_t take = std::min<size_t>(len - at, rng() % 70);
            sha1_update(&ctx, data.data() + at, take);
            at += take;
        }
        bytes pieces(20);
        sha1_final(&ctx, pieces.data());
        ASSERT_EQ(to_hex(pieces), to_hex(expected)) << len << " in pieces";
    }
}

TEST(HmacSha1, Rfc2202Vectors) {
    const struct {
        bytes key;
        bytes msg;
        const char *mac;
    } cases[] = {
        {bytes(20, 0x0b), to_bytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {to_bytes("Jefe"), to_bytes("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {bytes(80, 0xaa), to_bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    for (const auto &c : cases) EXPECT_EQ(to_hex(our_hmac(c.key, c.msg)), c.mac);
}

// Keys shorter than, as long as and longer than a block; the MAC written
// over its own message.
TEST(HmacSha1, MatchesOpenSSL) {
    std::mt19937 rng(2);
    // 63, 64 and 65 straddle the point where HMAC stops zero-filling the key and hashes it first.
    for (size_t key_len : {0u, 1u, 20u, 63u, 64u, 65u, 200u}) {
        for (size_t msg_len : {0u, 1u, 55u, 64u, 119u, 1000u}) {
            const bytes key = random_bytes(rng, key_len), msg = random_bytes(rng, msg_len);
            bytes expected(20);
            unsigned int n = 0;
            const uint8_t none = 0;  // OpenSSL refuses a NULL key, even an empty one
            // An empty vector may give a null pointer, so only the pointer is replaced; the length
            // passed stays 0.
            HMAC(EVP_sha1(), key.empty() ? &none : key.data(), (int)key.size(), msg.data(), msg.size(),
                 expected.data(), &n);
            ASSERT_EQ(to_hex(our_hmac(key, msg)), to_hex(expected)) << key_len << "/" << msg_len;
            // The MAC takes 20 bytes of the message's own buffer, so the lengths 0 and 1 are left
            // out.
            if (msg_len >= kSha1Length) {
                bytes in_place = msg;
                hmac_sha1(key.data(), key.size(), in_place.data(), in_place.size(), in_place.data());
                EXPECT_EQ(to_hex(bytes(in_place.begin(), in_place.begin() + 20)), to_hex(expected));
            }
        }
    }
}

// RFC 6070's vectors, and OpenSSL on outputs shorter and longer than a
// digest and passwords longer than a block.
TEST(Pbkdf2Sha1, Rfc6070AndOpenSSL) {
    const struct {
        std::string password, salt;
        int iterations;
        size_t len;
        const char *key;
    } cases[] = {
        {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    // The lengths come from size(), because one password and one salt contain a zero byte that
    // would end a C string.
    for (const auto &c : cases) {
        bytes out(c.len);
        pbkdf2_sha1(reinterpret_cast<const uint8_t *>(c.password.data()), c.password.size(),
                    reinterpret_cast<const uint8_t *>(c.salt.data()), c.salt.size(), c.iterations, out.data(),
                    out.size());
        EXPECT_EQ(to_hex(out), c.key) << c.password << "/" << c.iterations;
    }
    std::mt19937 rng(3);
    for (size_t pw_len : {0u, 10u, 64u, 100u}) {
        // Output is built from 20-byte digests: 1 cuts the first short, 21 takes one byte of a
        // second, and 64 needs four (3 * 20 + 4).
        for (size_t len : {1u, 20u, 21u, 32u, 64u}) {
            const bytes pw = random_bytes(rng, pw_len), salt = random_bytes(rng, 16);
            bytes ours(len), expected(len);
            pbkdf2_sha1(pw.data(), pw.size(), salt.data(), salt.size(), 3, ours.data(), len);
            const char none = 0;
            PKCS5_PBKDF2_HMAC_SHA1(pw.empty() ? &none : reinterpret_cast<const char *>(pw.data()), (int)pw.size(),
                                   salt.data(), (int)salt.size(), 3, (int)len, expected.data());
            ASSERT_EQ(to_hex(ours), to_hex(expected)) << pw_len << "/" << len;
        }
    }
}

}  // namespace
