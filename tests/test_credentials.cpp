// Loading signing credentials from PEM text and PKCS#12 containers made by
// OpenSSL: the variants that must load, every failure message, the choice
// of the signer's certificate among several, and the wiping of the record.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "asn1_support.h"

using namespace testing_support;
using namespace asn1_support;

namespace {

constexpr const char *kPassword = "test-password";

std::string text_of(const std::string &file) {
    bytes b = read_file(cred(file));
    return std::string(b.begin(), b.end());
}

// The whole PEM block with the given label (the index-th one), with its
// line feed.
std::string block(const std::string &file, const std::string &label, int index = 0) {
    std::string text = text_of(file);
    std::string begin = "-----BEGIN " + label + "-----";
    std::string end = "-----END " + label + "-----\n";
    size_t at = 0;
    for (int i = 0;; i++) {
        at = text.find(begin, at);
        if (at == std::string::npos) return "";
        if (i == index) break;
        at += begin.size();
    }
    size_t stop = text.find(end, at);
    return text.substr(at, stop + end.size() - at);
}

std::string cert_block(const std::string &file, int index = 0) { return block(file, "CERTIFICATE", index); }
std::string pkcs8_block(const std::string &file) { return block(file, "PRIVATE KEY"); }

// The same block with its Base64 wrapped at another width.
std::string rewrap(const std::string &pem, size_t width) {
    size_t body = pem.find('\n') + 1;
    size_t end = pem.find("-----END");
    std::string b64;
    for (size_t i = body; i < end; i++)
        if (!isspace(static_cast<unsigned char>(pem[i]))) b64 += pem[i];
    std::string out = pem.substr(0, body);
    for (size_t i = 0; i < b64.size(); i += width) out += b64.substr(i, width) + "\n";
    return out + pem.substr(end);
}

std::string crlf(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The block with its Base64 body cut to half.
std::string cut_short(const std::string &pem) {
    size_t body = pem.find('\n') + 1;
    size_t end = pem.find("-----END");
    return pem.substr(0, body + (end - body) / 2) + "\n" + pem.substr(end);
}

// The key of a PEM file as a PKCS#1 block, written by OpenSSL.
std::string pkcs1_block(const std::string &pem_file) {
    std::string out;
    run("openssl rsa -in " + shell_quote(cred(pem_file)) + " -traditional", &out);
    size_t at = out.find("-----BEGIN RSA PRIVATE KEY-----");
    return at == std::string::npos ? "" : out.substr(at);
}

// Every RSA parameter of a key, as OpenSSL reads it from a PEM file.
void expect_key_is(const qv_rsa_key &key, const std::string &pem_file) {
    PkeyPtr k = pem_key(cred(pem_file));
    ASSERT_TRUE(k) << pem_file;
    const struct {
        const qv_bn *ours;
        const char *name;
    } params[] = {{&key.n, "n"},           {&key.e, "e"},           {&key.d, "d"},
                  {&key.p, "rsa-factor1"}, {&key.q, "rsa-factor2"}, {&key.dp, "rsa-exponent1"},
                  {&key.dq, "rsa-exponent2"}, {&key.qinv, "rsa-coefficient1"}};
    for (const auto &p : params) EXPECT_EQ(bn_bytes(*p.ours), pkey_param(k.get(), p.name)) << p.name;
    EXPECT_EQ(key.n_bytes, EVP_PKEY_get_size(k.get()));
}

// The certificate members hold exactly this certificate.
void expect_cert_is(const qv_pfx &pfx, const bytes &der) {
    EXPECT_EQ(bytes(pfx.cert_der, pfx.cert_der + pfx.cert_der_len), der);
    X509Ptr x = x509_from_der(der);
    ASSERT_TRUE(x);
    EXPECT_EQ(pfx.subject_cn, ossl_subject_text(x.get(), NID_commonName));
    EXPECT_EQ(bn_bytes(pfx.cert_n), pkey_param(X509_get0_pubkey(x.get()), "n"));
}

bool all_zero(const qv_pfx &pfx) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&pfx);
    for (size_t i = 0; i < sizeof pfx; i++)
        if (p[i]) return false;
    return true;
}

