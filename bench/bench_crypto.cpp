// Speed of the cryptographic primitives beside OpenSSL's (in-process
// libcrypto), in one run: SHA-256, SHA-512 and SHA-384 over 64 MiB, RSA CRT
// signing at 2048, 3072 and 4096 bits (the constant-time private-key
// operation, on the kernel the library chose when loaded, on the portable
// one and, where AVX-512 IFMA is chosen, on mulx/adcx/adox beside OpenSSL
// with its IFMA code masked off, in a child run) and 2048-bit
// verification, ECDSA signing and verification on P-256, P-384 and P-521,
// PBKDF2-HMAC-SHA256 at 2048 and 600000 iterations.  Every pair of results
// is compared byte for byte first.  Our runs and OpenSSL's alternate, and
// the best of each is kept, so that a busy machine disturbs both alike.
//
//     bench_crypto [--quick]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include "crypto/bignum.h"
#include "crypto/ecdsa.h"
#include "crypto/rsa.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"

namespace {

// Seconds on a clock that never steps backwards. Its zero point is arbitrary, so only the
// difference of two readings means anything.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Best time of `rounds` runs of `reps` calls, per call, in seconds.
template <class F>
double best_time(int rounds, int reps, F f) {
    // Larger than any real time, so the first round replaces it; with no rounds at all it would be
    // returned as it is.
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        double t0 = now();
        for (int i = 0; i < reps; ++i) f();
        // A round counts as the mean of its reps calls, so the result is the smallest mean, not
        // the fastest single call. reps must not be 0.
        double t = (now() - t0) / reps;
        if (t < best) best = t;
    }
    return best;
}

// Best times per call of f and of g, their rounds alternating.
template <class F, class G>
void best_times(int rounds, int reps, F f, G g, double *tf, double *tg) {
    *tf = *tg = 1e30;
    for (int r = 0; r < rounds; ++r) {
        // Each round gives f its reps calls and then g the same number, so a slow spell of the
        // machine tends to fall on both.
        const double a = best_time(1, reps, f), b = best_time(1, reps, g);
        if (a < *tf) *tf = a;
        if (b < *tg) *tg = b;
    }
}

// Ends the whole process with status 1. Callers rely on it not returning: they go straight on to
// use the key, signature or digest that was just checked.
void fail(const char *what) {
    std::fprintf(stderr, "MISMATCH: %s\n", what);
    std::exit(1);
}

// The column widths match those in row(), where the ratio's 9 characters and its "x" fill the last
// 10; change both together.
void header() {
    std::printf("%-34s %14s %14s %10s\n", "", "ours", "OpenSSL", "ratio");
}

// ratio: ours / OpenSSL of the figure printed (throughput or time).
void row(const char *name, double ours, double theirs, const char *goal) {
    // Above 1 means ours is faster in a throughput row but slower in a time row: 900 against 1000
    // MiB/s prints 0.90x. The goal is only printed as text; missing it changes neither the run nor
    // the exit status.
    std::printf("%-34s %14.3f %14.3f %9.2fx  %s\n", name, ours, theirs, ours / theirs, goal);
}

// 64 MiB of pseudo-random bytes, the input of the hash rows.
std::vector<uint8_t> hash_input() {
    std::vector<uint8_t> data((size_t)64 << 20);
    // The seed is fixed, so every call returns the same bytes. It must not be 0: the xorshift
    // steps below map 0 to 0, and the data would be all zeros.
    uint64_t x = 0x9e3779b97f4a7c15ull;
    for (auto &b : data) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = (uint8_t)x;
    }
    return data;
}

// The portable compression over the mib MiB of the hash rows, when the
// processor has a faster kernel (named `kernel`) that the library uses.
template <class F>
void portable_row(bool has_kernel, const char *kernel, double mib, F run_portable) {
    // Without the faster kernel the row printed just before already measured the portable code, so
    // a second timing would only repeat it.
    if (!has_kernel) {
        std::printf("  (no %s on this processor: the portable code ran)\n", kernel);
        return;
    }
    // A single run, not the best of several as in the row above, so this figure is the noisier of
    // the two.
    const double t_portable = best_time(1, 1, run_portable);
    std::printf("%-34s %14.3f  (%s in use; the portable code for comparison)\n", "  portable compression (MiB/s)",
                mib / t_portable, kernel);
}

