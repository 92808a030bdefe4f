// Montgomery exponentiation and RSA PKCS#1 v1.5 SHA-256 against OpenSSL
// (and the checks of PKCS#1 v1.5 over SHA-384 and SHA-512 and of PSS):
// keys of 1024 to 4096 bits made by OpenSSL (tests/fixtures/gen_rsa.sh),
// byte-for-byte signatures, verification both ways, and the rejections;
// every multiplication kernel the processor has; and, under valgrind's
// memcheck, that the private-key operation never branches on or indexes by
// the key.
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <valgrind/memcheck.h>

#include "crypto/bignum.h"
#include "crypto/rsa.h"
#include "crypto_peer.h"
#include "support.h"

using namespace testing_support;
using namespace crypto_peer;

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

bytes sha256(const bytes &data) {
    bytes d(32);
    SHA256(data.data(), data.size(), d.data());
    return d;
}

// One RSA key, as OpenSSL holds it and as our record holds it.
struct Key {
    Pkey pkey;
    Bn n, e, d, p, q, dp, dq, qinv;
    qv_rsa_key rec;
    std::string pub_path;  // PEM public key, for the command line
};

Bn param(EVP_PKEY *pkey, const char *name) {
    BIGNUM *b = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(pkey, name, &b), 1) << name;
    return Bn(b);
}

void fill_record(Key &k) {
    memset(&k.rec, 0, sizeof k.rec);
    k.rec.n = to_qv(k.n.get());
    k.rec.e = to_qv(k.e.get());
    k.rec.d = to_qv(k.d.get());
    k.rec.p = to_qv(k.p.get());
    k.rec.q = to_qv(k.q.get());
    k.rec.dp = to_qv(k.dp.get());
    k.rec.dq = to_qv(k.dq.get());
    k.rec.qinv = to_qv(k.qinv.get());
    k.rec.n_bytes = BN_num_bytes(k.n.get());
}

std::unique_ptr<Key> load_key(int bits) {
    auto k = std::make_unique<Key>();
    std::string path = testdata("rsa/rsa" + std::to_string(bits) + ".pem");
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return nullptr;
    k->pkey.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    fclose(f);
    if (!k->pkey) return nullptr;
    EVP_PKEY *pk = k->pkey.get();
    k->n = param(pk, OSSL_PKEY_PARAM_RSA_N);
    k->e = param(pk, OSSL_PKEY_PARAM_RSA_E);
    k->d = param(pk, OSSL_PKEY_PARAM_RSA_D);
    k->p = param(pk, OSSL_PKEY_PARAM_RSA_FACTOR1);
    k->q = param(pk, OSSL_PKEY_PARAM_RSA_FACTOR2);
    k->dp = param(pk, OSSL_PKEY_PARAM_RSA_EXPONENT1);
    k->dq = param(pk, OSSL_PKEY_PARAM_RSA_EXPONENT2);
    k->qinv = param(pk, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    k->pub_path = testdata("rsa/rsa" + std::to_string(bits) + ".pub.pem");
    fill_record(*k);
    return k;
}

// A key made here from two primes of the given sizes (any sizes, for the
// edges that OpenSSL's key generation does not reach); no EVP_PKEY.
std::unique_ptr<Key> make_key(int p_bits, int q_bits, int n_bits) {
    BnCtx ctx = new_bn_ctx();
    auto k = std::make_unique<Key>();
    k->e = new_bn();
    BN_set_word(k->e.get(), 65537);
    for (;;) {
        k->p = new_bn();
        k->q = new_bn();
        k->n = new_bn();
        BN_generate_prime_ex(k->p.get(), p_bits, 0, nullptr, nullptr, nullptr);
        BN_generate_prime_ex(k->q.get(), q_bits, 0, nullptr, nullptr, nullptr);
        BN_mul(k->n.get(), k->p.get(), k->q.get(), ctx.get());
        if (BN_num_bits(k->n.get()) != n_bits || BN_cmp(k->p.get(), k->q.get()) == 0) continue;
        Bn p1(BN_dup(k->p.get())), q1(BN_dup(k->q.get())), phi = new_bn();
        BN_sub_word(p1.get(), 1);
        BN_sub_word(q1.get(), 1);
        BN_mul(phi.get(), p1.get(), q1.get(), ctx.get());
        k->d.reset(BN_mod_inverse(nullptr, k->e.get(), phi.get(), ctx.get()));
        if (!k->d) continue;
        k->dp = new_bn();
        k->dq = new_bn();
        BN_mod(k->dp.get(), k->d.get(), p1.get(), ctx.get());
        BN_mod(k->dq.get(), k->d.get(), q1.get(), ctx.get());
        k->qinv.reset(BN_mod_inverse(nullptr, k->q.get(), k->p.get(), ctx.get()));
        break;
    }
    fill_record(*k);
    return k;
}

bytes our_sign(const Key &k, const bytes &digest) {
    bytes sig(k.rec.n_bytes + 4, 0xee);
    int32_t len = -1;
    EXPECT_EQ(qv_rsa_sign_pkcs1_v15_sha256(&k.rec, digest.data(), sig.data(), &len), 0);
    EXPECT_EQ(len, k.rec.n_bytes);
    EXPECT_EQ(bytes(sig.end() - 4, sig.end()), bytes(4, 0xee)) << "wrote past the signature";
    sig.resize(k.rec.n_bytes);
    return sig;
}

int our_verify(const Key &k, const bytes &sig, const bytes &digest) {
    return qv_rsa_verify_pkcs1_v15_sha256(&k.rec.n, &k.rec.e, sig.data(), (int32_t)sig.size(), digest.data());
}

// OpenSSL's PKCS#1 v1.5 signature of a SHA-256 digest, or its raw private
// operation on a block of the modulus's length (to forge malformed blocks).
bytes openssl_sign(const Key &k, const bytes &input, bool raw) {
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX *)> ctx(EVP_PKEY_CTX_new(k.pkey.get(), nullptr),
                                                                EVP_PKEY_CTX_free);
    EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), raw ? RSA_NO_PADDING : RSA_PKCS1_PADDING), 1);
    if (!raw) {
        EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()), 1);
    }
    size_t len = 0;
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &len, input.data(), input.size()), 1);
    bytes sig(len);
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), sig.data(), &len, input.data(), input.size()), 1);
    sig.resize(len);
    return sig;
}

