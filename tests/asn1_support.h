// Helpers of the certificate and signed-message tests: DER assembled by
// hand, the test credentials, and OpenSSL's reading of the same objects to
// compare with ours.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "cms/credentials.h"
#include "cms/oids.h"
#include "cms/signed_data.h"
#include "support.h"

namespace asn1_support {

using testing_support::bytes;

// One DER element with a minimal length, written independently of the code
// under test.
inline bytes tlv(uint8_t tag, const bytes &content) {
    bytes out{tag};
    size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        bytes len;
        for (size_t v = n; v; v >>= 8) len.insert(len.begin(), static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline bytes oid_elem(const uint8_t *oid, size_t len) { return tlv(0x06, bytes(oid, oid + len)); }

// Path of a generated credentials file.
inline std::string cred(const std::string &name) { return testing_support::testdata("creds/" + name); }

// A record that frees itself.
struct Pfx {
    qv_pfx rec;
    Pfx() { memset(&rec, 0, sizeof rec); }
    ~Pfx() { qv_pfx_free(&rec); }
    Pfx(const Pfx &) = delete;
    Pfx &operator=(const Pfx &) = delete;
};

// Loads credentials; the message, or "" on success.
inline std::string load(const std::string &path, const char *password, qv_pfx *pfx) {
    char err[256] = "";
    int r = qv_pfx_load(path.c_str(), password, pfx, err, sizeof err);
    return r == 0 ? std::string() : std::string(err).empty() ? "(no message)" : std::string(err);
}

// Big-endian bytes of a number, without leading zeros.
inline bytes bn_bytes(const qv_bn &bn) {
    bytes out(QV_BN_MAX_LIMBS * 8);
    qv_bn_to_bytes(&bn, out.data(), static_cast<int32_t>(out.size()));
    size_t skip = 0;
    while (skip < out.size() && out[skip] == 0) skip++;
    return bytes(out.begin() + static_cast<long>(skip), out.end());
}

inline bytes ossl_bn_bytes(const BIGNUM *bn) {
    bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    return out;
}

struct X509Free {
    void operator()(X509 *x) const { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Every certificate of a PEM file, in order, as DER.
inline std::vector<bytes> pem_certs_der(const std::string &path) {
    std::vector<bytes> out;
    BIO *bio = BIO_new_file(path.c_str(), "r");
    if (!bio) return out;
    while (X509 *x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        unsigned char *der = nullptr;
        int n = i2d_X509(x, &der);
        if (n > 0) out.emplace_back(der, der + n);
        OPENSSL_free(der);
        X509_free(x);
    }
    BIO_free(bio);
    return out;
}

inline X509Ptr x509_from_der(const bytes &der) {
    const unsigned char *p = der.data();
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

inline PkeyPtr pem_key(const std::string &path) {
    BIO *bio = BIO_new_file(path.c_str(), "r");
    if (!bio) return nullptr;
    EVP_PKEY *k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return PkeyPtr(k);
}

inline bytes pkey_param(const EVP_PKEY *key, const char *name) {
    BIGNUM *bn = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &bn)) return {};
    bytes out = ossl_bn_bytes(bn);
    BN_free(bn);
    return out;
}

// OpenSSL's reading of the first subject attribute of the given type, as
// UTF-8, or "".
inline std::string ossl_subject_text(X509 *x, int nid) {
    X509_NAME *name = X509_get_subject_name(x);
    int i = X509_NAME_get_index_by_NID(name, nid, -1);
    if (i < 0) return "";
    ASN1_STRING *s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
    unsigned char *utf8 = nullptr;
    int len = ASN1_STRING_to_UTF8(&utf8, s);  // decoded by its string type
    if (len < 0) return "<not decodable>";
    std::string text(reinterpret_cast<const char *>(utf8), static_cast<size_t>(len));
    OPENSSL_free(utf8);
    return text;
}

// OpenSSL's reading of a validity date as YYYY-MM-DD.
inline std::string ossl_date(const ASN1_TIME *t) {
    struct tm tm;
    if (!ASN1_TIME_to_tm(t, &tm)) return "?";
    char text[32];
    snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return text;
}

}  // namespace asn1_support
