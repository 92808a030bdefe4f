// DER reading and writing, the identifier search, and the X.509 reader,
// against OpenSSL's reading of the same bytes.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include "asn1_support.h"

using namespace testing_support;
using namespace asn1_support;

namespace {

/* ---- der_read_header ----------------------------------------------------- */

struct ReadCase {
    const char *name;
    const char *hex;
    bool ok;
    // The tag is checked for refused headers too, as long as two bytes are there; the lengths
    // count only when ok is true.
    uint8_t tag;
    size_t content_len;
    size_t total_len;
};

// total_len is header plus content: 30 81 05 has a three-byte header and five bytes of content, 8
// in all. Lengths that take more bytes than needed are accepted, while the indefinite form, a
// five-byte length and content running past the range are refused.
const ReadCase kReadCases[] = {
    {"indefinite length", "30 80 00 00", false, 0x30, 0, 0},
    {"five length bytes", "30 85 00 00 00 00 01 00", false, 0x30, 0, 0},
    {"non-minimal one-byte length", "30 81 05 01 02 03 04 05", true, 0x30, 5, 8},
    {"four length bytes beyond the range", "04 84 FF FF FF FF 00 00", false, 0x04, 0, 0},
    {"four length bytes that fit", "04 84 00 00 00 02 AA BB", true, 0x04, 2, 8},
    {"NULL in two bytes", "05 00", true, 0x05, 0, 2},
    {"one byte", "05", false, 0, 0, 0},
    {"long-form header cut short", "30 82 01", false, 0x30, 0, 0},
    {"content one byte short", "02 03 01 00", false, 0x02, 0, 0},
    {"trailing bytes after the element", "02 01 07 FF FF", true, 0x02, 1, 3},
    {"two-byte length", "04 82 00 03 01 02 03", true, 0x04, 3, 7},
    {"high tag number read as a length", "1F 01 05", true, 0x1F, 1, 3},
};

class ReadElem : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadElem, ReadsOnlyWithinTheRange) {
    const ReadCase &c = GetParam();
    bytes in = from_hex(c.hex);
    // An allocation of exactly the range, so that the sanitizer sees any read past it.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[in.size()]);
    memcpy(exact.get(), in.data(), in.size());
    uint8_t tag = 0;
    const uint8_t *content = nullptr;
    // Starting at 99 shows that a length of 0, as for NULL, is really written.
    size_t len = 99, total = 99;
    int r = der_read_header(exact.get(), in.size(), &tag, &content, &len, &total);
    ASSERT_EQ(r == 0, c.ok);
    if (in.size() >= 2) {
        EXPECT_EQ(tag, c.tag);
    }
    if (c.ok) {
        EXPECT_EQ(len, c.content_len);
        EXPECT_EQ(total, c.total_len);
        // The header length is total - len, so 8 - 5 = 3 puts the content of 30 81 05 at the
        // fourth byte.
        EXPECT_EQ(content, exact.get() + (total - len));
        // OpenSSL reads the same header.
        const unsigned char *p = exact.get();
        long olen = 0;
        int otag = 0, oclass = 0;
        // OpenSSL takes 1F as the start of a multi-byte tag number, which this reader does not do,
        // so that case is left out. ASN1_get_object sets 0x80 on an error and otherwise moves p to
        // the content.
        if (c.tag != 0x1F && ASN1_get_object(&p, &olen, &otag, &oclass, static_cast<long>(in.size())) != 0x80) {
            EXPECT_EQ(static_cast<size_t>(olen), len);
            EXPECT_EQ(p, content);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Der, ReadElem, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase> &info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the descriptions go through case_name.
                             return case_name(info.param.name, info.index);
                         });

TEST(ReadElem, ZeroAndOneByteRangesFail) {
    uint8_t byte = 0x05;
    uint8_t tag;
    const uint8_t *content;
    size_t len, total;
    EXPECT_EQ(der_read_header(&byte, 0, &tag, &content, &len, &total), -1);
    EXPECT_EQ(der_read_header(&byte, 1, &tag, &content, &len, &total), -1);
}

/* ---- buf_wrap_tlv -------------------------------------------------------- */

struct WrapCase {
    size_t n;
    const char *header;
};

// The lengths lie where the header grows: up to 127 in the length byte itself, then 81, 82, 83 and
// 84 followed by one to four length bytes.
const WrapCase kWrapCases[] = {
    {0, "04 00"},           {127, "04 7F"},          {128, "04 81 80"},
    {255, "04 81 FF"},      {256, "04 82 01 00"},    {65535, "04 82 FF FF"},
    {65536, "04 83 01 00 00"}, {16777216, "04 84 01 00 00 00"},
};

class WrapTlv : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapTlv, WritesTheMinimalHeaderAndKeepsTheContent) {
    const WrapCase &c = GetParam();
    bytes content(c.n);
    // The pattern repeats only after 256 bytes, as 7 is odd, so content moved by the wrong number
    // of header bytes is noticed.
    for (size_t i = 0; i < c.n; i++) content[i] = static_cast<uint8_t>(i * 7 + 1);
    byte_buf buf;
    ASSERT_TRUE(buf_init(&buf, 4096));
    buf_put(&buf, content.data(), content.size());
    buf_wrap_tlv(&buf, 0x04);
    ASSERT_NE(buf.data, nullptr);
    bytes head = from_hex(c.header);
    ASSERT_EQ(buf.len, head.size() + c.n);
    EXPECT_EQ(bytes(buf.data, buf.data + head.size()), head);
    EXPECT_TRUE(bytes(buf.data + head.size(), buf.data + buf.len) == content);
    // OpenSSL reads the element back whole.
    const unsigned char *p = buf.data;
    long olen = 0;
    int otag = 0, oclass = 0;
    // Zero means no error and a primitive element; a constructed one would give 0x20.
    EXPECT_EQ(ASN1_get_object(&p, &olen, &otag, &oclass, static_cast<long>(buf.len)), 0);
    EXPECT_EQ(static_cast<size_t>(olen), c.n);
    buf_free(&buf);
}