// The encoded block 00 01 FF.. 00 DigestInfo of RFC 8017 section 9.2.
bytes encoded_block(size_t len, const bytes &digest) {
    const bytes prefix = from_hex("3031300d060960864801650304020105000420");
    bytes em = {0x00, 0x01};
    em.resize(len - prefix.size() - digest.size() - 1, 0xff);
    em.push_back(0x00);
    em.insert(em.end(), prefix.begin(), prefix.end());
    em.insert(em.end(), digest.begin(), digest.end());
    return em;
}

class RsaKeys : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        key_ = load_key(GetParam());
        ASSERT_NE(key_, nullptr) << "fixture rsa/rsa" << GetParam() << ".pem is missing";
        ASSERT_EQ(BN_num_bits(key_->n.get()), GetParam());
    }
    std::unique_ptr<Key> key_;
};

TEST_P(RsaKeys, SignatureEqualsOpenSSLsByteForByte) {
    const Key &k = *key_;
    bytes message = read_file(testdata("rsa/message.txt"));
    bytes fixture = read_file(testdata("rsa/rsa" + std::to_string(GetParam()) + ".sig"));
    EXPECT_EQ(to_hex(our_sign(k, sha256(message))), to_hex(fixture));
    std::mt19937 rng(GetParam());
    for (int i = 0; i < 6; ++i) {
        bytes digest(32);
        for (auto &b : digest) b = (uint8_t)rng();
        ASSERT_EQ(to_hex(our_sign(k, digest)), to_hex(openssl_sign(k, digest, false))) << "digest " << to_hex(digest);
    }
}

TEST_P(RsaKeys, OurSignatureVerifiesWithOpenSSLCommandLine) {
    const Key &k = *key_;
    TempDir dir;
    bytes message = to_bytes("signed by us, checked by openssl pkeyutl");
    write_file(dir.file("digest"), sha256(message));
    write_file(dir.file("message"), message);
    write_file(dir.file("sig"), our_sign(k, sha256(message)));
    std::string out;
    EXPECT_EQ(run("openssl pkeyutl -verify -pubin -inkey " + shell_quote(k.pub_path) +
                      " -pkeyopt digest:sha256 -in " + shell_quote(dir.file("digest")) + " -sigfile " +
                      shell_quote(dir.file("sig")),
                  &out),
              0)
        << out;
    EXPECT_EQ(run("openssl dgst -sha256 -verify " + shell_quote(k.pub_path) + " -signature " +
                      shell_quote(dir.file("sig")) + " " + shell_quote(dir.file("message")),
                  &out),
              0)
        << out;
}

TEST_P(RsaKeys, OpenSSLSignaturesVerifyWithOurs) {
    const Key &k = *key_;
    bytes message = read_file(testdata("rsa/message.txt"));
    bytes fixture = read_file(testdata("rsa/rsa" + std::to_string(GetParam()) + ".sig"));
    EXPECT_EQ(our_verify(k, fixture, sha256(message)), 1);
    std::mt19937 rng(GetParam() + 1);
    for (int i = 0; i < 4; ++i) {
        bytes digest(32);
        for (auto &b : digest) b = (uint8_t)rng();
        EXPECT_EQ(our_verify(k, openssl_sign(k, digest, false), digest), 1);
    }
}

// Blocks that differ from the one valid block by one detail, signed by
// OpenSSL's raw private operation, are all refused.
TEST_P(RsaKeys, MalformedBlocksAreRejected) {
    const Key &k = *key_;
    const size_t len = (size_t)k.rec.n_bytes;
    bytes digest = sha256(to_bytes("digest"));
    const bytes good = encoded_block(len, digest);
    ASSERT_EQ(our_verify(k, openssl_sign(k, good, true), digest), 1);

    struct Variant {
        const char *name;
        bytes block;
    };
    std::vector<Variant> variants;
    auto changed = [&](size_t at, uint8_t value) {
        bytes b = good;
        b[at] = value;
        return b;
    };
    variants.push_back({"first byte 01", changed(0, 0x01)});
    variants.push_back({"block type 02", changed(1, 0x02)});
    variants.push_back({"padding byte FE", changed(5, 0xfe)});
    variants.push_back({"separator 01", changed(len - 52, 0x01)});
    variants.push_back({"prefix byte changed", changed(len - 40, 0x04)});
    {
        // The DigestInfo without the NULL parameters, padded to the same length.
        const bytes prefix = from_hex("302f300b06096086480165030402010420");
        bytes b = {0x00, 0x01};
        b.resize(len - prefix.size() - digest.size() - 1, 0xff);
        b.push_back(0x00);
        b.insert(b.end(), prefix.begin(), prefix.end());
        b.insert(b.end(), digest.begin(), digest.end());
        variants.push_back({"parameters absent", b});
    }
    variants.push_back({"digest byte changed", changed(len - 1, good[len - 1] ^ 1)});
    {
        // One 0xFF too few: the separator and DigestInfo move up and a byte of trailing data follows.
        bytes b = good;
        b.erase(b.begin() + 2);
        b.push_back(0x00);
        variants.push_back({"one padding byte too few", b});
        bytes c = good;
        c.insert(c.begin() + 2, 0xff);
        c.pop_back();
        variants.push_back({"one padding byte too many", c});
    }
    for (const auto &v : variants) {
        ASSERT_EQ(v.block.size(), len) << v.name;
        EXPECT_EQ(our_verify(k, openssl_sign(k, v.block, true), digest), 0) << v.name;
    }
}

TEST_P(RsaKeys, WrongDigestAndWrongLengthAreRejected) {
    const Key &k = *key_;
    bytes digest = sha256(to_bytes("m"));
    bytes sig = our_sign(k, digest);
    ASSERT_EQ(our_verify(k, sig, digest), 1);
    for (size_t i : {0u, 13u, 31u}) {
        bytes other = digest;
        other[i] ^= 0x80;
        EXPECT_EQ(our_verify(k, sig, other), 0) << "digest byte " << i;
    }
    bytes longer = sig;
    longer.insert(longer.begin(), 0x00);
    EXPECT_EQ(our_verify(k, longer, digest), 0);
    bytes shorter(sig.begin() + 1, sig.end());
    EXPECT_EQ(our_verify(k, shorter, digest), 0);
    bytes flipped = sig;
    flipped[flipped.size() / 2] ^= 1;
    EXPECT_EQ(our_verify(k, flipped, digest), 0);
}