// Loads the credentials: either the message, with nothing left in the
// record, or the key of key_file and the first certificate of cert_file.
void expect_load(const std::string &path, const char *password, const char *message,
                 const char *key_file, const char *cert_file) {
    Pfx pfx;
    ASSERT_EQ(load(path, password, &pfx.rec), message);
    if (*message) {
        EXPECT_TRUE(all_zero(pfx.rec)) << "a failed load leaves nothing behind";
        return;
    }
    expect_key_is(pfx.rec.key, key_file);
    expect_cert_is(pfx.rec, pem_certs_der(cred(cert_file))[0]);
}

// qv_pfx_load has no room for an EC key: it names it, the signing calls take it.
const char kEcKeyRefused[] =
    "Unsupported credentials: an EC key does not fit the qv_pfx record (pdfsign_sign signs with it)";

/* ---- PEM ----------------------------------------------------------------- */

struct PemCase {
    const char *name;
    std::string (*content)();
    const char *message;   // "" when the credentials load
    const char *key_file;  // whose key and first certificate must be loaded
    const char *cert_file;
};

const PemCase kPemCases[] = {
    {"certificate then PKCS8 key", [] { return cert_block("signer.crt") + pkcs8_block("signer.key"); }, "",
     "signer.pem", "signer.crt"},
    {"PKCS8 key then certificate", [] { return pkcs8_block("signer.key") + cert_block("signer.crt"); }, "",
     "signer.pem", "signer.crt"},
    {"certificate then PKCS1 key", [] { return text_of("signer_pkcs1.pem"); }, "", "signer.pem", "signer.crt"},
    {"PKCS1 key then certificate", [] { return pkcs1_block("signer.pem") + cert_block("signer.crt"); }, "",
     "signer.pem", "signer.crt"},
    {"CRLF line ends", [] { return crlf(text_of("signer.pem")); }, "", "signer.pem", "signer.crt"},
    {"76-column Base64",
     [] { return rewrap(cert_block("signer.crt"), 76) + rewrap(pkcs8_block("signer.key"), 76); }, "",
     "signer.pem", "signer.crt"},
    {"Base64 on one line",
     [] { return rewrap(cert_block("signer.crt"), 100000) + rewrap(pkcs1_block("signer.pem"), 100000); },
     "", "signer.pem", "signer.crt"},
    {"text around the blocks",
     [] { return "Bag Attributes\n  friendlyName: x\n" + text_of("signer.pem") + "trailing words\n"; }, "",
     "signer.pem", "signer.crt"},
    {"3072-bit key", [] { return text_of("signer3072.pem"); }, "", "signer3072.pem", "signer3072.pem"},
    {"4096-bit key", [] { return text_of("signer4096.pem"); }, "", "signer4096.pem", "signer4096.pem"},
    {"PKCS1 block preferred to an earlier PKCS8 one",
     [] { return pkcs8_block("other.pem") + cert_block("signer.crt") + pkcs1_block("signer.pem"); }, "",
     "signer.pem", "signer.crt"},
    {"PKCS1 block preferred even when it is the wrong key",
     [] { return pkcs8_block("signer.key") + cert_block("signer.crt") + pkcs1_block("other.pem"); },
     "Private key does not match the certificate", nullptr, nullptr},
    {"key of another certificate", [] { return cert_block("signer.crt") + pkcs8_block("other.pem"); },
     "Private key does not match the certificate", nullptr, nullptr},
    {"chain with the CA certificate first", [] { return text_of("chain_ca_first.pem"); }, "",
     "chain_ca_first.pem", "chain_signer.crt"},
    {"chain with the signer certificate first",
     [] { return cert_block("chain_signer.crt") + cert_block("ca.pem") + pkcs8_block("chain_ca_first.pem"); },
     "", "chain_ca_first.pem", "chain_signer.crt"},
    {"chain without the signer certificate",
     [] { return cert_block("ca.pem") + cert_block("signer.crt") + pkcs8_block("chain_ca_first.pem"); },
     "Private key does not match the certificate", nullptr, nullptr},
    {"unreadable certificate before the signer one",
     [] {
         return cert_block("ec.pem") + "-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE-----\n" +
                text_of("signer.pem");
     },
     "", "signer.pem", "signer.crt"},
    {"key block cut short", [] { return cert_block("signer.crt") + cut_short(pkcs8_block("signer.key")); },
     "Failed to parse RSA private key", nullptr, nullptr},
    {"PKCS1 key block cut short", [] { return cert_block("signer.crt") + cut_short(pkcs1_block("signer.pem")); },
     "Failed to parse RSA private key", nullptr, nullptr},
    {"key block of an EC key", [] { return cert_block("signer.crt") + pkcs8_block("ec.pem"); },
     kEcKeyRefused, nullptr, nullptr},
    {"no key", [] { return cert_block("signer.crt"); },
     "No PRIVATE KEY found in PEM: the certificate file holds no private key", nullptr, nullptr},
    {"only an encrypted key",
     [] {
         std::string out;
         run("openssl pkcs8 -topk8 -v2 aes-256-cbc -passout pass:x -in " + shell_quote(cred("signer.key")),
             &out);
         return cert_block("signer.crt") + out;
     },
     "Failed to decrypt private key: an encrypted PEM key needs a password", nullptr, nullptr},
    {"only a key encrypted with a PRF not read",
     [] {
         std::string out;
         run("openssl pkcs8 -topk8 -v2 aes-256-cbc -v2prf hmacWithSHA512 -passout pass:x -in " +
                 shell_quote(cred("signer.key")),
             &out);
         return cert_block("signer.crt") + out;
     },
     "Unsupported credentials: an encrypted PEM key", nullptr, nullptr},
    {"only a traditionally encrypted key",
     [] {
         std::string out;
         run("openssl rsa -aes256 -traditional -passout pass:x -in " + shell_quote(cred("signer.key")), &out);
         return cert_block("signer.crt") + out;
     },
     "Unsupported credentials: an encrypted PEM key", nullptr, nullptr},
    {"no certificate", [] { return pkcs8_block("signer.key"); }, "No CERTIFICATE found in PEM", nullptr, nullptr},
    {"certificate begin line without a line feed",
     [] { return pkcs8_block("signer.key") + "-----BEGIN CERTIFICATE-----"; }, "No CERTIFICATE found in PEM",
     nullptr, nullptr},
    {"certificate without an end line",
     [] { return pkcs8_block("signer.key") + "-----BEGIN CERTIFICATE-----\nMIIB\n"; },
     "No CERTIFICATE found in PEM", nullptr, nullptr},
    {"certificate that is not DER",
     [] { return "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n" + pkcs8_block("signer.key"); },
     "Failed to parse X.509 certificate", nullptr, nullptr},
    {"certificate unreadable and key cut short",
     [] { return "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n" + cut_short(pkcs8_block("signer.key")); },
     "Failed to parse X.509 certificate", nullptr, nullptr},
    {"EC certificate and key", [] { return text_of("ec.pem"); },
     kEcKeyRefused, nullptr, nullptr},
};

