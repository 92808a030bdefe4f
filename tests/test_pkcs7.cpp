// PKCS#7 SignedData: the builder's exact layout, our messages checked by
// `openssl cms`, messages of `openssl cms -sign` checked by ours, every
// failure of the verifier, and a signer certificate in any position.
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "asn1_support.h"

using namespace testing_support;
using namespace asn1_support;

namespace {

// Checks the SignedData builder and verifier against each other, against offsets worked out by
// hand, and against the openssl tool in both directions. creds loads a key and certificate once
// per file, build turns them and a digest into a message, and verify gathers the verifier's
// outputs into a Verdict. Many failure cases start from a good message and alter bytes at known
// offsets, so they depend on the layout that the builder test fixes. The certificate tests take a
// message apart and wrap it again around other certificates, leaving the signer's part as it was.
constexpr const char *kTime = "240315120000Z";

bytes sha256_of(const bytes &data) {
    bytes out(32);
    SHA256(data.data(), data.size(), out.data());
    return out;
}

// Loaded credentials that stay for the whole test program.
const qv_pfx &creds(const std::string &file) {
    // The map owns the records and lives until the program ends, so a returned reference stays
    // valid while other files are loaded.
    static std::map<std::string, std::unique_ptr<Pfx>> loaded;
    // Naming a new file inserts an empty slot, which is filled through this reference. A failed
    // load is reported once and the slot keeps its record, so later calls do not try again.
    std::unique_ptr<Pfx> &pfx = loaded[file];
    if (!pfx) {
        pfx.reset(new Pfx);
        char err[256] = "";
        EXPECT_EQ(qv_pfx_load(cred(file).c_str(), nullptr, &pfx->rec, err, sizeof err), 0) << file << ": " << err;
    }
    return pfx->rec;
}

bytes build(const qv_pfx &pfx, const bytes &digest, const char *time = kTime) {
    // The builder allocates the message with malloc; it is copied and freed here. After a failed
    // build the null pointer and zero length give an empty message, next to the reported failure.
    uint8_t *der = nullptr;
    size_t len = 0;
    char err[128] = "";
    EXPECT_EQ(qv_pkcs7_build_signed_data(&pfx, digest.data(), time, &der, &len, err, sizeof err), 0) << err;
    bytes out(der, der + len);
    free(der);
    return out;
}

// The outputs of one verification.
struct Verdict {
    int result;
    std::string signer, signing_date, not_before, not_after, err;
};

Verdict verify(const bytes &der, const bytes &digest) {
    char signer[256], date[32], before[32], after[32], err[256];
    // The buffers start full of x with no terminator, so an output that the verifier leaves
    // unwritten shows up when the strings are built. On failure too, these four must come back as
    // terminated strings.
    memset(signer, 'x', sizeof signer);
    memset(date, 'x', sizeof date);
    memset(before, 'x', sizeof before);
    memset(after, 'x', sizeof after);
    strcpy(err, "untouched");
    // An allocation of exactly the message, so that the sanitizer sees any read past it.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[der.size() + 1]);
    if (!der.empty()) memcpy(exact.get(), der.data(), der.size());
    int r = qv_pkcs7_verify_signed_data(exact.get(), der.size(), digest.data(), signer, date, before,
                                        after, err, sizeof err);
    return {r, signer, date, before, after, err};
}

// Returns hay.size() when the needle is absent, so callers test for a hit with at < size. from
// must not exceed the size.
size_t find(const bytes &hay, const bytes &needle, size_t from = 0) {
    auto it = std::search(hay.begin() + static_cast<long>(from), hay.end(), needle.begin(), needle.end());
    return it == hay.end() ? hay.size() : static_cast<size_t>(it - hay.begin());
}

/* ---- Builder ------------------------------------------------------------- */

// A certificate record with chosen sizes of issuer, serial and certificate;
// the builder copies them verbatim, so their content need not make sense.
struct SizedPfx {
    // rec points into the three vectors below, so it is usable only while this object lives, and
    // the rec of a copy would still point into the original.
    qv_pfx rec;
    bytes issuer, serial, cert;
    SizedPfx(const qv_pfx &key, size_t issuer_len, size_t serial_len, size_t cert_len) {
        rec = key;
        // The lengths asked for are those of whole elements. Issuer and serial give two bytes to a
        // short header, which holds for contents up to 127 bytes; the certificate gives four to 30
        // 82 and two length bytes, which holds for contents from 256 to 65535. A certificate of
        // 800 thus has 796 bytes of content.
        issuer = tlv(0x30, bytes(issuer_len - 2, 0x11));
        serial = tlv(0x02, bytes(serial_len - 2, 0x22));
        cert = tlv(0x30, bytes(cert_len - 4, 0x33));
        rec.issuer_der = issuer.data();
        rec.issuer_der_len = issuer.size();
        rec.serial_der = serial.data();
        rec.serial_der_len = serial.size();
        rec.cert_der = cert.data();
        rec.cert_der_len = cert.size();
    }
};

TEST(Pkcs7Build, LaysOutTheMessageByteForByte) {
    SizedPfx pfx(creds("signer.pem"), 60, 22, 800);
    ASSERT_EQ(pfx.cert.size(), 800u);
    bytes digest(32, 0xD1);
    bytes der = build(pfx.rec, digest);
    // 1352 is 4 bytes of outer header and 0x544 = 1348 of content: 11 for the type identifier, 4
    // for the [0] header and 0x535 = 1333 inside it, which is a 4-byte SEQUENCE header and 0x531 =
    // 1329.
    ASSERT_EQ(der.size(), 1352u);
    EXPECT_EQ(to_hex(bytes(der.begin(), der.begin() + 28)),
              "308205440609" "2a864886f70d010702" "a0820535" "30820531" "020101" "310f");
    EXPECT_EQ(to_hex(bytes(der.begin() + 28, der.begin() + 56)),
              "300d06096086480165030402010500" "300b06092a864886f70d010701");
    EXPECT_EQ(to_hex(bytes(der.begin() + 56, der.begin() + 60)), "a0820320");
    EXPECT_EQ(bytes(der.begin() + 60, der.begin() + 860), pfx.cert);
    // The signer's SET starts where the certificates end and fills the rest: 4 + 0x1e8 = 492
    // bytes, and 860 + 492 = 1352.
    EXPECT_EQ(to_hex(bytes(der.begin() + 860, der.begin() + 871)), "318201e8" "308201e4" "020101");
    bytes issuer_serial = cat({tlv(0x30, cat({pfx.issuer, pfx.serial}))});
    EXPECT_EQ(bytes(der.begin() + 871, der.begin() + 871 + 84), issuer_serial);
    size_t at = 871 + 84;
    EXPECT_EQ(to_hex(bytes(der.begin() + static_cast<long>(at), der.begin() + static_cast<long>(at) + 15)),
              "300d06096086480165030402010500");
    at += 15;
    bytes attrs = cat({from_hex("a069"),
                       from_hex("30180609 2a864886f70d010903 310b0609 2a864886f70d010701"),
                       from_hex("302f0609 2a864886f70d010904 31220420"), digest,
                       from_hex("301c0609 2a864886f70d010905 310f170d"), to_bytes(kTime)});
    // Three attributes of 26, 49 and 30 bytes make 105 = 0x69, and the [0] header adds 2.
    ASSERT_EQ(attrs.size(), 107u);
    EXPECT_EQ(bytes(der.begin() + static_cast<long>(at), der.begin() + static_cast<long>(at + 107)), attrs);
    at += 107;
    EXPECT_EQ(to_hex(bytes(der.begin() + static_cast<long>(at), der.begin() + static_cast<long>(at) + 19)),
              "300d06092a864886f70d0101010500" "04820100");
    at += 19;
    EXPECT_EQ(at + 256, der.size());

    // The signature is over the attributes as a SET: 31 69 30 18 ...
    bytes set = attrs;
    // CMS signs the attributes under the tag of a SET, though the message carries them under [0].
    // Both tags are one byte and the length does not change, so swapping the first byte gives
    // exactly the signed bytes.
    set[0] = 0x31;
    PkeyPtr key = pem_key(cred("signer.pem"));
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    // EVP_PKEY_verify takes the hash and not the data, so the attributes are hashed first; the
    // digest set on the context tells it which algorithm to expect inside the padding.
    bytes hash = sha256_of(set);
    EXPECT_EQ(EVP_PKEY_verify(ctx, der.data() + at, 256, hash.data(), hash.size()), 1);
    EVP_PKEY_CTX_free(ctx);
}

TEST(Pkcs7Build, SignatureIsAsLongAsTheModulus) {
    for (const char *file : {"signer3072.pem", "signer4096.pem"}) {
        const qv_pfx &pfx = creds(file);
        bytes der = build(pfx, bytes(32, 7));
        // The signature is the last element, so its 4-byte header stands right before the last
        // n_bytes: 384 bytes are written 0180, 512 are 0200.
        bytes tail = from_hex(pfx.key.n_bytes == 512 ? "04820200" : "04820180");
        EXPECT_EQ(bytes(der.end() - pfx.key.n_bytes - 4, der.end() - pfx.key.n_bytes), tail) << file;
    }
}

TEST(Pkcs7Build, SameInputsGiveTheSameBytes) {
    const qv_pfx &pfx = creds("signer.pem");
    // Equality holds because PKCS#1 v1.5 signing uses no random input and build supplies the fixed
    // kTime; with the clock, two builds could fall into different seconds.
    EXPECT_EQ(build(pfx, bytes(32, 1)), build(pfx, bytes(32, 1)));
    EXPECT_NE(build(pfx, bytes(32, 1)), build(pfx, bytes(32, 2)));
}

TEST(Pkcs7Build, TakesTheClockUnlessGiven13Characters) {
    const qv_pfx &pfx = creds("signer.pem");
    bytes header = from_hex("2a864886f70d010905 310f170d");
    // Texts of 12 and 14 characters, one on each side of the length accepted, and no text at all.
    for (const char *time : {"24031512000Z", "2403151200000Z", static_cast<const char *>(nullptr)}) {
        // The clock can tick during the build, so the second before it and the second after it are
        // both accepted.
        time_t before = ::time(nullptr);
        bytes der = build(pfx, bytes(32, 3), time);
        time_t after = ::time(nullptr);
        size_t at = find(der, header);
        ASSERT_LT(at, der.size());
        std::string written(der.begin() + static_cast<long>(at + header.size()),
                            der.begin() + static_cast<long>(at + header.size() + 13));
        char expect_before[32], expect_after[32];
        struct tm t;
        strftime(expect_before, sizeof expect_before, "%y%m%d%H%M%SZ", gmtime_r(&before, &t));
        strftime(expect_after, sizeof expect_after, "%y%m%d%H%M%SZ", gmtime_r(&after, &t));
        EXPECT_TRUE(written == expect_before || written == expect_after) << written;
    }
}

TEST(Pkcs7Build, FailsWithoutAKey) {
    // A copy, since the loaded record is shared with other tests and must keep its key size.
    qv_pfx pfx = creds("signer.pem");
    pfx.key.n_bytes = 0;
    // Marker values that are never dereferenced; they show that a failed build leaves both outputs
    // as they were.
    uint8_t *der = reinterpret_cast<uint8_t *>(1);
    size_t len = 99;
    char err[64] = "";
    EXPECT_EQ(qv_pkcs7_build_signed_data(&pfx, bytes(32).data(), kTime, &der, &len, err, sizeof err), -1);
    EXPECT_STREQ(err, "RSA signing failed");
    EXPECT_EQ(der, reinterpret_cast<uint8_t *>(1));
    EXPECT_EQ(len, 99u);
}

TEST(Pkcs7Build, OpenSslVerifiesAndParsesOurMessage) {
    TempDir dir;
    bytes content = read_file(source_file("include/pdfsign.h"));
    write_file(dir.file("content"), content);
    for (const char *file : {"signer.pem", "signer3072.pem", "signer4096.pem", "expired.pem"}) {
        write_file(dir.file("sig.der"), build(creds(file), sha256_of(content), nullptr));
        std::string out;
        // -noverify leaves out the check of the signer's certificate, which an expired one would
        // not pass; -binary stops openssl from converting line ends before it hashes the content.
        EXPECT_EQ(run("openssl cms -verify -binary -inform DER -noverify -in " + shell_quote(dir.file("sig.der")) +
                          " -content " + shell_quote(dir.file("content")) + " -out /dev/null",
                      &out),
                  0)
            << file << ": " << out;
        EXPECT_NE(out.find("Verification successful"), std::string::npos) << out;
        EXPECT_EQ(run("openssl asn1parse -inform DER -in " + shell_quote(dir.file("sig.der")), &out), 0) << out;
        EXPECT_NE(out.find(":pkcs7-signedData"), std::string::npos);
        EXPECT_NE(out.find(":messageDigest"), std::string::npos);
    }
}

/* ---- Verifier ------------------------------------------------------------ */

TEST(Pkcs7Verify, ChecksItsOwnMessage) {
    bytes digest = sha256_of(to_bytes("document"));
    bytes der = build(creds("signer.pem"), digest);
    Verdict v = verify(der, digest);
    EXPECT_EQ(v.result, 1) << v.err;
    EXPECT_EQ(v.signer, "CN=Test Signer");
    EXPECT_EQ(v.signing_date, "2024-03-15");
    EXPECT_EQ(v.not_before, creds("signer.pem").not_before);
    EXPECT_EQ(v.not_after, creds("signer.pem").not_after);
    EXPECT_EQ(v.err, "untouched");

    // One letter differs, so the digest does. The name and the validity dates are still reported,
    // but the signing date is withheld unless the digest matches.
    Verdict other = verify(der, sha256_of(to_bytes("Document")));
    EXPECT_EQ(other.result, 0);
    EXPECT_EQ(other.err, "Document hash mismatch (document altered after signing)");
    EXPECT_EQ(other.signing_date, "");
    EXPECT_EQ(other.signer, "CN=Test Signer");
    EXPECT_EQ(other.not_before, v.not_before);

    // Bytes after the outer element are ignored, so a caller may pass a fixed-size field filled up
    // with zeros, as PDF signatures use.
    bytes padded = cat({der, bytes(5000, 0)});
    EXPECT_EQ(verify(padded, digest).result, 1);
}

TEST(Pkcs7Verify, ReportsNamesAndDatesOfTheCertificate) {
    struct Case {
        const char *file;
        const char *signer;
    } cases[] = {{"nocn.pem", ""}, {"expired.pem", "CN=Expired Signer"}, {"notyet.pem", "CN=Future Signer"},
                 {"signer4096.pem", "CN=Test Signer 4096"}};
    for (const Case &c : cases) {
        bytes digest(32, 0x42);
        Verdict v = verify(build(creds(c.file), digest), digest);
        // An expired or not yet valid certificate still verifies: the verifier reports the
        // validity dates and leaves judging them to its caller.
        EXPECT_EQ(v.result, 1) << c.file << ": " << v.err;
        EXPECT_EQ(v.signer, c.signer);
        EXPECT_EQ(v.not_before, creds(c.file).not_before);
        EXPECT_EQ(v.not_after, creds(c.file).not_after);
    }
}

TEST(Pkcs7Verify, ReadsTheSigningTimeOnBothSidesOf2050) {
    bytes digest(32, 9);
    // The two-digit year of a UTCTime means 20YY up to 49 and 19YY from 50, so 49 reads as 2049
    // and 50 as 1950.
    EXPECT_EQ(verify(build(creds("signer.pem"), digest, "491231235959Z"), digest).signing_date, "2049-12-31");
    EXPECT_EQ(verify(build(creds("signer.pem"), digest, "500101000000Z"), digest).signing_date, "1950-01-01");
}

TEST(Pkcs7Verify, AcceptsAbsentOutputs) {
    bytes digest(32, 5);
    bytes der = build(creds("signer.pem"), digest);
    EXPECT_EQ(qv_pkcs7_verify_signed_data(der.data(), der.size(), digest.data(), nullptr, nullptr, nullptr,
                                          nullptr, nullptr, 0),
              1);
    // The zero digest takes the mismatch path, which has an error text to report and here no
    // buffer to put it in.
    EXPECT_EQ(qv_pkcs7_verify_signed_data(der.data(), der.size(), bytes(32).data(), nullptr, nullptr, nullptr,
                                          nullptr, nullptr, 0),
              0);
}

// One change to a message of ours, and what the verifier must answer.
struct Damage {
    const char *name;
    bytes (*change)(bytes der);
    const char *err;  // "untouched" when no message is produced
    bool dates;       // the certificate's dates are still reported
    bool matched;     // the digest matched before the failure: the signing date is reported
};

bytes replace_all(bytes der, const bytes &from, const bytes &to) {
    // Writes over the match in place, so from and to must have the same length; that also keeps
    // the enclosing DER lengths right. The search resumes one byte after a hit, so the loop ends
    // even if the new bytes contain the pattern.
    for (size_t at = find(der, from); at < der.size(); at = find(der, from, at + 1))
        std::copy(to.begin(), to.end(), der.begin() + static_cast<long>(at));
    return der;
}

// Both identifiers take 11 bytes with their tag and length, and the offsets in the rows below
// count from their first byte.
const bytes kRsaId = from_hex("06092a864886f70d010101");
const bytes kMdId = from_hex("06092a864886f70d010904");

const Damage kDamages[] = {
    {"empty", [](bytes) { return bytes(); }, "Invalid PKCS#7 ContentInfo structure", false, false},
    {"a SET outside", [](bytes d) { d[0] = 0x31; return d; }, "Invalid PKCS#7 ContentInfo structure", false, false},
    {"outer length beyond the data", [](bytes d) { d.resize(d.size() - 1); return d; },
     "Invalid PKCS#7 ContentInfo structure", false, false},
    {"ten bytes", [](bytes) { return from_hex("3008 0609 2a864886f70d0101"); }, "RSA public key not found in certificate",
     false, false},
    {"no rsaEncryption identifier", [](bytes d) { return replace_all(d, kRsaId, from_hex("06092a864886f70d010102")); },
     "RSA public key not found in certificate", false, false},
    {"public key not in a BIT STRING",
     [](bytes d) {
         size_t at = find(d, kRsaId);
         // The 11 bytes of identifier and 2 bytes of NULL parameters put the BIT STRING's tag at
         // offset 13. The first hit is the key inside the certificate.
         d[at + 13] = 0x04;
         return d;
     },
     "untouched", false, false},
    {"no messageDigest identifier", [](bytes d) { return replace_all(d, kMdId, from_hex("06092a864886f70d010907")); },
     "messageDigest attribute not found", true, false},
    {"messageDigest value not an OCTET STRING",
     [](bytes d) {
         // After the 11-byte identifier come 31 22 04 20, so offset 11 is the SET's tag and offset
         // 13 that of the OCTET STRING.
         d[find(d, kMdId) + 13] = 0x05;
         return d;
     },
     "untouched", true, false},
    {"messageDigest value not a SET",
     [](bytes d) {
         d[find(d, kMdId) + 11] = 0x30;
         return d;
     },
     "untouched", true, false},
    {"signature not an OCTET STRING",
     [](bytes d) {
         // With a 2048-bit key the message ends in 04 82 01 00 and 256 bytes, so the signature's
         // tag stands 260 bytes from the end.
         d[d.size() - 256 - 4] = 0x03;
         return d;
     },
     "untouched", true, true},
    {"signature byte changed",
     [](bytes d) {
         d[d.size() - 100] ^= 1;
         return d;
     },
     "RSA signature verification failed", true, true},
    {"signature one byte short",
     [](bytes d) {
         d[d.size() - 256 - 2] = 0x00;  // 04 82 00 FF, and the last byte left over
         d[d.size() - 256 - 1] = 0xFF;
         return d;
     },
     "RSA signature verification failed", true, true},
    {"signed attribute changed",
     [](bytes d) {
         // Twenty bytes before the messageDigest identifier lies the F7 of the contentType
         // attribute's identifier. The structure and the digest stay good, so only the signature
         // can show the change.
         d[find(d, kMdId) - 20] ^= 1;
         return d;
     },
     "RSA signature verification failed", true, true},
};

class Pkcs7Damage : public ::testing::TestWithParam<Damage> {};

TEST_P(Pkcs7Damage, AnswersWithTheRightMessage) {
    const Damage &c = GetParam();
    // The same digest goes into the build and the check, so no row can fail merely because the
    // document differs.
    bytes digest(32, 0x77);
    bytes der = c.change(build(creds("signer.pem"), digest));
    Verdict v = verify(der, digest);
    EXPECT_EQ(v.result, 0);
    EXPECT_EQ(v.err, c.err);
    EXPECT_EQ(v.not_before, c.dates ? creds("signer.pem").not_before : "");
    EXPECT_EQ(v.signing_date, c.matched ? "2024-03-15" : "");
}

INSTANTIATE_TEST_SUITE_P(Crafted, Pkcs7Damage, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage> &info) {
                             return case_name(info.param.name, info.index);
                         });