// CRT signing gives m^d mod n, and the exponentiation matches OpenSSL at
// every modulus size (the products of 3072- and 4096-bit moduli are wider
// than a number's 68 limbs).
TEST_P(RsaKeys, CrtEqualsPlainExponentiationInBothRecombinationBranches) {
    const Key &k = *key_;
    BnCtx ctx = new_bn_ctx();
    int sp_ge_sq = 0, sp_lt_sq = 0;
    for (int i = 0; i < 12 || (i < 64 && (sp_ge_sq == 0 || sp_lt_sq == 0)); ++i) {
        Bn m = new_bn();
        BN_rand_range(m.get(), k.n.get());
        qv_bn qm = to_qv(m.get()), crt, plain;
        qv_rsa_sign_crt(&k.rec, &qm, &crt);
        Bn expected = new_bn(), sp = new_bn(), sq = new_bn();
        BN_mod_exp(expected.get(), m.get(), k.d.get(), k.n.get(), ctx.get());
        ASSERT_EQ(BN_cmp(from_qv(crt).get(), expected.get()), 0);
        BN_mod(sp.get(), expected.get(), k.p.get(), ctx.get());
        BN_mod(sq.get(), expected.get(), k.q.get(), ctx.get());
        ++(BN_cmp(sp.get(), sq.get()) >= 0 ? sp_ge_sq : sp_lt_sq);
        if (i < 2) {  // the plain exponentiation by d is slow; a couple suffice
            qv_mont_exp(&plain, &qm, &k.rec.d, &k.rec.n);
            ASSERT_EQ(BN_cmp(from_qv(plain).get(), expected.get()), 0);
        }
    }
    EXPECT_GT(sp_ge_sq, 0);
    EXPECT_GT(sp_lt_sq, 0);
}