void bench_sha256(bool quick) {
    std::vector<uint8_t> data = hash_input();
    const size_t size = data.size();
    uint8_t ours[32], theirs[32];
    // One untimed call of each comes first, so that a wrong digest stops the program before any
    // speed is printed.
    qv_sha256(data.data(), size, ours);
    SHA256(data.data(), size, theirs);
    if (memcmp(ours, theirs, 32) != 0) fail("SHA-256 digest");
    const int rounds = quick ? 2 : 5;
    double t_ours, t_theirs;
    best_times(
        rounds, 1, [&] { qv_sha256(data.data(), size, ours); }, [&] { SHA256(data.data(), size, theirs); }, &t_ours,
        &t_theirs);
    // 64 here, so a run of 0.05 s prints as 1280 MiB/s.
    double mib = (double)size / (1 << 20);
    row("SHA-256, 64 MiB (MiB/s)", mib / t_ours, mib / t_theirs, "goal >= 0.80x");
    // Starting from zeros instead of SHA-256's initial values is enough for timing, as the
    // resulting state is never read. The data is 1048576 whole 64-byte blocks, so no padding is
    // needed.
    uint32_t state[8] = {0};
    portable_row(sha256_cpu_has_shani(), "SHA extensions", mib,
                 [&] { sha256_blocks_portable(state, data.data(), size / 64); });
}

void bench_sha512(bool quick) {
    std::vector<uint8_t> data = hash_input();
    const size_t size = data.size();
    uint8_t ours[64], theirs[64];
    qv_sha512(data.data(), size, ours);
    SHA512(data.data(), size, theirs);
    if (memcmp(ours, theirs, 64) != 0) fail("SHA-512 digest");
    // A SHA-384 digest fills only the first 48 bytes of these buffers, hence the shorter
    // comparison; the last 16 still hold SHA-512 output.
    qv_sha384(data.data(), size, ours);
    SHA384(data.data(), size, theirs);
    if (memcmp(ours, theirs, 48) != 0) fail("SHA-384 digest");
    const int rounds = quick ? 2 : 5;
    double mib = (double)size / (1 << 20);
    double t_ours, t_theirs;
    best_times(
        rounds, 1, [&] { qv_sha512(data.data(), size, ours); }, [&] { SHA512(data.data(), size, theirs); }, &t_ours,
        &t_theirs);
    row("SHA-512, 64 MiB (MiB/s)", mib / t_ours, mib / t_theirs, "goal >= 0.90x");
    best_times(
        rounds, 1, [&] { qv_sha384(data.data(), size, ours); }, [&] { SHA384(data.data(), size, theirs); }, &t_ours,
        &t_theirs);
    row("SHA-384, 64 MiB (MiB/s)", mib / t_ours, mib / t_theirs, "goal >= 0.90x");
    // One portable row serves both hashes: SHA-384 runs the same compression as SHA-512, from
    // other initial values and with its output cut short. Blocks are 128 bytes here, 524288 of
    // them.
    uint64_t state[8] = {0};
    portable_row(sha512_cpu_has_avx2(), "AVX2", mib, [&] { sha512_blocks_portable(state, data.data(), size / 128); });
}

// One key in two forms, for OpenSSL and for our code. There is no destructor and a copy shares
// pkey, so whoever calls make_rsa must free pkey exactly once.
struct Rsa {
    EVP_PKEY *pkey = nullptr;
    qv_rsa_key key;
};

void take(EVP_PKEY *pkey, const char *name, qv_bn *out) {
    // Must start as null: OpenSSL then allocates the number itself, and it is ours to free below.
    BIGNUM *b = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, name, &b) != 1) fail("key parameter");
    // BN_bn2bin writes big-endian bytes without leading zeros, exactly BN_num_bytes of them, so
    // the vector fits with nothing to spare.
    std::vector<uint8_t> bytes((size_t)BN_num_bytes(b));
    BN_bn2bin(b, bytes.data());
    qv_bn_from_bytes(out, bytes.data(), (int32_t)bytes.size());
    BN_free(b);
}