class PemLoad : public ::testing::TestWithParam<PemCase> {};

TEST_P(PemLoad, LoadsOrSaysWhy) {
    const PemCase &c = GetParam();
    TempDir dir;
    std::string path = dir.file("creds.pem");
    write_file(path, c.content());
    expect_load(path, nullptr, c.message, c.key_file, c.cert_file);
}

INSTANTIATE_TEST_SUITE_P(Pem, PemLoad, ::testing::ValuesIn(kPemCases),
                         [](const ::testing::TestParamInfo<PemCase> &info) {
                             return case_name(info.param.name, info.index);
                         });

TEST(PemDecode, SkipsWhiteSpaceAndStopsAtPadding) {
    size_t n = 0;
    uint8_t *out = pem_decode("x -----BEGIN T----- rest of line\r\n TW\tF\r\nu-*=QUFB\n-----END\n", "-----BEGIN T-----", &n);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), "Man");  // '-' and '*' skipped, '=' ends
    free(out);
    out = pem_decode("-----BEGIN T-----\nTWFuTQ\n-----END T-----\n", "-----BEGIN T-----", &n);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), "ManM");  // bits of a partial group dropped
    free(out);
    out = pem_decode("-----BEGIN T-----\n-----END T-----\n", "-----BEGIN T-----", &n);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(n, 0u);
    free(out);
    EXPECT_EQ(pem_decode("-----BEGIN U-----\nTWFu\n-----END U-----\n", "-----BEGIN T-----", &n), nullptr);
}

/* ---- The file itself ----------------------------------------------------- */