TEST_P(RsaKeys, PublicOperationMatchesOpenSSL) {
    const Key &k = *key_;
    BnCtx ctx = new_bn_ctx();
    for (int i = 0; i < 8; ++i) {
        Bn s = new_bn(), expected = new_bn();
        // Signature values may lie at or above the modulus (not below R).
        BN_rand(s.get(), GetParam(), i % 2 ? BN_RAND_TOP_ONE : BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
        BN_mod_exp(expected.get(), s.get(), k.e.get(), k.n.get(), ctx.get());
        qv_bn qs = to_qv(s.get()), out;
        qv_rsa_verify_raw(&k.rec.n, &k.rec.e, &qs, &out);
        ASSERT_EQ(BN_cmp(from_qv(out).get(), expected.get()), 0);
    }
}

// The kernels this processor can run: the portable one always, the one on
// mulx/adcx/adox when the processor has them.  Valgrind runs that one on
// any processor, though the processor it shows the program has neither.
struct Kernel {
    const char *name;
    void (*crt)(const qv_rsa_key *, const uint64_t *, int32_t, uint64_t *);
    void (*exp)(qv_bn *, const qv_bn *, const qv_bn *, const qv_bn *, int);
};

std::vector<Kernel> kernels() {
    std::vector<Kernel> k = {{"portable", rsa_crt_portable, mont_exp_portable}};
    if (bn_cpu_has_adx() || RUNNING_ON_VALGRIND) k.push_back({"mulx/adcx/adox", rsa_crt_adx, mont_exp_adx});
    else std::printf("note: this processor has no BMI2/ADX; only the portable kernel was tested\n");
    if (bn_cpu_has_ifma()) k.push_back({"AVX-512 IFMA", rsa_crt_ifma, mont_exp_adx});
    else std::printf("note: this processor has no AVX-512 IFMA (or runs under valgrind); its kernel was not tested\n");
    return k;
}

TEST_P(RsaKeys, BothKernelsGiveThePrivateOperation) {
    const Key &k = *key_;
    BnCtx ctx = new_bn_ctx();
    for (const Kernel &kernel : kernels()) {
        for (int i = 0; i < 3; ++i) {
            Bn m = new_bn(), expected = new_bn();
            BN_rand_range(m.get(), k.n.get());
            BN_mod_exp(expected.get(), m.get(), k.d.get(), k.n.get(), ctx.get());
            qv_bn qm = to_qv(m.get()), out;
            uint64_t s[2 * QV_BN_MAX_LIMBS] = {};
            kernel.crt(&k.rec, qm.limb, qm.len, s);
            memcpy(out.limb, s, sizeof out.limb);
            out.len = k.rec.p.len + k.rec.q.len;
            while (out.len > 0 && out.limb[out.len - 1] == 0) --out.len;
            ASSERT_EQ(BN_cmp(from_qv(out).get(), expected.get()), 0) << kernel.name;
        }
    }
}

// The ctgrind method: the key's secret numbers and the message are marked
// undefined for memcheck, so that any branch or memory address that depends
// on them is reported as an error (and fails the run).  Only the signature
// that comes out is marked defined again, to be compared.  Outside valgrind
// the marks do nothing and the test checks the results only.
TEST_P(RsaKeys, PrivateOperationIsConstantTimeUnderMemcheck) {
    const Key &k = *key_;
    if (!RUNNING_ON_VALGRIND) std::printf("note: not under valgrind; the results are checked, not the timing\n");
    const bytes digest = sha256(to_bytes("constant time"));
    const bytes expected = openssl_sign(k, digest, false);
    const bytes block = encoded_block(expected.size(), digest);
    qv_bn m;
    qv_bn_from_bytes(&m, block.data(), (int32_t)block.size());

    auto mark_secret = [](qv_rsa_key &rec, qv_bn &message) {
        for (qv_bn *b : {&rec.d, &rec.p, &rec.q, &rec.dp, &rec.dq, &rec.qinv})
            VALGRIND_MAKE_MEM_UNDEFINED(b->limb, sizeof b->limb);
        VALGRIND_MAKE_MEM_UNDEFINED(message.limb, sizeof message.limb);
    };
    for (const Kernel &kernel : kernels()) {
        qv_rsa_key rec = k.rec;
        qv_bn message = m;
        mark_secret(rec, message);
        uint64_t s[2 * QV_BN_MAX_LIMBS] = {};
        const unsigned before = VALGRIND_COUNT_ERRORS;
        kernel.crt(&rec, message.limb, message.len, s);
        const unsigned after = VALGRIND_COUNT_ERRORS;
        EXPECT_EQ(after, before) << kernel.name << ": memcheck saw the key or the message in a branch or an address";
        VALGRIND_MAKE_MEM_DEFINED(s, sizeof s);
        qv_bn out;
        memcpy(out.limb, s, sizeof out.limb);
        out.len = QV_BN_MAX_LIMBS;
        bytes sig(expected.size());
        qv_bn_to_bytes(&out, sig.data(), (int32_t)sig.size());
        EXPECT_EQ(to_hex(sig), to_hex(expected)) << kernel.name;
    }
    // The whole signing call, on the kernel the library chose.
    qv_rsa_key rec = k.rec;
    qv_bn unused = m;
    mark_secret(rec, unused);
    bytes sig(expected.size());
    int32_t len = 0;
    const unsigned before = VALGRIND_COUNT_ERRORS;
    ASSERT_EQ(qv_rsa_sign_pkcs1_v15_sha256(&rec, digest.data(), sig.data(), &len), 0);
    EXPECT_EQ(VALGRIND_COUNT_ERRORS, before) << "qv_rsa_sign_pkcs1_v15_sha256";
    VALGRIND_MAKE_MEM_DEFINED(sig.data(), sig.size());
    EXPECT_EQ(to_hex(sig), to_hex(expected));
    // PSS signing, its salt drawn inside, through the same operation.
    const unsigned before_pss = VALGRIND_COUNT_ERRORS;
    ASSERT_EQ(rsa_sign_pss(&rec, RSA_HASH_SHA256, digest.data(), 32, sig.data(), &len), 0);
    EXPECT_EQ(VALGRIND_COUNT_ERRORS, before_pss) << "rsa_sign_pss";
    VALGRIND_MAKE_MEM_DEFINED(sig.data(), sig.size());
    EXPECT_EQ(rsa_verify_pss(&k.rec.n, &k.rec.e, sig.data(), len, RSA_HASH_SHA256, digest.data(), 32), 1);
}

INSTANTIATE_TEST_SUITE_P(OpenSSLKeys, RsaKeys, ::testing::Values(1024, 2048, 3072, 4096),
                         [](const ::testing::TestParamInfo<int> &info) { return "rsa" + std::to_string(info.param); });

// Every width, through the exported call and through both kernels, by the
// fixed window and bit by bit.
TEST(MontExp, MatchesOpenSSLAtEveryModulusWidth) {
    BnCtx ctx = new_bn_ctx();
    const std::vector<Kernel> ks = kernels();
    for (int limbs : {1, 2, 3, 4, 5, 15, 16, 17, 24, 31, 32, 33, 34, 35, 48, 63, 64, 65, 67, 68}) {
        for (int trial = 0; trial < 3; ++trial) {
            Bn n = new_bn(), base = new_bn(), e = new_bn(), expected = new_bn();
            BN_rand(n.get(), 64 * limbs - (trial == 2 ? 37 : 0), BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ODD);
            BN_rand(base.get(), BN_num_bits(n.get()), BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
            BN_rand(e.get(), limbs > 40 ? 70 : 300, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
            BN_mod_exp(expected.get(), base.get(), e.get(), n.get(), ctx.get());
            qv_bn qn = to_qv(n.get()), qb = to_qv(base.get()), qe = to_qv(e.get()), out;
            qv_mont_exp(&out, &qb, &qe, &qn);
            ASSERT_EQ(BN_cmp(from_qv(out).get(), expected.get()), 0) << limbs << " limbs";
            for (const Kernel &kernel : ks) {
                for (int windowed : {0, 1}) {
                    kernel.exp(&out, &qb, &qe, &qn, windowed);
                    ASSERT_EQ(BN_cmp(from_qv(out).get(), expected.get()), 0)
                        << limbs << " limbs, " << kernel.name << (windowed ? ", window" : ", bits");
                }
            }
        }
    }
}

qv_bn word(uint64_t v) {
    qv_bn r;
    qv_bn_zero(&r);
    r.limb[0] = v;
    r.len = v ? 1 : 0;
    return r;
}

TEST(MontExp, EdgeCases) {
    std::unique_ptr<Key> k = make_key(256, 256, 512);
    BnCtx ctx = new_bn_ctx();
    Bn b = new_bn();
    BN_rand_range(b.get(), k->n.get());
    qv_bn base = to_qv(b.get()), zero = word(0), one = word(1), out;

    qv_mont_exp(&out, &base, &zero, &k->rec.n);  // exponent zero
    EXPECT_EQ(out.len, 1);
    EXPECT_EQ(out.limb[0], 1u);
    qv_mont_exp(&out, &base, &k->rec.e, &one);  // modulus one
    EXPECT_EQ(out.len, 0);
    qv_mont_exp(&out, &base, &k->rec.e, &zero);  // modulus zero
    EXPECT_EQ(out.len, 0);
    qv_mont_exp(&out, &base, &one, &k->rec.n);  // base^1 = base
    EXPECT_EQ(BN_cmp(from_qv(out).get(), b.get()), 0);

    // A base of k limbs at or above the modulus comes back reduced.
    Bn big = new_bn(), expected = new_bn();
    BN_set_bit(big.get(), 512);
    BN_sub_word(big.get(), 1);
    ASSERT_GE(BN_cmp(big.get(), k->n.get()), 0);
    qv_bn qbig = to_qv(big.get());
    qv_mont_exp(&out, &qbig, &one, &k->rec.n);
    BN_nnmod(expected.get(), big.get(), k->n.get(), ctx.get());
    EXPECT_EQ(BN_cmp(from_qv(out).get(), expected.get()), 0);

    // Destination equal to an operand.
    qv_bn e = k->rec.e, copy = base;
    qv_mont_exp(&out, &base, &e, &k->rec.n);
    qv_mont_exp(&copy, &copy, &e, &k->rec.n);
    EXPECT_EQ(qv_bn_cmp(&out, &copy), 0);
    qv_mont_exp(&e, &base, &e, &k->rec.n);
    EXPECT_EQ(qv_bn_cmp(&out, &e), 0);
}

TEST(RsaSign, ModulusLengthOutside54To512IsRefused) {
    std::unique_ptr<Key> k = make_key(256, 256, 512);
    bytes digest(32, 0x11);
    for (int n_bytes : {0, 53, 513, -1}) {
        qv_rsa_key rec = k->rec;
        rec.n_bytes = n_bytes;
        bytes sig(600, 0x5a);
        int32_t len = 77;
        EXPECT_EQ(qv_rsa_sign_pkcs1_v15_sha256(&rec, digest.data(), sig.data(), &len), -1) << n_bytes;
        EXPECT_EQ(sig, bytes(600, 0x5a));
        EXPECT_EQ(len, 77);
    }
    bytes sig(64);
    EXPECT_EQ(qv_rsa_sign_pkcs1_v15_sha256(&k->rec, digest.data(), sig.data(), nullptr), 0);  // no length wanted
}

// The shortest block: a modulus of 425 to 432 bits has 54 bytes and a block
// without any 0xFF.  A 2048-bit one has 202.
TEST(RsaSign, BlockLayoutAtTheEdges) {
    for (auto sizes : {std::vector<int>{213, 212, 425}, std::vector<int>{216, 216, 432}, std::vector<int>{1024, 1024, 2048}}) {
        std::unique_ptr<Key> k = make_key(sizes[0], sizes[1], sizes[2]);
        bytes digest = sha256(to_bytes("edge"));
        bytes sig = our_sign(*k, digest);
        qv_bn s, m;
        qv_bn_from_bytes(&s, sig.data(), (int)sig.size());
        qv_rsa_verify_raw(&k->rec.n, &k->rec.e, &s, &m);
        bytes em(sig.size());
        qv_bn_to_bytes(&m, em.data(), (int)em.size());
        EXPECT_EQ(em, encoded_block(sig.size(), digest)) << sizes[2] << " bits";
        EXPECT_EQ(our_verify(*k, sig, digest), 1) << sizes[2] << " bits";
    }
}

TEST(RsaSign, LeadingZeroByteOfTheSignatureIsKept) {
    std::unique_ptr<Key> k = make_key(256, 256, 512);
    std::mt19937 rng(12);
    for (int i = 0; i < 20000; ++i) {
        bytes digest(32);
        for (auto &b : digest) b = (uint8_t)rng();
        bytes sig = our_sign(*k, digest);
        if (sig[0] != 0) continue;
        EXPECT_EQ(sig.size(), 64u);
        EXPECT_EQ(our_verify(*k, sig, digest), 1);
        return;
    }
    FAIL() << "no signature with a leading zero byte found";
}

// Unbalanced primes: the CRT recombination's products are as wide as the
// larger prime allows.
TEST(RsaSign, UnbalancedPrimes) {
    BnCtx ctx = new_bn_ctx();
    std::unique_ptr<Key> k = make_key(1500, 548, 2048);
    for (int i = 0; i < 4; ++i) {
        Bn m = new_bn(), expected = new_bn();
        BN_rand_range(m.get(), k->n.get());
        BN_mod_exp(expected.get(), m.get(), k->d.get(), k->n.get(), ctx.get());
        qv_bn qm = to_qv(m.get()), out;
        qv_rsa_sign_crt(&k->rec, &qm, &out);
        ASSERT_EQ(BN_cmp(from_qv(out).get(), expected.get()), 0);
        for (const Kernel &kernel : kernels()) {
            uint64_t s[2 * QV_BN_MAX_LIMBS] = {};
            kernel.crt(&k->rec, qm.limb, qm.len, s);
            memcpy(out.limb, s, sizeof out.limb);
            out.len = QV_BN_MAX_LIMBS;
            ASSERT_EQ(BN_cmp(from_qv(out).get(), expected.get()), 0) << kernel.name;
        }
    }
}

// Verification admits moduli of 425 to 4096 bits.  With the public exponent
// 1 a signature is its own block, so a well-formed block can be offered at
// any size.
// The IFMA kernel beside the mulx/adcx/adox one and OpenSSL, on keys made
// here: balanced primes of 1024 and 1536 bits (its two exponentiations
// interleaved), and primes of different limb counts, where each
// exponentiation runs alone and the one of a size it does not serve falls
// back to mulx/adcx/adox; a prime whose top limb holds one bit; messages
// 0, 1, n - 1 and random ones.
TEST(RsaIfma, EqualsTheOtherKernelAndOpenSSL) {
    if (!bn_cpu_has_ifma()) GTEST_SKIP() << "no AVX-512 IFMA on this processor (or under valgrind)";
    struct Case {
        int p_bits, q_bits;
    };
    const Case cases[] = {{1024, 1024}, {1536, 1536}, {1024, 960}, {961, 1024}, {1536, 1472}, {2048, 1984}};
    BnCtx ctx = new_bn_ctx();
    for (const Case &c : cases) {
        std::unique_ptr<Key> k = make_key(c.p_bits, c.q_bits, c.p_bits + c.q_bits);
        std::vector<Bn> messages;
        for (int word : {0, 1}) {
            messages.push_back(new_bn());
            BN_set_word(messages.back().get(), (BN_ULONG)word);
        }
        messages.push_back(Bn(BN_dup(k->n.get())));
        BN_sub_word(messages.back().get(), 1);
        for (int i = 0; i < 3; ++i) {
            messages.push_back(new_bn());
            BN_rand_range(messages.back().get(), k->n.get());
        }
        for (const Bn &m : messages) {
            Bn expected = new_bn();
            BN_mod_exp(expected.get(), m.get(), k->d.get(), k->n.get(), ctx.get());
            qv_bn qm = to_qv(m.get());
            uint64_t ifma[2 * QV_BN_MAX_LIMBS] = {}, adx[2 * QV_BN_MAX_LIMBS] = {};
            rsa_crt_ifma(&k->rec, qm.limb, qm.len, ifma);
            rsa_crt_adx(&k->rec, qm.limb, qm.len, adx);
            ASSERT_EQ(memcmp(ifma, adx, sizeof ifma), 0) << c.p_bits << "/" << c.q_bits << " bits";
            qv_bn out;
            memcpy(out.limb, ifma, sizeof out.limb);
            out.len = QV_BN_MAX_LIMBS;
            ASSERT_EQ(BN_cmp(from_qv(out).get(), expected.get()), 0) << c.p_bits << "/" << c.q_bits << " bits";
        }
    }
}

TEST(RsaVerify, ModulusSizeGate) {
    bytes digest = sha256(to_bytes("gate"));
    for (int bits : {416, 424, 425, 1000, 4096, 4097, 4352}) {
        Bn n = new_bn();
        BN_rand(n.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
        qv_bn qn = to_qv(n.get()), e = word(1);
        size_t len = (size_t)(bits + 7) / 8;
        bytes block = len >= 54 ? encoded_block(len, digest) : bytes(len, 0);
        int expected = bits >= 425 && bits <= 4096 ? 1 : 0;
        EXPECT_EQ(qv_rsa_verify_pkcs1_v15_sha256(&qn, &e, block.data(), (int32_t)len, digest.data()), expected)
            << bits << " bits";
    }
}

// Sets the padding of a signing or verifying context: PKCS#1 v1.5, or
// RSASSA-PSS with MGF1 over md when salt_len is 0 or more.
void set_padding(EVP_PKEY_CTX *ctx, const EVP_MD *md, int salt_len) {
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, salt_len >= 0 ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx, md), 1);
    if (salt_len >= 0) {
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md), 1);
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, salt_len), 1);
    }
}