Rsa make_rsa(unsigned bits) {
    Rsa r;
    r.pkey = EVP_RSA_gen(bits);
    if (!r.pkey) fail("RSA key generation");
    memset(&r.key, 0, sizeof r.key);
    take(r.pkey, OSSL_PKEY_PARAM_RSA_N, &r.key.n);
    take(r.pkey, OSSL_PKEY_PARAM_RSA_E, &r.key.e);
    take(r.pkey, OSSL_PKEY_PARAM_RSA_D, &r.key.d);
    // These five belong together: dp is d mod p-1, dq is d mod q-1, and qinv is the inverse of q
    // mod p. Exchanging p and q without the others would make CRT signatures wrong.
    take(r.pkey, OSSL_PKEY_PARAM_RSA_FACTOR1, &r.key.p);
    take(r.pkey, OSSL_PKEY_PARAM_RSA_FACTOR2, &r.key.q);
    take(r.pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1, &r.key.dp);
    take(r.pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2, &r.key.dq);
    take(r.pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &r.key.qinv);
    // Bits rounded up to whole bytes: 2048 bits give 2055 / 8 = 256.
    r.key.n_bytes = (qv_bn_bit_length(&r.key.n) + 7) / 8;
    return r;
}

size_t openssl_sign(EVP_PKEY_CTX *ctx, const uint8_t digest[32], uint8_t *sig) {
    // On entry the room in sig, on return the signature's length. The caller's buffer must
    // therefore hold 512 bytes, which is exactly a 4096-bit signature; a larger key would end in
    // fail().
    size_t len = 512;
    if (EVP_PKEY_sign(ctx, sig, &len, digest, 32) != 1) fail("OpenSSL signing");
    return len;
}

// A context of OpenSSL's for PKCS #1 v1.5 signatures over SHA-256 with pkey.
EVP_PKEY_CTX *pkcs1_sign_ctx(EVP_PKEY *pkey) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    // The operation has to be initialised before padding and digest can be set on the context.
    // Naming the digest makes EVP_PKEY_sign wrap the 32 bytes in the DigestInfo that PKCS #1 v1.5
    // prescribes, without which the signatures would not match ours.
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    return ctx;
}

// OpenSSL's RSA signing time (ms) with a key of `bits`, as bench_rsa takes it.
double openssl_rsa_ms(unsigned bits, bool quick) {
    // A fresh key, so the child run never signs with its parent's key; only the size is the same.
    Rsa r = make_rsa(bits);
    EVP_PKEY_CTX *ctx = pkcs1_sign_ctx(r.pkey);
    uint8_t digest[32], sig[512];
    SHA256(reinterpret_cast<const uint8_t *>("benchmark"), 9, digest);
    // Keep these counts and the rounds below equal to those in bench_rsa, as the two figures end
    // up side by side in one row.
    const int reps = bits > 2048 ? (quick ? 5 : 10) : (quick ? 20 : 50);
    const double t = best_time(quick ? 8 : 20, reps, [&] { openssl_sign(ctx, digest, sig); });
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(r.pkey);
    return t * 1e3;
}

// The same in a run of this program whose libcrypto has its AVX-512 IFMA
// code masked off: the second word of OPENSSL_ia32cap masks CPUID leaf 7's
// EBX, where bit 21 is AVX512IFMA (the ":" first keeps the first word as
// CPUID gives it).  libcrypto reads it when it loads, hence the child run.
// What an AVX2-only processor runs, against our mulx/adcx/adox kernel;
// negative when the child gave no figure.
double openssl_rsa_ms_without_ifma(unsigned bits, bool quick) {
    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    // The path goes between single quotes in a shell command, so a path that itself contains one
    // is refused. readlink adds no terminator, which is why one byte was held back for the next
    // line.
    if (len <= 0 || memchr(self, '\'', (size_t)len)) return -1;
    self[len] = 0;
    // Enough for the longest path: 4095 bytes plus at most 62 for the variable, the options and
    // the number.
    char command[4200];
    std::snprintf(command, sizeof command, "OPENSSL_ia32cap=:~0x200000 '%s' --openssl-rsa %u%s", self, bits,
                  quick ? " --quick" : "");
    FILE *child = popen(command, "r");
    if (!child) return -1;
    double ms = -1;
    // The figure must be the first thing the child prints, or the scan fails and the row is left
    // out.
    if (std::fscanf(child, "%lf", &ms) != 1) ms = -1;
    pclose(child);
    return ms;
}

