// Credentials and SignedData against OpenSSL, side by side: loading the
// OpenSSL-default PKCS#12 container (qv_pfx_load against PKCS12_parse), and
// building plus verifying one detached SignedData with a 2048-bit key
// (ours against CMS_sign plus CMS_verify).  Test-only credentials are made
// with the openssl command in a temporary folder.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/sha.h>

#include "pdfsign.h"

namespace {

// Goes unquoted into the shell command in main and is also passed to both loaders, so it must hold
// no character that is special to the shell.
constexpr const char *kPassword = "bench-password";

// The monotonic clock does not jump when the wall clock is set. Seconds and nanoseconds join as
// milliseconds: 2 s and 500000000 ns give 2500.
double now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Runs fn `rounds` times and returns milliseconds per round.
template <typename Fn>
double time_per_round(int rounds, Fn fn) {
    fn();  // warm up
    // The clock starts after the untimed call, so fn runs rounds + 1 times, 51 for 50 rounds. The
    // result is the mean, not the best.
    double start = now_ms();
    for (int i = 0; i < rounds; i++) fn();
    return (now_ms() - start) / rounds;
}

// The ratio is ours over theirs, so below 1 means ours is faster: 3 ms against 2 ms prints 1.50.
// The target is only printed and does not affect the exit status.
void report(const char *what, double ours, const char *peer, double theirs) {
    printf("%-34s ours %8.3f ms   %-26s %8.3f ms   ratio %.2f (target <= 1.50)\n", what, ours, peer,
           theirs, ours / theirs);
}

}  // namespace

int main() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/pdfsign-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string d = dir;
    // The && chain stops at the first failing step and hands its status to system(). Both
    // containers hold the same certificate and key.
    std::string make = "cd " + d +
                       " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem"
                       " -subj '/CN=Bench Signer' -days 30 2>/dev/null"
                       " && cat cert.pem key.pem > signer.pem"
                       " && openssl pkcs12 -export -in cert.pem -inkey key.pem -passout pass:" +
                       std::string(kPassword) + " -out signer.p12";
    if (system(make.c_str()) != 0) {
        fprintf(stderr, "openssl could not make the credentials\n");
        return 1;
    }
    std::string p12 = d + "/signer.p12", pem = d + "/signer.pem";

    // PKCS#12 loading.
    qv_pfx pfx;
    char err[256];
    double ours = time_per_round(50, [&] {
        if (qv_pfx_load(p12.c_str(), kPassword, &pfx, err, sizeof err) != 0) {
            fprintf(stderr, "qv_pfx_load: %s\n", err);
            exit(1);
        }
        qv_pfx_free(&pfx);
    });
    // The file is opened and decoded in every round because qv_pfx_load also starts from a path.
    // Freeing is timed on both sides too.
    double theirs = time_per_round(50, [&] {
        FILE *f = fopen(p12.c_str(), "rb");
        PKCS12 *container = f ? d2i_PKCS12_fp(f, nullptr) : nullptr;
        if (f) fclose(f);
        EVP_PKEY *key = nullptr;
        X509 *cert = nullptr;
        STACK_OF(X509) *ca = nullptr;
        if (!container || !PKCS12_parse(container, kPassword, &key, &cert, &ca)) {
            fprintf(stderr, "PKCS12_parse failed\n");
            exit(1);
        }
        EVP_PKEY_free(key);
        X509_free(cert);
        sk_X509_pop_free(ca, X509_free);
        PKCS12_free(container);
    });
    report("PKCS#12 load (default, 2048 it.)", ours, "OpenSSL PKCS12_parse", theirs);

    // SignedData over the digest of a small document, built and verified.
    if (qv_pfx_load(pem.c_str(), nullptr, &pfx, err, sizeof err) != 0) {
        fprintf(stderr, "qv_pfx_load: %s\n", err);
        return 1;
    }
    static const char document[] = "a document of a few bytes to be signed";
    uint8_t digest[32];
    // The - 1 leaves out the terminating NUL, so 38 bytes are hashed here and in the OpenSSL
    // rounds below.
    SHA256(reinterpret_cast<const uint8_t *>(document), sizeof document - 1, digest);
    // The credentials and the digest are prepared outside the timing. The || skips verification
    // when building fails, and only a result of 1 from the verifier counts as success.
    ours = time_per_round(200, [&] {
        uint8_t *der = nullptr;
        size_t len = 0;
        if (qv_pkcs7_build_signed_data(&pfx, digest, nullptr, &der, &len, err, sizeof err) != 0 ||
            qv_pkcs7_verify_signed_data(der, len, digest, nullptr, nullptr, nullptr, nullptr, err,
                                        sizeof err) != 1) {
            fprintf(stderr, "SignedData: %s\n", err);
            exit(1);
        }
        free(der);
    });
    qv_pfx_free(&pfx);

    FILE *f = fopen(pem.c_str(), "r");
    X509 *cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    // Reads on from where the certificate ended. signer.pem holds the certificate first, so
    // reading the key first would skip past it.
    EVP_PKEY *key = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) fclose(f);
    if (!cert || !key) {
        fprintf(stderr, "OpenSSL could not read %s\n", pem.c_str());
        return 1;
    }
    theirs = time_per_round(200, [&] {
        BIO *content = BIO_new_mem_buf(document, sizeof document - 1);
        CMS_ContentInfo *cms = CMS_sign(cert, key, nullptr, content, CMS_DETACHED | CMS_BINARY);
        unsigned char *der = nullptr;
        int len = cms ? i2d_CMS_ContentInfo(cms, &der) : -1;
        CMS_ContentInfo_free(cms);
        // d2i_CMS_ContentInfo advances the pointer it is given, so a copy goes in and der keeps
        // the start of the buffer for OPENSSL_free.
        const unsigned char *p = der;
        CMS_ContentInfo *back = len > 0 ? d2i_CMS_ContentInfo(nullptr, &p, len) : nullptr;
        BIO_free(content);
        // Signing has read the first BIO to its end. The signature is detached, so verification
        // needs the content again from a fresh one.
        content = BIO_new_mem_buf(document, sizeof document - 1);
        // The certificate is self-signed and no trust store is passed, so the flag skips the chain
        // check. The signature and the content digest are still checked.
        if (!back || CMS_verify(back, nullptr, nullptr, content, nullptr,
                                CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
            fprintf(stderr, "CMS sign/verify failed\n");
            ERR_print_errors_fp(stderr);
            exit(1);
        }
        CMS_ContentInfo_free(back);
        OPENSSL_free(der);
        BIO_free(content);
    });
    X509_free(cert);
    EVP_PKEY_free(key);
    report("SignedData build + verify (2048)", ours, "OpenSSL CMS_sign+verify", theirs);

    system(("rm -rf " + d).c_str());
    return 0;
}