// How far each damaged message reads as a SignedData, and the views of
// the one that reads whole.
TEST(SignedDataWalk, ReadsAsFarAsTheStructureGoes) {
    bytes digest(32, 0x5A);
    const bytes der = build(creds("signer.pem"), digest);
    struct Case {
        const char *name;
        bytes message;
        sd_error error;
    };
    bytes other_type = replace_all(der, from_hex("06092a864886f70d010702"), from_hex("06092a864886f70d010701"));
    bytes bad_signature = der;
    bad_signature[der.size() - 256 - 4] = 0x03;  // the signature's OCTET STRING as a BIT STRING
    bytes short_signature = der;
    short_signature[der.size() - 256 - 2] = 0x00;  // 04 82 00 FF, and the last byte left over
    short_signature[der.size() - 256 - 1] = 0xFF;
    // The one-byte pattern in the SET row hits every 30 in the message and not just the first, but
    // the walk already stops at the outermost tag. The 400-byte cut stops there too, because the
    // outer length reaches past the data.
    const Case cases[] = {
        {"whole", der, SD_OK},
        {"empty", {}, SD_NOT_CONTENT_INFO},
        {"a SET outside", replace_all(der, bytes(der.begin(), der.begin() + 1), {0x31}), SD_NOT_CONTENT_INFO},
        {"another content type", other_type, SD_NOT_SIGNED_DATA},
        {"cut short", bytes(der.begin(), der.begin() + 400), SD_NOT_CONTENT_INFO},
        {"signature of another type", bad_signature, SD_BAD_SIGNER_INFO},
        {"a byte after the signature", short_signature, SD_TRAILING_BYTES},
    };
    for (const Case &c : cases) {
        signed_data_view v;
        // The return value has to be true exactly when the error is SD_OK. The test sets nothing
        // in v beforehand, so the walk must give the error on each of these paths, the empty
        // message included.
        EXPECT_EQ(read_signed_data(c.message.data(), c.message.size(), &v), c.error == SD_OK) << c.name;
        EXPECT_EQ(v.error, c.error) << c.name;
    }
    signed_data_view v;
    ASSERT_TRUE(read_signed_data(der.data(), der.size(), &v));
    EXPECT_TRUE(der_is_oid(v.content_type, OID_DATA, sizeof OID_DATA));
    EXPECT_EQ(v.content.tag, 0);  // detached
    EXPECT_EQ(v.certs.tag, 0xA0);
    EXPECT_EQ(v.sid.tag, 0x30);
    EXPECT_EQ(v.signed_attrs.tag, 0xA0);
    EXPECT_EQ(v.signature.len, 256u);
    // The views point into the message and copy nothing, so der has to outlive v. A signature that
    // ends where the message ends leaves no byte over.
    EXPECT_EQ(v.signature.content + v.signature.len, der.data() + der.size());
    EXPECT_EQ(v.unsigned_attrs.tag, 0);
    // A failed walk keeps what it read before it stopped, and a tag of 0 marks the part it could
    // not take.
    signed_data_view cut;
    read_signed_data(bad_signature.data(), bad_signature.size(), &cut);
    EXPECT_EQ(cut.signed_attrs.tag, 0xA0);  // kept as far as the walk got
    EXPECT_EQ(cut.signature.tag, 0);
}