TEST(CredentialsFile, SaysWhyItCannotBeRead) {
    TempDir dir;
    Pfx pfx;
    EXPECT_EQ(load(dir.file("missing.pem"), nullptr, &pfx.rec),
              "Failed to open certificate file: " + dir.file("missing.pem") + ": No such file or directory");
    EXPECT_EQ(load(dir.path(), nullptr, &pfx.rec),
              "Failed to open certificate file: " + dir.path() + ": Is a directory");
    write_file(dir.file("empty"), std::string());
    EXPECT_EQ(load(dir.file("empty"), nullptr, &pfx.rec),
              "Invalid certificate file size: " + dir.file("empty") + " is empty");
    char err[64] = "";
    EXPECT_EQ(qv_pfx_load(nullptr, nullptr, &pfx.rec, err, sizeof err), -1);
    EXPECT_STREQ(err, "Failed to open certificate file: ");
}

TEST(CredentialsFile, ReadsUpTo10MiB) {
    TempDir dir;
    std::string pem = text_of("signer.pem");
    std::string full = pem + std::string(10485760 - pem.size(), ' ');
    write_file(dir.file("full.pem"), full);
    write_file(dir.file("over.pem"), full + " ");
    Pfx pfx;
    EXPECT_EQ(load(dir.file("full.pem"), nullptr, &pfx.rec), "");
    Pfx over;
    EXPECT_EQ(load(dir.file("over.pem"), nullptr, &over.rec),
              "Invalid certificate file size: " + dir.file("over.pem") + " is larger than the 10 MiB limit");
}

TEST(CredentialsFile, CutsTheMessageToTheBuffer) {
    TempDir dir;
    qv_pfx pfx;
    char err[8];
    memset(err, 'x', sizeof err);
    EXPECT_EQ(qv_pfx_load(dir.file("missing").c_str(), nullptr, &pfx, err, sizeof err), -1);
    EXPECT_STREQ(err, "Failed ");
    memset(err, 'x', sizeof err);
    EXPECT_EQ(qv_pfx_load(dir.file("missing").c_str(), nullptr, &pfx, err, 0), -1);
    EXPECT_EQ(err[0], 'x');
    EXPECT_EQ(qv_pfx_load(dir.file("missing").c_str(), nullptr, &pfx, nullptr, 100), -1);
}

TEST(CredentialsFile, FreeWipesTheWholeRecordAndMayRunTwice) {
    qv_pfx pfx;
    ASSERT_EQ(qv_pfx_load(cred("signer.pem").c_str(), nullptr, &pfx, nullptr, 0), 0);
    EXPECT_NE(pfx.key.n_bytes, 0);
    EXPECT_NE(pfx.cert_der, nullptr);
    qv_pfx_free(&pfx);
    EXPECT_TRUE(all_zero(pfx));
    qv_pfx_free(&pfx);
    EXPECT_TRUE(all_zero(pfx));
    qv_pfx_free(nullptr);
}

// Prefixes of the PEM text: no read outside the text, no leak, and no
// success before the key's end line.
TEST(CredentialsFile, SurvivesCutsOfThePemText) {
    TempDir dir;
    std::string pem = text_of("signer_pkcs1.pem");
    size_t key_end = pem.rfind("-----END");
    for (size_t cut = 1; cut < pem.size(); cut += 7) {
        write_file(dir.file("cut.pem"), pem.substr(0, cut));
        Pfx pfx;
        std::string message = load(dir.file("cut.pem"), nullptr, &pfx.rec);
        if (cut < key_end + 8) {
            EXPECT_NE(message, "") << cut;
        }
    }
}

/* ---- PKCS#12 ------------------------------------------------------------- */

std::string make_p12(const std::string &options) {
    static TempDir dir;  // lives as long as the test program
    static int count = 0;
    std::string path = dir.file("made" + std::to_string(++count) + ".p12");
    std::string out;
    int status = run("openssl pkcs12 -export -passout pass:" + std::string(kPassword) + " " + options +
                         " -out " + shell_quote(path),
                     &out);
    EXPECT_EQ(status, 0) << out;
    return path;
}

// A container with some bytes changed; the MAC is not checked, so it still
// reaches the code under test.
std::string patched(const std::string &file, size_t (*where)(const bytes &), uint8_t value) {
    static TempDir dir;
    static int count = 0;
    bytes b = read_file(cred(file));
    size_t at = where(b);
    EXPECT_LT(at, b.size());
    if (at < b.size()) b[at] = value;
    std::string path = dir.file("patched" + std::to_string(++count) + ".p12");
    write_file(path, b);
    return path;
}