// OpenSSL's signature of a digest with the given hash: PKCS#1 v1.5, or
// RSASSA-PSS with MGF1 over the same hash when salt_len is 0 or more.
bytes openssl_sign_md(const Key &k, const bytes &digest, const EVP_MD *md, int salt_len) {
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX *)> ctx(EVP_PKEY_CTX_new(k.pkey.get(), nullptr),
                                                                EVP_PKEY_CTX_free);
    EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
    set_padding(ctx.get(), md, salt_len);
    size_t len = 0;
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()), 1);
    bytes sig(len);
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()), 1);
    sig.resize(len);
    return sig;
}

bytes digest_of(const EVP_MD *md, const std::string &text) {
    bytes d((size_t)EVP_MD_get_size(md));
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), d.data(), &n, md, nullptr);
    return d;
}

// PKCS#1 v1.5 over SHA-384 and SHA-512, each accepted for its own hash
// only, and refused for another digest or a changed signature.
TEST_P(RsaKeys, OpenSSLSha384AndSha512SignaturesVerifyWithOurs) {
    const Key &k = *key_;
    const struct {
        rsa_hash hash;
        const EVP_MD *md;
    } cases[] = {{RSA_HASH_SHA256, EVP_sha256()}, {RSA_HASH_SHA384, EVP_sha384()}, {RSA_HASH_SHA512, EVP_sha512()}};
    for (const auto &c : cases) {
        bytes digest = digest_of(c.md, "certificate to be signed");
        bytes sig = openssl_sign_md(k, digest, c.md, -1);
        EXPECT_EQ(rsa_verify_pkcs1_v15(&k.rec.n, &k.rec.e, sig.data(), (int32_t)sig.size(), c.hash, digest.data()), 1)
            << EVP_MD_get0_name(c.md);
        bytes other = digest;
        other.back() ^= 1;
        EXPECT_EQ(rsa_verify_pkcs1_v15(&k.rec.n, &k.rec.e, sig.data(), (int32_t)sig.size(), c.hash, other.data()), 0);
        bytes flipped = sig;
        flipped[7] ^= 0x10;
        EXPECT_EQ(rsa_verify_pkcs1_v15(&k.rec.n, &k.rec.e, flipped.data(), (int32_t)flipped.size(), c.hash,
                                       digest.data()),
                  0);
        for (const auto &wrong : cases) {
            if (wrong.hash == c.hash) continue;
            bytes padded = digest;
            padded.resize(64, 0);  // room for the longest digest; the block names another hash
            EXPECT_EQ(rsa_verify_pkcs1_v15(&k.rec.n, &k.rec.e, sig.data(), (int32_t)sig.size(), wrong.hash,
                                           padded.data()),
                      0)
                << EVP_MD_get0_name(c.md) << " checked as " << EVP_MD_get0_name(wrong.md);
        }
    }
}