INSTANTIATE_TEST_SUITE_P(Der, WrapTlv, ::testing::ValuesIn(kWrapCases),
                         [](const ::testing::TestParamInfo<WrapCase> &info) {
                             return "Length" + std::to_string(info.param.n);
                         });

TEST(WrapTlv, NestedWrapsBuildFromTheInsideOut) {
    byte_buf buf;
    ASSERT_TRUE(buf_init(&buf, 4096));
    buf_put(&buf, "\x02\x01\x05", 3);
    // Each wrap takes the whole buffer as its content: the 3 bytes become 30 03 and those, then
    // the 5 bytes become A0 05 and those.
    buf_wrap_tlv(&buf, 0x30);
    buf_wrap_tlv(&buf, 0xA0);
    ASSERT_NE(buf.data, nullptr);
    EXPECT_EQ(to_hex(bytes(buf.data, buf.data + buf.len)), "a0053003020105");
    buf_free(&buf);
}

/* ---- der_same -------------------------------------------------------------- */

TEST(DerSame, ComparesWholeEncodingsAndAbsentElements) {
    // b differs from a only in the last content byte, c only in the tag.
    bytes a = tlv(0x02, {1, 2}), b = tlv(0x02, {1, 3}), c = tlv(0x04, {1, 2});
    der_elem x, y, z, absent = {}, also_absent = {};
    ASSERT_TRUE(read_elem(a.data(), a.size(), &x));
    ASSERT_TRUE(read_elem(b.data(), b.size(), &y));
    ASSERT_TRUE(read_elem(c.data(), c.size(), &z));
    EXPECT_TRUE(der_same(x, x));
    EXPECT_FALSE(der_same(x, y));
    EXPECT_FALSE(der_same(x, z));  // the tag counts
    EXPECT_FALSE(der_same(x, absent));
    EXPECT_TRUE(der_same(absent, also_absent));  // nothing to compare, no null read
}

/* ---- find_oid ------------------------------------------------------------ */

