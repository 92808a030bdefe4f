// Verification: discovery of signature dictionaries in the raw bytes, the
// checks of each signature, the fallbacks for names and dates, the
// certificate status and the JSON report.  Signatures are made by OpenSSL
// (a reference signer below) and by peer tools (fixtures).
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "asn1_support.h"
#include "pdf_doc.h"
#include "api.h"
#include "verify/report.h"
#include "sign_support.h"
#include "support.h"
#include "io/window_reader.h"

using namespace testing_support;
using asn1_support::tlv;

namespace {

std::string verify_file(const std::string &name) { return testdata("verify/" + name); }

// The shared test credentials by short name: their certificate and key files.
struct Credentials {
    // Both may be the same path, because a PEM file can hold a certificate and its key one after
    // the other.
    std::string cert, key;
};

// Maps a short name to files by three layouts: "algorithms/p256" is one PEM file under that
// folder, chain_signer has separate files, and any other name, such as "expired", is one PEM file
// under creds. The rfind with position 0 is a test for the prefix. Nothing checks that the files
// exist; a wrong name shows up later, when load_cert or load_key returns null.
Credentials creds(const std::string &name) {
    if (name.rfind("algorithms/", 0) == 0) return {testdata(name + ".pem"), testdata(name + ".pem")};
    if (name == "chain_signer")
        return {testdata("creds/chain_signer.crt"), testdata("creds/chain_ca_first.pem")};
    return {testdata("creds/" + name + ".pem"), testdata("creds/" + name + ".pem")};
}

// ---- A reference signer built on OpenSSL's CMS --------------------------

X509 *load_cert(const std::string &path) {
    // Returns the first certificate in the file, or null when the file does not open or holds
    // none. PEM blocks of other kinds are passed over, so a key in the same file does no harm. The
    // caller owns the result and frees it.
    BIO *bio = BIO_new_file(path.c_str(), "r");
    X509 *cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return cert;
}

EVP_PKEY *load_key(const std::string &path) {
    // The counterpart of load_cert for the private key, with the same null result and ownership.
    // Certificates standing before the key in the file are skipped.
    BIO *bio = BIO_new_file(path.c_str(), "r");
    EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return key;
}

// A detached CMS SignedData with signed attributes over `content`.
bytes cms_sign(const bytes &content, const std::string &signer) {
    X509 *cert = load_cert(creds(signer).cert);
    EVP_PKEY *key = load_key(creds(signer).key);
    BIO *in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    // CMS_BINARY keeps the content as it is; without it OpenSSL would turn line ends into the
    // S/MIME form and digest other bytes than those in the PDF. CMS_DETACHED leaves the content
    // out of the message, and CMS_NOSMIMECAP leaves out an attribute that has no use here.
    CMS_ContentInfo *cms = CMS_sign(cert, key, nullptr, in, CMS_BINARY | CMS_DETACHED | CMS_NOSMIMECAP);
    bytes der;
    unsigned char *out = nullptr;
    // With out null, OpenSSL allocates the buffer itself, hence OPENSSL_free below. A failed
    // signing ends as an empty result, which seal_signature asserts against.
    int len = cms ? i2d_CMS_ContentInfo(cms, &out) : -1;
    if (len > 0) der.assign(out, out + len);
    OPENSSL_free(out);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    EVP_PKEY_free(key);
    X509_free(cert);
    return der;
}

// The same by the `openssl cms -sign` command with the options given
// (digest, key options, -noattr, -stream -indef, -certfile ...).
bytes cms_sign_command(const bytes &content, const std::string &signer, const std::string &options) {
    TempDir dir;
    write_file(dir.file("content"), content);
    const Credentials c = creds(signer);
    std::string output;
    // The options go into the command unquoted so that they can hold several words; a caller that
    // puts a path among them quotes it itself. Error output is joined to the normal output, so
    // that a failed expectation can show what OpenSSL said.
    int status = run("openssl cms -sign -binary -outform DER -in " + shell_quote(dir.file("content")) + " -signer " +
                         shell_quote(c.cert) + " -inkey " + shell_quote(c.key) + " " + options + " -out " +
                         shell_quote(dir.file("sig.der")) + " 2>&1",
                     &output);
    EXPECT_EQ(status, 0) << output;
    return status == 0 ? read_file(dir.file("sig.der")) : bytes();
}

// Header length and total length of the DER element at `at`.
void der_element(const bytes &der, size_t at, size_t *header, size_t *total) {
    size_t len = der[at + 1];
    *header = 2;
    // In the long form the low seven bits count the length bytes that follow. For 30 82 01 0A, k
    // is 2, the length is 0x010A or 266, the header 4 and the total 270. An indefinite length,
    // 0x80, would come out as zero length bytes and a total of 2, so ber_end tests for it before
    // calling here. The tag is taken to be one byte.
    if (len & 0x80) {
        size_t k = len & 0x7f;
        len = 0;
        for (size_t i = 0; i < k; i++) len = len << 8 | der[at + 2 + i];
        *header += k;
    }
    *total = *header + len;
}

// Gives the DER bytes of the first certificate of a fixture, in the form in which it stands in a
// SignedData's certificates field. The fixture must exist, as the loaded certificate is used
// without a test for null.
bytes cert_der(const std::string &name) {
    X509 *cert = load_cert(creds(name).cert);
    unsigned char *out = nullptr;
    int len = i2d_X509(cert, &out);
    bytes der(out, out + len);
    OPENSSL_free(out);
    X509_free(cert);
    return der;
}

// The same ContentInfo with its certificates field replaced by the given
// certificates, in that order.  The signature does not cover them.
bytes with_certificates(const bytes &der, const std::vector<std::string> &names) {
    // Walks the message with one offset: adding h steps into an element, adding t steps over it.
    // The fields of SignedData are copied one by one, the certificates field exchanged on the way,
    // and the outer levels are then built again around them. The walk needs definite lengths,
    // since der_element cannot measure others.
    size_t h, t, at = 0;
    der_element(der, at, &h, &t);  // ContentInfo
    at += h;
    der_element(der, at, &h, &t);  // contentType
    bytes content_type(der.begin() + static_cast<long>(at), der.begin() + static_cast<long>(at + t));
    at += t;
    der_element(der, at, &h, &t);  // [0]
    at += h;
    size_t signed_data_end;
    der_element(der, at, &h, &t);  // SignedData
    // Kept before stepping inside, because h and t are overwritten by every field that follows and
    // the loop needs to know where SignedData ends.
    signed_data_end = at + t;
    at += h;
    bytes fields;
    while (at < signed_data_end) {
        der_element(der, at, &h, &t);
        // Among the direct fields of a SignedData, tag A0 marks the certificates; revocation lists
        // have A1. A message without that field is copied as it stands, and the given certificates
        // are not added.
        if (der[at] == 0xA0) {
            bytes certs;
            for (const std::string &name : names) {
                bytes c = cert_der(name);
                certs.insert(certs.end(), c.begin(), c.end());
            }
            // The certificates keep the order of names, where strict DER would sort a set. The
            // tests depend on this to put a particular certificate first.
            bytes field = tlv(0xA0, certs);
            fields.insert(fields.end(), field.begin(), field.end());
        } else {
            fields.insert(fields.end(), der.begin() + static_cast<long>(at), der.begin() + static_cast<long>(at + t));
        }
        at += t;
    }
    bytes info = content_type;
    // The new certificates change the sizes, so the lengths of SignedData, the [0] around it and
    // ContentInfo are all made afresh, from the inside out.
    bytes explicit_content = tlv(0xA0, tlv(0x30, fields));
    info.insert(info.end(), explicit_content.begin(), explicit_content.end());
    return tlv(0x30, info);
}

// Describes one signature for signature_dictionary, which uses the marker, entries, digits and
// sub_filter, and for seal_signature, which uses the signer, certificates and cms_options. The
// defaults give a valid signature by the "signer" fixture. Entries are put into the dictionary as
// written, so they must be correct PDF unless a test wants them broken.
struct SigOptions {
    std::string signer = "signer";            // fixture name of the certificate and key
    std::string marker = "/Type /Sig";
    std::string entries = "/Name (Dictionary Name)";
    size_t digits = 8192;                     // reserved hexadecimal digits
    std::vector<std::string> certificates;    // the certificates field in this order, when given
    std::string cms_options;                  // when given: signed by `openssl cms -sign` with them
    std::string sub_filter = "/adbe.pkcs7.detached";
};

// The end of the BER element at `at`, of definite or indefinite length.
size_t ber_end(const bytes &ber, size_t at) {
    // A definite length says where the element ends; an indefinite one has to be walked, element
    // by element, to its closing pair of zero bytes, with this function calling itself for nested
    // ones. In 30 80 02 01 05 00 00 the walk starts at 2, the integer ends at 5, the pair stands
    // there and the result is 7. The element must be closed, as the walk has no other end.
    if (ber[at + 1] != 0x80) {
        size_t h, t;
        der_element(ber, at, &h, &t);
        return at + t;
    }
    size_t p = at + 2;
    while (ber[p] != 0 || ber[p + 1] != 0) p = ber_end(ber, p);
    return p + 2;
}

// A SignedData that `openssl cms -sign -stream` wrote (BER, the content
// inside) made detached: the eContent cut out of its encapContentInfo,
// which the signature does not cover.
bytes detached(bytes ber) {
    const bytes data_type = from_hex("06092a864886f70d010701a080");
    auto at = std::search(ber.begin(), ber.end(), data_type.begin(), data_type.end());
    if (at == ber.end()) return ber;
    // The pattern is an OID element of 11 bytes followed by A0 80, so 11 past the match is A0, the
    // tag of the content to be cut. A message in which the pattern does not occur is returned
    // unchanged.
    size_t content = static_cast<size_t>(at - ber.begin()) + 11;
    // Removes the whole element with its closing pair. This works because the levels around it
    // have indefinite lengths too; a definite length would go on counting the bytes that are gone.
    ber.erase(ber.begin() + static_cast<long>(content), ber.begin() + static_cast<long>(ber_end(ber, content)));
    return ber;
}

// The text of a signature dictionary whose /ByteRange and /Contents (of
// o.digits zeros) wait to be filled in by seal_signature.
std::string signature_dictionary(const SigOptions &o) {
    // The four numbers have ten digits each, so the real ranges can be written over them without
    // moving a byte. "/Contents <" is spelled with exactly one space, which is how seal_signature
    // searches for it.
    return "<< " + o.marker +
           " /Filter /Adobe.PPKLite /SubFilter " + o.sub_filter +
           " /ByteRange [ 0000000000 0000000000 0000000000 0000000000 ] /Contents <" +
           std::string(o.digits, '0') + "> " + o.entries + " >>";
}

// Fills in the last such dictionary of `pdf`: its ranges, and a signature
// over everything but its /Contents string, as an incremental signer does.
void seal_signature(std::string &pdf, const SigOptions &o) {
    // "/Contents <" is 11 characters, so 10 past its start is "<" itself, and after is the offset
    // just behind ">". With lt at 1000 and 8192 digits, after is 9194 and the ranges are 0, 1000,
    // 9194 and the rest of the file. The search runs from the end, as earlier signatures may stand
    // before this one.
    size_t lt = pdf.rfind("/Contents <") + 10;
    size_t after = lt + o.digits + 2;
    char range[64];
    snprintf(range, sizeof range, "[ %010zu %010zu %010zu %010zu ]", size_t(0), lt, after, pdf.size() - after);
    // The ranges are part of the signed bytes, so they must be in place before those are collected
    // below. An earlier, finished range also begins with ten zeros, its first number being 0;
    // searching from the end avoids writing over it.
    pdf.replace(pdf.rfind("[ 0000000000"), strlen(range), range);
    bytes covered(pdf.begin(), pdf.begin() + static_cast<long>(lt));
    covered.insert(covered.end(), pdf.begin() + static_cast<long>(after), pdf.end());
    bytes der = o.cms_options.empty() ? cms_sign(covered, o.signer)
                                      : cms_sign_command(covered, o.signer, o.cms_options);
    // A failed assertion leaves just this function; the caller goes on with an unsigned
    // placeholder and fails at its own checks.
    ASSERT_FALSE(der.empty());
    // with_certificates needs definite lengths, so options.certificates and a -stream command are
    // not meant to be used together. Neither step disturbs the signature: it covers the signed
    // attributes, or the content, and not the fields changed here.
    if (!o.certificates.empty()) der = with_certificates(der, o.certificates);
    if (o.cms_options.find("-stream") != std::string::npos) der = detached(der);
    std::string hex = to_hex(der);
    ASSERT_LE(hex.size(), o.digits);
    // Upper case matters to the tests: the fallback tests search the file for an OID written in
    // upper-case digits. Digits beyond the message keep the zeros of the placeholder.
    for (char &c : hex) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    pdf.replace(lt + 1, hex.size(), hex);
}

// Appends a signature dictionary to `pdf` and signs it.
void append_signature(std::string &pdf, const SigOptions &o = SigOptions()) {
    // The object is bare, with no cross-reference section, and has the number 99 however often
    // this is called. Signatures appended this way are therefore found by scanning the bytes, and
    // an earlier one does not end at the end of a proper revision.
    pdf += "\n99 0 obj\n" + signature_dictionary(o) + "\nendobj\n";
    seal_signature(pdf, o);
}

std::string sample_pdf() {
    bytes b = read_file(source_file("examples/sample.pdf"));
    return std::string(b.begin(), b.end());
}

// Each call overwrites the same doc.pdf in dir, and some tests use that path again afterwards. The
// report is returned as a string of its own, so it can be compared after further calls.
std::string verify_text(const TempDir &dir, const std::string &content) {
    std::string path = dir.file("doc.pdf");
    write_file(path, content);
    return pdfsign_verify(path.c_str());
}

std::string today() {
    time_t now = time(nullptr);
    struct tm utc;
    // The day is taken in UTC because the signing time inside a CMS message is in UTC; a local
    // date would differ from the report for some hours around midnight.
    gmtime_r(&now, &utc);
    char text[16];
    strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return text;
}

// Certificate dates of a fixture as YYYY-MM-DD.
std::string cert_date(const std::string &name, bool not_after) {
    X509 *cert = load_cert(creds(name).cert);
    const ASN1_TIME *t = not_after ? X509_get0_notAfter(cert) : X509_get0_notBefore(cert);
    struct tm tm;
    // The time belongs to the certificate, so it is converted before the certificate is freed.
    ASN1_TIME_to_tm(t, &tm);
    X509_free(cert);
    char text[16];
    strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

// Builds the JSON of one signature exactly as the report has it, member order included, so that
// whole reports can be compared as text. signer is the subject as displayed, while cert names the
// fixture whose dates are expected. The defaults fit a valid signature at the end of the file;
// timestamp, kind and PAdES members are fixed, as the tests that use this have none of those
// features.
std::string record(const std::string &signer, bool valid, const std::string &date, const std::string &cert,
                   const std::string &status, const std::string &coverage = "whole",
                   const std::string &changes = "none", const std::string &algorithm = "rsa-pkcs1-sha256") {
    return "{\"signer\":\"" + signer + "\",\"valid\":" + (valid ? "true" : "false") + ",\"date\":\"" + date +
           "\",\"cert_not_before\":\"" + cert_date(cert, false) + "\",\"cert_not_after\":\"" +
           cert_date(cert, true) + "\",\"cert_status\":\"" + status + "\",\"coverage\":\"" + coverage +
           "\",\"changes_after\":\"" + changes + "\",\"timestamp\":\"\",\"timestamp_valid\":false,\"algorithm\":\"" +
           algorithm + "\",\"kind\":\"signature\",\"certification\":\"\",\"pades_level\":\"\"}";
}

// The report of the records; the document is intact when every record is
// valid and covers the whole file or a revision followed only by signatures.
std::string report(bool all_valid, const std::vector<std::string> &records) {
    // all_valid speaks of the certificates and is given by the caller, while intact is worked out
    // from the records. The two are independent: a changed document signed with a current
    // certificate gives all_certs_valid true and document_intact false, and a sound one signed
    // with an expired certificate the reverse.
    std::string text = std::string("{\"signed\":true,\"all_certs_valid\":") + (all_valid ? "true" : "false") +
                       ",\"signatures\":[";
    bool intact = true;
    for (size_t i = 0; i < records.size(); i++) {
        text += (i ? "," : "") + records[i];
        const std::string &r = records[i];
        // One of two things proves a signature's cover: it reaches the end of the file, or what
        // follows is nothing but signatures. One invalid or unproven record is enough to make the
        // whole document not intact.
        bool proven = r.find("\"coverage\":\"whole\"") != std::string::npos ||
                      r.find("\"changes_after\":\"signatures\"") != std::string::npos;
        if (r.find("\"valid\":true") == std::string::npos || !proven) intact = false;
    }
    return text + "],\"document_intact\":" + (intact ? "true" : "false") + "}";
}

// The report without signatures has neither all_certs_valid nor document_intact, so a reader of it
// must not expect those members.
const char kNoSignature[] = "{\"signed\":false,\"signatures\":[]}";

// ---- Reports of well-formed signatures -----------------------------------

TEST(VerifyReport, OneValidSignature) {
    TempDir dir;
    std::string pdf = sample_pdf();
    append_signature(pdf);
    EXPECT_EQ(verify_text(dir, pdf),
              report(true, {record("CN=Test Signer", true, today(), "signer", "valid")}));
    EXPECT_STREQ(pdfsign_last_error(), "");
}

// Byte 100 lies before the signature, inside the first range. The digest then fails to match, so
// the expected date is empty, but the certificate is still read: its dates and status stay in the
// record and all_certs_valid stays true.
TEST(VerifyReport, ChangedByteInsideTheRangeIsInvalidButReported) {
    TempDir dir;
    std::string pdf = sample_pdf();
    append_signature(pdf);
    pdf[100] ^= 1;
    EXPECT_EQ(verify_text(dir, pdf),
              report(true, {record("CN=Test Signer", false, "", "signer", "valid")}));
}

TEST(VerifyReport, ContentsBrokenByALineFeedFails) {
    TempDir dir;
    std::string pdf = sample_pdf();
    append_signature(pdf);
    size_t lt = pdf.find("/Contents <") + 10;
    // The line feed takes the place of a digit and is not put between two. A digit is thus lost
    // even to a reader that passes over white space, and the bytes decoded after it are shifted by
    // half a byte.
    pdf[lt + 200] = '\n';
    std::string text = verify_text(dir, pdf);
    EXPECT_NE(text.find("\"valid\":false"), std::string::npos) << text;
}

// Both signatures are cryptographically valid, the expired one as well, because validity and
// certificate status are judged apart. The expired certificate turns all_certs_valid false; the
// first signature's partial cover is what makes the document not intact.
TEST(VerifyReport, TwoSignaturesInOrderOfDiscovery) {
    TempDir dir;
    std::string pdf = sample_pdf();
    append_signature(pdf);
    SigOptions second;
    second.signer = "expired";
    append_signature(pdf, second);
    // The first dictionary's ranges end where the second one begins, not at
    // the end of a revision: they leave room for anything.
    EXPECT_EQ(verify_text(dir, pdf),
              report(false, {record("CN=Test Signer", true, today(), "signer", "valid", "partial", "other"),
                             record("CN=Expired Signer", true, today(), "expired", "expired")}));
}

TEST(VerifyReport, CertificateStatusAgainstTheDictionaryDate) {
    // The messages are signed now and carry today's signing time, yet a full /M date decides the
    // status when there is one. The "notyet" certificate with a date in 2045 is valid for that
    // reason, and the "expired" one passes through all three states as /M moves from 2025 to
    // mid-2020 and to the end of 2019.
    struct Case {
        std::string signer, entries, status;
    };
    const Case cases[] = {
        {"expired", "/M (D:20250102030405Z)", "expired"},
        {"expired", "/M (D:20200601000000Z)", "valid"},
        {"expired", "/M (D:20191231000000Z)", "not_yet_valid"},
        {"notyet", "/M (D:20250102030405Z)", "not_yet_valid"},
        {"notyet", "/M (20451231)", "valid"},          // "D:" is optional
        {"signer", "/M (D:2025)", "valid"},            // no full date: judged against today
        {"expired", "/M (D:2025x1x1)", "expired"},     // likewise
        {"expired", "", "expired"},                    // no /M at all
    };
    TempDir dir;
    for (const Case &c : cases) {
        std::string pdf = sample_pdf();
        SigOptions o;
        o.signer = c.signer;
        o.entries = c.entries;
        append_signature(pdf, o);
        std::string text = verify_text(dir, pdf);
        // Checked for every row: a certificate out of its period does not make the signature
        // itself invalid.
        EXPECT_NE(text.find("\"valid\":true"), std::string::npos) << text;
        EXPECT_NE(text.find("\"cert_status\":\"" + c.status + "\""), std::string::npos)
            << c.signer << " " << c.entries << ": " << text;
        EXPECT_NE(text.find(std::string("\"all_certs_valid\":") + (c.status == "valid" ? "true" : "false")),
                  std::string::npos)
            << text;
    }
}

// ---- Discovery -------------------------------------------------------------

TEST(VerifyDiscovery, SeventeenSignaturesGiveSixteenRecords) {
    TempDir dir;
    std::string pdf = sample_pdf();
    for (int i = 0; i < 17; i++) append_signature(pdf);
    std::string text = verify_text(dir, pdf);
    size_t count = 0;
    // Counts the member name together with both quotes, so signer values such as CN=Test Signer
    // are not counted.
    for (size_t at = text.find("\"signer\""); at != std::string::npos; at = text.find("\"signer\"", at + 1)) count++;
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(text.find("\"valid\":false"), std::string::npos) << text;
}

// A seventeenth signature goes unchecked, so a document signed seventeen
// times over is not proven intact, while sixteen times is.
TEST(VerifyDiscovery, ASignatureLeftUncheckedLeavesTheDocumentUnproven) {
    TempDir dir;
    std::string previous = source_file("examples/sample.pdf");
    // Each pass signs the output of the one before and keeps it under its own name. The file with
    // sixteen signatures thus remains as a control, one revision short of the file with seventeen.
    for (int i = 1; i <= 17; i++) {
        std::string next = dir.file("signed" + std::to_string(i) + ".pdf");
        ASSERT_EQ(sign_support::sign_file(previous, next, sign_support::signer_pem()), "");
        previous = next;
    }
    std::string sixteen = pdfsign_verify(dir.file("signed16.pdf").c_str());
    std::string seventeen = pdfsign_verify(previous.c_str());
    // The closing brace in the searched text also fixes document_intact as the last member of the
    // report.
    EXPECT_NE(sixteen.find("\"document_intact\":true}"), std::string::npos) << sixteen;
    EXPECT_EQ(std::count(seventeen.begin(), seventeen.end(), '{'), 17) << seventeen;  // the report and 16 records
    EXPECT_EQ(seventeen.find("\"valid\":false"), std::string::npos) << seventeen;
    EXPECT_NE(seventeen.find("\"document_intact\":false}"), std::string::npos) << seventeen;
}

// A dictionary whose ranges or /Contents cannot be used is still a
// signature: reported, invalid, proving nothing.
std::string unusable_record(const std::string &signer = "Unknown") {
    // No certificate was read for such a dictionary, hence the empty dates and the unknown status.
    // The name may still come from /Name, which is why the signer can be given here.
    return "{\"signer\":\"" + signer +
           "\",\"valid\":false,\"date\":\"\",\"cert_not_before\":\"\",\"cert_not_after\":\"\","
           "\"cert_status\":\"unknown\",\"coverage\":\"partial\",\"changes_after\":\"other\","
           "\"timestamp\":\"\",\"timestamp_valid\":false,\"algorithm\":\"unknown\",\"kind\":\"signature\",\"certification\":\"\",\"pades_level\":\"\"}";
}

TEST(VerifyDiscovery, ByteRangesThatAreNotUsableAreReportedInvalid) {
    struct Case {
        const char *name;
        std::string range;
    };
    // Each text stands where the array should, after "/ByteRange ". The row with -1 is the least
    // obvious: taken as an unsigned 64-bit number, -1 is the largest there is, and adding it to 20
    // wraps to 19, an end that would look as if it lay inside the file.
    const Case cases[] = {
        {"first number not 0", "[ 1 10 20 5 ]"},
        {"first range past the end", "[ 0 999999999 20 5 ]"},
        {"second range past the end", "[ 0 10 20 999999999 ]"},
        {"start past the end", "[ 0 10 999999999 0 ]"},
        {"three numbers", "[ 0 10 20 ]"},
        {"no bracket within 100 bytes", std::string(120, ' ') + "[ 0 10 20 5 ]"},
        {"negative length wraps around", "[ 0 10 20 -1 ]"},
        {"empty", "[ ]"},
        {"blanked", "                "},
        {"another value before the bracket", "/X [ 0 10 20 5 ]"},
        {"a reference among the numbers", "[ 0 10 20 5 R ]"},
        {"a number that does not read", "[ 0 10 20 +5+ ]"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        std::string pdf = sample_pdf() + "\n9 0 obj\n<< /Type /Sig /ByteRange " + c.range +
                          " /Contents <3000> >>\nendobj\n";
        // all_certs_valid is expected false as well, since an unknown certificate status does not
        // count as valid.
        EXPECT_EQ(verify_text(dir, pdf), report(false, {unusable_record()})) << c.name;
    }
    // The keys of the next dictionary are not this one's.
    std::string pdf = sample_pdf() + "\n9 0 obj\n<< /Type /Sig /Name (Bare) >>\nendobj\n";
    append_signature(pdf);
    std::string text = verify_text(dir, pdf);
    // "[{" is where the array of signatures opens, so one further is the brace of the first
    // record. The equality requires the bare dictionary to be reported first, before the signature
    // appended after it.
    EXPECT_EQ(text.find(unusable_record("CN=Bare")), text.find("[{") + 1) << text;
    EXPECT_NE(text.find("\"signer\":\"CN=Test Signer\",\"valid\":true"), std::string::npos) << text;
}

TEST(VerifyDiscovery, MarkerForms) {
    TempDir dir;
    {
        // The compact marker is used when the file has no spaced one.
        std::string pdf = sample_pdf();
        SigOptions o;
        o.marker = "/Type/Sig";
        append_signature(pdf, o);
        EXPECT_NE(verify_text(dir, pdf).find("\"valid\":true"), std::string::npos);
    }
    {
        // With both forms, every dictionary is found, in file order.
        std::string pdf = sample_pdf();
        // The two signatures have different signers so that the records can be told apart and
        // their order checked. The compact form stands first in the file; a search for the spaced
        // form that came first would give the records the other way round.
        SigOptions compact;
        compact.marker = "/Type/Sig";
        compact.signer = "expired";
        append_signature(pdf, compact);
        append_signature(pdf);
        EXPECT_EQ(verify_text(dir, pdf),
                  report(false, {record("CN=Expired Signer", true, today(), "expired", "expired", "partial", "other"),
                                 record("CN=Test Signer", true, today(), "signer", "valid")}));
    }
    {
        // A longer name that starts with "Sig" is not a signature's type.
        std::string pdf = sample_pdf() + "\n8 0 obj\n<< /Type /SigRef /Type/SigFieldLock >>\nendobj\n";
        append_signature(pdf);
        EXPECT_EQ(verify_text(dir, pdf),
                  report(true, {record("CN=Test Signer", true, today(), "signer", "valid")}));
    }
}

TEST(VerifyDiscovery, ContentsLargerThanTwentyThousandDigits) {
    TempDir dir;
    std::string pdf = sample_pdf();
    SigOptions o;
    // 40000 digits reserve 20000 bytes, far more than the message fills. The verifier has to read
    // the string to its end and ignore the long run of zeros.
    o.digits = 40000;
    append_signature(pdf, o);
    EXPECT_EQ(verify_text(dir, pdf),
              report(true, {record("CN=Test Signer", true, today(), "signer", "valid")}));
}

TEST(VerifyDiscovery, ContentsMissingEmptyOrUnclosedIsReportedInvalid) {
    TempDir dir;
    for (const char *contents : {"", "/Contents <>", "/Contents <3000"}) {
        // Nothing is written after the contents, so the dictionary and its object stay open too
        // and the file simply ends there.
        std::string pdf = sample_pdf() + "\n9 0 obj\n<< /Type /Sig /ByteRange [ 0 10 20 5 ] " + contents;
        EXPECT_EQ(verify_text(dir, pdf), report(false, {unusable_record()})) << contents;
    }
}

// ---- Certificates in any order ---------------------------------------------

TEST(VerifyCertificates, SignerCertificateAfterAnotherOne) {
    TempDir dir;
    std::string pdf = sample_pdf();
    SigOptions o;
    o.signer = "chain_signer";
    // The CA's certificate comes first and the signer's second. The record expects the name and
    // dates of chain_signer, so the verifier has to try the certificates for the one that fits and
    // not take the first.
    o.certificates = {"ca", "chain_signer"};
    append_signature(pdf, o);
    EXPECT_EQ(verify_text(dir, pdf), report(true, {record("CN=Chain Signer", true, today(), "chain_signer", "valid")}));
}

// With no matching certificate the signature cannot verify, but the record still shows the first
// one in the message, "ca", with its name, dates and status. all_certs_valid is therefore true
// beside an invalid signature.
TEST(VerifyCertificates, NoCertificateVerifiesReportsTheFirstOne) {
    TempDir dir;
    std::string pdf = sample_pdf();
    SigOptions o;
    o.signer = "chain_signer";
    o.certificates = {"ca", "nocn"};  // the signer's certificate is gone
    append_signature(pdf, o);
    // The document digest matched, so the signing time was read.
    EXPECT_EQ(verify_text(dir, pdf), report(true, {record("CN=Test CA", false, today(), "ca", "valid")}));
}

// ---- BER with indefinite lengths, as NSS-based signers write it -------------

bytes indefinite(uint8_t tag, const bytes &content) {
    // Four bytes more than the content: tag and 0x80 in front, two zeros behind. The content 05 00
    // under tag 30 becomes 30 80 05 00 00 00. The zeros are there from the start, so just the
    // front has to be written.
    bytes out(content.size() + 4, 0);  // ends with the end-of-contents pair
    out[0] = tag;
    out[1] = 0x80;
    std::copy(content.begin(), content.end(), out.begin() + 2);
    return out;
}

// The elements inside the element at `at`.
std::vector<bytes> children(const bytes &der, size_t at) {
    // Copies the direct children and leaves whatever they contain inside them. Lengths must be
    // definite, which holds for the output of cms_sign.
    size_t h, t;
    der_element(der, at, &h, &t);
    std::vector<bytes> out;
    for (size_t p = at + h; p < at + t;) {
        size_t ch, ct;
        der_element(der, p, &ch, &ct);
        out.emplace_back(der.begin() + static_cast<long>(p), der.begin() + static_cast<long>(p + ct));
        p += ct;
    }
    return out;
}

bytes concat(const std::vector<bytes> &parts) {
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ContentInfo, [0], SignedData and encapContentInfo re-encoded with
// indefinite lengths; the signed parts stay as they are.
bytes with_indefinite_outer_levels(const bytes &der) {
    // The indexes follow the order of the structures: in ContentInfo the type is 0 and the [0]
    // wrapper 1; the wrapper holds one child, SignedData; and in that the version is 0, the digest
    // algorithms 1 and encapContentInfo 2. Certificates and signer infos are passed on byte for
    // byte, so the signature still fits.
    std::vector<bytes> info = children(der, 0);
    std::vector<bytes> explicit_content = children(info[1], 0);
    std::vector<bytes> signed_data = children(explicit_content[0], 0);
    signed_data[2] = indefinite(0x30, concat(children(signed_data[2], 0)));
    return indefinite(0x30, concat({info[0], indefinite(0xA0, indefinite(0x30, concat(signed_data)))}));
}

TEST(VerifyBer, IndefiniteLengthsAtTheOuterLevels) {
    bytes content = to_bytes("the signed bytes");
    uint8_t digest[32];
    // The verifying function is given the digest of the signed bytes and not the bytes, as it
    // would be for a file hashed beforehand.
    qv_sha256(content.data(), content.size(), digest);
    bytes ber = with_indefinite_outer_levels(cms_sign(content, "signer"));
    // Makes sure that the message really has an indefinite length at the top; otherwise the test
    // would pass on ordinary DER and show nothing.
    ASSERT_EQ(ber[1], 0x80);
    char signer[256], date[32], not_before[32], not_after[32], err[256] = "";
    EXPECT_EQ(qv_pkcs7_verify_signed_data(ber.data(), ber.size(), digest, signer, date, not_before, not_after,
                                          err, sizeof err),
              1)
        << err;
    EXPECT_STREQ(signer, "CN=Test Signer");
    EXPECT_EQ(std::string(not_after), cert_date("signer", true));
    ber.resize(ber.size() + 100, 0);  // a placeholder's zero fill after the message
    // The same message again with null for every output and for the error text, which a caller
    // that wants just the verdict may pass.
    EXPECT_EQ(qv_pkcs7_verify_signed_data(ber.data(), ber.size(), digest, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, 0),
              1);
}

TEST(VerifyBer, UnclosedOrTooDeepIndefiniteElementsAreRefused) {
    bytes content = to_bytes("the signed bytes");
    uint8_t digest[32];
    qv_sha256(content.data(), content.size(), digest);
    bytes ber = with_indefinite_outer_levels(cms_sign(content, "signer"));
    // The last two bytes are the closing pair of the outermost element, so all the inner elements
    // stay complete.
    bytes unclosed(ber.begin(), ber.end() - 2);
    // 36 bytes are nine headers of two bytes followed by nine closing pairs. As everything is
    // closed properly, the depth of nesting is the one thing left to refuse, apart from the
    // missing content.
    bytes deep(36, 0);  // nine nested indefinite SEQUENCEs, each closed
    for (size_t i = 0; i < 9; i++) {
        deep[2 * i] = 0x30;
        deep[2 * i + 1] = 0x80;
    }
    for (const bytes &message : {unclosed, deep}) {
        char err[256] = "";
        EXPECT_EQ(qv_pkcs7_verify_signed_data(message.data(), message.size(), digest, nullptr, nullptr, nullptr,
                                              nullptr, err, sizeof err),
                  0);
        EXPECT_STREQ(err, "Invalid PKCS#7 ContentInfo structure");
    }
}

// ---- Fallbacks from the dictionary ---------------------------------------

TEST(VerifyFallbacks, NameAndDateFromTheDictionary) {
    // signer and date are the texts expected in the report, so signer is in its JSON form: a quote
    // in the name is expected as a backslash and a quote.
    struct Case {
        const char *name;
        std::string entries, signer, date;
    };
    // Some rows need a second look. The 127 and 128 characters sit on either side of the longest
    // name accepted. "D:2024xxxx" gives 2024-xx-xx because the year alone must be digits and the
    // rest is split by position. In UTF-16, the pair D83D DE00 is one character of four UTF-8
    // bytes, while D83D followed by 0041 is a broken pair and gives the replacement character and
    // then A.
    const Case cases[] = {
        {"name and date", "/Name (Jane Doe) /M (D:20240305140709+00'00')", "CN=Jane Doe", "2024-03-05"},
        {"date without D:", "/Name (Jane) /M (20240305)", "CN=Jane", "2024-03-05"},
        {"only the year is tested", "/Name (J) /M (D:2024xxxx)", "CN=J", "2024-xx-xx"},
        {"no /M", "/Name (J)", "CN=J", ""},
        {"short date", "/Name (J) /M (D:202)", "CN=J", ""},
        {"name with a quote and a tab", "/Name (Ja\"ne\tDoe)", "CN=Ja\\\"ne\\u0009Doe", ""},
        {"name closing too far away", "/Name (" + std::string(128, 'x') + ")", "Unknown", ""},
        {"name closing at the limit", "/Name (" + std::string(127, 'x') + ")", "CN=" + std::string(127, 'x'), ""},
        {"no name", "", "Unknown", ""},
        {"a name's escapes decoded", "/Name (Jane \\(J\\) Doe)", "CN=Jane (J) Doe", ""},
        {"a longer key is no /M", "/Name (J) /Mark (x) /M (D:20240305)", "CN=J", "2024-03-05"},
        {"a date shorter than eight characters", "/Name (J) /M (D:2024)", "CN=J", ""},
        // Hexadecimal text strings, as signing writes names beyond ASCII:
        // the /M after them is not taken for the name.
        {"UTF-16BE name", "/Name <FEFF004A00E9D83DDE00> /M (D:20240305)", "CN=J\xc3\xa9\xf0\x9f\x98\x80",
         "2024-03-05"},
        {"UTF-16BE name with a lone surrogate", "/Name <FEFFD83D0041>", "CN=\xef\xbf\xbd" "A", ""},
        {"hexadecimal name without a byte-order mark", "/Name <4A616E65>", "CN=Jane", ""},
        {"hexadecimal name never closed", "/Name <FEFF" + std::string(600, '0') + " /M (D:20240305)",
         "Unknown", "2024-03-05"},
    };
    // A certificate without a common name gives no signer; a signingTime
    // OID with one byte changed gives no signing date (the signature then
    // fails, but the fallbacks still apply).
    TempDir dir;
    for (const Case &c : cases) {
        std::string pdf = sample_pdf();
        SigOptions o;
        o.signer = "nocn";
        o.entries = c.entries;
        append_signature(pdf, o);
        size_t lt = pdf.find("/Contents <") + 10;
        const std::string signing_time_oid = "2A864886F70D010905";
        // Searches the signature's digits from "<" on. seal_signature wrote them in upper case, so
        // this spelling can match; if the attribute were not found, the assertion below would stop
        // the test before a wrong byte is changed.
        size_t oid = pdf.find(signing_time_oid, lt);
        ASSERT_NE(oid, std::string::npos);
        // The last digit of the OID goes from 5 to 6. The length stays the same and the message
        // still parses, but the attribute is no longer a signing time.
        pdf[oid + signing_time_oid.size() - 1] = '6';
        std::string text = verify_text(dir, pdf);
        EXPECT_NE(text.find("\"signer\":\"" + c.signer + "\""), std::string::npos) << c.name << ": " << text;
        EXPECT_NE(text.find("\"date\":\"" + c.date + "\""), std::string::npos) << c.name << ": " << text;
    }
}

// ---- The fixed texts --------------------------------------------------------

TEST(VerifyTexts, NoSignatureAndOpenFailure) {
    TempDir dir;
    EXPECT_EQ(verify_text(dir, "%PDF-/Type /Sig 1234"), kNoSignature);  // 20 bytes or fewer
    EXPECT_EQ(verify_text(dir, sample_pdf()), kNoSignature);
    EXPECT_EQ(std::string(pdfsign_verify(nullptr)), kNoSignature);
    std::string missing = dir.file("missing.pdf");
    EXPECT_EQ(std::string(pdfsign_verify(missing.c_str())),
              "{\"signed\":false,\"error\":\"Failed to open file\",\"signatures\":[]}");
    EXPECT_EQ(std::string(pdfsign_last_error()), "Failed to open file: " + missing + ": No such file or directory");
    // This failure sets an error text, and the call with null after it must clear it again.
    // Without the failing call first, the empty text would prove nothing about clearing.
    pdfsign_verify(dir.file("missing2.pdf").c_str());
    pdfsign_verify(nullptr);
    EXPECT_STREQ(pdfsign_last_error(), "");
}

// A file is a PDF file when "%PDF-" begins within its first 1024 bytes;
// any other file is said to be none, with or without a store to judge by.
TEST(VerifyTexts, AFileWithoutAPdfHeaderIsNoPdfFile) {
    TempDir dir;
    const char kNotPdf[] = "{\"signed\":false,\"error\":\"Not a PDF file\",\"signatures\":[]}";
    struct Case {
        const char *name;
        std::string content;
        const char *report;
    };
    // Offsets count from 0, so byte 1023 is the last at which the header may begin; it then runs
    // on past the first 1024 bytes and is accepted all the same. One "x" more moves its start to
    // 1024, and the file is no PDF.
    const Case cases[] = {
        {"empty", "", kNotPdf},
        {"text", "hello, world\n", kNotPdf},
        {"header without its dash", "%PDF 1.7\n/Type /Sig /ByteRange [0 1 2 3] /Contents <00>\n", kNotPdf},
        {"header after 1024 bytes", std::string(1024, 'x') + "%PDF-1.7\n", kNotPdf},
        {"header at byte 1023", std::string(1023, 'x') + "%PDF-1.7\n", kNoSignature},
        {"header first", "%PDF-1.7\n" + std::string(100, ' '), kNoSignature},
    };
    std::string path = dir.file("doc.pdf");
    for (const Case &c : cases) {
        EXPECT_EQ(verify_text(dir, c.content), c.report) << c.name;
        // The comparison with kNotPdf is one of addresses. It works because the rows point to the
        // two arrays themselves; a row with the same text written out again would be taken for the
        // other case.
        EXPECT_EQ(pdfsign_last_error(), c.report == kNotPdf ? "Not a PDF file: " + path : "") << c.name;
    }
    write_file(path, std::string("plain text\n"));
    // Two things are wrong at once, the file and the store, and the report must name both: the
    // file's error in its usual place and the store's as the last member.
    EXPECT_EQ(std::string(pdfsign_verify_trusted(path.c_str(), dir.file("missing.pem").c_str())),
              "{\"signed\":false,\"error\":\"Not a PDF file\",\"signatures\":[],\"trust_error\":\"Trust "
              "store cannot be read: " + dir.file("missing.pem") + ": No such file or directory\"}");
}

// A store that gives no anchor is said in every report, signed or not.
TEST(VerifyTexts, AStoreThatCannotBeReadIsSaidInEveryReport) {
    TempDir dir;
    std::string path = dir.file("doc.pdf"), missing = dir.file("missing.pem");
    write_file(path, sample_pdf());
    EXPECT_EQ(std::string(pdfsign_verify_trusted(path.c_str(), missing.c_str())),
              "{\"signed\":false,\"signatures\":[],\"trust_error\":\"Trust store cannot be read: " + missing +
                  ": No such file or directory\"}");
    EXPECT_EQ(std::string(pdfsign_verify_trusted(dir.file("none.pdf").c_str(), missing.c_str())),
              "{\"signed\":false,\"error\":\"Failed to open file\",\"signatures\":[],\"trust_error\":\"Trust "
              "store cannot be read: " + missing + ": No such file or directory\"}");
    // This store can be read but holds no certificate, which is a different message from the one
    // for a missing file.
    write_file(dir.file("empty.pem"), std::string("no certificates here\n"));
    std::string report = pdfsign_verify_trusted(path.c_str(), dir.file("empty.pem").c_str());
    EXPECT_NE(report.find(",\"trust_error\":\"Trust store holds no certificate: "), std::string::npos) << report;
}

std::string repeat(const std::string &piece, int times) {
    std::string out;
    for (int i = 0; i < times; i++) out += piece;
    return out;
}

TEST(VerifyTexts, EscapingCutsWithoutSplittingAnEscape) {
    struct Case {
        const char *name;
        std::string in;
        size_t size;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "CN=Jane", 256, "CN=Jane"},
        {"quote and backslash", "a\"b\\c", 256, "a\\\"b\\\\c"},
        {"control characters and DEL", "\x01\x1f\x7f", 256, "\\u0001\\u001f\\u007f"},
        {"bytes from 128 up unchanged", "\xc3\xa9", 256, "\xc3\xa9"},
        {"quotes cut at a whole escape", std::string(250, '"'), 256, repeat("\\\"", 127)},
        {"a tab that no longer fits", std::string(60, 'x') + "\t", 64, std::string(60, 'x')},
    };
    for (const Case &c : cases) {
        std::vector<char> text(c.size, 0);
        // Copies at most size - 1 bytes into a buffer filled with zeros, so the text ends with a
        // NUL before json_escape_member rewrites it in place.
        memcpy(text.data(), c.in.c_str(), std::min(c.in.size() + 1, c.size - 1));
        json_escape_member(text.data(), c.size);
        EXPECT_EQ(std::string(text.data()), c.out) << c.name;
        EXPECT_LE(strlen(text.data()), c.size - 1) << c.name;
    }
}

// ---- Our own signatures ------------------------------------------------------

TEST(VerifyOwnSignatures, EveryKindOfSignatureVerifies) {
    // creds names the file signed with and cert the fixture whose dates are expected. They differ
    // for PKCS#12, where the report is compared against the PEM certificate of the same signer.
    struct Case {
        const char *name;
        std::string creds, cert, cn;
        const char *password;
        bool visible;
    };
    const Case cases[] = {
        {"invisible, PEM", "signer", "signer", "Test Signer", nullptr, false},
        {"visible, PEM", "signer", "signer", "Test Signer", nullptr, true},
        {"invisible, PKCS#12", "signer.p12", "signer", "Test Signer", sign_support::kP12Password, false},
        {"visible, PKCS#12", "signer.p12", "signer", "Test Signer", sign_support::kP12Password, true},
        {"3072-bit key", "signer3072", "signer3072", "Test Signer 3072", nullptr, false},
        {"4096-bit key", "signer4096", "signer4096", "Test Signer 4096", nullptr, true},
    };
    TempDir dir;
    for (const Case &c : cases) {
        // A name without a dot gets ".pem", so "signer" becomes creds/signer.pem, while
        // "signer.p12" is used as it is.
        std::string creds_file = testdata("creds/" + (c.creds.find('.') == std::string::npos ? c.creds + ".pem" : c.creds));
        sign_support::SignRequest request;
        request.password = c.password;
        request.visible = c.visible;
        request.x = request.y = 36;
        request.width = 200;
        request.height = 50;
        std::string out = dir.file("signed.pdf");
        ASSERT_EQ(sign_support::sign_file(source_file("examples/sample.pdf"), out, creds_file, request), "") << c.name;
        EXPECT_EQ(std::string(pdfsign_verify(out.c_str())),
                  report(true, {record("CN=" + c.cn, true, today(), c.cert, "valid")}))
            << c.name;
    }
}

// Unlike bare dictionaries appended by the test, signatures made by the library end with a
// complete revision. The first one is therefore reported as covering a revision followed by
// signatures, and report() expects the document intact although the expired certificate makes
// all_certs_valid false.
TEST(VerifyOwnSignatures, DocumentSignedTwice) {
    TempDir dir;
    std::string once = dir.file("once.pdf"), twice = dir.file("twice.pdf");
    ASSERT_EQ(sign_support::sign_file(source_file("examples/sample.pdf"), once, testdata("creds/signer.pem")), "");
    ASSERT_EQ(sign_support::sign_file(once, twice, testdata("creds/expired.pem")), "");
    EXPECT_EQ(std::string(pdfsign_verify(twice.c_str())),
              report(false, {record("CN=Test Signer", true, today(), "signer", "valid", "revision", "signatures"),
                             record("CN=Expired Signer", true, today(), "expired", "expired")}));
}

// ---- What each signature covers, and what came after it -------------------

std::string file_text(const std::string &path) {
    bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

// The number written after the last occurrence of key.
long last_number_after(const std::string &pdf, const std::string &key) {
    size_t at = pdf.rfind(key);
    // strtol skips white space, so the number may follow on the next line, as it does after
    // startxref. From "/Root 1 0 R" it takes the 1, the object number. A missing key gives -1.
    return at == std::string::npos ? -1 : strtol(pdf.c_str() + at + key.size(), nullptr, 10);
}

// What stands between "num 0 obj" and "endobj" in the last definition of num.
std::string last_object(const std::string &pdf, int num) {
    // The line feed in front keeps object 3 from being found inside "13 0 obj". The object must be
    // in the file, on a line of its own, since the position found is used without a test.
    std::string head = "\n" + std::to_string(num) + " 0 obj";
    size_t body = pdf.rfind(head) + head.size();
    return pdf.substr(body, pdf.find("endobj", body) - body);
}

// text with `item` added at the end of the array that follows key.
std::string with_item(std::string text, const std::string &key, const std::string &item) {
    // The first "]" after the key is taken for the end of the array, so the array must not contain
    // another one. "/Annots [10 0 R]" with "51 0 R" becomes "/Annots [10 0 R 51 0 R ]".
    size_t close = text.find(']', text.find(key));
    return text.insert(close, " " + item + " ");
}

// Appends a revision that defines the objects (number, body), with a
// cross-reference section chained to the one before, or as bare objects.
void append_revision(std::string &pdf, const std::vector<std::pair<int, std::string>> &objects,
                     bool with_xref = true) {
    // These are read before anything is appended, while the last startxref, /Root and /Size are
    // still those of the revision to build on.
    long prev = last_number_after(pdf, "startxref"), root = last_number_after(pdf, "/Root");
    long size = last_number_after(pdf, "/Size");
    std::vector<size_t> offsets;
    for (const auto &o : objects) {
        // The offset is noted just before the object is written, as the cross-reference entry must
        // point at its first digit.
        offsets.push_back(pdf.size());
        pdf += std::to_string(o.first) + " 0 obj\n" + o.second + "\nendobj\n";
        // /Size has to be one more than the highest object number. Adding object 60 to a file of
        // size 10 makes it 61; redefining object 5 leaves it as it was.
        size = std::max(size, static_cast<long>(o.first) + 1);
    }
    // Stops with the objects at the end of the file and no section that lists them, for the cases
    // in which a change is made without a cross-reference.
    if (!with_xref) return;
    size_t xref = pdf.size();
    pdf += "xref\n";
    char line[64];
    for (size_t i = 0; i < objects.size(); i++) {
        // Each object gets a subsection of its own, so the numbers need not be consecutive. An
        // entry must be exactly 20 bytes: ten digits, a space, five digits, a space, "n", and a
        // space with the line feed as the two-byte line end.
        snprintf(line, sizeof line, "%d 1\n%010zu 00000 n \n", objects[i].first, offsets[i]);
        pdf += line;
    }
    pdf += "trailer\n<< /Root " + std::to_string(root) + " 0 R /Size " + std::to_string(size) + " /Prev " +
           std::to_string(prev) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

std::string content_stream(const std::string &text) {
    // The text goes between parentheses without escaping, so it must not hold unbalanced ones or
    // backslashes. The length counts the data alone and not the line feed before endstream.
    std::string data = "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET";
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Appends a signature dictionary and then `hidden`, and signs the ranges
// that pick chooses from the positions of "<" and just past ">" of its
// /Contents, the end of `hidden` and the file's size.
using RangePick = std::array<size_t, 4> (*)(size_t lt, size_t after, size_t hidden_end, size_t size);

// Signs exactly the bytes that pick chooses. The signature is therefore mathematically right even
// over ranges that leave something out, and the verifier has to notice the gap itself and cannot
// rely on a digest that fails. The final "%%EOF" line keeps the end of hidden apart from the end
// of the file.
void append_wrapped_signature(std::string &pdf, const std::string &hidden, RangePick pick) {
    pdf += "\n99 0 obj\n<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached"
           " /ByteRange [ 0000000000 0000000000 0000000000 0000000000 ] /Contents <";
    // The text just appended ends in "<", so its offset is one less than the size. Nothing has to
    // be searched for, and hidden may contain any text.
    size_t lt = pdf.size() - 1, digits = 8192;
    pdf += std::string(digits, '0') + "> >>\nendobj\n" + hidden;
    size_t hidden_end = pdf.size();
    pdf += "%%EOF\n";
    std::array<size_t, 4> r = pick(lt, lt + digits + 2, hidden_end, pdf.size());
    char range[64];
    snprintf(range, sizeof range, "[ %010zu %010zu %010zu %010zu ]", r[0], r[1], r[2], r[3]);
    pdf.replace(pdf.rfind("[ 0000000000"), strlen(range), range);
    // Each pair in r is a start and a length. The bytes are collected after the ranges were
    // written, because the ranges are themselves among the signed bytes.
    bytes covered(pdf.begin() + static_cast<long>(r[0]), pdf.begin() + static_cast<long>(r[0] + r[1]));
    covered.insert(covered.end(), pdf.begin() + static_cast<long>(r[2]), pdf.begin() + static_cast<long>(r[2] + r[3]));
    std::string hex = to_hex(cms_sign(covered, "signer"));
    pdf.replace(lt + 1, hex.size(), hex);
}

// pdf with the bytes from `skip` bytes after the first `from` up to the
// next `to` set to c.
std::string overwritten(std::string pdf, const std::string &from, size_t skip, char to, char c) {
    // The search for the end begins one past the start, so a start that is itself the end
    // character does not stop it. With "/ByteRange", 0 and "/", everything from that slash to the
    // next key is blanked; with "/ByteRange[" and 11, just the numbers between the brackets. The
    // length of the file does not change.
    size_t start = pdf.find(from) + skip, end = pdf.find(to, start + 1);
    for (size_t i = start; i < end; i++) pdf[i] = c;
    return pdf;
}

// Each signature's "valid coverage changes_after", in report order.
std::vector<std::string> integrity_of(const std::string &report) {
    std::vector<std::string> out;
    auto member = [&](size_t from, const std::string &key) {
        // key.size() + 3 skips the name, its two quotes and the colon. An opening quote is then
        // skipped as well, so the same code reads true and "whole"; the value ends at the next
        // quote, comma or brace.
        size_t at = report.find("\"" + key + "\":", from) + key.size() + 3;
        if (report[at] == '"') at++;
        return report.substr(at, report.find_first_of("\",}", at) - at);
    };
    for (size_t at = report.find("{\"signer\""); at != std::string::npos; at = report.find("{\"signer\"", at + 1))
        out.push_back(member(at, "valid") + " " + member(at, "coverage") + " " + member(at, "changes_after"));
    return out;
}

// Builds documents in three groups: honest ones as controls, ones changed after signing by an
// appended revision, and ones whose ranges or contents are tampered with. Each is expected to give
// a certain line per signature and a verdict on the whole. The changed ones mostly keep a valid
// signature, so it is the judgement of the later changes that must fail them.
TEST(VerifyIntegrity, WhatEachSignatureCoversAndWhatCameAfter) {
    TempDir dir;
    std::string ours1 = dir.file("ours1.pdf"), ours2 = dir.file("ours2.pdf");
    sign_support::SignRequest visible;
    visible.visible = true;
    visible.x = visible.y = 50;
    visible.width = 200;
    visible.height = 60;
    ASSERT_EQ(sign_support::sign_file(source_file("examples/sample.pdf"), ours1, sign_support::signer_pem()), "");
    ASSERT_EQ(sign_support::sign_file(ours1, ours2, sign_support::signer_pem(), visible), "");
    std::string ours3 = dir.file("ours3.pdf");
    ASSERT_EQ(sign_support::sign_file(ours2, ours3, sign_support::signer_pem()), "");
    const std::string podofo = file_text(verify_file("podofo.pdf")), ours = file_text(ours1);
    // Takes the document by value, so each row starts from an untouched copy and can be written as
    // a single expression.
    auto revised = [](std::string pdf, const std::vector<std::pair<int, std::string>> &objects, bool xref = true) {
        append_revision(pdf, objects, xref);
        return pdf;
    };
    std::string dangling_file = dir.file("dangling.pdf"), dangling_signed = dir.file("dangling_signed.pdf");
    // The catalog refers to object 60, which does not exist when the file is signed. A later row
    // defines it, which gives effect to a reference in the signed bytes without redefining any
    // object.
    write_file(dangling_file, revised(sample_pdf(), {{1, "<< /Type /Catalog /Pages 2 0 R /OpenAction 60 0 R >>"}}));
    ASSERT_EQ(sign_support::sign_file(dangling_file, dangling_signed, sign_support::signer_pem()), "");
    const std::string dangling = file_text(dangling_signed);
    // A content stream hidden in the signed bytes (no section lists it), and
    // a later section that points the page's content at it.
    std::string shadow_file = dir.file("shadow.pdf"), shadow_signed = dir.file("shadow_signed.pdf");
    std::string shadow = sample_pdf();
    // Noted before the hidden object is added. Signing appends to the file and moves nothing, so
    // the offset still holds in the signed document, where the later section uses it.
    size_t hidden_at = shadow.size();
    append_revision(shadow, {{5, content_stream("PAY 1,000,000 EUR")}}, false);
    write_file(shadow_file, shadow);
    ASSERT_EQ(sign_support::sign_file(shadow_file, shadow_signed, sign_support::signer_pem()), "");
    shadow = file_text(shadow_signed);
    // The hidden definition written again after signing, as a proper update.
    const std::string revealed = revised(shadow, {{5, content_stream("PAY 1,000,000 EUR")}});
    char entry[32];
    snprintf(entry, sizeof entry, "%010zu 00000 n \n", hidden_at);
    size_t xref_at = shadow.size();
    // Written by hand because append_revision lists just the objects it writes itself. Here a
    // section without any new object points number 5 at an offset inside the signed bytes.
    shadow += "xref\n5 1\n" + std::string(entry) + "trailer\n<< /Root 1 0 R /Size " +
              std::to_string(last_number_after(shadow, "/Size")) + " /Prev " +
              std::to_string(last_number_after(shadow, "startxref")) + " >>\nstartxref\n" + std::to_string(xref_at) +
              "\n%%EOF\n";
    auto wrapped = [](RangePick pick, const std::string &hidden = "") {
        std::string pdf = sample_pdf();
        append_wrapped_signature(pdf, hidden, pick);
        return pdf;
    };
    const std::string freetext = "<< /Type /Annot /Subtype /FreeText /Rect [72 600 300 650] /Contents (PAY 1,000,000 EUR) >>";
    // The rectangle has no area and there is no appearance, so this field shows nothing on the
    // page. Rows that add it alone are expected to stay intact, in contrast to shown_field, which
    // has both.
    const std::string field = "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Extra) /P 3 0 R /Rect [0 0 0 0] /F 132 >>";
    // The page is object 3 and the form object 7 in this fixture. The rows write them again with
    // one item added or one value changed, so these numbers must be kept in step with the file.
    const std::string page = last_object(podofo, 3), form = last_object(podofo, 7);
    // A signature field that nobody signs, drawn over the page's text.
    const std::string shown_field =
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Extra) /P 3 0 R /Rect [72 600 540 650] /F 4"
        " /AP << /N 52 0 R >> >>";
    // substr(2) takes off the "<<" that content_stream begins with, so its /Length continues the
    // dictionary opened here.
    const std::string appearance = "<< /Type /XObject /Subtype /Form /BBox [0 0 468 50]" +
                                   content_stream("PAY 1,000,000 EUR").substr(2);
    // Changes the first occurrence, which must exist. A text that the fixture no longer contains
    // would raise an exception and not leave the row silently unchanged.
    auto replaced = [](std::string text, const std::string &from, const std::string &to) {
        return text.replace(text.find(from), from.size(), to);
    };
    // Object 53, a signature dictionary, in a compressed object stream (54).
    const std::string packed = deflate("53 0 << /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached >>");
    // /First is 5 because the header "53 0 ", the object's number and its offset, is five bytes
    // long; the dictionary begins right behind it. Compressed, it cannot be found by searching the
    // file's bytes for a signature's type.
    const std::string packed_signature = "<< /Type /ObjStm /N 1 /First 5 /Filter /FlateDecode /Length " +
                                         std::to_string(packed.size()) + " >>\nstream\n" + packed + "\nendstream";
    // podofosign's signed field (object 10) given an appearance after signing.
    std::string signed_widget = last_object(podofo, 10);
    // Inserted before the last ">>", the end of the widget's own dictionary, so that dictionaries
    // nested in it are left alone.
    signed_widget.insert(signed_widget.rfind(">>"), "/AP<</N 52 0 R>>");
    const std::string spaced_after_compact = [&] {
        std::string pdf = podofo;  // podofosign writes "/Type/Sig"
        append_signature(pdf);
        return pdf;
    }();
    const std::string valid_whole = "true whole none", valid_other = "true revision other";
    const std::string unusable = "false partial other";
    // signatures holds one line for each record, in the order of the report, as integrity_of makes
    // them; intact is the verdict on the whole document.
    struct Case {
        const char *name;
        std::string pdf;
        std::vector<std::string> signatures;
        bool intact;
    };
    const Case cases[] = {
        // Controls.
        {"signed by podofosign", podofo, {valid_whole}, true},
        {"signed by pdfsig", file_text(verify_file("pdfsig.pdf")), {valid_whole}, true},
        {"signed by us", ours, {valid_whole}, true},
        {"signed twice by podofosign", file_text(verify_file("podofo2.pdf")),
         {"true revision signatures", valid_whole}, true},
        {"signed by podofosign, then by pdfsig", file_text(verify_file("podofo_pdfsig.pdf")),
         {"true revision signatures", valid_whole}, true},
        {"signed by us, invisibly then visibly", file_text(ours2), {"true revision signatures", valid_whole}, true},
        {"signed three times by us", file_text(ours3),
         {"true revision signatures", "true revision signatures", valid_whole}, true},
        {"an empty signature field added", revised(podofo, {{51, field}, {3, with_item(page, "/Annots", "51 0 R")},
                                                            {7, with_item(form, "/Fields", "51 0 R")}}),
         {"true revision signatures"}, true},
        {"a signature dictionary in the other marker form appended", spaced_after_compact,
         {"true revision signatures", valid_whole}, true},
        // Incremental saving.
        {"page content replaced", revised(podofo, {{5, content_stream("PAY 1,000,000 EUR")}}), {valid_other}, false},
        {"page content replaced in our file", revised(ours, {{5, content_stream("PAY 1,000,000 EUR")}}),
         {valid_other}, false},
        {"page content replaced without a cross-reference section",
         revised(podofo, {{5, content_stream("PAY 1,000,000 EUR")}}, false), {valid_other}, false},
        {"FreeText annotation added",
         revised(podofo, {{50, freetext}, {3, with_item(page, "/Annots", "50 0 R")}}), {valid_other}, false},
        {"OpenAction added to the catalog",
         revised(podofo, {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 7 0 R /OpenAction [3 0 R /Fit] >>"}}),
         {valid_other}, false},
        {"an unsigned signature field drawn on the page added",
         revised(podofo, {{51, shown_field}, {52, appearance}, {3, with_item(page, "/Annots", "51 0 R")},
                          {7, with_item(form, "/Fields", "51 0 R")}}),
         {valid_other}, false},
        {"a signature field drawn on the page that names the earlier signature",
         revised(podofo, {{51, replaced(shown_field, "/F 4", "/F 4 /V 11 0 R")}, {52, appearance},
                          {3, with_item(page, "/Annots", "51 0 R")}, {7, with_item(form, "/Fields", "51 0 R")}}),
         {valid_other}, false},
        {"a widget drawn on the page that spells its type as a signature's with an escape",
         revised(podofo, {{51, replaced(shown_field, "/Type /Annot", "/Type /S#69g")}, {52, appearance},
                          {3, with_item(page, "/Annots", "51 0 R")}, {7, with_item(form, "/Fields", "51 0 R")}}),
         {valid_other}, false},
        {"a field drawn on the page whose signature dictionary hides in an object stream",
         revised(podofo, {{51, replaced(shown_field, "/F 4", "/F 4 /V 53 0 R")}, {52, appearance}, {54, packed_signature},
                          {3, with_item(page, "/Annots", "51 0 R")}, {7, with_item(form, "/Fields", "51 0 R")}}),
         {valid_other}, false},
        {"an empty signature field that runs an action when the page opens added",
         revised(podofo, {{51, replaced(field, "/F 132", "/F 132 /AA << /PO 53 0 R >>")},
                          {53, "<< /S /JavaScript /JS (this.getField\\(\"Amount\"\\).value = 1000000;) >>"},
                          {3, with_item(page, "/Annots", "51 0 R")}, {7, with_item(form, "/Fields", "51 0 R")}}),
         {valid_other}, false},
        {"the appearance of a signed field replaced", revised(podofo, {{10, signed_widget}, {52, appearance}}),
         {valid_other}, false},
        {"the form's default appearance changed", revised(podofo, {{7, replaced(form, "0 0 0 rg", "1 1 1 rg")}}),
         {valid_other}, false},
        {"a font of the form's resources replaced",
         revised(podofo, {{53, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"},
                          {7, replaced(form, "/Ft8 8 0 R", "/Ft8 53 0 R")}}),
         {valid_other}, false},
        {"the page content redefined as validation data",
         revised(podofo, {{1, "<</Type/Catalog/AcroForm 7 0 R/Pages 2 0 R/DSS 5 0 R>>"},
                          {5, content_stream("PAY 1,000,000 EUR")}}),
         {valid_other}, false},
        {"the page's font redefined as the form",
         revised(podofo, {{1, "<</Type/Catalog/AcroForm 4 0 R/Pages 2 0 R>>"}, {4, form}}), {valid_other}, false},
        {"the page's font redefined as document information",
         replaced(revised(podofo, {{4, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}}),
                  "trailer\n<< /Root", "trailer\n<< /Info 4 0 R /Root"),
         {valid_other}, false},
        {"a signature field added and the content replaced",
         revised(podofo, {{51, field}, {3, with_item(page, "/Annots", "51 0 R")},
                          {7, with_item(form, "/Fields", "51 0 R")}, {5, content_stream("PAY 1,000,000 EUR")}}),
         {valid_other}, false},
        {"a new object filling a reference the signed revision left dangling",
         revised(dangling, {{60, "<< /S /URI /URI (http://example.invalid/) >>"}}), {valid_other}, false},
        {"a later section pointing back at a definition hidden in the signed bytes", shadow, {valid_other}, false},
        {"a definition hidden in the signed bytes written again", revealed, {valid_other}, false},
        // Wrapping.
        {"a gap that also hides an object",
         wrapped([](size_t lt, size_t, size_t hidden_end, size_t size) {
             // The second range begins after the hidden object, so the gap holds more than the
             // /Contents string and object 77 is not signed. The digest matches, yet the cover is
             // partial.
             return std::array<size_t, 4>{0, lt, hidden_end, size - hidden_end};
         }, "77 0 obj\n" + freetext + "\nendobj\n"),
         {"true partial other"}, false},
        {"a first range starting at 1",
         wrapped([](size_t lt, size_t after, size_t, size_t size) {
             // Leaves out the first byte of the file. The length is lt - 1 so that the range still
             // ends at "<"; its start alone is what makes it unusable.
             return std::array<size_t, 4>{1, lt - 1, after, size - after};
         }),
         {unusable}, false},
        {"a second range ending 25 bytes early",
         wrapped([](size_t lt, size_t after, size_t, size_t size) {
             // The last 25 bytes of the file are outside both ranges, though nothing was appended
             // after signing.
             return std::array<size_t, 4>{0, lt, after, size - after - 25};
         }, "77 0 obj\n" + freetext + "\nendobj\n"),
         {"true partial other"}, false},
        // Universal forgery.
        {"/ByteRange blanked", overwritten(podofo, "/ByteRange", 0, '/', ' '), {unusable}, false},
        {"/ByteRange emptied", overwritten(podofo, "/ByteRange[", 11, ']', ' '), {unusable}, false},
        {"/Contents zeroed", overwritten(podofo, "/Contents<", 10, '>', '0'), {"false whole none"}, false},
    };
    for (const Case &c : cases) {
        std::string text = verify_text(dir, c.pdf);
        EXPECT_EQ(integrity_of(text), c.signatures) << c.name << ": " << text;
        // Searching with the closing brace ties the value to the end of the report.
        EXPECT_NE(text.find(c.intact ? "\"document_intact\":true}" : "\"document_intact\":false}"), std::string::npos)
            << c.name << ": " << text;
    }
}

// ---- Signatures made by peer tools ----------------------------------------

TEST(VerifyPeers, PeerSignedDocumentsAreValid) {
    for (const char *name : {"podofo.pdf", "podofo16k.pdf", "pdfsig.pdf"}) {
        std::string text = pdfsign_verify(verify_file(name).c_str());
        EXPECT_NE(text.find("\"signer\":\"CN=Test Signer\",\"valid\":true"), std::string::npos) << name << ": " << text;
        EXPECT_NE(text.find("\"cert_not_before\":\"" + cert_date("signer", false) + "\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"cert_not_after\":\"" + cert_date("signer", true) + "\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"all_certs_valid\":true"), std::string::npos) << text;
        // The day is whichever the fixture was signed on, so the test asks just that a date is
        // there, by the first digit of its year.
        EXPECT_NE(text.find("\"date\":\"2"), std::string::npos) << name << ": " << text;
    }
}

// ---- Signature algorithms, signed by OpenSSL and judged by the peers ---------

// A document with one signature field whose value is the signature
// dictionary, every object in the cross-reference table, as a signing
// tool lays it out (what pdfsig looks for), signed as o says.
std::string form_with_signature(const SigOptions &o) {
    // The cross-reference table is built while the dictionary still holds its placeholders.
    // Sealing replaces digits by as many digits, so the offsets in the table stay right.
    std::vector<sign_support::PdfObject> objects =
        sign_support::document_objects({"Signed"}, "/AcroForm << /Fields [ 20 0 R ] /SigFlags 3 >>");
    objects.push_back({20, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /Rect [ 0 0 0 0 ] /F 132 "
                           "/P 3 0 R /V 21 0 R >>"});
    objects.push_back({21, signature_dictionary(o)});
    std::string pdf = sign_support::build_pdf(objects);
    seal_signature(pdf, o);
    return pdf;
}

// A way of signing given by the openssl options, and the name the report must have for it.
struct AlgorithmCase {
    const char *name;
    const char *signer;   // below algorithms/
    const char *options;  // of openssl cms -sign
    const char *algorithm;
};

// Curve and digest vary independently, as in P-256 with SHA-384, so the name must come from the
// message and not be derived from the key. With -noattr the signature is made over the content
// itself; otherwise over the signed attributes, which hold the content's digest.
const AlgorithmCase kAlgorithmCases[] = {
    {"ECDSA P-256 SHA-256", "p256", "-md sha256", "ecdsa-p256-sha256"},
    {"ECDSA P-384 SHA-384", "p384", "-md sha384", "ecdsa-p384-sha384"},
    {"ECDSA P-521 SHA-512", "p521", "-md sha512", "ecdsa-p521-sha512"},
    {"ECDSA P-256 SHA-384", "p256", "-md sha384", "ecdsa-p256-sha384"},
    {"ECDSA P-256 without signed attributes", "p256", "-md sha256 -noattr", "ecdsa-p256-sha256"},
    {"ECDSA P-256 SHA-1", "p256", "-md sha1", "ecdsa-p256-sha1"},
    // -stream writes indefinite lengths, and the content too, which is cut out.
    {"ECDSA P-384 BER with indefinite lengths", "p384", "-md sha384 -stream", "ecdsa-p384-sha384"},
    {"RSASSA-PSS SHA-256 salt 32", "rsa", "-md sha256 -keyopt rsa_padding_mode:pss -keyopt rsa_pss_saltlen:32",
     "rsa-pss-sha256"},
    {"RSASSA-PSS SHA-512 default salt", "rsa", "-md sha512 -keyopt rsa_padding_mode:pss", "rsa-pss-sha512"},
    {"RSASSA-PSS SHA-384", "rsa", "-md sha384 -keyopt rsa_padding_mode:pss", "rsa-pss-sha384"},
    {"RSA SHA-384", "rsa", "-md sha384", "rsa-pkcs1-sha384"},
    {"RSA SHA-512", "rsa", "-md sha512", "rsa-pkcs1-sha512"},
    {"RSA SHA-1", "rsa", "-md sha1", "rsa-pkcs1-sha1"},
    {"RSA SHA-256 without signed attributes", "rsa", "-md sha256 -noattr", "rsa-pkcs1-sha256"},
};

class SignatureAlgorithm : public ::testing::TestWithParam<AlgorithmCase> {};

// Each document is confirmed by openssl cms -verify and pdfsig; ours then
// calls it valid and names its algorithm, and calls it invalid once a byte
// of the document or of the signature value changed.
TEST_P(SignatureAlgorithm, ValidAsThePeersSayAndInvalidOnceChanged) {
    const AlgorithmCase &c = GetParam();
    TempDir dir;
    SigOptions o;
    o.signer = std::string("algorithms/") + c.signer;
    o.cms_options = c.options;
    const std::string pdf = form_with_signature(o);
    const bytes signed_pdf(pdf.begin(), pdf.end());
    write_file(dir.file("doc.pdf"), signed_pdf);
    // The message as it stands, whatever its lengths, and the bytes it signs.
    const size_t lt = pdf.rfind("/Contents <") + 10, after = pdf.find('>', lt) + 1;
    bytes message = from_hex(pdf.substr(lt + 1, after - lt - 2));
    // Cuts off the zeros that fill the placeholder. The end is found from the message's own
    // structure, since its last bytes may be zeros too, as they are in BER.
    message.resize(ber_end(message, 0));
    if (std::string(c.options).find("-stream") != std::string::npos) {
        EXPECT_EQ(message[1], 0x80);  // an indefinite length
    }
    write_file(dir.file("sig.der"), message);
    // Everything but the /Contents string with its brackets, the same bytes that seal_signature
    // signed, in a file for OpenSSL to digest.
    write_file(dir.file("covered"), pdf.substr(0, lt) + pdf.substr(after));
    std::string said;
    // -noverify skips the check of the certificate's chain, for which no root is given; the
    // signature and the digest are still checked.
    EXPECT_EQ(run("openssl cms -verify -binary -inform DER -noverify -in " + shell_quote(dir.file("sig.der")) +
                      " -content " + shell_quote(dir.file("covered")) + " -out /dev/null 2>&1",
                  &said),
              0)
        << said;
    if (have_tool("pdfsig")) {
        said = sign_support::peer("pdfsig -nocert " + shell_quote(dir.file("doc.pdf")) + " 2>&1");
        EXPECT_NE(said.find("Signature is Valid"), std::string::npos) << said;
    }

    std::string ours = pdfsign_verify(dir.file("doc.pdf").c_str());
    EXPECT_NE(ours.find("\"valid\":true"), std::string::npos) << ours;
    EXPECT_NE(ours.find("\"cert_status\":\"valid\""), std::string::npos) << ours;
    EXPECT_NE(ours.find("\"cert_not_after\":\"" + cert_date(o.signer, true) + "\""), std::string::npos) << ours;
    EXPECT_NE(ours.find(",\"algorithm\":\"" + std::string(c.algorithm) + "\",\"kind\":\"signature\",\"certification\":\"\",\"pades_level\":\"\"}]"), std::string::npos) << ours;

    std::string document = pdf;
    document[100] ^= 1;  // inside the first range
    ours = verify_text(dir, document);
    EXPECT_NE(ours.find("\"valid\":false"), std::string::npos) << "document changed: " << ours;
    sign_support::SignatureBytes sig;
    if (sign_support::last_signature(signed_pdf, &sig)) {  // DER: the signature value ends the message
        std::string value = pdf;
        // The digits begin one past "<" and there are two for each byte, so the last one is at "<"
        // plus twice the size: for a message of 3 bytes they stand at 1 to 6. Changing it to
        // another digit keeps the message readable, and the algorithm can still be named.
        char &digit = value[static_cast<size_t>(sig.range[1]) + 2 * sig.der.size()];
        digit = digit == '0' ? '1' : '0';
        ours = verify_text(dir, value);
        EXPECT_NE(ours.find("\"valid\":false"), std::string::npos) << "signature changed: " << ours;
        EXPECT_NE(ours.find("\"algorithm\":\"" + std::string(c.algorithm) + "\""), std::string::npos) << ours;
    }
}

INSTANTIATE_TEST_SUITE_P(OpenSsl, SignatureAlgorithm, ::testing::ValuesIn(kAlgorithmCases),
                         [](const ::testing::TestParamInfo<AlgorithmCase> &info) {
                             return case_name(info.param.name, info.index);
                         });

// pdfsig (NSS) signs with an EC key in BER.
TEST(SignatureAlgorithms, PdfsigEcdsaSignatureIsValid) {
    std::string ours = pdfsign_verify(testdata("algorithms/pdfsig_p256.pdf").c_str());
    EXPECT_NE(ours.find("\"signer\":\"CN=P-256 Signer\",\"valid\":true"), std::string::npos) << ours;
    EXPECT_NE(ours.find("\"cert_status\":\"valid\""), std::string::npos) << ours;
    EXPECT_NE(ours.find("\"algorithm\":\"ecdsa-p256-sha256\""), std::string::npos) << ours;
}

// An ECDSA signer whose chain holds ECDSA links is trusted under its root.
TEST(SignatureAlgorithms, EcdsaSignerChainsToItsRoot) {
    TempDir dir;
    SigOptions o;
    o.signer = "algorithms/ec_chain";
    // The intermediate certificate travels in the message, while the root is given as the trust
    // store. The verifier has to join both into the chain, which is reported from the signer up to
    // the root.
    o.cms_options = "-md sha256 -certfile " + shell_quote(testdata("algorithms/ec_inter.crt"));
    write_file(dir.file("doc.pdf"), form_with_signature(o));
    std::string ours = pdfsign_verify_trusted(dir.file("doc.pdf").c_str(), testdata("algorithms/ec_root.crt").c_str());
    EXPECT_NE(ours.find("\"valid\":true"), std::string::npos) << ours;
    EXPECT_NE(ours.find("\"chain\":\"trusted\",\"chain_subjects\":[\"CN=EC Signer\",\"CN=EC Intermediate CA\","
                        "\"CN=EC Root CA\"]"),
              std::string::npos)
        << ours;
}

// A PAdES signature made with an EC key and SHA-384 binds its signer by the
// signing-certificate-v2 attribute that `openssl cms -cades` writes.
TEST(SignatureAlgorithms, PadesWithAnEcKey) {
    TempDir dir;
    SigOptions o;
    o.signer = "algorithms/p384";
    o.cms_options = "-md sha384 -cades";
    // The sub-filter stays the same for both halves of the test. The second document is signed
    // without -cades, so the missing attribute is the one difference and the reason it is invalid
    // although its signature is sound.
    o.sub_filter = "/ETSI.CAdES.detached";
    const std::string pdf = form_with_signature(o);
    write_file(dir.file("doc.pdf"), pdf);
    std::string said = sign_support::peer("pdfsig -nocert " + shell_quote(dir.file("doc.pdf")) + " 2>&1");
    EXPECT_NE(said.find("Signature is Valid"), std::string::npos) << said;
    std::string ours = verify_text(dir, pdf);
    EXPECT_NE(ours.find("\"valid\":true"), std::string::npos) << ours;
    EXPECT_NE(ours.find("\"algorithm\":\"ecdsa-p384-sha384\""), std::string::npos) << ours;
    o.cms_options = "-md sha384";  // no signing-certificate-v2: not bound
    ours = verify_text(dir, form_with_signature(o));
    EXPECT_NE(ours.find("\"valid\":false"), std::string::npos) << ours;
}

// What is not verified says so: a digest algorithm we do not know, and an
// EC key given by explicit curve parameters, are invalid, their algorithm
// "unknown".
TEST(SignatureAlgorithms, UnknownAlgorithmsAreInvalid) {
    // Both documents are signed correctly by OpenSSL, so an invalid result here means that the
    // verifier does not support the algorithm and not that anything was changed.
    struct Case {
        const char *name;
        const char *signer;
        const char *options;
    } cases[] = {
        {"SHA-224", "rsa", "-md sha224"},
        {"explicit curve parameters", "explicit", "-md sha256"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string pdf = sample_pdf();
        SigOptions o;
        o.signer = std::string("algorithms/") + c.signer;
        o.cms_options = c.options;
        append_signature(pdf, o);
        std::string ours = verify_text(dir, pdf);
        EXPECT_NE(ours.find("\"valid\":false"), std::string::npos) << ours;
        EXPECT_NE(ours.find("\"algorithm\":\"unknown\""), std::string::npos) << ours;
    }
}

// ---- Reading by windows -----------------------------------------------------

// How often `what` occurs in text.
size_t count_in(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// The digests of the signatures of signed_with_digests, in turn: two of
// them twice, so that a pass serves more than one signature.
constexpr const char *kDigestTurns[] = {"sha512", "sha256", "sha384", "sha512", "sha384"};

// The sample signed in turn with each of kDigestTurns, into dir/name.
std::string signed_with_digests(const TempDir &dir, const std::string &name) {
    // Each pass signs the output of the one before under a numbered name, mixed.pdf0 to mixed.pdf4
    // for "mixed.pdf", and the last is renamed to the plain name. The document thus holds five
    // revisions, and the first signature's bytes are covered by the four after it.
    std::string from = source_file("examples/sample.pdf"), to;
    for (size_t i = 0; i < std::size(kDigestTurns); i++) {
        to = dir.file(name + std::to_string(i));
        pdfsign_options o;
        pdfsign_options_init(&o);
        o.digest = kDigestTurns[i];
        EXPECT_EQ(pdfsign_sign_with_options(from.c_str(), to.c_str(), testdata("creds/signer.pem").c_str(),
                                            nullptr, &o), 1)
            << pdfsign_last_error();
        from = to;
    }
    rename(to.c_str(), dir.file(name).c_str());
    return dir.file(name);
}

// Documents whose reports exercise every reading step: both marker forms,
// keys and objects that straddle windows, fallbacks, unusable ranges,
// revisions, and the peers' layouts.
std::vector<std::pair<std::string, std::string>> reading_cases(const TempDir &dir) {
    // Returns pairs of a label and a path. Apart from the fixtures the files lie in dir, so dir
    // must live as long as the list is used.
    std::vector<std::pair<std::string, std::string>> cases;
    auto add = [&](const std::string &name, const std::string &pdf) {
        write_file(dir.file(name), pdf);
        cases.push_back({name, dir.file(name)});
    };
    std::string once = dir.file("once.pdf"), twice = dir.file("twice.pdf");
    EXPECT_EQ(sign_support::sign_file(source_file("examples/sample.pdf"), once, testdata("creds/signer.pem")), "");
    EXPECT_EQ(sign_support::sign_file(once, twice, testdata("creds/expired.pem")), "");
    cases.push_back({"signed twice", twice});
    cases.push_back({"each digest", signed_with_digests(dir, "mixed.pdf")});
    for (const char *name : {"podofo.pdf", "podofo2.pdf", "podofo16k.pdf", "pdfsig.pdf", "podofo_pdfsig.pdf"})
        cases.push_back({name, verify_file(name)});

    std::string pdf = sample_pdf();
    for (int i = 0; i < 17; i++) {
        SigOptions o;
        // The two conditions run on different periods, so the variations also meet: at i = 10 the
        // compact marker and the hexadecimal name with a date stand in one dictionary.
        if (i % 3 == 1) o.marker = "/Type/Sig";
        if (i % 4 == 2) o.entries = "/Name <FEFF00540065007300740020004E0061006D0065> /M (D:20200102030405Z)";
        append_signature(pdf, o);
    }
    add("seventeen", pdf);
    // The keys come first and the marker after 6000 bytes of padding:
    // the object's start lies far behind the marker.
    pdf = sample_pdf() + "\n9 0 obj\n<< /ByteRange [ 0 10 20 5 ] /Contents <3000> /Pad (" + std::string(6000, 'x') +
          ") /Type /Sig /Name (Padded) /M (D:2021) >>\nendobj\n";
    append_signature(pdf);
    add("keys before the marker", pdf);
    // The ranges lie inside the file, an empty one and then the whole sample, but not on either
    // side of /Contents. Such numbers can be used for hashing and still do not describe this
    // signature.
    pdf = sample_pdf() + "\n9 0 obj\n<< /Type /Sig /ByteRange [ 0 0 0 " + std::to_string(sample_pdf().size()) +
          " ] /Contents <" + std::string(3000, 'A') + "> >>\nendobj\n";
    add("ranges not around the contents", pdf);
    // Three dictionaries in a row: one whose last number is negative, one whose type merely begins
    // like a signature's, and one in the compact form that breaks off inside /Contents at the end
    // of the file.
    pdf = sample_pdf() + "\n9 0 obj\n<< /Type /Sig /ByteRange [ 0 10 20 -1 ] /Contents <3000> >>\n" +
          "\n10 0 obj\n<< /Type /SigRef >>\nendobj\n<< /Type/Sig /Contents <30";
    add("unusable and unclosed", pdf);
    return cases;
}

// Signatures whose digests differ, each signing the one before: every
// digest's first range is hashed by a pass of its own, shared by the
// signatures that name it.
TEST(VerifyReading, SignaturesOfEveryDigestShareTheirPasses) {
    TempDir dir;
    const std::string path = signed_with_digests(dir, "mixed.pdf");
    std::string report = pdfsign_verify(path.c_str());
    EXPECT_EQ(count_in(report, "\"valid\":true"), std::size(kDigestTurns)) << report;
    std::string said = sign_support::peer("pdfsig -nocert " + shell_quote(path) + " 2>&1");
    EXPECT_EQ(count_in(said, "Signature is Valid."), std::size(kDigestTurns)) << said;
    // A byte of the first revision changed: every signature covers it, and
    // none may take its digest from a pass that did not see the change.
    bytes pdf = read_file(path);
    size_t at = std::string(pdf.begin(), pdf.end()).find("endobj");
    ASSERT_NE(at, std::string::npos);
    // The byte before the first "endobj" is exchanged for a white-space character. The length and
    // all offsets stay the same, so the digests are what has to reveal the change.
    pdf[at - 1] = pdf[at - 1] == ' ' ? '\n' : ' ';
    const std::string changed = dir.file("changed.pdf");
    write_file(changed, pdf);
    for (int thread : {0, 1}) {
        report = verify_with_reading(changed.c_str(), nullptr, {0, thread != 0});
        EXPECT_EQ(count_in(report, "\"valid\":false"), std::size(kDigestTurns)) << report;
    }
}

// Windows shorter than every key that is looked for split each of them
// somewhere; the longer ones put their edges elsewhere.
TEST(VerifyReading, AnyWindowAndEitherThreadingGiveTheSameReport) {
    TempDir dir;
    for (const auto &c : reading_cases(dir)) {
        std::string expected = pdfsign_verify(c.second.c_str());
        // Guards the comparison below: if a document were not recognised as signed at all, equal
        // reports would show nothing.
        EXPECT_NE(expected.find("\"signed\":true"), std::string::npos) << c.first << ": " << expected;
        // Five window sizes, with and without a thread, make ten readings of every document, each
        // compared with the whole text of the ordinary report.
        for (size_t window : {5, 64, 509, 4096, 65536})
            for (int thread : {0, 1}) {
                EXPECT_EQ(std::string(verify_with_reading(c.second.c_str(), nullptr,
                                                          {window, thread != 0})),
                          expected)
                    << c.first << ", window " << window << ", thread " << thread;
            }
    }
}

// Verification writes nothing: without a folder for temporary files the
// report stays the same.
TEST(VerifyReading, WithoutRoomForAPrivateCopyTheReportStaysTheSame) {
    TempDir dir;
    std::string once = dir.file("once.pdf"), twice = dir.file("twice.pdf");
    ASSERT_EQ(sign_support::sign_file(source_file("examples/sample.pdf"), once, testdata("creds/signer.pem")), "");
    ASSERT_EQ(sign_support::sign_file(once, twice, testdata("creds/expired.pem")), "");
    std::string expected = pdfsign_verify(twice.c_str());
    // Makes sure that this document has a signature followed by a later revision, so that the
    // judgement of later changes is part of what is repeated below.
    EXPECT_NE(expected.find("\"changes_after\":\"signatures\""), std::string::npos) << expected;
    const char *previous = getenv("TMPDIR");
    // Copied because setenv may replace the text that getenv pointed to. Afterwards previous
    // serves just as a sign of whether the variable was set.
    std::string kept = previous ? previous : "";
    setenv("TMPDIR", dir.file("no-such-folder").c_str(), 1);
    EXPECT_EQ(std::string(pdfsign_verify(twice.c_str())), expected);
    // The environment belongs to the whole process, so it is put back for the tests that follow,
    // or removed if it was not set before.
    if (previous) setenv("TMPDIR", kept.c_str(), 1);
    else unsetenv("TMPDIR");
}

TEST(VerifyReading, FileTruncatedBetweenTwoReadsFailsCleanly) {
    TempDir dir;
    std::string once = dir.file("once.pdf"), twice = dir.file("twice.pdf");
    ASSERT_EQ(sign_support::sign_file(source_file("examples/sample.pdf"), once, testdata("creds/signer.pem")), "");
    ASSERT_EQ(sign_support::sign_file(once, twice, testdata("creds/expired.pem")), "");
    bytes original = read_file(twice);
    std::string cut = dir.file("cut.pdf");
    for (int thread : {0, 1})
        for (unsigned long at : {0, 1, 5, 40})
            for (long size : {0L, static_cast<long>(original.size() / 2)}) {
                // Written anew for every run, as the run before may have left the file cut. It has
                // to come before the truncation is arranged, which is meant for the reads of the
                // verification below.
                write_file(cut, original);
                file_truncate_after_reads(cut.c_str(), size, at);
                // The window of 64 bytes splits the document into many reads, so that the
                // truncation can fall early or in the middle of the work. Whatever had been found
                // by then is dropped: the report has no signatures, just the failure.
                EXPECT_EQ(std::string(verify_with_reading(cut.c_str(), nullptr, {64, thread != 0})),
                          "{\"signed\":false,\"error\":\"Failed to open file\",\"signatures\":[]}")
                    << "thread " << thread << ", read " << at << ", size " << size;
                // The report says no more than that the file could not be opened; the error text
                // is where the change during reading is told apart from a missing file.
                EXPECT_EQ(std::string(pdfsign_last_error()),
                          "Failed to read file: " + cut + ": it changed while it was read");
            }
    // The arrangement is state outside this test, so it is given no path once the runs are over,
    // before other tests read files.
    file_truncate_after_reads(nullptr, 0, 0);
}

}  // namespace