// OpenSSL's verdict on a signature of digest by md: PKCS#1 v1.5, or PSS
// with MGF1 over md when salt_len is 0 or more.
bool openssl_verifies(const Key &k, const bytes &digest, const EVP_MD *md, int salt_len, const bytes &sig) {
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX *)> ctx(EVP_PKEY_CTX_new(k.pkey.get(), nullptr),
                                                                EVP_PKEY_CTX_free);
    EXPECT_EQ(EVP_PKEY_verify_init(ctx.get()), 1);
    set_padding(ctx.get(), md, salt_len);
    return EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(), digest.size()) == 1;
}

struct HashCase {
    rsa_hash hash;
    const EVP_MD *md;
};
const HashCase kPssHashes[] = {{RSA_HASH_SHA256, EVP_sha256()}, {RSA_HASH_SHA384, EVP_sha384()},
                               {RSA_HASH_SHA512, EVP_sha512()}};

// The longest salt a block of the key holds with the hash.
int max_salt(const Key &k, rsa_hash hash) {
    const int em_len = (BN_num_bits(k.n.get()) - 1 + 7) / 8;
    return em_len - rsa_hash_length(hash) - 2;
}

// OpenSSL's PSS signatures by each hash with salts from none to the
// longest, checked with the salt length named and with any; a wrong salt
// length, digest, hash or scheme, or a changed signature, refused.
TEST_P(RsaKeys, OpenSSLPssSignaturesVerifyWithOurs) {
    const Key &k = *key_;
    for (const HashCase &c : kPssHashes) {
        bytes digest = digest_of(c.md, "pss");
        const int h_len = rsa_hash_length(c.hash);
        for (int salt : {0, 20, h_len, max_salt(k, c.hash)}) {
            if (salt > max_salt(k, c.hash)) continue;  // a 1024-bit key with SHA-512
            const std::string what = std::string(EVP_MD_get0_name(c.md)) + ", salt " + std::to_string(salt);
            bytes sig = openssl_sign_md(k, digest, c.md, salt);
            auto verify = [&](const bytes &s, rsa_hash hash, const bytes &d, int salt_len) {
                return rsa_verify_pss(&k.rec.n, &k.rec.e, s.data(), (int32_t)s.size(), hash, d.data(), salt_len);
            };
            EXPECT_EQ(verify(sig, c.hash, digest, salt), 1) << what;
            EXPECT_EQ(verify(sig, c.hash, digest, kPssAnySalt), 1) << what;
            EXPECT_EQ(verify(sig, c.hash, digest, salt + 1), 0) << what << ": salt length named wrongly";
            if (salt > 0) {
                EXPECT_EQ(verify(sig, c.hash, digest, salt - 1), 0) << what;
            }
            bytes other = digest;
            other[0] ^= 1;
            EXPECT_EQ(verify(sig, c.hash, other, salt), 0) << what;
            bytes flipped = sig;
            flipped[sig.size() / 3] ^= 0x04;
            EXPECT_EQ(verify(flipped, c.hash, digest, kPssAnySalt), 0) << what;
            for (const HashCase &wrong : kPssHashes) {
                if (wrong.hash == c.hash) continue;
                bytes padded = digest;
                padded.resize(64, 0);
                EXPECT_EQ(verify(sig, wrong.hash, padded, kPssAnySalt), 0) << what << " as " << EVP_MD_get0_name(wrong.md);
            }
            EXPECT_EQ(rsa_verify_pkcs1_v15(&k.rec.n, &k.rec.e, sig.data(), (int32_t)sig.size(), c.hash, digest.data()),
                      0)
                << "a PSS signature is no PKCS#1 v1.5 one";
        }
        bytes v15 = openssl_sign_md(k, digest, c.md, -1);
        EXPECT_EQ(rsa_verify_pss(&k.rec.n, &k.rec.e, v15.data(), (int32_t)v15.size(), c.hash, digest.data(),
                                 kPssAnySalt),
                  0);
    }
}