TEST(FindOid, FindsTheIdentifierElementByItsBytes) {
    bytes id = oid_elem(OID_RSA_ENC, sizeof OID_RSA_ENC);
    ASSERT_EQ(id.size(), 11u);
    // A range exactly as long as the element, and one byte shorter.
    EXPECT_EQ(find_oid(id.data(), id.size(), OID_RSA_ENC, sizeof OID_RSA_ENC), id.data());
    EXPECT_EQ(find_oid(id.data(), id.size() - 1, OID_RSA_ENC, sizeof OID_RSA_ENC), nullptr);
    // Inside an OCTET STRING: the search is by bytes, not by structure.
    bytes wrapped = tlv(0x30, cat({tlv(0x02, {1}), tlv(0x04, cat({{0xAA}, id}))}));
    const uint8_t *hit = find_oid(wrapped.data(), wrapped.size(), OID_RSA_ENC, sizeof OID_RSA_ENC);
    ASSERT_NE(hit, nullptr);
    // Tag and length of the sequence take 2 bytes, the INTEGER 3, the OCTET STRING's tag and
    // length 2 and the AA byte 1, so the identifier starts at 8.
    EXPECT_EQ(hit - wrapped.data(), 8);
    // A wrong length byte, a different last byte, or a prefix of a longer
    // identifier is no match; the first match in byte order wins.
    bytes other = id;
    // The length byte 9 becomes 10, while the identifier's bytes stay right.
    other[1] = 10;
    EXPECT_EQ(find_oid(other.data(), other.size(), OID_RSA_ENC, sizeof OID_RSA_ENC), nullptr);
    other = id;
    other[10] = 0x0B;
    EXPECT_EQ(find_oid(other.data(), other.size(), OID_RSA_ENC, sizeof OID_RSA_ENC), nullptr);
    // The near miss fills the first 11 bytes, so the first real match starts at 11 and the second,
    // at 22, must not be reported.
    bytes two = cat({other, id, id});
    EXPECT_EQ(find_oid(two.data(), two.size(), OID_RSA_ENC, sizeof OID_RSA_ENC), two.data() + 11);
    EXPECT_EQ(find_oid(nullptr, 0, OID_RSA_ENC, sizeof OID_RSA_ENC), nullptr);
}

/* ---- X.509 with OpenSSL's certificates ----------------------------------- */

struct CertCase {
    const char *file;
    const char *cn;           // expected common name, checked against OpenSSL too
    const char *not_before;   // "" when OpenSSL's reading is the reference
    const char *not_after;
};

// nocn.pem expects an empty name and twocn.pem the first of two. Three of the files under names
// must give the same UTF-8 text.
const CertCase kCertCases[] = {
    {"signer.pem", "Test Signer", "", ""},
    {"signer3072.pem", "Test Signer 3072", "", ""},
    {"signer4096.pem", "Test Signer 4096", "", ""},
    {"v1.pem", "Version One", "2020-01-01", "2040-01-01"},
    {"expired.pem", "Expired Signer", "2020-01-01", "2021-01-01"},
    {"notyet.pem", "Future Signer", "2045-01-01", "2046-01-01"},
    {"dates_1950_2050.pem", "Wide Dates", "1950-01-01", "2050-12-31"},
    {"dates_2049_2050.pem", "Edge Dates", "2049-12-31", "2050-01-01"},
    {"nocn.pem", "", "", ""},
    {"twocn.pem", "First", "", ""},
    {"ca.pem", "Test CA", "", ""},
    {"chain_signer.crt", "Chain Signer", "", ""},
    // Common names beyond ASCII (tests/fixtures/gen_names.sh).
    {"../names/utf8.pem", "Jos\xc3\xa9 M\xc3\xbcller", "", ""},
    {"../names/bmp.pem", "Jos\xc3\xa9 M\xc3\xbcller", "", ""},
    {"../names/teletex.pem", "Jos\xc3\xa9 M\xc3\xbcller", "", ""},
    {"../names/bmp_japanese.pem", "\xe5\xb1\xb1\xe7\x94\xb0\xe5\xa4\xaa\xe9\x83\x8e", "", ""},
};

class X509Reader : public ::testing::TestWithParam<CertCase> {};

TEST_P(X509Reader, ReadsWhatOpenSslReads) {
    const CertCase &c = GetParam();
    std::vector<bytes> certs = pem_certs_der(cred(c.file));
    ASSERT_FALSE(certs.empty());
    const bytes &der = certs[0];
    X509Ptr x = x509_from_der(der);
    ASSERT_TRUE(x);
    Pfx pfx;
    ASSERT_EQ(pfx_read_certificate(der.data(), der.size(), &pfx.rec), 0);

    EXPECT_EQ(bytes(pfx.rec.cert_der, pfx.rec.cert_der + pfx.rec.cert_der_len), der);
    EXPECT_STREQ(pfx.rec.subject_cn, c.cn);
    EXPECT_EQ(pfx.rec.subject_cn, ossl_subject_text(x.get(), NID_commonName));
    EXPECT_EQ(pfx.rec.subject_org, ossl_subject_text(x.get(), NID_organizationName));
    EXPECT_EQ(pfx.rec.not_before, ossl_date(X509_get0_notBefore(x.get())));
    EXPECT_EQ(pfx.rec.not_after, ossl_date(X509_get0_notAfter(x.get())));
    // Fixed dates check the reader apart from ossl_date, so a mistake shared by both would still
    // show.
    if (*c.not_before) {
        EXPECT_STREQ(pfx.rec.not_before, c.not_before);
        EXPECT_STREQ(pfx.rec.not_after, c.not_after);
    }

    // With a null pointer the i2d functions allocate the encoding themselves, and the caller has
    // to free it.
    unsigned char *out = nullptr;
    int n = i2d_ASN1_INTEGER(X509_get_serialNumber(x.get()), &out);
    // The serial number and the issuer are kept as whole elements, tag and length included.
    EXPECT_EQ(bytes(pfx.rec.serial_der, pfx.rec.serial_der + pfx.rec.serial_der_len), bytes(out, out + n));
    OPENSSL_free(out);
    // Left as it was, out would point to freed memory and the next call would write there.
    out = nullptr;
    n = i2d_X509_NAME(X509_get_issuer_name(x.get()), &out);
    EXPECT_EQ(bytes(pfx.rec.issuer_der, pfx.rec.issuer_der + pfx.rec.issuer_der_len), bytes(out, out + n));
    OPENSSL_free(out);

    EVP_PKEY *key = X509_get0_pubkey(x.get());
    EXPECT_EQ(bn_bytes(pfx.rec.cert_n), pkey_param(key, "n"));
    EXPECT_EQ(bn_bytes(pfx.rec.cert_e), pkey_param(key, "e"));
}