void bench_rsa(unsigned bits, bool quick, bool verify_too) {
    Rsa r = make_rsa(bits);
    EVP_PKEY_CTX *ctx = pkcs1_sign_ctx(r.pkey);
    uint8_t digest[32], ours[512], theirs[512];
    SHA256(reinterpret_cast<const uint8_t *>("benchmark"), 9, digest);
    int32_t our_len = 0;
    qv_rsa_sign_pkcs1_v15_sha256(&r.key, digest, ours, &our_len);
    size_t their_len = openssl_sign(ctx, digest, theirs);
    // PKCS #1 v1.5 signing has no random part, so the same key and digest must give identical
    // bytes from both sides.
    if ((size_t)our_len != their_len || memcmp(ours, theirs, their_len) != 0) fail("RSA signature");

    const int reps = bits > 2048 ? (quick ? 5 : 10) : (quick ? 20 : 50);
    const int rounds = quick ? 8 : 20;
    double t_ours, t_theirs, t_portable, t_unused;
    best_times(
        rounds, reps, [&] { qv_rsa_sign_pkcs1_v15_sha256(&r.key, digest, ours, &our_len); },
        [&] { openssl_sign(ctx, digest, theirs); }, &t_ours, &t_theirs);
    char name[64];
    std::snprintf(name, sizeof name, "RSA-%u CRT sign (ms/signature)", bits);
    row(name, t_ours * 1e3, t_theirs * 1e3, "goal <= 1.00x");
    // The private-key operation alone on the portable kernel, for comparison.
    qv_bn m;
    // A signature read as a number is below n, which makes it a valid input for the private-key
    // operation. The result in s is not read.
    qv_bn_from_bytes(&m, theirs, (int32_t)their_len);
    uint64_t s[2 * QV_BN_MAX_LIMBS];
    // The empty second function only satisfies best_times; its time, t_unused, means nothing. Half
    // the rounds are run, 10 or with --quick 4, since this is a side figure.
    best_times(
        rounds / 2, reps, [&] { rsa_crt_portable(&r.key, m.limb, m.len, s); }, [] {}, &t_portable, &t_unused);
    const char *chosen = bn_cpu_has_ifma() ? "AVX-512 IFMA" : bn_cpu_has_adx() ? "mulx/adcx/adox" : "portable";
    std::printf("%-34s %14.3f  (%s kernel in use)\n", "  portable kernel (ms)", t_portable * 1e3, chosen);
    // Where IFMA is not available the main row above already shows the kernel named in chosen, so
    // these extra rows are printed only with it.
    if (bn_cpu_has_ifma()) {
        double t_adx;
        best_times(
            rounds / 2, reps, [&] { rsa_crt_adx(&r.key, m.limb, m.len, s); }, [] {}, &t_adx, &t_unused);
        std::printf("%-34s %14.3f\n", "  mulx/adcx/adox kernel (ms)", t_adx * 1e3);
        // This pair does not alternate: the child times OpenSSL afterwards, with its own key. A
        // negative result drops the row but does not fail the run.
        const double masked = openssl_rsa_ms_without_ifma(bits, quick);
        if (masked > 0) row("  mulx/adcx/adox vs OpenSSL, no IFMA", t_adx * 1e3, masked, "goal <= 1.20x");
    }

    if (verify_too) {
        EVP_PKEY_CTX *vctx = EVP_PKEY_CTX_new(r.pkey, nullptr);
        EVP_PKEY_verify_init(vctx);
        EVP_PKEY_CTX_set_rsa_padding(vctx, RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(vctx, EVP_sha256());
        // theirs is still a valid signature here, because the timed signing rewrote it with the
        // same bytes each time.
        if (qv_rsa_verify_pkcs1_v15_sha256(&r.key.n, &r.key.e, theirs, (int32_t)their_len, digest) != 1)
            fail("RSA verification");
        double v_ours, v_theirs;
        best_times(
            rounds, reps * 10,
            [&] { qv_rsa_verify_pkcs1_v15_sha256(&r.key.n, &r.key.e, theirs, (int32_t)their_len, digest); },
            [&] { EVP_PKEY_verify(vctx, theirs, their_len, digest, 32); }, &v_ours, &v_theirs);
        std::snprintf(name, sizeof name, "RSA-%u verify (ms/signature)", bits);
        row(name, v_ours * 1e3, v_theirs * 1e3, "");
        EVP_PKEY_CTX_free(vctx);
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(r.pkey);
}

// r || s of a DER ECDSA-Sig-Value, each len bytes.
void split_der_signature(const uint8_t *der, size_t der_len, int len, uint8_t *r_s) {
    // d2i_ECDSA_SIG advances the pointer it is given, so it gets a copy.
    const uint8_t *p = der;
    ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &p, (long)der_len);
    if (!sig) fail("OpenSSL's ECDSA signature");
    // DER drops leading zeros, so r or s can be shorter than len; padding on the left restores the
    // fixed width. A 31-byte r on P-256 gets one zero byte in front. Both numbers stay owned by
    // sig.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), r_s, len);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), r_s + len, len);
    ECDSA_SIG_free(sig);
}

// The DER ECDSA-Sig-Value of r || s; its length.
size_t der_signature(const uint8_t *r_s, int len, uint8_t *der) {
    ECDSA_SIG *sig = ECDSA_SIG_new();
    // sig takes over both new numbers, so freeing sig frees them too.
    ECDSA_SIG_set0(sig, BN_bin2bn(r_s, len, nullptr), BN_bin2bn(r_s + len, len, nullptr));
    uint8_t *p = der;
    const int n = i2d_ECDSA_SIG(sig, &p);
    ECDSA_SIG_free(sig);
    return (size_t)n;
}

void bench_ecdsa(const char *name, ec_curve curve, rsa_hash hash, bool quick, const char *sign_goal,
                 const char *verify_goal) {
    EVP_PKEY *pkey = EVP_EC_gen(name);
    if (!pkey) fail("EC key generation");
    const int len = ec_scalar_bytes(curve);
    BIGNUM *d = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1) fail("EC private key");
    // The public key is an uncompressed point: one prefix byte, then x and y of len bytes each, 65
    // bytes in all for P-256. The signature buffers hold r || s without any DER.
    std::vector<uint8_t> priv((size_t)len), pub(1 + 2 * (size_t)len), ours(2 * (size_t)len), theirs(2 * (size_t)len);
    BN_bn2binpad(d, priv.data(), len);
    BN_clear_free(d);
    size_t pub_len = 0;
    // A point in compressed form would have another length and end in fail().
    if (EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size(), &pub_len) != 1 ||
        pub_len != pub.size())
        fail("EC public key");
    std::vector<uint8_t> ours_pub(pub.size());
    if (ec_public_key(curve, priv.data(), priv.size(), ours_pub.data()) != 1 || ours_pub != pub)
        fail("EC public point");
    const size_t dlen = hash == RSA_HASH_SHA256 ? 32 : hash == RSA_HASH_SHA384 ? 48 : 64;
    uint8_t digest[64];
    // A fixed pattern stands in for a message hash (1, 38, 75, ...), as both sides sign the digest
    // they are handed; only its first dlen bytes are used.
    for (size_t i = 0; i < sizeof digest; ++i) digest[i] = (uint8_t)(i * 37 + 1);

    EVP_PKEY_CTX *sctx = EVP_PKEY_CTX_new(pkey, nullptr), *vctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_sign_init(sctx);
    EVP_PKEY_verify_init(vctx);
    // Ample for P-521: two integers of at most 68 bytes each with their headers, plus 3 for the
    // sequence, make 139.
    uint8_t der[160];
    size_t der_len = sizeof der;
    auto their_sign = [&] {
        // Reset for every call: the last signing left the actual length here, and a later
        // signature may be a byte or more longer.
        der_len = sizeof der;
        if (EVP_PKEY_sign(sctx, der, &der_len, digest, dlen) != 1) fail("OpenSSL ECDSA signing");
    };
    auto our_sign = [&] { ecdsa_sign(curve, priv.data(), priv.size(), hash, digest, dlen, ours.data()); };
    our_sign();
    their_sign();
    split_der_signature(der, der_len, len, theirs.data());
    uint8_t our_der[160];
    const size_t our_der_len = der_signature(ours.data(), len, our_der);
    // OpenSSL's signatures use a random nonce, so the two cannot be compared byte for byte.
    // Instead each side verifies the other's signature.
    if (EVP_PKEY_verify(vctx, our_der, our_der_len, digest, dlen) != 1) fail("our ECDSA signature, by OpenSSL");
    auto our_verify = [&] {
        return ecdsa_verify(curve, pub.data(), pub.size(), digest, dlen, theirs.data(), (size_t)len,
                            theirs.data() + len, (size_t)len);
    };
    if (our_verify() != 1) fail("OpenSSL's ECDSA signature, by us");

    const int reps = curve == EC_P256 ? (quick ? 100 : 400) : (quick ? 10 : 40);
    const int rounds = quick ? 5 : 15;
    double t_ours, t_theirs;
    char row_name[64];
    best_times(rounds, reps, our_sign, their_sign, &t_ours, &t_theirs);
    std::snprintf(row_name, sizeof row_name, "ECDSA %s sign (us/signature)", name);
    row(row_name, t_ours * 1e6, t_theirs * 1e6, sign_goal);
    // The timed signing has since overwritten der but not theirs, so the two sides verify
    // different signatures, both valid for the same key and digest.
    best_times(
        rounds, reps, our_verify, [&] { EVP_PKEY_verify(vctx, der, der_len, digest, dlen); }, &t_ours,
        &t_theirs);
    std::snprintf(row_name, sizeof row_name, "ECDSA %s verify (us/signature)", name);
    row(row_name, t_ours * 1e6, t_theirs * 1e6, verify_goal);
    if (curve == EC_P256)
        std::printf("  (P-256 field product on %s)\n",
                    mont_kernel_chosen() != MONT_KERNEL_PORTABLE ? "mulx/adcx/adox" : "the portable code");
    EVP_PKEY_CTX_free(sctx);
    EVP_PKEY_CTX_free(vctx);
    EVP_PKEY_free(pkey);
}

