// The primitives of legacy PKCS#12 containers: triple DES and RC2 in CBC
// mode against SP 800-67's and RFC 2268's examples and OpenSSL's
// encryption (RC2 through OpenSSL's legacy provider, when it loads), the
// shared CBC padding results, the PKCS#12 key derivation against
// OpenSSL's PKCS12_key_gen_utf8, and, under valgrind's memcheck, that
// neither cipher branches on or indexes by the key or the data.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <valgrind/memcheck.h>

#include "crypto/des.h"
#include "crypto/pkcs12_kdf.h"
#include "crypto/rc2.h"
#include "crypto_peer.h"
#include "support.h"

using namespace testing_support;
using crypto_peer::random_bytes;

namespace {

// OpenSSL's CBC encryption by the named cipher, padded or not; empty when
// the cipher is not available.
bytes openssl_encrypt(const char *name, const bytes &key, const bytes &iv, const bytes &plain, bool pad) {
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (!cipher) return {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    bytes out(plain.size() + 8);
    int n1 = 0, n2 = 0;
    EXPECT_EQ(EVP_EncryptInit_ex2(ctx, cipher, key.data(), iv.data(), nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n1, plain.data(), (int)plain.size()), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2), 1);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    out.resize((size_t)(n1 + n2));
    return out;
}

bytes des3_block(const bytes &key, const bytes &in) {
    des3_key ctx;
    des3_set_key(&ctx, key.data());
    bytes out(8);
    des3_decrypt_block(&ctx, in.data(), out.data());
    return out;
}

bytes rc2_block(const bytes &key, int bits, const bytes &in) {
    rc2_key ctx;
    EXPECT_TRUE(rc2_set_key(&ctx, key.data(), key.size(), bits));
    bytes out(8);
    rc2_decrypt_block(&ctx, in.data(), out.data());
    return out;
}

TEST(TripleDes, KnownAnswers) {
    // One key three times is single DES: the worked example of DES
    // (key 133457799BBCDFF1), and SP 800-67's TDEA example of three keys.
    const bytes k = from_hex("133457799bbcdff1");
    bytes one_key = k;
    one_key.insert(one_key.end(), k.begin(), k.end());
    one_key.insert(one_key.end(), k.begin(), k.end());
    EXPECT_EQ(to_hex(des3_block(one_key, from_hex("85e813540f0ab405"))), "0123456789abcdef");
    const bytes three = from_hex("0123456789abcdef23456789abcdef01456789abcdef0123");
    EXPECT_EQ(to_hex(des3_block(three, from_hex("a826fd8ce53b855fcce21c8112256fe6"))), "5468652071756663");
}

TEST(TripleDes, DecryptsOpenSSLsCbcEncryption) {
    std::mt19937 rng(3);
    for (size_t len : {0u, 1u, 7u, 8u, 9u, 16u, 100u, 1217u}) {
        const bytes key = random_bytes(rng, 24), iv = random_bytes(rng, 8), plain = random_bytes(rng, len);
        const bytes cipher = openssl_encrypt("DES-EDE3-CBC", key, iv, plain, true);
        ASSERT_EQ(cipher.size(), (len / 8 + 1) * 8);
        bytes out = cipher;  // in place
        size_t out_len = 0;
        ASSERT_EQ(des3_cbc_decrypt(key.data(), iv.data(), out.data(), out.size(), out.data(), &out_len), 0) << len;
        out.resize(out_len);
        EXPECT_EQ(to_hex(out), to_hex(plain)) << len;
    }
}

// The results of the CBC layer that all three ciphers share: lengths that
// are no whole blocks, and every kind of bad padding.
TEST(TripleDes, BadLengthsAndPaddingAreNamed) {
    std::mt19937 rng(4);
    const bytes key = random_bytes(rng, 24), iv = random_bytes(rng, 8);
    const struct {
        const char *name;
        bytes last_block;  // the plaintext's last block, encrypted unpadded
        int expected;
    } cases[] = {
        {"padding byte 0", from_hex("0102030405060700"), -2},
        {"padding byte 9", from_hex("0909090909090909"), -2},
        {"padding bytes differ", from_hex("0102030405020303"), -3},
        {"a whole block of 8", from_hex("0808080808080808"), 0},
    };
    for (const auto &c : cases) {
        bytes plain = random_bytes(rng, 16);
        plain.insert(plain.end(), c.last_block.begin(), c.last_block.end());
        bytes cipher = openssl_encrypt("DES-EDE3-CBC", key, iv, plain, false), out(cipher.size());
        size_t out_len = 99;
        EXPECT_EQ(des3_cbc_decrypt(key.data(), iv.data(), cipher.data(), cipher.size(), out.data(), &out_len),
                  c.expected)
            << c.name;
        if (c.expected == 0) {
            EXPECT_EQ(out_len, 16u);
        } else {
            EXPECT_EQ(out_len, 99u) << c.name;
        }
    }
    bytes out(16);
    size_t out_len = 0;
    for (size_t len : {0u, 7u, 15u})
        EXPECT_EQ(des3_cbc_decrypt(key.data(), iv.data(), out.data(), len, out.data(), &out_len), -1) << len;
}

// RFC 2268 section 5: (effective bits, key, plaintext, ciphertext).
TEST(Rc2, Rfc2268Vectors) {
    const struct {
        int bits;
        const char *key, *plain, *cipher;
    } cases[] = {
        {63, "0000000000000000", "0000000000000000", "ebb773f993278eff"},
        {64, "ffffffffffffffff", "ffffffffffffffff", "278b27e42e2f0d49"},
        {64, "3000000000000000", "1000000000000001", "30649edf9be7d2c2"},
        {64, "88", "0000000000000000", "61a8a244adacccf0"},
        {64, "88bca90e90875a", "0000000000000000", "6ccf4308974c267f"},
        {64, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "1a807d272bbe5db1"},
        {128, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "2269552ab0f85ca6"},
        {129, "88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", "0000000000000000",
         "5b78d3a43dfff1f1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(to_hex(rc2_block(from_hex(c.key), c.bits, from_hex(c.cipher))), c.plain) << c.key << "/" << c.bits;
}

TEST(Rc2, KeyOutsideItsSizesIsRefused) {
    const bytes key(129, 0x42);
    rc2_key ctx;
    memset(&ctx, 0x5a, sizeof ctx);
    const struct {
        size_t len;
        int bits;
    } cases[] = {{0, 40}, {129, 128}, {16, 0}, {16, 1025}};
    for (const auto &c : cases) EXPECT_FALSE(rc2_set_key(&ctx, key.data(), c.len, c.bits)) << c.len << "/" << c.bits;
    EXPECT_EQ(ctx.k[0], 0x5a5a);
    bytes out(16);
    size_t out_len = 0;
    EXPECT_EQ(rc2_cbc_decrypt(key.data(), 0, 40, out.data(), out.data(), 16, out.data(), &out_len), -1);
}

// The two strengths of PKCS#12's RC2 bags: 128-bit keys, and 40-bit keys
// of five bytes.  OpenSSL 3 has RC2 only in its legacy provider.
TEST(Rc2, DecryptsOpenSSLsCbcEncryption) {
    OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER *deflt = legacy ? OSSL_PROVIDER_load(nullptr, "default") : nullptr;
    if (!legacy) GTEST_SKIP() << "OpenSSL's legacy provider does not load; RFC 2268's vectors stand in";
    std::mt19937 rng(5);
    const struct {
        const char *name;
        size_t key_len;
        int bits;
    } ciphers[] = {{"RC2-CBC", 16, 128}, {"RC2-40-CBC", 5, 40}};
    for (const auto &c : ciphers) {
        for (size_t len : {0u, 5u, 8u, 13u, 64u, 1500u}) {
            const bytes key = random_bytes(rng, c.key_len), iv = random_bytes(rng, 8), plain = random_bytes(rng, len);
            const bytes cipher = openssl_encrypt(c.name, key, iv, plain, true);
            ASSERT_FALSE(cipher.empty()) << c.name;
            bytes out(cipher.size());
            size_t out_len = 0;
            ASSERT_EQ(rc2_cbc_decrypt(key.data(), key.size(), c.bits, iv.data(), cipher.data(), cipher.size(),
                                      out.data(), &out_len),
                      0)
                << c.name << " " << len;
            out.resize(out_len);
            EXPECT_EQ(to_hex(out), to_hex(plain)) << c.name << " " << len;
        }
    }
    if (deflt) OSSL_PROVIDER_unload(deflt);
    OSSL_PROVIDER_unload(legacy);
}

// The ctgrind method (as for RSA): key and ciphertext are marked undefined
// for memcheck, which then reports any branch or address that depends on
// them.  Outside valgrind only the results are checked.
TEST(LegacyCiphers, ConstantTimeUnderMemcheck) {
    if (!RUNNING_ON_VALGRIND) std::printf("note: not under valgrind; the results are checked, not the timing\n");
    std::mt19937 rng(6);
    bytes key = random_bytes(rng, 24), block = random_bytes(rng, 8);
    const bytes des_expected = des3_block(key, block),
                rc2_expected = rc2_block(bytes(key.begin(), key.begin() + 16), 128, block);
    VALGRIND_MAKE_MEM_UNDEFINED(key.data(), key.size());
    VALGRIND_MAKE_MEM_UNDEFINED(block.data(), block.size());
    const unsigned before = VALGRIND_COUNT_ERRORS;
    des3_key dk;
    rc2_key rk;
    des3_set_key(&dk, key.data());
    bytes des_out(8), rc2_out(8);
    des3_decrypt_block(&dk, block.data(), des_out.data());
    rc2_set_key(&rk, key.data(), 16, 128);
    rc2_decrypt_block(&rk, block.data(), rc2_out.data());
    EXPECT_EQ(VALGRIND_COUNT_ERRORS, before) << "memcheck saw the key or the data in a branch or an address";
    VALGRIND_MAKE_MEM_DEFINED(des_out.data(), 8);
    VALGRIND_MAKE_MEM_DEFINED(rc2_out.data(), 8);
    EXPECT_EQ(des_out, des_expected);
    EXPECT_EQ(rc2_out, rc2_expected);
}

bytes our_kdf(const char *password, const bytes &salt, int iterations, pkcs12_kdf_id id, size_t n) {
    bytes out(n);
    EXPECT_TRUE(pkcs12_kdf_sha1(password, salt.data(), salt.size(), iterations, id, out.data(), out.size()));
    return out;
}

bytes openssl_kdf(const char *password, const bytes &salt, int iterations, int id, size_t n) {
    bytes out(n);
    uint8_t none = 0;  // OpenSSL refuses a NULL salt, even an empty one
    EXPECT_EQ(PKCS12_key_gen_utf8(password, password ? (int)strlen(password) : 0,
                                  salt.empty() ? &none : const_cast<uint8_t *>(salt.data()), (int)salt.size(), id,
                                  iterations, (int)n, out.data(), EVP_sha1()),
              1);
    return out;
}

// Passwords empty, short, longer than a block, beyond ASCII and beyond
// the BMP; salts empty to longer than a block; outputs of less and more
// than one digest; the three purposes.
TEST(Pkcs12Kdf, MatchesOpenSSL) {
    std::mt19937 rng(7);
    const std::string long_password(100, 'p');
    const char *passwords[] = {nullptr, "", "password", long_password.c_str(), "p\xc3\xa4sswo\xcc\x88rd \xe2\x82\xac",
                               "\xf0\x9f\x94\x91 key"};
    for (size_t p = 0; p < sizeof passwords / sizeof *passwords; ++p) {
        for (size_t salt_len : {0u, 8u, 20u, 65u}) {
            const bytes salt = random_bytes(rng, salt_len);
            if (!passwords[p] && salt.empty()) continue;  // OpenSSL refuses an empty input I
            for (pkcs12_kdf_id id : {PKCS12_KDF_KEY, PKCS12_KDF_IV, PKCS12_KDF_MAC}) {
                for (size_t n : {5u, 8u, 20u, 24u, 41u}) {
                    const int iterations = n == 24 ? 2048 : 1 + (int)(n % 3);
                    ASSERT_EQ(to_hex(our_kdf(passwords[p], salt, iterations, id, n)),
                              to_hex(openssl_kdf(passwords[p], salt, iterations, id, n)))
                        << "password " << p << ", salt " << salt_len << ", id " << (int)id << ", " << n << " bytes";
                }
            }
        }
    }
}

TEST(Pkcs12Kdf, RefusesWhatItCannotDerive) {
    const bytes salt(8, 1);
    uint8_t out[8] = {0};
    EXPECT_FALSE(pkcs12_kdf_sha1("pw", salt.data(), salt.size(), 0, PKCS12_KDF_KEY, out, sizeof out));
    EXPECT_FALSE(pkcs12_kdf_sha1("p\xffw", salt.data(), salt.size(), 1, PKCS12_KDF_KEY, out, sizeof out));
    EXPECT_FALSE(pkcs12_kdf_sha1("\xed\xa0\x80", salt.data(), salt.size(), 1, PKCS12_KDF_KEY, out, sizeof out));
    // U+FFFD written out is a character like any other.
    EXPECT_TRUE(pkcs12_kdf_sha1("\xef\xbf\xbd", salt.data(), salt.size(), 1, PKCS12_KDF_KEY, out, sizeof out));
}

}  // namespace