// The signed attributes are the SignerInfo's [0], whatever bytes the
// attributes before the messageDigest hold: here a value ending in A0,
// which a search backwards from the messageDigest would take for the tag.
TEST(Pkcs7Verify, FindsTheSignedAttributesByTheStructure) {
    bytes digest(32, 0x33);
    auto attribute = [](const uint8_t *oid, size_t len, const bytes &value) {
        return tlv(0x30, cat({oid_elem(oid, len), tlv(0x31, value)}));
    };
    static constexpr uint8_t kPrivateAttribute[] = {0x2A, 0x03, 0x04};  // 1.2.3.4
    // The private value 04 02 11 A0 ends directly before the 30 that opens the messageDigest
    // attribute, so its A0 is the nearest one before that identifier.
    bytes attrs = cat({attribute(OID_ATTR_CONTENT_TYPE, sizeof OID_ATTR_CONTENT_TYPE, oid_elem(OID_DATA, sizeof OID_DATA)),
                       attribute(kPrivateAttribute, sizeof kPrivateAttribute, tlv(0x04, {0x11, 0xA0})),
                       attribute(OID_ATTR_MD, sizeof OID_ATTR_MD, tlv(0x04, digest))});
    uint8_t *der = nullptr;
    size_t len = 0;
    ASSERT_EQ(build_signed_data_from_attrs(&creds("signer.pem"), nullptr, attrs.data(), attrs.size(), nullptr, 0,
                                           &der, &len),
              BUILD_OK);
    bytes message(der, der + len);
    free(der);
    Verdict v = verify(message, digest);
    EXPECT_EQ(v.result, 1) << v.err;
    EXPECT_EQ(v.signer, "CN=Test Signer");
    EXPECT_EQ(v.signing_date, "");  // no signingTime
    EXPECT_EQ(verify(message, bytes(32, 0x34)).err, "Document hash mismatch (document altered after signing)");
}