INSTANTIATE_TEST_SUITE_P(OpenSsl, X509Reader, ::testing::ValuesIn(kCertCases),
                         [](const ::testing::TestParamInfo<CertCase> &info) {
                             return case_name(info.param.file, info.index);
                         });

TEST(X509Reader, RefusesAnEllipticCurveKey) {
    std::vector<bytes> certs = pem_certs_der(cred("ec.pem"));
    ASSERT_EQ(certs.size(), 1u);
    Pfx pfx;
    EXPECT_EQ(pfx_read_certificate(certs[0].data(), certs[0].size(), &pfx.rec), -1);
    EXPECT_STREQ(pfx.rec.subject_cn, "EC Signer");  // read before the key was refused
}

// The public key of every kind that signatures are checked with, read as
// OpenSSL reads it; EC keys on a curve given by explicit parameters are
// not read.
TEST(X509Keys, RsaAndEcOnTheNamedCurves) {
    struct Case {
        const char *file;
        key_read read;
        key_kind kind;
        // Compared for EC keys only; the RSA and unsupported rows need some value and hold
        // EC_P256.
        ec_curve curve;
    } cases[] = {
        {"p256.crt", KEY_READ, KEY_EC, EC_P256},   {"p384.crt", KEY_READ, KEY_EC, EC_P384},
        {"p521.crt", KEY_READ, KEY_EC, EC_P521},   {"rsa.crt", KEY_READ, KEY_RSA, EC_P256},
        {"explicit.crt", KEY_UNSUPPORTED, KEY_NONE, EC_P256},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<bytes> certs = pem_certs_der(testdata(std::string("algorithms/") + c.file));
        ASSERT_EQ(certs.size(), 1u);
        x509_cert cert;
        ASSERT_EQ(x509_read(certs[0].data(), certs[0].size(), &cert), X509_OK);
        public_key key;
        EXPECT_EQ(x509_public_key(cert, &key), c.read);
        EXPECT_EQ(key.kind, c.kind);
        // Starts empty, so a name that is not found fails the check below.
        char cn[256] = "";
        read_name_attribute(cert.subject, OID_COMMON_NAME, sizeof OID_COMMON_NAME, cn);
        EXPECT_NE(cn[0], 0);
        EXPECT_TRUE(cert.dates_read);
        if (c.kind != KEY_EC) continue;
        EXPECT_EQ(key.curve, c.curve);
        X509Ptr x = x509_from_der(certs[0]);
        const ASN1_BIT_STRING *bits = X509_get0_pubkey_bitstr(x.get());
        // OpenSSL's bit string leaves out the leading byte that counts unused bits, so its data is
        // the bare point.
        EXPECT_EQ(bytes(key.point, key.point + key.point_len), bytes(bits->data, bits->data + bits->length));
    }
}

