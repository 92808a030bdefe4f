// Two-step signing: a document prepared with the certificate alone, its
// digest signed by OpenSSL as a remote service would, the signature put in
// later; pdfsig, OpenSSL and our verifier judge the result, which differs
// from the prepared file only inside /Contents.  Wrong signatures, files
// cut short, changed or completed already complete nothing.
#include <gtest/gtest.h>

#include <string>

#include "openssl_signer.h"
#include "pdfsign.h"
#include "sign_support.h"
#include "support.h"

using namespace testing_support;
using namespace sign_support;
using namespace openssl_signer;

namespace {

// Both members are paths, not contents. The certificate goes to prepare and the key to
// remote_signature, so the step that writes the document is never given the key, as with a remote
// signing service.
struct KeyFiles {
    std::string key, cert;
};
const KeyFiles kRsa = {testdata("creds/signer.key"), testdata("creds/signer.crt")};
const KeyFiles kP256 = {testdata("keys/p256.key"), testdata("keys/p256.crt")};

// A document prepared in dir: its path, the digest handed out, the algorithm
// the report names.
struct Prepared {
    std::string path;
    bytes digest;
    std::string algorithm;
};

// Writes in.pdf and prepared.pdf under fixed names in dir, so a second call with the same dir
// would overwrite the first pair. The algorithm is read out of the verifier's report on the
// prepared file, which names it before any signature is in; remote_signature then signs by that
// name instead of being told separately.
Prepared prepare(const TempDir &dir, const std::string &cert, const pdfsign_options &o) {
    const std::string input = dir.file("in.pdf"), prepared = dir.file("prepared.pdf");
    write_file(input, build_pdf(document_objects({"signed in two steps", "page two"})));
    // The digest comes back as hexadecimal text. SHA-512 is the longest case, 64 bytes or 128
    // digits, and the NUL makes 129.
    char digest[129];
    EXPECT_EQ(pdfsign_prepare(input.c_str(), prepared.c_str(), cert.c_str(), &o, digest, sizeof digest), 1)
        << pdfsign_last_error();
    std::string report = pdfsign_verify(prepared.c_str());
    size_t at = report.find("\"algorithm\":\"");
    // The searched text "algorithm":" with its quotes and colon is 13 characters, so at + 13 is
    // the first character of the value and the next quote ends it. The first match is enough,
    // since the document holds one signature. A report without the member gives an empty name,
    // which the signing step cannot use.
    std::string algorithm = at == std::string::npos ? "" : report.substr(at + 13, report.find('"', at + 13) - at - 13);
    return {prepared, from_hex(digest), algorithm};
}

// The signature of the prepared digest by the key, as OpenSSL makes it.
bytes remote_signature(const KeyFiles &files, const Prepared &p, bool raw_ecdsa = false) {
    EVP_PKEY *key = read_key(files.key);
    bytes sig;
    // OpenSSL is given the finished digest and must not hash it again; the algorithm's name
    // selects the padding or curve form that goes with it.
    EXPECT_TRUE(key && openssl_sign(key, p.algorithm, p.digest.data(), p.digest.size(), &sig));
    EVP_PKEY_free(key);
    // OpenSSL makes an ECDSA signature as a DER sequence of two integers. The raw form has r and s
    // at a fixed width, 32 bytes each, which fits P-256; a larger curve would need another width.
    return raw_ecdsa ? raw_form(sig, 32) : sig;
}

// Hands on the library's result unchanged: 1 when the output was written, 0 when the signature or
// file was refused. The length travels beside the pointer, so an empty signature arrives as length
// 0.
int complete(const std::string &prepared, const std::string &output, const bytes &sig) {
    return pdfsign_complete(prepared.c_str(), output.c_str(), sig.data(), sig.size());
}

// One way of signing and what the prepared file must then say. A null digest leaves the library's
// default, which the rows expect to be SHA-256. digest_len counts bytes, not digits: 48 for
// SHA-384, whose hexadecimal text is 96 long.
struct Case {
    const char *name;
    const KeyFiles *files;
    const char *digest;
    int pss, pades;
    bool raw_ecdsa;
    const char *algorithm;
    size_t digest_len;
};

// GoogleTest finds this by the argument's type when it prints a parameter. Without it a failing
// case would be shown as the raw bytes of the struct, pointers included.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class TwoStep : public ::testing::TestWithParam<Case> {};

// Runs a row through prepare, remote_signature and complete, then has pdfsig, the library's
// verifier, OpenSSL and qpdf judge the output. At the end it compares the output with the prepared
// file byte by byte, which shows that completing moved nothing.
TEST_P(TwoStep, CompletedSignaturesAreValidAndOnlyContentsChanged) {
    const Case &c = GetParam();
    TempDir dir;
    pdfsign_options o;
    pdfsign_options_init(&o);
    o.digest = c.digest;
    o.rsa_pss = c.pss;
    o.pades = c.pades;
    o.reason = "two steps";
    Prepared p = prepare(dir, c.files->cert, o);
    EXPECT_EQ(p.algorithm, c.algorithm);
    EXPECT_EQ(p.digest.size(), c.digest_len);
    std::string checked;
    EXPECT_TRUE(qpdf_clean(p.path, &checked)) << checked;

    const std::string output = dir.file("out.pdf");
    // An assertion and not an expectation, because the rest of the test reads the output file.
    ASSERT_EQ(complete(p.path, output, remote_signature(*c.files, p, c.raw_ecdsa)), 1) << pdfsign_last_error();
    std::string said = peer("pdfsig -nocert " + shell_quote(output));
    EXPECT_NE(said.find("Signature is Valid."), std::string::npos) << said;
    said = pdfsign_verify(output.c_str());
    EXPECT_NE(said.find("\"valid\":true"), std::string::npos) << said;
    EXPECT_NE(said.find("\"document_intact\":true"), std::string::npos) << said;
    const bytes signed_pdf = read_file(output);
    EXPECT_TRUE(cms_verifies(signed_pdf, dir.path(), &checked)) << checked;
    EXPECT_TRUE(qpdf_clean(output, &checked)) << checked;

    // Everything outside the digits is as prepared; inside them, after the
    // SignedData, nothing but zeros is left of the note.
    const bytes prepared_pdf = read_file(p.path);
    // Equal sizes must be established first: std::equal is given just the start of the second
    // range and trusts it to be as long as the first.
    ASSERT_EQ(signed_pdf.size(), prepared_pdf.size());
    SignatureBytes sig;
    ASSERT_TRUE(last_signature(signed_pdf, &sig));
    // The first range starts at 0, so its length is the offset of "<"; the second range's start is
    // the offset just past ">". With "<" at 1000 and 8 digits, gap is 1000, ">" stands at 1009 and
    // end is 1010.
    size_t gap = static_cast<size_t>(sig.range[1]), end = static_cast<size_t>(sig.range[2]);
    EXPECT_TRUE(std::equal(signed_pdf.begin(), signed_pdf.begin() + static_cast<long>(gap), prepared_pdf.begin()));
    EXPECT_TRUE(std::equal(signed_pdf.begin() + static_cast<long>(end), signed_pdf.end(),
                           prepared_pdf.begin() + static_cast<long>(end)));
    // Skips "<" and two digits for each byte of the message. In a gap from 1000 to 1010 with a
    // message of 3 bytes, the digits left are those at 1007 and 1008.
    std::string digits(signed_pdf.begin() + static_cast<long>(gap + 1 + 2 * sig.der.size()),
                       signed_pdf.begin() + static_cast<long>(end - 1));
    EXPECT_EQ(digits.find_first_not_of('0'), std::string::npos);
}

// The rows pair both key types with default and chosen digests, and the EC key with both encodings
// of its signature. GoogleTest accepts just letters, digits and underscores in test names, so
// case_name turns the readable names, with their spaces and commas, into such ones.
INSTANTIATE_TEST_SUITE_P(
    Keys, TwoStep,
    ::testing::Values(Case{"RSA PKCS1", &kRsa, nullptr, 0, 0, false, "rsa-pkcs1-sha256", 32},
                      Case{"RSA PSS SHA-384 PAdES", &kRsa, "sha384", 1, 1, false, "rsa-pss-sha384", 48},
                      Case{"ECDSA P-256 DER", &kP256, nullptr, 0, 0, false, "ecdsa-p256-sha256", 32},
                      Case{"ECDSA P-256 r and s, PAdES", &kP256, nullptr, 0, 1, true, "ecdsa-p256-sha256", 32}),
    [](const ::testing::TestParamInfo<Case> &info) { return case_name(info.param.name, info.index); });

// Cuts the last n bytes off a file.
bytes cut_short(const bytes &data, size_t n) { return bytes(data.begin(), data.end() - static_cast<long>(n)); }

// The file with one byte changed: the first of the reason's text.
bytes reason_changed(const bytes &data) {
    // Changes the first place where the words occur, so they must be in the file as plain text.
    // One letter replaces another, which keeps the length and leaves the byte ranges fitting the
    // file; the digest alone can tell the difference.
    std::string text(data.begin(), data.end());
    bytes out = data;
    out[text.find("two steps")] = 'T';
    return out;
}

// The file with its /Contents's first digit made a letter that is none.
bytes contents_not_hexadecimal(const bytes &data) {
    // The first range's length is the offset of "<", so one more is the first digit. Without a
    // signature to be found, the copy comes back unchanged.
    SignatureBytes sig;
    bytes out = data;
    if (last_signature(data, &sig)) out[static_cast<size_t>(sig.range[1]) + 1] = 'G';
    return out;
}

// The file with the second number of its byte range beyond any integer.
bytes byte_range_overflowing(const bytes &data) {
    std::string text(data.begin(), data.end());
    // The searched text is 24 characters long, "/ByteRange [ " being 13, the ten zeros and a space
    // 11, so at is the start of the second number. Its ten digits give way to a longer run that no
    // 64-bit integer can hold, and the bytes behind it move back accordingly.
    size_t at = text.rfind("/ByteRange [ 0000000000 ") + 24;
    text.replace(at, 10, "99999999999999999999999999");
    return to_bytes(text);
}

TEST(TwoStepFails, NothingIsWrittenAndTheReasonIsSaid) {
    TempDir dir;
    pdfsign_options o;
    pdfsign_options_init(&o);
    o.reason = "two steps";
    Prepared p = prepare(dir, kRsa.cert, o);
    const bytes good = remote_signature(kRsa, p);
    bytes other_digest = p.digest;
    // One flipped bit makes another digest of the same length. The signature over it is well
    // formed and by the right key, so nothing but a check against the prepared digest can refuse
    // it.
    other_digest[0] ^= 1;
    bytes wrong;
    EVP_PKEY *key = read_key(kRsa.key);
    ASSERT_TRUE(openssl_sign(key, p.algorithm, other_digest.data(), other_digest.size(), &wrong));
    EVP_PKEY_free(key);
    // The algorithm must be named anew here: remote_signature signs by that name, and the RSA name
    // in p does not suit an EC key.
    bytes by_other_key = remote_signature(kP256, {p.path, p.digest, "ecdsa-p256-sha256"});
    const bytes prepared = read_file(p.path);

    // A completed file, to be completed again.
    const std::string completed = dir.file("completed.pdf");
    // Written to a path of its own, so that the prepared file stays uncompleted for the rows
    // below.
    ASSERT_EQ(complete(p.path, completed, good), 1) << pdfsign_last_error();

    // A row changes one thing about an otherwise good call: the file's bytes, its path or the
    // signature. When file has bytes they win over path, since they are written to case.pdf and
    // that name replaces the input.
    struct FailCase {
        const char *name;
        bytes file;  // empty: the prepared file itself
        std::string path;
        bytes signature;
        const char *message;
    };
    const FailCase cases[] = {
        {"a signature of another digest", {}, "", wrong, "does not verify with the signer's certificate"},
        {"another key's signature", {}, "", by_other_key, "does not verify with the signer's certificate"},
        {"an empty signature", {}, "", bytes{}, "is not one"},
        {"a signature longer than any", {}, "", bytes(513, 1), "is not one"},
        {"the file cut short", cut_short(prepared, 40), "", good, "cut short"},
        {"a byte changed in the signed range", reason_changed(prepared), "", good, "changed after it was prepared"},
        {"a completed file", read_file(completed), "", good, "completed already"},
        {"/Contents not hexadecimal", contents_not_hexadecimal(prepared), "", good, "is not hexadecimal"},
        {"a byte range number beyond any", byte_range_overflowing(prepared), "", good, "cut short"},
        {"an unsigned document", to_bytes(build_pdf(document_objects({"plain"}))), "", good, "no signature byte range"},
        {"a file that is not there", {}, dir.file("missing.pdf"), good, "Failed to open input PDF"},
    };
    // The rows share one output path. That works because none of them may create it; if one did,
    // the rows after it would report the leftover file as well.
    for (const FailCase &c : cases) {
        std::string input = c.path.empty() ? p.path : c.path;
        if (!c.file.empty()) {
            input = dir.file("case.pdf");
            write_file(input, c.file);
        }
        const std::string output = dir.file("out.pdf");
        EXPECT_EQ(complete(input, output, c.signature), 0) << c.name;
        std::string error = pdfsign_last_error();
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        EXPECT_FALSE(file_exists(output)) << c.name;
    }
    // The prepared file stays as it was, and still completes, in place too.
    EXPECT_EQ(read_file(p.path), prepared);
    EXPECT_EQ(complete(p.path, dir.file("late.pdf"), good), 1) << pdfsign_last_error();
    // Completing in place has to come last, as it turns the prepared file into a completed one.
    // Equal bytes in both outputs show that the result does not depend on where it is written.
    ASSERT_EQ(complete(p.path, p.path, good), 1) << pdfsign_last_error();
    EXPECT_EQ(read_file(p.path), read_file(dir.file("late.pdf")));
}

// Covers refusals that come before a digest is handed out: too little room for it, a source
// without usable certificates, and options that need what a prepared file cannot have. After each
// one no prepared file may exist.
TEST(TwoStepFails, PreparingRefusesWhatCannotBeCompleted) {
    TempDir dir;
    const std::string input = dir.file("in.pdf"), prepared = dir.file("prepared.pdf");
    write_file(input, build_pdf(document_objects({"refused"})));
    pdfsign_options o;
    pdfsign_options_init(&o);
    char digest[129];
    struct FailCase {
        const char *name;
        std::string cert;
        size_t room;
        const char *message;
    };
    const FailCase cases[] = {
        {"room for a SHA-256 digest without its NUL", kRsa.cert, 64, "more than the 64 bytes given"},
        {"a file of no certificates", testdata("creds/signer.p12"), sizeof digest, "holds no PEM or DER certificate"},
        {"a PKCS#11 URI, not named", "pkcs11:object=signer?pin-value=1234", sizeof digest,
         "Preparing a signature reads the signer's certificates from a file, not from a PKCS#11 URI"},
    };
    for (const FailCase &c : cases) {
        // The buffer has 129 bytes throughout; only the size given differs. The first row says 64
        // where 64 digits and a NUL need 65, so it tests the stated size without risking memory.
        EXPECT_EQ(pdfsign_prepare(input.c_str(), prepared.c_str(), c.cert.c_str(), &o, digest, c.room), 0) << c.name;
        std::string error = pdfsign_last_error();
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        // A PKCS#11 URI can carry a PIN, so the error text must not repeat the URI.
        EXPECT_EQ(error.find("pin-value"), std::string::npos) << c.name << ": " << error;
        EXPECT_FALSE(file_exists(prepared)) << c.name;
    }
    o.ltv = 1;  // the signature itself is needed for it
    o.tsa_url = "http://127.0.0.1:1/tsa";
    EXPECT_EQ(pdfsign_prepare(input.c_str(), prepared.c_str(), kRsa.cert.c_str(), &o, digest, sizeof digest), 0);
    EXPECT_NE(std::string(pdfsign_last_error()).find("not to a prepared one"), std::string::npos) << pdfsign_last_error();
    EXPECT_FALSE(file_exists(prepared));
    // The options object is reused, so ltv is cleared before the next address is tried. Otherwise
    // the earlier refusal could come again and hide the one for the space in the address.
    o.ltv = 0;
    o.tsa_url = "http://127.0.0.1:1/with space";
    EXPECT_EQ(pdfsign_prepare(input.c_str(), prepared.c_str(), kRsa.cert.c_str(), &o, digest, sizeof digest), 0);
    EXPECT_NE(std::string(pdfsign_last_error()).find("cannot be kept"), std::string::npos) << pdfsign_last_error();
    EXPECT_FALSE(file_exists(prepared));
}

}  // namespace