TEST(Pkcs7Verify, NeedsA0BeforeTheMessageDigest) {
    // A key, then a messageDigest attribute, and no byte A0 anywhere before it.
    bytes key = tlv(0x03, cat({{0}, tlv(0x30, cat({tlv(0x02, from_hex("00c5")), tlv(0x02, {3})}))}));
    // A run of elements with no ContentInfo, SignedData or SignerInfo around them. The digest
    // inside equals the one passed in, so the refusal cannot be a mismatch.
    bytes der = tlv(0x30, cat({kRsaId, {5, 0}, key, kMdId, tlv(0x31, tlv(0x04, bytes(32, 1)))}));
    Verdict v = verify(der, bytes(32, 1));
    EXPECT_EQ(v.result, 0);
    EXPECT_EQ(v.err, "untouched");
}

// Every prefix and many damaged bytes of a real message, each in an
// allocation of exactly its size.
TEST(Pkcs7Verify, SurvivesCutsAndDamage) {
    bytes digest(32, 0x31);
    bytes der = build(creds("signer.pem"), digest);
    // Each cut leaves an outer length that reaches past the data, so no proper prefix may verify.
    for (size_t cut = 0; cut < der.size(); cut++)
        EXPECT_EQ(verify(bytes(der.begin(), der.begin() + static_cast<long>(cut)), digest).result, 0);
    for (size_t at = 0; at < der.size(); at++) {
        // No result is asserted here: a changed byte in the certificate, which the message's
        // signature does not cover, may still verify. What counts is that the verifier returns,
        // stays within its buffers and terminates the signer's text.
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0x80}, uint8_t{0xA0}, uint8_t{0xFF}}) {
            bytes damaged = der;
            if (damaged[at] == value) continue;
            damaged[at] = value;
            Verdict v = verify(damaged, digest);
            ASSERT_LT(v.signer.size(), 256u);
        }
    }
}