void bench_pbkdf2(int iterations, bool quick) {
    const char *password = "correct horse battery staple";
    const uint8_t salt[16] = {0x5a, 0x17, 0x42, 0x99, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // 32 bytes are exactly one block of PBKDF2 output, so the iterations run once per call; asking
    // for more would run them again for each further block.
    uint8_t ours[32], theirs[32];
    auto run_ours = [&] {
        qv_pbkdf2_sha256(reinterpret_cast<const uint8_t *>(password), strlen(password), salt, sizeof salt,
                         iterations, ours, sizeof ours);
    };
    auto run_theirs = [&] {
        PKCS5_PBKDF2_HMAC(password, (int)strlen(password), salt, sizeof salt, iterations, EVP_sha256(),
                          (int)sizeof theirs, theirs);
    };
    run_ours();
    run_theirs();
    if (memcmp(ours, theirs, 32) != 0) fail("PBKDF2 output");
    // At 600000 iterations a single call is long enough to time alone. The 2048 case averages 100
    // calls, or 20 with --quick, and keeps 3 rounds either way.
    const int reps = iterations > 100000 ? 1 : (quick ? 20 : 100);
    const int rounds = iterations > 100000 && quick ? 1 : 3;
    // Unlike the other rows, all our rounds run before OpenSSL's instead of alternating with them.
    double t_ours = best_time(rounds, reps, run_ours);
    double t_theirs = best_time(rounds, reps, run_theirs);
    char name[64];
    std::snprintf(name, sizeof name, "PBKDF2, %d iterations (ms)", iterations);
    row(name, t_ours * 1e3, t_theirs * 1e3, "");
}

}  // namespace