// Our PSS signatures, each with a fresh salt, accepted by OpenSSL with
// the salt length they were made with.
TEST_P(RsaKeys, OurPssSignaturesVerifyWithOpenSSL) {
    const Key &k = *key_;
    for (const HashCase &c : kPssHashes) {
        bytes digest = digest_of(c.md, "signed by us with PSS");
        const int h_len = rsa_hash_length(c.hash);
        bytes previous;
        for (int salt : {0, h_len, max_salt(k, c.hash)}) {
            if (salt > max_salt(k, c.hash)) continue;  // a 1024-bit key with SHA-512
            const std::string what = std::string(EVP_MD_get0_name(c.md)) + ", salt " + std::to_string(salt);
            bytes sig(k.rec.n_bytes + 4, 0xee);
            int32_t len = 0;
            ASSERT_EQ(rsa_sign_pss(&k.rec, c.hash, digest.data(), salt, sig.data(), &len), 0) << what;
            ASSERT_EQ(len, k.rec.n_bytes);
            EXPECT_EQ(bytes(sig.end() - 4, sig.end()), bytes(4, 0xee)) << "wrote past the signature";
            sig.resize((size_t)len);
            EXPECT_TRUE(openssl_verifies(k, digest, c.md, salt, sig)) << what;
            EXPECT_EQ(rsa_verify_pss(&k.rec.n, &k.rec.e, sig.data(), len, c.hash, digest.data(), salt), 1) << what;
            if (salt == h_len) {
                bytes again(sig.size());
                ASSERT_EQ(rsa_sign_pss(&k.rec, c.hash, digest.data(), salt, again.data(), nullptr), 0);
                EXPECT_NE(again, sig) << "the salt is drawn afresh";
            }
        }
        bytes sig(k.rec.n_bytes, 0x5a);
        EXPECT_EQ(rsa_sign_pss(&k.rec, c.hash, digest.data(), max_salt(k, c.hash) + 1, sig.data(), nullptr), -1);
        EXPECT_EQ(rsa_sign_pss(&k.rec, c.hash, digest.data(), -1, sig.data(), nullptr), -1);
        EXPECT_EQ(sig, bytes(k.rec.n_bytes, 0x5a));
    }
}

// PKCS#1 v1.5 signing by SHA-384 and SHA-512 is deterministic: byte for
// byte OpenSSL's.  SHA-1 is verified (OpenSSL's signatures) but never signed.
TEST_P(RsaKeys, Pkcs1V15BySha384AndSha512AndSha1) {
    const Key &k = *key_;
    const HashCase signed_hashes[] = {{RSA_HASH_SHA384, EVP_sha384()}, {RSA_HASH_SHA512, EVP_sha512()}};
    for (const HashCase &c : signed_hashes) {
        bytes digest = digest_of(c.md, "signed by us with PKCS#1 v1.5");
        bytes sig(k.rec.n_bytes);
        int32_t len = 0;
        ASSERT_EQ(rsa_sign_pkcs1_v15(&k.rec, c.hash, digest.data(), sig.data(), &len), 0);
        EXPECT_EQ(len, k.rec.n_bytes);
        EXPECT_EQ(to_hex(sig), to_hex(openssl_sign_md(k, digest, c.md, -1))) << EVP_MD_get0_name(c.md);
        EXPECT_TRUE(openssl_verifies(k, digest, c.md, -1, sig));
    }
    bytes digest = digest_of(EVP_sha1(), "an old certificate");
    bytes sig = openssl_sign_md(k, digest, EVP_sha1(), -1);
    EXPECT_EQ(rsa_verify_pkcs1_v15(&k.rec.n, &k.rec.e, sig.data(), (int32_t)sig.size(), RSA_HASH_SHA1, digest.data()),
              1);
    bytes flipped = sig;
    flipped[1] ^= 0x20;
    EXPECT_EQ(rsa_verify_pkcs1_v15(&k.rec.n, &k.rec.e, flipped.data(), (int32_t)flipped.size(), RSA_HASH_SHA1,
                                   digest.data()),
              0);
    bytes padded = digest;
    padded.resize(32, 0);
    EXPECT_EQ(rsa_verify_pkcs1_v15(&k.rec.n, &k.rec.e, sig.data(), (int32_t)sig.size(), RSA_HASH_SHA256,
                                   padded.data()),
              0);
    bytes out(k.rec.n_bytes, 0x5a);
    EXPECT_EQ(rsa_sign_pkcs1_v15(&k.rec, RSA_HASH_SHA1, digest.data(), out.data(), nullptr), -1);
    EXPECT_EQ(rsa_sign_pss(&k.rec, RSA_HASH_SHA1, digest.data(), 20, out.data(), nullptr), -1);
    EXPECT_EQ(out, bytes(k.rec.n_bytes, 0x5a));
}