/* ---- Messages made by OpenSSL -------------------------------------------- */

// `openssl cms -sign` over a file, detached, as DER.
bytes openssl_sign(const TempDir &dir, const std::string &signer_path, const std::string &extra = "") {
    std::string out;
    // Signs dir's file "content", which the caller must have written, and replaces cms.der on each
    // call. extra enters the shell command as it is, so callers quote the paths in it.
    int status = run("openssl cms -sign -binary -md sha256 -outform DER -in " + shell_quote(dir.file("content")) +
                         " -signer " + shell_quote(signer_path) + " " + extra + " -out " +
                         shell_quote(dir.file("cms.der")),
                     &out);
    EXPECT_EQ(status, 0) << out;
    return read_file(dir.file("cms.der"));
}

TEST(Pkcs7Verify, ChecksWhatOpenSslSigned) {
    TempDir dir;
    bytes content = read_file(source_file("include/pdfsign.h"));
    write_file(dir.file("content"), content);
    auto today = [] {
        char text[32];
        time_t now = time(nullptr);
        struct tm t;
        strftime(text, sizeof text, "%Y-%m-%d", gmtime_r(&now, &t));
        return std::string(text);
    };
    for (const char *file : {"signer.pem", "signer3072.pem", "signer4096.pem"}) {
        // The day is taken in UTC, like the signing time, both before and after the run, so a
        // signature made around midnight passes.
        std::string before = today();
        bytes der = openssl_sign(dir, cred(file));
        std::string after = today();
        Verdict v = verify(der, sha256_of(content));
        EXPECT_EQ(v.result, 1) << file << ": " << v.err;
        EXPECT_EQ(v.signer, std::string("CN=") + creds(file).subject_cn);
        EXPECT_EQ(v.not_after, creds(file).not_after);
        EXPECT_TRUE(v.signing_date == before || v.signing_date == after) << v.signing_date;

        bytes changed = content;
        changed[changed.size() / 2] ^= 0x20;
        Verdict bad = verify(der, sha256_of(changed));
        EXPECT_EQ(bad.result, 0);
        EXPECT_EQ(bad.err, "Document hash mismatch (document altered after signing)");
    }
}