int main(int argc, char **argv) {
    // This has to come before any other output, because the parent reads the first thing printed
    // as the time.
    if (argc > 2 && strcmp(argv[1], "--openssl-rsa") == 0) {  // the child run of openssl_rsa_ms_without_ifma
        std::printf("%f\n", openssl_rsa_ms((unsigned)atoi(argv[2]), argc > 3 && strcmp(argv[3], "--quick") == 0));
        return 0;
    }
    // Recognised only as the first argument; anything else there is ignored and the full run
    // starts.
    bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    std::printf("ratio = ours / OpenSSL of the figure in that row\n");
    header();
    bench_sha256(quick);
    bench_sha512(quick);
    bench_rsa(2048, quick, true);
    bench_rsa(3072, quick, false);
    bench_rsa(4096, quick, false);
    // Each curve is paired with the hash of matching strength, which also sets how many digest
    // bytes are signed: 32, 48 and 64.
    bench_ecdsa("P-256", EC_P256, RSA_HASH_SHA256, quick, "goal <= 1.50x", "goal <= 1.50x");
    bench_ecdsa("P-384", EC_P384, RSA_HASH_SHA384, quick, "report", "report");
    bench_ecdsa("P-521", EC_P521, RSA_HASH_SHA512, quick, "report", "report");
    bench_pbkdf2(2048, quick);
    bench_pbkdf2(600000, quick);
    return 0;
}