TEST(X509Keys, EcKeysThatDoNotReadAreMalformed) {
    const bytes p256 = oid_elem(OID_P256, sizeof OID_P256);
    // An uncompressed P-256 point is the byte 04 and two coordinates of 32 bytes, 1 + 64 = 65. The
    // coordinates are filler.
    bytes point(65, 0x11);
    point[0] = 0x04;
    // Empty params leave the curve out of the algorithm sequence altogether.
    auto spki = [&](const bytes &params, const bytes &bits) {
        return tlv(0x30, cat({tlv(0x30, cat({oid_elem(OID_EC_PUBLIC_KEY, sizeof OID_EC_PUBLIC_KEY), params})), bits}));
    };
    struct Case {
        const char *name;
        bytes der;
        // KEY_MALFORMED stands for a key whose form is broken, KEY_UNSUPPORTED for a well-formed
        // identifier that names no known curve; the SHA-256 identifier plays that part. A BIT
        // STRING's first byte counts unused bits and has to be 0 here.
        key_read read;
    } cases[] = {
        {"uncompressed point", spki(p256, tlv(0x03, cat({{0x00}, point}))), KEY_READ},
        {"a point one byte short", spki(p256, tlv(0x03, cat({{0x00}, bytes(point.begin(), point.end() - 1)}))),
         KEY_MALFORMED},
        {"unused bits", spki(p256, tlv(0x03, cat({{0x01}, point}))), KEY_MALFORMED},
        {"no parameters", spki(bytes(), tlv(0x03, cat({{0x00}, point}))), KEY_MALFORMED},
        {"another curve", spki(oid_elem(OID_SHA256, sizeof OID_SHA256), tlv(0x03, cat({{0x00}, point}))),
         KEY_UNSUPPORTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the key element is filled in, so x509_public_key has to work without the other
        // fields of the certificate.
        x509_cert cert = {};
        ASSERT_TRUE(read_elem(c.der.data(), c.der.size(), &cert.public_key));
        public_key key;
        EXPECT_EQ(x509_public_key(cert, &key), c.read);
    }
}

/* ---- X.509 edge cases, assembled by hand --------------------------------- */

bytes rdn(const uint8_t *oid, size_t oid_len, const bytes &value, uint8_t type = 0x0C) {
    return tlv(0x31, tlv(0x30, cat({oid_elem(oid, oid_len), tlv(type, value)})));
}
bytes cn(const std::string &v) { return rdn(OID_COMMON_NAME, 3, to_bytes(v)); }
// 0x1E is BMPString, two bytes to a unit, high byte first.
bytes bmp_cn(const bytes &utf16be) { return rdn(OID_COMMON_NAME, 3, utf16be, 0x1E); }
// 0x13 is PrintableString, so the default subject mixes two string types.
bytes org(const std::string &v) { return rdn(OID_ORG_NAME, 3, to_bytes(v), 0x13); }
// 0x17 is UTCTime, with a two-digit year; 0x18 in the next helper is GeneralizedTime, with four.
bytes utc(const char *t) { return tlv(0x17, to_bytes(t)); }
bytes gen(const char *t) { return tlv(0x18, to_bytes(t)); }

// An RSA key info: the algorithm, then a BIT STRING whose first byte says that no bits are unused
// and whose rest is the sequence of modulus and exponent. Without null_params the algorithm
// sequence holds the identifier alone.
bytes spki(const bytes &modulus, const bytes &exponent, bool null_params = true) {
    bytes alg = tlv(0x30, cat({oid_elem(OID_RSA_ENC, sizeof OID_RSA_ENC), null_params ? bytes{5, 0} : bytes{}}));
    bytes key = tlv(0x30, cat({tlv(0x02, modulus), tlv(0x02, exponent)}));
    return tlv(0x30, cat({alg, tlv(0x03, cat({{0x00}, key}))}));
}

// The leading 00 keeps the INTEGER positive, since C3 has its top bit set;
// DropsTheSignByteOfTheModulus expects it to be gone after reading.
const bytes kModulus = from_hex("00 C3 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 01");
const bytes kSigAlg = from_hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00");

// The fields of a certificate that reads without error, each a whole encoded element. A test
// replaces one, or clears it to leave the element out, and make_cert then works out the lengths
// around it.
struct Parts {
    // Version numbers count from 0, so the value 2 means version 3.
    bytes version = tlv(0xA0, tlv(0x02, {2}));
    bytes serial = tlv(0x02, from_hex("01 02 03"));
    bytes issuer = tlv(0x30, cn("Issuer"));
    bytes validity = tlv(0x30, cat({utc("200101000000Z"), utc("300101000000Z")}));
    bytes subject = tlv(0x30, cat({cn("Subject"), org("Org")}));
    bytes key = spki(kModulus, {1, 0, 1});
};

// The order of the parts is the one X.509 prescribes. The signature is two filler bytes, so these
// tests can only pass with a reader that does not verify it.
bytes make_cert(const Parts &p) {
    bytes tbs = tlv(0x30, cat({p.version, p.serial, kSigAlg, p.issuer, p.validity, p.subject, p.key}));
    return tlv(0x30, cat({tbs, kSigAlg, tlv(0x03, {0, 0xAA, 0xBB})}));
}

struct EdgeCase {
    const char *name;
    // Alters the default parts; a lambda without captures converts to this plain function pointer.
    void (*change)(Parts &);
    int result;
    // Expected on failure too: the texts show how far the reader got. With a subject of the wrong
    // type the dates are there and the name is empty; with a bad key both are there.
    const char *cn;
    const char *not_before;
    const char *not_after;
};

// Worked values: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = U+1F600, F0 9F 98 80 in UTF-8, and
// the single byte left over gives U+FFFD, EF BF BD. UTCTime years from 50 up belong to the 1900s,
// so 49 is 2049 and 50 is 1950, while GeneralizedTime gives all four digits.
const EdgeCase kEdgeCases[] = {
    {"version 3", [](Parts &) {}, 0, "Subject", "2020-01-01", "2030-01-01"},
    {"version 1 without the version element", [](Parts &p) { p.version.clear(); }, 0, "Subject",
     "2020-01-01", "2030-01-01"},
    {"no common name", [](Parts &p) { p.subject = tlv(0x30, org("Org")); }, 0, "", "2020-01-01",
     "2030-01-01"},
    {"two common names, the first wins",
     [](Parts &p) { p.subject = tlv(0x30, cat({cn("One"), cn("Two")})); }, 0, "One", "2020-01-01",
     "2030-01-01"},
    {"common name with a zero byte ends there",
     [](Parts &p) { p.subject = tlv(0x30, rdn(OID_COMMON_NAME, 3, {'a', 'b', 0, 'c'})); }, 0, "ab",
     "2020-01-01", "2030-01-01"},
    // Names beyond ASCII come out as UTF-8 whatever their string type;
    // ill-formed units become U+FFFD.
    {"BMPString", [](Parts &p) { p.subject = tlv(0x30, bmp_cn({0, 'J', 0, 0xE9})); }, 0, "J\xc3\xa9",
     "2020-01-01", "2030-01-01"},
    {"BMPString with a surrogate pair and an odd last byte",
     [](Parts &p) { p.subject = tlv(0x30, bmp_cn({0xD8, 0x3D, 0xDE, 0x00, 0x41})); }, 0,
     "\xf0\x9f\x98\x80\xef\xbf\xbd", "2020-01-01", "2030-01-01"},
    {"BMPString with lone surrogates",
     [](Parts &p) { p.subject = tlv(0x30, bmp_cn({0xDC, 0x00, 0xD8, 0x00, 0x00, 0x41})); }, 0,
     "\xef\xbf\xbd\xef\xbf\xbd" "A", "2020-01-01", "2030-01-01"},
    {"UniversalString",
     [](Parts &p) {
         // Four bytes to a character. The last unit, 0x110000, lies just past the highest code
         // point, 0x10FFFF, and becomes U+FFFD.
         p.subject = tlv(0x30, rdn(OID_COMMON_NAME, 3, from_hex("00000041 0001F600 00110000"), 0x1C));
     },
     0, "A\xf0\x9f\x98\x80\xef\xbf\xbd", "2020-01-01", "2030-01-01"},
    {"TeletexString read as Latin-1",
     [](Parts &p) { p.subject = tlv(0x30, rdn(OID_COMMON_NAME, 3, {'J', 0xE9}, 0x14)); }, 0,
     "J\xc3\xa9", "2020-01-01", "2030-01-01"},
    {"UTF8String with ill-formed bytes",
     [](Parts &p) { p.subject = tlv(0x30, rdn(OID_COMMON_NAME, 3, {'a', 0xC3, 'b', 0xFF})); }, 0,
     "a\xef\xbf\xbd" "b\xef\xbf\xbd", "2020-01-01", "2030-01-01"},
    {"PrintableString with a byte from 0x80 up",
     [](Parts &p) { p.subject = tlv(0x30, rdn(OID_COMMON_NAME, 3, {'a', 0xE9}, 0x13)); }, 0,
     "a\xef\xbf\xbd", "2020-01-01", "2030-01-01"},
    {"UTCTime years on both sides of 2050",
     [](Parts &p) { p.validity = tlv(0x30, cat({utc("491231235959Z"), utc("500101000000Z")})); }, 0,
     "Subject", "2049-12-31", "1950-01-01"},
    {"UTCTime 2000", [](Parts &p) { p.validity = tlv(0x30, cat({utc("000101000000Z"), gen("20501231235959Z")})); },
     0, "Subject", "2000-01-01", "2050-12-31"},
    {"GeneralizedTime before 2050",
     [](Parts &p) { p.validity = tlv(0x30, cat({gen("19991231000000Z"), gen("20491231235959Z")})); }, 0,
     "Subject", "1999-12-31", "2049-12-31"},
    {"dates too short or of another type stay empty",
     [](Parts &p) { p.validity = tlv(0x30, cat({utc("49123"), tlv(0x04, to_bytes("20501231"))})); }, 0,
     "Subject", "", ""},
    {"GeneralizedTime needs eight bytes",
     [](Parts &p) { p.validity = tlv(0x30, cat({gen("2050123"), gen("20501231")})); }, 0, "Subject",
     "", "2050-12-31"},
    {"empty validity", [](Parts &p) { p.validity = tlv(0x30, {}); }, 0, "Subject", "", ""},
    {"key without algorithm parameters", [](Parts &p) { p.key = spki(kModulus, {3}, false); }, 0,
     "Subject", "2020-01-01", "2030-01-01"},
    {"serial of another type", [](Parts &p) { p.serial = tlv(0x04, {1}); }, -1, "", "", ""},
    {"issuer of another type", [](Parts &p) { p.issuer = tlv(0x31, {}); }, -1, "", "", ""},
    {"validity of another type", [](Parts &p) { p.validity = tlv(0x31, {}); }, -1, "", "", ""},
    {"subject of another type", [](Parts &p) { p.subject = tlv(0x31, {}); }, -1, "", "2020-01-01",
     "2030-01-01"},
    {"key info of ten bytes", [](Parts &p) { p.key = tlv(0x30, bytes(10, 0)); }, -1, "Subject",
     "2020-01-01", "2030-01-01"},
    {"key of another algorithm",
     [](Parts &p) {
         p.key = tlv(0x30, cat({tlv(0x30, from_hex("06 07 2A 86 48 CE 3D 02 01")), tlv(0x03, bytes(20, 1))}));
     },
     -1, "Subject", "2020-01-01", "2030-01-01"},
    {"key not in a BIT STRING",
     [](Parts &p) {
         // The algorithm is RSA's as expected; the key bytes sit in tag 0x04, an OCTET STRING,
         // where 0x03 belongs.
         p.key = tlv(0x30, cat({tlv(0x30, cat({oid_elem(OID_RSA_ENC, 9), {5, 0}})), tlv(0x04, bytes(12, 2))}));
     },
     -1, "Subject", "2020-01-01", "2030-01-01"},
    {"exponent missing",
     [](Parts &p) {
         // The key sequence ends after the modulus, so the reader finds no second INTEGER.
         p.key = tlv(0x30, cat({tlv(0x30, cat({oid_elem(OID_RSA_ENC, 9), {5, 0}})),
                               tlv(0x03, cat({{0}, tlv(0x30, tlv(0x02, kModulus))}))}));
     },
     -1, "Subject", "2020-01-01", "2030-01-01"},
};

class X509Edge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(X509Edge, ReadsTheFieldsItReaches) {
    const EdgeCase &c = GetParam();
    Parts parts;
    // Each case starts from fresh defaults, so changes do not add up.
    c.change(parts);
    bytes der = make_cert(parts);
    Pfx pfx;
    EXPECT_EQ(pfx_read_certificate(der.data(), der.size(), &pfx.rec), c.result);
    EXPECT_STREQ(pfx.rec.subject_cn, c.cn);
    EXPECT_STREQ(pfx.rec.not_before, c.not_before);
    EXPECT_STREQ(pfx.rec.not_after, c.not_after);
    // Holds for the failing cases too: the input is kept whole whatever the reader makes of its
    // fields.
    EXPECT_EQ(pfx.rec.cert_der_len, der.size());
    if (c.result == 0) {
        EXPECT_EQ(bytes(pfx.rec.serial_der, pfx.rec.serial_der + pfx.rec.serial_der_len), parts.serial);
        EXPECT_EQ(bytes(pfx.rec.issuer_der, pfx.rec.issuer_der + pfx.rec.issuer_der_len), parts.issuer);
    }
}

INSTANTIATE_TEST_SUITE_P(Synthetic, X509Edge, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase> &info) {
                             return case_name(info.param.name, info.index);
                         });