// An ECDSA signer's failure is told as one, not as an RSA failure.
TEST(Pkcs7Verify, NamesTheSchemeThatFailed) {
    TempDir dir;
    bytes content = to_bytes("content signed with P-256");
    write_file(dir.file("content"), content);
    bytes der = openssl_sign(dir, testdata("algorithms/p256.pem"));
    EXPECT_EQ(verify(der, sha256_of(content)).result, 1);
    // An ECDSA signature is a DER sequence of r and then s. Changing a byte in the value of s
    // leaves the encoding well formed, so the failure comes from the signature check itself.
    der[der.size() - 3] ^= 0x01;  // inside s
    Verdict v = verify(der, sha256_of(content));
    EXPECT_EQ(v.result, 0);
    EXPECT_EQ(v.err, "ECDSA signature verification failed");
    EXPECT_EQ(v.signer, "CN=P-256 Signer");
}

// One element of a message: where it starts, where its content starts, and
// its total length.
struct At {
    uint8_t tag;
    size_t start, content, total;
};

At elem_at(const bytes &b, size_t at) {
    At e{0, at, 0, 0};
    const uint8_t *c = nullptr;
    size_t len;
    // total counts the header too, so start + total is where the next element begins. An outer
    // header 30 82 05 44 at offset 0 gives content 4 and total 1352.
    EXPECT_EQ(der_read_header(b.data() + at, b.size() - at, &e.tag, &c, &len, &e.total), 0) << at;
    if (c) e.content = static_cast<size_t>(c - b.data());
    return e;
}