size_t oid_at(const bytes &b, const uint8_t *oid, size_t len, size_t from = 0) {
    const uint8_t *hit = find_oid(b.data() + from, b.size() - from, oid, len);
    return hit ? static_cast<size_t>(hit - b.data()) : b.size();
}

struct P12Case {
    const char *name;
    std::string (*path)();
    const char *password;
    const char *message;
    const char *key_file;
    const char *cert_file;
};

const P12Case kP12Cases[] = {
    {"OpenSSL default", [] { return cred("signer.p12"); }, kPassword, "", "signer.pem", "signer.crt"},
    {"wrong password", [] { return cred("signer.p12"); }, "wrong", "Failed to decrypt private key (check password)",
     nullptr, nullptr},
    {"empty password", [] { return cred("signer.p12"); }, "",
     "Failed to decrypt private key: a PKCS#12 container needs a password", nullptr, nullptr},
    {"absent password", [] { return cred("signer.p12"); }, nullptr,
     "Failed to decrypt private key: a PKCS#12 container needs a password", nullptr, nullptr},
    {"AES-128", [] { return cred("signer_aes128.p12"); }, kPassword, "", "signer.pem", "signer.crt"},
    {"AES-192 is not offered", [] { return cred("signer_aes192.p12"); }, kPassword,
     "Failed to decrypt private key (check password)", nullptr, nullptr},
    {"certificates in the clear", [] { return cred("signer_plaincerts.p12"); }, kPassword, "", "signer.pem",
     "signer.crt"},
    {"plain key bag needs no password", [] { return cred("signer_nopbe.p12"); }, nullptr, "", "signer.pem",
     "signer.crt"},
    {"plain key bag with any password", [] { return cred("signer_nopbe.p12"); }, "anything", "", "signer.pem",
     "signer.crt"},
    {"made with the empty password, given empty", [] { return cred("signer_emptypw.p12"); }, "", "",
     "signer.pem", "signer.crt"},
    {"made with the empty password, given none", [] { return cred("signer_emptypw.p12"); }, nullptr, "",
     "signer.pem", "signer.crt"},
    {"made with the empty password, given one", [] { return cred("signer_emptypw.p12"); }, kPassword,
     "Failed to decrypt private key (check password)", nullptr, nullptr},
    {"3072-bit key", [] { return cred("signer3072.p12"); }, kPassword, "", "signer3072.pem", "signer3072.pem"},
    {"4096-bit key", [] { return cred("signer4096.p12"); }, kPassword, "", "signer4096.pem", "signer4096.pem"},
    {"CA certificate before the signer one", [] { return cred("chain_ca_first.p12"); }, kPassword, "",
     "chain_ca_first.pem", "chain_signer.crt"},
    {"signer certificate before the CA one",
     [] {
         return make_p12("-in " + shell_quote(cred("chain_signer.crt")) + " -inkey " +
                         shell_quote(cred("chain_ca_first.pem")) + " -certfile " + shell_quote(cred("ca.pem")));
     },
     kPassword, "", "chain_ca_first.pem", "chain_signer.crt"},
    {"no certificate matches the key",
     [] {
         return make_p12("-nocerts -inkey " + shell_quote(cred("other.pem")) + " -certfile " +
                         shell_quote(cred("signer.crt")));
     },
     kPassword, "Private key does not match the certificate", nullptr, nullptr},
    {"no certificate at all", [] { return make_p12("-nocerts -inkey " + shell_quote(cred("signer.key"))); },
     kPassword, "No X.509 certificate found in PFX", nullptr, nullptr},
    {"EC key", [] { return make_p12("-in " + shell_quote(cred("ec.pem"))); }, kPassword,
     kEcKeyRefused, nullptr, nullptr},
    {"certificate that does not read",
     [] {
         return patched("signer_plaincerts.p12",
                        [](const bytes &b) { return oid_at(b, OID_X509_CERT, sizeof OID_X509_CERT) + 12 + 4 + 4; },
                        0x31);
     },
     kPassword, "Failed to parse X.509 certificate in PFX", nullptr, nullptr},
    {"key bag value not [0]",
     [] {
         return patched("signer_nopbe.p12",
                        [](const bytes &b) { return oid_at(b, OID_KEY_BAG, sizeof OID_KEY_BAG) + 13; }, 0xA1);
     },
     kPassword, "No private key bag found in PFX", nullptr, nullptr},
    {"shrouded key bag without PBES2 after it",
     [] {
         return patched("signer.p12",
                        [](const bytes &b) {
                            size_t bag = oid_at(b, OID_SHROUDED_KEY, sizeof OID_SHROUDED_KEY);
                            return oid_at(b, OID_PBES2, sizeof OID_PBES2, bag) + 10;
                        },
                        0x0E);
     },
     kPassword, "No private key bag found in PFX", nullptr, nullptr},
    {"key initialisation vector not 16 bytes",
     [] {
         return patched("signer.p12",
                        [](const bytes &b) {
                            size_t bag = oid_at(b, OID_SHROUDED_KEY, sizeof OID_SHROUDED_KEY);
                            return oid_at(b, OID_AES256_CBC, sizeof OID_AES256_CBC, bag) + 12;
                        },
                        0x0F);
     },
     kPassword, "Failed to decrypt private key (check password)", nullptr, nullptr},
};

