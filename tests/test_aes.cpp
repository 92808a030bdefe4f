// AES decryption and CBC mode against FIPS 197, NIST SP 800-38A and
// OpenSSL's encryption, with the padding results and in-place decryption.
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "crypto/aes.h"
#include "crypto_peer.h"
#include "support.h"

using namespace testing_support;
using crypto_peer::random_bytes;

namespace {

// Gives 00 01 02 ..., which is the FIPS 197 key and, at 16 bytes, the SP 800-38A initialization
// vector.
bytes counting(size_t n) {
    bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = (uint8_t)i;
    return out;
}

// OpenSSL's AES-CBC encryption, with PKCS#7 padding or without.
bytes openssl_encrypt(const bytes &key, const bytes &iv, const bytes &plain, bool pad) {
    // Key sizes other than 16 and 24 bytes fall through to AES-256, which reads 32 bytes from key,
    // so callers must pass one of the three sizes.
    const EVP_CIPHER *cipher = key.size() == 16   ? EVP_aes_128_cbc()
                               : key.size() == 24 ? EVP_aes_192_cbc()
                                                  : EVP_aes_256_cbc();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // Padding adds 1 to 16 bytes, so one block more than the plaintext is enough; the size is cut
    // at the end to what was written.
    bytes out(plain.size() + 16);
    int n1 = 0, n2 = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data()), 1);
    // Without padding the plaintext has to be a multiple of 16 bytes, otherwise
    // EVP_EncryptFinal_ex fails.
    EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n1, plain.data(), (int)plain.size()), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize((size_t)(n1 + n2));
    return out;
}

struct BlockVector {
    int bits;
    const char *ciphertext;
};