// The parts of a ContentInfo around the certificates field of its
// SignedData: 30 { 06, A0 { 30 { 02, 31, 30, A0 { certificates }, rest } } }.
struct Certificates {
    bytes content_type;        // the 06 element
    bytes head, tail;          // the SignedData content before and after the field
    std::vector<bytes> certs;  // the field's elements, in order
};

Certificates split_certificates(const bytes &der) {
    At info = elem_at(der, 0);
    At type = elem_at(der, info.content);
    At explicit0 = elem_at(der, type.start + type.total);
    At signed_data = elem_at(der, explicit0.content);
    size_t at = signed_data.content;
    for (int i = 0; i < 3; i++) at += elem_at(der, at).total;  // version, algorithms, content info
    At field = elem_at(der, at);
    EXPECT_EQ(field.tag, 0xA0);
    auto slice = [&](size_t from, size_t to) {
        return bytes(der.begin() + static_cast<long>(from), der.begin() + static_cast<long>(to));
    };
    Certificates out;
    out.content_type = slice(type.start, type.start + type.total);
    // head and tail leave out the SEQUENCE's own header, because with_certificates writes a new
    // one for the changed length.
    out.head = slice(signed_data.content, field.start);
    out.tail = slice(field.start + field.total, signed_data.start + signed_data.total);
    for (size_t p = field.content; p < field.start + field.total;) {
        At cert = elem_at(der, p);
        // A total of 0 would keep p in place and the loop would never end.
        if (!cert.total) break;
        out.certs.push_back(slice(p, p + cert.total));
        p += cert.total;
    }
    return out;
}

// The same message around other certificates, with the enclosing lengths
// written anew.
bytes with_certificates(const bytes &der, const std::vector<bytes> &certs) {
    // The signature covers the signed attributes and not the certificates, so it stays valid as
    // long as head and tail are copied unchanged. tlv writes the enclosing lengths from the inside
    // outwards, each from the content it wraps.
    Certificates parts = split_certificates(der);
    bytes field;
    for (const bytes &c : certs) field = cat({field, c});
    bytes signed_data = tlv(0x30, cat({parts.head, tlv(0xA0, field), parts.tail}));
    return tlv(0x30, cat({parts.content_type, tlv(0xA0, signed_data)}));
}