TEST(X509Edge, DropsTheSignByteOfTheModulus) {
    bytes der = make_cert(Parts());
    Pfx pfx;
    ASSERT_EQ(pfx_read_certificate(der.data(), der.size(), &pfx.rec), 0);
    EXPECT_EQ(bn_bytes(pfx.rec.cert_n), bytes(kModulus.begin() + 1, kModulus.end()));
    EXPECT_EQ(bn_bytes(pfx.rec.cert_e), from_hex("01 00 01"));
    EXPECT_STREQ(pfx.rec.subject_org, "Org");
}

TEST(X509Edge, CutsALongNameBeyondAsciiBeforeTheCharacterThatDoesNotFit) {
    // 128 times U+00E9 as a BMPString: 256 bytes of UTF-8, of which 127
    // whole characters (254 bytes) fit in the 255 that a name keeps.
    bytes utf16;
    for (int i = 0; i < 128; ++i) utf16.insert(utf16.end(), {0x00, 0xE9});
    Parts parts;
    parts.subject = tlv(0x30, bmp_cn(utf16));
    bytes der = make_cert(parts);
    Pfx pfx;
    ASSERT_EQ(pfx_read_certificate(der.data(), der.size(), &pfx.rec), 0);
    std::string expected;
    // A 128th character would end at byte 256, one more than fits; cutting at 255 instead would
    // leave half of it.
    for (int i = 0; i < 127; ++i) expected += "\xc3\xa9";
    EXPECT_EQ(std::string(pfx.rec.subject_cn), expected);
}