// EMSA-PSS-ENCODE (RFC 8017 section 9.1.1) with SHA-256 and MGF1-SHA-256,
// written here from the standard, for moduli that OpenSSL's key generation
// does not make (a bit length of 8k + 1, where the encoded message is a
// byte shorter than the modulus).
bytes pss_encode(int em_bits, const bytes &digest, const bytes &salt) {
    const size_t em_len = (size_t)(em_bits + 7) / 8, db_len = em_len - 33;
    bytes m_prime;
    for (int i = 0; i < 8; ++i) m_prime.push_back(0);
    for (uint8_t b : digest) m_prime.push_back(b);
    for (uint8_t b : salt) m_prime.push_back(b);
    bytes h = sha256(m_prime);
    bytes db(db_len - salt.size() - 1, 0);
    db.push_back(0x01);
    db.insert(db.end(), salt.begin(), salt.end());
    for (uint32_t counter = 0, at = 0; at < db_len; ++counter) {
        bytes seed = h;
        for (int i = 3; i >= 0; --i) seed.push_back((uint8_t)(counter >> (8 * i)));
        bytes mask = sha256(seed);
        for (size_t i = 0; i < 32 && at < db_len; ++i) db[at++] ^= mask[i];
    }
    db[0] &= (uint8_t)(0xff >> (8 * em_len - (size_t)em_bits));
    bytes em = db;
    em.insert(em.end(), h.begin(), h.end());
    em.push_back(0xbc);
    return em;
}

TEST(RsaVerifyPss, ModulusOfEightKPlusOneBits) {
    BnCtx ctx = new_bn_ctx();
    // Primes come with their top two bits set, so these two always make 1025 bits.
    std::unique_ptr<Key> k = make_key(513, 512, 1025);
    bytes digest = sha256(to_bytes("odd size"));
    bytes salt(32, 0x5a);
    bytes em = pss_encode(1024, digest, salt);
    ASSERT_EQ(em.size(), 128u);
    Bn m(BN_bin2bn(em.data(), (int)em.size(), nullptr)), s = new_bn();
    BN_mod_exp(s.get(), m.get(), k->d.get(), k->n.get(), ctx.get());
    bytes sig(129);
    BN_bn2binpad(s.get(), sig.data(), (int)sig.size());
    EXPECT_EQ(rsa_verify_pss(&k->rec.n, &k->rec.e, sig.data(), 129, RSA_HASH_SHA256, digest.data(), 32), 1);
    EXPECT_EQ(rsa_verify_pss(&k->rec.n, &k->rec.e, sig.data(), 128, RSA_HASH_SHA256, digest.data(), 32), 0);
    // The same signature plus the modulus is refused: a representative must
    // be below the modulus (it fits the 129 bytes when the sum does).
    Bn over = new_bn();
    BN_add(over.get(), s.get(), k->n.get());
    if (BN_num_bytes(over.get()) <= 129) {
        bytes big(129);
        BN_bn2binpad(over.get(), big.data(), 129);
        EXPECT_EQ(rsa_verify_pss(&k->rec.n, &k->rec.e, big.data(), 129, RSA_HASH_SHA256, digest.data(), 32), 0);
    }
    // Our signer at this size: its representative, opened by OpenSSL, has
    // the leading zero byte in front of the 128-byte encoding.
    bytes ours(129);
    ASSERT_EQ(rsa_sign_pss(&k->rec, RSA_HASH_SHA256, digest.data(), 32, ours.data(), nullptr), 0);
    Bn opened = new_bn(), s_ours(BN_bin2bn(ours.data(), 129, nullptr));
    BN_mod_exp(opened.get(), s_ours.get(), k->e.get(), k->n.get(), ctx.get());
    EXPECT_LE(BN_num_bits(opened.get()), 1024);
    bytes opened_bytes(128);
    BN_bn2binpad(opened.get(), opened_bytes.data(), 128);
    EXPECT_EQ(opened_bytes.back(), 0xbc);
    EXPECT_EQ(rsa_verify_pss(&k->rec.n, &k->rec.e, ours.data(), 129, RSA_HASH_SHA256, digest.data(), 32), 1);
    em.back() = 0xbd;  // not the trailer BC
    m.reset(BN_bin2bn(em.data(), (int)em.size(), nullptr));
    BN_mod_exp(s.get(), m.get(), k->d.get(), k->n.get(), ctx.get());
    BN_bn2binpad(s.get(), sig.data(), (int)sig.size());
    EXPECT_EQ(rsa_verify_pss(&k->rec.n, &k->rec.e, sig.data(), 129, RSA_HASH_SHA256, digest.data(), 32), 0);
}

// A signature at or above the modulus is out of range (RFC 8017 section
// 5.2.2), even when it reduces to a valid one; an even modulus is no RSA key.
TEST_P(RsaKeys, SignatureNotBelowModulusOrEvenModulusRefused) {
    const Key &k = *key_;
    bytes digest = digest_of(EVP_sha256(), "range");
    bytes sig = openssl_sign_md(k, digest, EVP_sha256(), -1);
    Bn s(BN_bin2bn(sig.data(), (int)sig.size(), nullptr)), over = new_bn();
    BN_add(over.get(), s.get(), k.n.get());
    if (BN_num_bytes(over.get()) <= (int)sig.size()) {
        bytes big(sig.size());
        BN_bn2binpad(over.get(), big.data(), (int)big.size());
        EXPECT_EQ(qv_rsa_verify_pkcs1_v15_sha256(&k.rec.n, &k.rec.e, big.data(), (int32_t)big.size(), digest.data()), 0);
    }
    bytes n_bytes(sig.size());
    BN_bn2binpad(k.n.get(), n_bytes.data(), (int)n_bytes.size());
    EXPECT_EQ(rsa_verify_pkcs1_v15(&k.rec.n, &k.rec.e, n_bytes.data(), (int32_t)n_bytes.size(), RSA_HASH_SHA256,
                                   digest.data()),
              0);
    qv_bn even = k.rec.n;
    even.limb[0] ^= 1;
    EXPECT_EQ(rsa_verify_pkcs1_v15(&even, &k.rec.e, sig.data(), (int32_t)sig.size(), RSA_HASH_SHA256, digest.data()),
              0);
}

}  // namespace