class P12Load : public ::testing::TestWithParam<P12Case> {};

TEST_P(P12Load, LoadsOrSaysWhy) {
    const P12Case &c = GetParam();
    expect_load(c.path(), c.password, c.message, c.key_file, c.cert_file);
}

INSTANTIATE_TEST_SUITE_P(Pkcs12, P12Load, ::testing::ValuesIn(kP12Cases),
                         [](const ::testing::TestParamInfo<P12Case> &info) {
                             return case_name(info.param.name, info.index);
                         });

// A -legacy container (triple-DES key, RC2-40 certificates, SHA-1 MAC):
// loaded with its password, and a wrong or missing one told by the MAC.
TEST(P12Load, LegacyTripleDesAndRc2) {
    if (!file_exists(cred("signer_legacy.p12"))) GTEST_SKIP() << "OpenSSL's legacy provider is missing";
    expect_load(cred("signer_legacy.p12"), kPassword, "", "signer.pem", "signer.crt");
    expect_load(cred("signer_legacy.p12"), "wrong", "Failed to decrypt private key (check password)", nullptr,
                nullptr);
    expect_load(cred("signer_legacy.p12"), nullptr,
                "Failed to decrypt private key: a PKCS#12 container needs a password", nullptr, nullptr);
}

// The fixture of an ENCRYPTED PRIVATE KEY block: loaded with its password
// only.
TEST(PemLoad, EncryptedKeyWithItsPassword) {
    expect_load(cred("signer_encrypted.pem"), kPassword, "", "signer.pem", "signer.crt");
    expect_load(cred("signer_encrypted.pem"), "wrong", "Failed to decrypt private key (check password)", nullptr,
                nullptr);
    expect_load(cred("signer_encrypted.pem"), "",
                "Failed to decrypt private key: an encrypted PEM key needs a password", nullptr, nullptr);
}

// The legacy schemes not read: RC4 and two-key triple DES.
TEST(P12Load, LegacySchemesNotReadAreNamed) {
    const struct {
        const char *name, *options;
    } cases[] = {{"two-key triple-DES key", "-keypbe PBE-SHA1-2DES -certpbe PBE-SHA1-3DES"},
                 {"RC4 certificates", "-keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-RC4-128"}};
    for (const auto &c : cases) {
        TempDir dir;
        const std::string path = dir.file("old.p12");
        std::string out;
        if (run("openssl pkcs12 -export -legacy " + std::string(c.options) + " -in " + shell_quote(cred("signer.crt")) +
                    " -inkey " + shell_quote(cred("signer.key")) + " -passout pass:" + kPassword + " -out " +
                    shell_quote(path),
                &out) != 0) {
            std::printf("note: OpenSSL cannot write %s: %s\n", c.name, out.c_str());
            continue;
        }
        expect_load(path, kPassword, "Unsupported credentials: legacy PKCS#12 encryption (RC4 or two-key triple DES)",
                    nullptr, nullptr);
    }
}