TEST(X509Edge, CutsA300ByteCommonNameTo255) {
    Parts parts;
    std::string name(300, 'n');
    // Index 254 is the last byte that is kept, so a cut one byte early would lose the L.
    name[254] = 'L';
    parts.subject = tlv(0x30, cn(name));
    bytes der = make_cert(parts);
    Pfx pfx;
    ASSERT_EQ(pfx_read_certificate(der.data(), der.size(), &pfx.rec), 0);
    EXPECT_EQ(std::string(pfx.rec.subject_cn), name.substr(0, 255));
}

TEST(X509Edge, KeepsTheWholeInputWhenBytesFollowTheCertificate) {
    bytes der = make_cert(Parts());
    // The sequence's own length ends before the 40 zero bytes. They do not make the reading fail,
    // and cert_der still covers them.
    bytes padded = cat({der, bytes(40, 0)});
    Pfx pfx;
    ASSERT_EQ(pfx_read_certificate(padded.data(), padded.size(), &pfx.rec), 0);
    EXPECT_EQ(pfx.rec.cert_der_len, padded.size());
    EXPECT_EQ(bytes(pfx.rec.cert_der, pfx.rec.cert_der + pfx.rec.cert_der_len), padded);
}

TEST(X509Edge, RefusesWhatIsNotASequence) {
    // In order: nothing, a lone tag, a SET, an empty sequence, a sequence holding a SET, and one
    // whose inner sequence has a single byte where elements should be.
    for (const char *hex : {"", "30", "31 00", "30 00", "30 02 31 00", "30 03 30 01 00"}) {
        bytes der = from_hex(hex);
        Pfx pfx;
        EXPECT_EQ(pfx_read_certificate(der.data(), der.size(), &pfx.rec), -1) << hex;
    }
}