// FIPS 197 appendix C: key 00 01 02 ..., plaintext 00 11 22 ... ff.
TEST(Aes, Fips197DecryptionVectors) {
    const BlockVector cases[] = {
        {128, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {192, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {256, "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto &c : cases) {
        qv_aes_ctx ctx;
        // The 128- and 192-bit cases use the first 16 and 24 bytes of the key. The key vector is
        // gone after this statement, so the context has to hold its own schedule.
        ASSERT_EQ(qv_aes_init_decrypt(&ctx, counting(32).data(), c.bits), 0);
        // 10, 12 and 14 rounds for 128, 192 and 256 bits, for example 128 / 32 + 6 = 10.
        EXPECT_EQ(ctx.rounds, c.bits / 32 + 6);
        uint8_t out[16];
        qv_aes_decrypt_block(&ctx, from_hex(c.ciphertext).data(), out);
        EXPECT_EQ(to_hex(bytes(out, out + 16)), "00112233445566778899aabbccddeeff") << c.bits;
        // In place.
        bytes block = from_hex(c.ciphertext);
        qv_aes_decrypt_block(&ctx, block.data(), block.data());
        EXPECT_EQ(to_hex(block), "00112233445566778899aabbccddeeff") << c.bits << " in place";
    }
}

// FIPS 197 appendix A.1: the schedule holds the last round key of the
// expansion first and the cipher key last.
TEST(Aes, DecryptionScheduleIsTheExpansionInReverse) {
    qv_aes_ctx ctx;
    bytes key = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
    ASSERT_EQ(qv_aes_init_decrypt(&ctx, key.data(), 128), 0);
    const uint32_t last[4] = {0xd014f9a8, 0xc9ee2589, 0xe13f0cc8, 0xb6630ca6};
    const uint32_t first[4] = {0x2b7e1516, 0x28aed2a6, 0xabf71588, 0x09cf4f3c};
    // Ten rounds need 11 round keys of four words, 44 in all, so the cipher key sits in words 40
    // to 43. The words inside a round key keep their order; only the round keys are reversed.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ctx.round_keys[i], last[i]);
        EXPECT_EQ(ctx.round_keys[40 + i], first[i]);
    }
}

TEST(Aes, UnsupportedKeySizesLeaveTheContextUntouched) {
    for (int bits : {0, 64, 160, 512, -128, 127}) {
        qv_aes_ctx ctx;
        // A known pattern in each byte, structure padding included, makes any write show up.
        memset(&ctx, 0xab, sizeof ctx);
        EXPECT_EQ(qv_aes_init_decrypt(&ctx, counting(64).data(), bits), -1) << bits;
        for (size_t i = 0; i < sizeof ctx; ++i) ASSERT_EQ(reinterpret_cast<uint8_t *>(&ctx)[i], 0xab) << bits;
    }
}

struct CbcVector {
    const char *key;
    const char *ciphertext;
};

// NIST SP 800-38A F.2.2, F.2.4, F.2.6 (CBC decryption).  Their plaintext is
// not padded: it ends in 0x10, so the padding check answers -3, and the
// whole decryption is left in the output.
TEST(AesCbc, Sp800_38aVectors) {
    const std::string plain =
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
    const CbcVector cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
         "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    for (const auto &c : cases) {
        bytes key = from_hex(c.key), ct = from_hex(c.ciphertext), out(ct.size());
        // 64 bytes of input could not give this length, so finding it again shows that a padding
        // error leaves len alone.
        size_t len = 12345;
        EXPECT_EQ(qv_aes_cbc_decrypt(key.data(), (int)key.size() * 8, counting(16).data(), ct.data(), ct.size(),
                                     out.data(), &len),
                  -3);
        EXPECT_EQ(to_hex(out), plain) << c.key;
        EXPECT_EQ(len, 12345u);
    }
}

TEST(AesCbc, RemovesOpenSSLPaddingAtEveryLength) {
    std::mt19937 rng(1);
    // Lengths 0 to 70 pass each remainder modulo 16 several times, among them the multiples of 16,
    // where a whole block of padding is added.
    for (size_t key_len : {16u, 24u, 32u})
        for (size_t n = 0; n <= 70; ++n) {
            bytes key = random_bytes(rng, key_len), iv = random_bytes(rng, 16), plain = random_bytes(rng, n);
            bytes ct = openssl_encrypt(key, iv, plain, true);
            bytes out(ct.size());
            size_t len = 0;
            ASSERT_EQ(qv_aes_cbc_decrypt(key.data(), (int)key_len * 8, iv.data(), ct.data(), ct.size(), out.data(), &len),
                      0);
            ASSERT_EQ(len, n);
            ASSERT_EQ(bytes(out.begin(), out.begin() + (long)n), plain) << key_len << "-byte key, " << n << " bytes";
            // The padding stays behind the plaintext.
            EXPECT_EQ(out.back(), (uint8_t)(ct.size() - n));
        }
}

TEST(AesCbc, DecryptsInPlace) {
    std::mt19937 rng(2);
    bytes key = random_bytes(rng, 32), iv = random_bytes(rng, 16), plain = random_bytes(rng, 100);
    bytes buf = openssl_encrypt(key, iv, plain, true);
    size_t len = 0;
    // Input and output are one buffer. Each CBC block is combined with the ciphertext block before
    // it, which must therefore be used or kept before the output overwrites it.
    ASSERT_EQ(qv_aes_cbc_decrypt(key.data(), 256, iv.data(), buf.data(), buf.size(), buf.data(), &len), 0);
    ASSERT_EQ(len, plain.size());
    EXPECT_EQ(bytes(buf.begin(), buf.begin() + 100), plain);
}

struct PaddingCase {
    const char *name;
    std::string tail;  // the last bytes of the plaintext block
    int result;
    size_t plain_len;
};

TEST(AesCbc, PaddingResults) {
    // The answer is -2 when the last byte is outside 1 to 16 and -3 when it is in range but a byte
    // it covers differs. The zero byte is built with a count because the literal "\0" would make
    // an empty string.
    const PaddingCase cases[] = {
        {"full block of padding", std::string(16, '\x10'), 0, 0},
        {"one byte of padding", "\x01", 0, 15},
        {"last byte zero", std::string(1, '\0'), -2, 0},
        {"last byte 17", "\x11", -2, 0},
        {"last byte 255", "\xff", -2, 0},
        {"02 03 03", "\x02\x03\x03", -3, 0},
        {"farthest padding byte differs", "\x05\x04\x04\x04", -3, 0},
        {"three of three", "\x03\x03\x03", 0, 13},
    };
    std::mt19937 rng(3);
    bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 16);
    for (const auto &c : cases) {
        bytes plain = random_bytes(rng, 32);
        // Keep the byte before the tail from completing the padding by chance.
        plain[31 - c.tail.size()] = 0xaa;
        // The tail takes the end of the second block: three bytes go to 29, 30 and 31, with the
        // 0xaa at 28.
        memcpy(plain.data() + 32 - c.tail.size(), c.tail.data(), c.tail.size());
        bytes ct = openssl_encrypt(key, iv, plain, false), out(32);
        size_t len = 999;
        EXPECT_EQ(qv_aes_cbc_decrypt(key.data(), 128, iv.data(), ct.data(), ct.size(), out.data(), &len), c.result)
            << c.name;
        EXPECT_EQ(out, plain) << c.name;
        // plain_len counts within the second block, hence the 16: three bytes of padding give 16 +
        // 13 = 29. On an error len keeps its 999.
        EXPECT_EQ(len, c.result == 0 ? 16 + c.plain_len : 999u) << c.name;
    }
}

TEST(AesCbc, BadLengthsAndKeySizesTouchNothing) {
    bytes key = counting(32), iv = counting(16), ct(48, 0x5a);
    const struct {
        // The first four cases break the length rule with a good key size, the last four the key
        // size with a good length, so each check is tested alone. No length exceeds the 48 bytes
        // of ct.
        size_t len;
        int bits;
    } cases[] = {{0, 128}, {15, 128}, {17, 128}, {47, 256}, {16, 64}, {32, 160}, {48, 512}, {16, 0}};
    for (const auto &c : cases) {
        bytes out(48, 0xcc);
        size_t len = 777;
        EXPECT_EQ(qv_aes_cbc_decrypt(key.data(), c.bits, iv.data(), ct.data(), c.len, out.data(), &len), -1)
            << c.len << " bytes, " << c.bits << " bits";
        EXPECT_EQ(out, bytes(48, 0xcc));
        EXPECT_EQ(len, 777u);
    }
}

}  // namespace