// A PBES2 part whose ciphertext is the given bytes (with valid padding)
// encrypted under the key that the password derives: what a wrong password
// yields by chance, one time in some 256.
bytes pbes2_part_of(const bytes &plain, const std::string &password) {
    const bytes salt = to_bytes("saltsalt"), iv(16, 0x01);
    uint8_t key[32];
    EXPECT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                                static_cast<int>(salt.size()), 2048, EVP_sha256(), sizeof key, key),
              1);
    bytes cipher(plain.size() + 16);
    int n = 0, tail = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv.data());
    EVP_EncryptUpdate(ctx, cipher.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, cipher.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    cipher.resize(static_cast<size_t>(n + tail));
    return cat({oid_elem(OID_PBES2, sizeof OID_PBES2), oid_elem(OID_PBKDF2, sizeof OID_PBKDF2), tlv(0x04, salt),
                tlv(0x02, {0x08, 0x00}), tlv(0x30, cat({oid_elem(OID_HMAC_SHA256, sizeof OID_HMAC_SHA256), tlv(0x05, {})})),
                oid_elem(OID_AES256_CBC, sizeof OID_AES256_CBC), tlv(0x04, iv),
                tlv(0x04, cipher)});
}

TEST(P12Load, PartsThatDecryptToNothingReadableBlameThePassword) {
    const bytes garbage(31, 0xAA);
    std::string key_text = text_of("signer.key");
    size_t n = 0;
    uint8_t *pkcs8 = pem_decode(key_text.c_str(), "-----BEGIN PRIVATE KEY-----", &n);
    ASSERT_NE(pkcs8, nullptr);
    bytes key_bag = cat({oid_elem(OID_KEY_BAG, sizeof OID_KEY_BAG), tlv(0xA0, bytes(pkcs8, pkcs8 + n))});
    free(pkcs8);
    const struct {
        const char *name;
        bool key_shrouded;  // else a plain key and an encrypted certificate part
        const char *password;
        const char *message;
    } cases[] = {
        {"shrouded key, no password", true, "", "Failed to decrypt private key: a PKCS#12 container needs a password"},
        {"shrouded key, a password", true, "wrong", "Failed to decrypt private key (check password)"},
        {"certificates, no password", false, "", "Failed to decrypt private key: a PKCS#12 container needs a password"},
        {"certificates, a password", false, "wrong", "No X.509 certificate found in PFX"},
    };
    TempDir dir;
    for (const auto &c : cases) {
        bytes part = pbes2_part_of(garbage, c.password);
        bytes container = c.key_shrouded ? cat({oid_elem(OID_SHROUDED_KEY, sizeof OID_SHROUDED_KEY), part})
                                         : cat({key_bag, part});
        write_file(dir.file("garbled.p12"), container);
        Pfx pfx;
        EXPECT_EQ(load(dir.file("garbled.p12"), c.password, &pfx.rec), c.message) << c.name;
    }
}

TEST(P12Load, TwelveBytesHoldNoKeyBag) {
    TempDir dir;
    bytes b = read_file(cred("signer_nopbe.p12"));
    for (size_t n : {size_t{1}, size_t{12}}) {
        write_file(dir.file("short.p12"), bytes(b.begin(), b.begin() + static_cast<long>(n)));
        Pfx pfx;
        EXPECT_EQ(load(dir.file("short.p12"), kPassword, &pfx.rec), "No private key bag found in PFX");
    }
}

// Every prefix of a plain container and many of an encrypted one, in files
// of exactly that size: never a read outside the data.
TEST(P12Load, SurvivesCutsAndDamage) {
    TempDir dir;
    bytes plain = read_file(cred("signer_nopbe.p12"));
    for (size_t cut = 13; cut < plain.size(); cut++) {
        write_file(dir.file("cut.p12"), bytes(plain.begin(), plain.begin() + static_cast<long>(cut)));
        Pfx pfx;
        load(dir.file("cut.p12"), kPassword, &pfx.rec);
    }
    bytes enc = read_file(cred("signer.p12"));
    for (size_t at = 0; at < enc.size(); at += 41) {
        bytes damaged = enc;
        damaged[at] ^= 0x5A;
        write_file(dir.file("damaged.p12"), damaged);
        Pfx pfx;
        load(dir.file("damaged.p12"), kPassword, &pfx.rec);
        size_t keep = std::min(at + 13, enc.size());
        write_file(dir.file("cut.p12"), bytes(enc.begin(), enc.begin() + static_cast<long>(keep)));
        Pfx cut;
        load(dir.file("cut.p12"), kPassword, &cut.rec);
    }
}

/* ---- PBES2 --------------------------------------------------------------- */

// The PBES2 identifier of the shrouded key bag in the default container.
size_t key_pbes2(const bytes &b) {
    return oid_at(b, OID_PBES2, sizeof OID_PBES2, oid_at(b, OID_SHROUDED_KEY, sizeof OID_SHROUDED_KEY));
}