// Every byte of a real certificate changed, in an allocation of exactly its
// size: the reader never leaves it and frees what it took.
TEST(X509Edge, SurvivesEveryDamagedByte) {
    std::vector<bytes> certs = pem_certs_der(cred("signer.pem"));
    ASSERT_FALSE(certs.empty());
    const bytes &der = certs[0];
    for (size_t i = 0; i < der.size(); i++) {
        // In a length byte, 00 empties the element, 80 is the indefinite form and FF announces 127
        // more length bytes; the last value is off by one bit.
        const uint8_t values[] = {0x00, 0x80, 0xFF, static_cast<uint8_t>(der[i] ^ 1)};
        for (uint8_t value : values) {
            std::unique_ptr<uint8_t[]> exact(new uint8_t[der.size()]);
            memcpy(exact.get(), der.data(), der.size());
            exact[i] = value;
            Pfx pfx;
            // The result is not checked, because a change inside a name, say, can still leave a
            // readable certificate.
            pfx_read_certificate(exact.get(), der.size(), &pfx.rec);
            // A name keeps at most 255 bytes, so the terminating zero has to come within 256.
            ASSERT_LT(strlen(pfx.rec.subject_cn), 256u);
        }
    }
    for (size_t cut = 0; cut < der.size(); cut++) {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[cut + 1]);
        memcpy(exact.get(), der.data(), cut);
        Pfx pfx;
        // Each shorter piece has to fail, since either the header itself is cut or the outer
        // length reaches past the end of the input.
        EXPECT_EQ(pfx_read_certificate(exact.get(), cut, &pfx.rec), -1);
    }
}

}  // namespace