TEST(Pkcs7Verify, FindsTheSignerAmongSeveralCertificates) {
    TempDir dir;
    bytes content = to_bytes("signed by the chain signer\n");
    write_file(dir.file("content"), content);
    bytes der = openssl_sign(dir, cred("chain_signer.crt"),
                             "-inkey " + shell_quote(cred("chain_ca_first.pem")) + " -certfile " +
                                 shell_quote(cred("ca.pem")));
    bytes digest = sha256_of(content);
    Certificates parts = split_certificates(der);
    ASSERT_EQ(parts.certs.size(), 2u);
    Pfx signer, ca;
    // Settles which certificate is which before the reordering below relies on it.
    ASSERT_EQ(pfx_read_certificate(parts.certs[0].data(), parts.certs[0].size(), &signer.rec), 0);
    ASSERT_EQ(pfx_read_certificate(parts.certs[1].data(), parts.certs[1].size(), &ca.rec), 0);
    ASSERT_STREQ(signer.rec.subject_cn, "Chain Signer");
    ASSERT_STREQ(ca.rec.subject_cn, "Test CA");

    // OpenSSL's order: the signer's certificate first.
    Verdict v = verify(der, digest);
    EXPECT_EQ(v.result, 1) << v.err;
    EXPECT_EQ(v.signer, "CN=Chain Signer");

    // The CA's first: the certificates are not signed, so the message stays valid.
    bytes ca_first = with_certificates(der, {parts.certs[1], parts.certs[0]});
    ASSERT_EQ(ca_first.size(), der.size());
    write_file(dir.file("ca_first.der"), ca_first);
    std::string out;
    // OpenSSL has to accept the reordered message as well, so the success below is not a leniency
    // of this verifier alone.
    EXPECT_EQ(run("openssl cms -verify -binary -inform DER -noverify -in " + shell_quote(dir.file("ca_first.der")) +
                      " -content " + shell_quote(dir.file("content")) + " -out /dev/null",
                  &out),
              0)
        << out;
    v = verify(ca_first, digest);
    EXPECT_EQ(v.result, 1) << v.err;
    EXPECT_EQ(v.signer, "CN=Chain Signer");
    EXPECT_EQ(v.not_before, signer.rec.not_before);
    EXPECT_EQ(v.not_after, signer.rec.not_after);
    EXPECT_EQ(v.err, "untouched");

    // The document changed: the first certificate's names, as before.
    v = verify(ca_first, sha256_of(to_bytes("other")));
    EXPECT_EQ(v.err, "Document hash mismatch (document altered after signing)");
    EXPECT_EQ(v.signer, "CN=Test CA");

    // No certificate verifies: the first certificate's names and dates.
    std::vector<bytes> others = pem_certs_der(cred("other.pem"));
    v = verify(with_certificates(der, {parts.certs[1], others[0]}), digest);
    EXPECT_EQ(v.result, 0);
    EXPECT_EQ(v.err, "RSA signature verification failed");
    EXPECT_EQ(v.signer, "CN=Test CA");
    EXPECT_EQ(v.not_before, ca.rec.not_before);

    // A single certificate that is not the signer's fails as before.
    v = verify(with_certificates(der, {others[0]}), digest);
    EXPECT_EQ(v.result, 0);
    EXPECT_EQ(v.err, "RSA signature verification failed");
    EXPECT_EQ(v.signer, "CN=Other Signer");

    // An unreadable element before the signer's certificate is passed over.
    v = verify(with_certificates(der, {tlv(0x30, {0x05, 0x00}), parts.certs[1], parts.certs[0]}), digest);
    EXPECT_EQ(v.result, 1) << v.err;
    EXPECT_EQ(v.signer, "CN=Chain Signer");
}

}  // namespace

namespace {

TEST(Pkcs7Interface, RefusesAbsentInputs) {
    const qv_pfx &pfx = creds("signer.pem");
    uint8_t digest[32] = {0};
    uint8_t *der = nullptr;
    size_t len = 0;
    char err[64] = "";
    // The builder answers absent input with -1, the verifier with 0, the same value it gives for a
    // failed check.
    EXPECT_EQ(qv_pkcs7_build_signed_data(nullptr, digest, kTime, &der, &len, err, sizeof err), -1);
    EXPECT_STREQ(err, "Invalid NULL arguments");
    EXPECT_EQ(qv_pkcs7_build_signed_data(&pfx, nullptr, kTime, &der, &len, nullptr, 0), -1);
    EXPECT_EQ(qv_pkcs7_build_signed_data(&pfx, digest, kTime, nullptr, &len, nullptr, 0), -1);
    EXPECT_EQ(der, nullptr);

    strcpy(err, "");
    // The length claims 100 bytes behind a null pointer, so the refusal must come before any of
    // them is read.
    EXPECT_EQ(qv_pkcs7_verify_signed_data(nullptr, 100, digest, nullptr, nullptr, nullptr, nullptr, err,
                                          sizeof err),
              0);
    EXPECT_STREQ(err, "Invalid PKCS#7 ContentInfo structure");
    // A well-formed message, so that the missing digest is the reason for the refusal.
    bytes message = build(pfx, bytes(32, 0));
    EXPECT_EQ(qv_pkcs7_verify_signed_data(message.data(), message.size(), nullptr, nullptr, nullptr, nullptr,
                                          nullptr, err, sizeof err),
              0);
    EXPECT_STREQ(err, "Invalid NULL arguments");
}

}  // namespace