TEST(Pbes2, DecryptsTheKeyOpenSslEncrypted) {
    bytes b = read_file(cred("signer.p12"));
    size_t at = key_pbes2(b);
    ASSERT_LT(at, b.size());
    uint8_t *plain = nullptr;
    size_t len = 0;
    ASSERT_EQ(decrypt_pbes2(b.data() + at, b.size() - at, kPassword, &plain, &len), 0);
    // The plaintext is the PKCS#8 PrivateKeyInfo that OpenSSL writes for the key.
    PkeyPtr key = pem_key(cred("signer.key"));
    unsigned char *der = nullptr;
    int n = i2d_PrivateKey(key.get(), &der);  // PKCS#1
    bytes pkcs1(der, der + n);
    OPENSSL_free(der);
    bytes text(plain, plain + len);
    EXPECT_NE(std::search(text.begin(), text.end(), pkcs1.begin(), pkcs1.end()), text.end());
    free(plain);

    // A wrong password never gives the key.  Its plaintext ends in valid
    // padding about once in 256 salts, and then it is returned for the
    // key's reader to refuse; of several passwords, most are refused here.
    int refused = 0;
    for (const char *wrong : {"wrong", "Wrong", "wrong!", "not the password"}) {
        plain = nullptr;
        int got = decrypt_pbes2(b.data() + at, b.size() - at, wrong, &plain, &len);
        if (got == -2) {
            EXPECT_EQ(plain, nullptr) << wrong;
            refused++;
            continue;
        }
        ASSERT_EQ(got, 0) << wrong;
        bytes garbage(plain, plain + len);
        EXPECT_EQ(std::search(garbage.begin(), garbage.end(), pkcs1.begin(), pkcs1.end()), garbage.end()) << wrong;
        free(plain);
    }
    EXPECT_GE(refused, 1);
}

TEST(Pbes2, RefusesParametersThatDoNotRead) {
    bytes b = read_file(cred("signer.p12"));
    size_t at = key_pbes2(b);
    uint8_t *plain = nullptr;
    size_t len = 0;
    EXPECT_EQ(decrypt_pbes2(b.data() + at, 10, kPassword, &plain, &len), -1);
    bytes id = oid_elem(OID_PBES2, sizeof OID_PBES2);
    EXPECT_EQ(decrypt_pbes2(id.data(), id.size(), kPassword, &plain, &len), -1);  // no PBKDF2
    bytes no_aes = b;
    size_t aes = oid_at(no_aes, OID_AES256_CBC, sizeof OID_AES256_CBC, at);
    no_aes[aes + 10] = 0x2B;  // AES-256 becomes an unknown cipher
    EXPECT_EQ(decrypt_pbes2(no_aes.data() + at, no_aes.size() - at, kPassword, &plain, &len), -1);
    EXPECT_EQ(plain, nullptr);
}

TEST(Pbes2, ReadsAnIterationCountWithLeadingZeros) {
    bytes b = read_file(cred("signer.p12"));
    size_t at = key_pbes2(b);
    size_t kdf = oid_at(b, OID_PBKDF2, sizeof OID_PBKDF2, at);
    // PBKDF2-params: 30 len, salt 04 08 ..., iterations 02 02 08 00.
    size_t params = kdf + 11;
    ASSERT_EQ(b[params], 0x30);
    size_t count = params + 2 + 2 + b[params + 3];
    ASSERT_EQ(bytes(b.begin() + static_cast<long>(count), b.begin() + static_cast<long>(count) + 4),
              from_hex("02 02 08 00"));
    bytes wide(b.begin() + static_cast<long>(at), b.end());
    size_t rel = count - at;
    wide[params - at + 1] += 2;
    wide[rel + 1] = 4;
    wide.insert(wide.begin() + static_cast<long>(rel) + 2, {0x00, 0x00});

    uint8_t *one = nullptr, *two = nullptr;
    size_t one_len = 0, two_len = 0;
    ASSERT_EQ(decrypt_pbes2(b.data() + at, b.size() - at, kPassword, &one, &one_len), 0);
    ASSERT_EQ(decrypt_pbes2(wide.data(), wide.size(), kPassword, &two, &two_len), 0);
    EXPECT_EQ(bytes(one, one + one_len), bytes(two, two + two_len));
    free(one);
    free(two);
}

}  // namespace
