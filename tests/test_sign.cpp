// Signing whole documents: the incremental update checked byte by byte and
// by the peers (qpdf, pdfsig, mutool, openssl cms) over hand-written PDFs,
// documents made by qpdf and Ghostscript, and files signed twice; visible
// signatures rendered; texts and certificate names beyond ASCII read back by
// the peers; PEM and PKCS#12 credentials; every failure message.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pdfsign.h"
#include "sign_support.h"
#include "support.h"
#include "io/window_reader.h"

using namespace testing_support;
using namespace sign_support;

namespace {

// Signs PDF files through the library and judges the results twice: byte by byte against the
// layout of an incremental update, and through other programs that read the file. Tests build an
// input in a temporary folder, call sign_file, whose empty return means success, and then hand
// input and output to expect_valid_update or search the output for exact text. Tables of cases
// hold functions that write the input, so one test body serves many documents. Failure tests
// compare the whole message and check that an older output file keeps its content.
std::string text_of(const bytes &data) { return std::string(data.begin(), data.end()); }

// The search resumes one byte after the start of a hit, so overlapping occurrences count too: "aa"
// is found twice in "aaa".
size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The highest object number that qpdf sees in a file, free entries included.
long highest_object(const std::string &path) {
    std::string xref = peer("qpdf --show-xref " + shell_quote(path));
    long highest = 0;
    // A line of qpdf's listing starts with "number/generation", and atol stops at the slash. The
    // break is needed on the last line: without a further line feed, find returns npos, and npos +
    // 1 wraps to 0, which would start the scan again.
    for (size_t at = 0; at < xref.size(); at = xref.find('\n', at) + 1) {
        long n = atol(xref.c_str() + at);
        if (n > highest) highest = n;
        if (xref.find('\n', at) == std::string::npos) break;
    }
    return highest;
}

// What a signed file must be, whoever reads it.  `last_obj` is T, the
// highest object number of the input (-1: take it from qpdf).
void expect_valid_update(const bytes &input, const bytes &output, long last_obj, bool visible,
                         bool full_xref, int signatures, const TempDir &dir) {
    SCOPED_TRACE("update layout and peers");
    std::string in = text_of(input), out = text_of(output);
    // The input, unchanged, then a line feed only when it lacks one.
    ASSERT_GT(out.size(), in.size());
    // An update may only append. A changed byte here would also break any earlier signature, since
    // those bytes are what it covers.
    ASSERT_EQ(out.compare(0, in.size(), in), 0);
    // The offset where the first new object must start: the input's size, plus one when a line
    // feed had to be added.
    size_t first = in.size() + (in.back() == '\n' ? 0 : 1);
    if (in.back() != '\n') {
        EXPECT_EQ(out[in.size()], '\n');
    }

    XrefSection xref;
    ASSERT_TRUE(last_xref(output, &xref)) << out.substr(out.size() - 400);
    EXPECT_GT(xref.offset, static_cast<long long>(first));
    // Every entry in use points at its object's header.
    for (const XrefSection::Entry &e : xref.entries) {
        // Free entries hold no object offset, so only entries of type n are followed to the "N 0
        // obj" they must point at.
        if (e.type != 'n') continue;
        std::string header = std::to_string(e.num) + " 0 obj";
        EXPECT_EQ(out.compare(static_cast<size_t>(e.offset), header.size(), header), 0)
            << "entry of object " << e.num;
        EXPECT_EQ(e.gen, 0);
    }
    // The update adds a widget, a signature dictionary and an AcroForm; a visible signature adds
    // an appearance stream between the last two numbers.
    long count = visible ? 4 : 3;
    // In an appended table the last subsection is the run of new objects, which starts at T + 1.
    // For an input with objects 1 to 5 it starts at 6, which gives T = 5.
    long t = xref.subsections.back().first - 1;
    if (!full_xref) {
        // Two rewritten objects, such as the catalog and the page, have a subsection of their own,
        // and the new objects share the third. The pairs hold the first number and the count.
        ASSERT_EQ(xref.subsections.size(), 3u);
        EXPECT_EQ(xref.subsections[0].second, 1);
        EXPECT_EQ(xref.subsections[1].second, 1);
        // Entries 0 and 1 are the rewritten objects, so index 2 is object T + 1 and index 4 is T +
        // 3. The check below therefore expects the widget first in the file for an invisible
        // signature, and the appearance stream first for a visible one.
        EXPECT_EQ(xref.subsections[2].second, count);
        // The first new object starts right after the input copy.
        EXPECT_EQ(xref.entries[static_cast<size_t>(visible ? 4 : 2)].offset,
                  static_cast<long long>(first));
        // Takes the input's last startxref; + 9 skips the word and atoll the white space after it.
        // The new /Prev must repeat this number, or readers could not get from the new table to
        // the old one.
        size_t prev = in.rfind("startxref");
        ASSERT_NE(prev, std::string::npos);
        EXPECT_NE(xref.trailer.find("/Prev " + std::to_string(atoll(in.c_str() + prev + 9)) +
                                    " >>"),
                  std::string::npos)
            << xref.trailer;
    } else {
        // When the input's startxref leads to no table, there is nothing for /Prev to name, so the
        // update must list the old objects too. Such a table opens with entry 0, the head of the
        // free list, with generation 65535.
        ASSERT_GE(xref.subsections.size(), 2u);
        EXPECT_EQ(xref.subsections[0], std::make_pair(0L, 1L));
        EXPECT_EQ(xref.entries[0].offset, 0);
        EXPECT_EQ(xref.entries[0].gen, 65535);
        EXPECT_EQ(xref.entries[0].type, 'f');
        EXPECT_EQ(xref.trailer.find("/Prev"), std::string::npos);
        // Subsection 1 may start at object 1, right after the lone entry 0, so the rule starts at
        // index 2: a run begins beyond the end of the one before it, since adjacent numbers belong
        // to one run.
        for (size_t i = 2; i < xref.subsections.size(); ++i)  // runs end at gaps
            EXPECT_GT(xref.subsections[i].first,
                      xref.subsections[i - 1].first + xref.subsections[i - 1].second);
        // Old and new numbers can share the last run of a full table, so T comes from the highest
        // entry instead: with T = 9 and three new objects it is 12, and 12 - 3 = 9.
        t = xref.entries.back().num - count;
    }
    // A negative value skips this comparison; the parameterized tests replace -1 with what
    // highest_object finds before they call.
    if (last_obj >= 0) {
        EXPECT_EQ(t, last_obj);
    }
    // /Size is one above the highest number in use. The space at the end of the pattern keeps 9
    // from matching the start of 90.
    EXPECT_NE(xref.trailer.find("/Size " + std::to_string(t + count + 1) + " "), std::string::npos)
        << xref.trailer;
    // The file must end exactly here, with a startxref that names the new table and nothing after
    // the %%EOF line.
    std::string ending = "startxref\n" + std::to_string(xref.offset) + "\n%%EOF\n";
    EXPECT_EQ(out.compare(out.size() - ending.size(), ending.size(), ending), 0);

    SignatureBytes sig;
    ASSERT_TRUE(last_signature(output, &sig));
    // 8192 hexadecimal digits are the 4096 bytes reserved for the SignedData, whatever its real
    // length.
    EXPECT_EQ(sig.contents_digits, 8192u);
    // The range holds two pairs of offset and length. The second piece must reach the last byte of
    // the file, or the end of the update would lie outside the signature.
    EXPECT_EQ(sig.range[2] + sig.range[3], static_cast<long long>(out.size()));

    // The peers read files, so the output is written once more under a fixed name in the test's
    // folder.
    std::string path = dir.file("checked.pdf");
    write_file(path, output);
    std::string report;
    EXPECT_TRUE(qpdf_clean(path, &report)) << report;
    report = peer("pdfsig -nocert " + shell_quote(path));
    // pdfsig prints this line for a signature that holds, so the count shows that older signatures
    // survived the update as well.
    EXPECT_EQ(count_of(report, "Signature is Valid."), static_cast<size_t>(signatures)) << report;
    // Only the newest signature can cover the whole document: after a second signing, the first
    // covers just the start of the file. The search therefore begins at the last heading, here and
    // in mutool's report below.
    size_t last = report.rfind("Signature #");
    ASSERT_NE(last, std::string::npos) << report;
    EXPECT_NE(report.find("Total document signed", last), std::string::npos) << report;
    report = peer("mutool sign -v " + shell_quote(path));
    last = report.rfind("Verifying signature");
    ASSERT_NE(last, std::string::npos) << report;
    EXPECT_NE(report.find("The document is unchanged since signing.", last), std::string::npos)
        << report;
    // Checks the SignedData itself, apart from any PDF reader.
    EXPECT_TRUE(cms_verifies(output, dir.path(), &report)) << report;
}

/* ---- Documents --------------------------------------------------------------- */

struct DocCase {
    const char *name;
    // A function and not a finished file, because the folder exists only once the test runs.
    std::function<void(const std::string &path)> make;
    long last_obj;  // T; -1 when only qpdf knows it
    // True where the update must carry a complete table, since the input's own cannot be reached
    // through /Prev.
    bool full_xref;
};

// gtest finds this overload by the argument's type and prints the case's name in place of the raw
// bytes of the struct.
void PrintTo(const DocCase &c, std::ostream *os) { *os << c.name; }

void write_pdf(const std::string &path, const std::vector<PdfObject> &objects,
               const PdfLayout &layout = PdfLayout()) {
    write_file(path, build_pdf(objects, layout));
}

// A document made by qpdf or Ghostscript (tests/fixtures/gen_pdfs.sh).
std::function<void(const std::string &)> peer_made(const std::string &name) {
    // The name is captured by value, because the returned function sits in a table and runs long
    // after the argument is gone.
    return [name](const std::string &path) {
        write_file(path, read_file(testdata("pdf/" + name)));
    };
}

// Puts /AcroForm, /Fields and /Annots behind references, so signing has to follow them to reach
// the arrays it extends. Field 6 and note 7 are there before the signature; the test that signs
// twice counts field 6 as the third entry of the new /Fields.
std::vector<PdfObject> form_by_reference() {
    // AcroForm 8 with /Fields 9 0 R; page annotations as array object 10.
    std::vector<PdfObject> objects = document_objects({"form"}, "/AcroForm 8 0 R ");
    // Index 2 is object 3, the page. Its whole body is replaced so that /Annots names array object
    // 10.
    objects[2].body = "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] /Contents 4 0 R "
                      "/Resources << /Font << /F1 5 0 R >> >> /Annots 10 0 R >>";
    objects.push_back({6, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [ 72 600 272 "
                          "620 ] /P 3 0 R /F 4 >>"});
    objects.push_back({7, "<< /Type /Annot /Subtype /Text /Rect [ 300 600 320 620 ] /Contents "
                          "(a note) /P 3 0 R >>"});
    objects.push_back({8, "<< /Fields 9 0 R /DA (/Helv 0 Tf 0 g) /SigFlags 1 >>"});
    objects.push_back({9, "[ 6 0 R ]"});
    objects.push_back({10, "[ 6 0 R 7 0 R ]"});
    return objects;
}

// One page whose content stream's data hold the text "60 0 R", its
// /Length written as length_of gives it from the data's true size: the
// signing passes over the data of a stream whose direct length checks
// out, and reads through those whose length is indirect or wrong, taking
// the text for a reference there.
std::function<void(const std::string &)> reference_text_in_stream(
    std::function<std::string(size_t)> length_of, const std::string &extra_object = "") {
    // Both arguments are copied into the function, which the tables keep and call later.
    return [length_of, extra_object](const std::string &p) {
        std::vector<PdfObject> objects = document_objects({"see 60 0 R"});
        const std::string content = "BT /F1 24 Tf 72 700 Td (see 60 0 R) Tj ET";
        // length_of receives the true size, so a case can return it, miss it by a few bytes, or
        // write a reference or a name in its place. The data themselves stay the same.
        objects[3].body = "<< /Length " + length_of(content.size()) + " >>\nstream\n" + content + "\nendstream";
        if (!extra_object.empty()) objects.push_back({6, extra_object});
        write_pdf(p, objects);
    };
}

// The numbers are T. A document here has a catalog, a page tree, a page and a content stream per
// page, and a font: 5 objects for one page, 7 for two, 9 for three. A /Size of 40 gives 39, as
// numbers below it count as taken. A reference to the absent object 40 gives 40, so that no new
// object becomes its target.
const DocCase kDocCases[] = {
    {"classic table", [](const std::string &p) { write_pdf(p, document_objects({"Hello"})); }, 5,
     false},
    {"no line feed after EOF",
     [](const std::string &p) {
         PdfLayout layout;
         // The one missing byte makes the update begin with a line feed of its own, which
         // expect_valid_update expects at the input's end.
         layout.final_eol = false;
         write_pdf(p, document_objects({"Hello"}), layout);
     },
     5, false},
    {"CR LF line ends",
     [](const std::string &p) {
         PdfLayout layout;
         layout.eol = "\r\n";
         write_pdf(p, document_objects({"Hello"}), layout);
     },
     5, false},
    {"form and annotations by reference",
     [](const std::string &p) { write_pdf(p, form_by_reference()); }, 10, false},
    {"AcroForm inline in the catalog",
     [](const std::string &p) {
         write_pdf(p, document_objects({"inline"}, "/AcroForm << /Fields [ ] /DA (/Helv 0 Tf 0 g) "
                                                   ">> "));
     },
     5, false},
    {"Size above the highest object",
     [](const std::string &p) {
         PdfLayout layout;
         layout.size = 40;
         write_pdf(p, document_objects({"Hello"}), layout);
     },
     39, false},
    {"broken startxref",
     [](const std::string &p) {
         PdfLayout layout;
         // With no usable table to chain to, the update must be a full table, hence the true in
         // this case.
         layout.startxref = PdfLayout::BROKEN;
         write_pdf(p, document_objects({"one", "two", "three"}), layout);
     },
     9, true},
    // Odd files that readers open without complaint.
    {"startxref naming an object, not a table",
     [](const std::string &p) {
         PdfLayout layout;
         layout.startxref = PdfLayout::WRONG;
         write_pdf(p, document_objects({"one", "two"}), layout);
     },
     7, true},
    {"bytes after EOF",
     [](const std::string &p) {
         PdfLayout layout;
         // 31 bytes of comment and 900 zeros keep %%EOF within the last 1024 bytes, where it is
         // still accepted. The 1100 spaces of a failure case below push it out.
         layout.after_eof = "\r\n% appended by a mail gateway\n" + std::string(900, '\0');
         write_pdf(p, document_objects({"Hello"}), layout);
     },
     5, false},
    {"Size below the highest object",
     [](const std::string &p) {
         PdfLayout layout;
         // The trailer claims fewer objects than the file has. Trusting it would number new
         // objects from 3 and replace the page, so the objects themselves must decide: T is 5.
         layout.size = 3;
         write_pdf(p, document_objects({"Hello"}), layout);
     },
     5, false},
    {"a reference to a missing object above the highest",
     [](const std::string &p) { write_pdf(p, document_objects({"Hello"}, "/OpenAction 40 0 R ")); },
     40, false},
    {"a reference's text in stream data",
     reference_text_in_stream([](size_t n) { return std::to_string(n); }), 5, false},
    {"a reference's text in stream data, its length indirect",
     reference_text_in_stream([](size_t) { return std::string("6 0 R"); }, "42"), 60, false},
    {"qpdf object streams", peer_made("qpdf_objstm_3pages.pdf"), -1, false},
    {"qpdf linearized", peer_made("qpdf_linearized_3pages.pdf"), -1, false},
    {"qpdf linearized object streams", peer_made("qpdf_linearized_objstm_3pages.pdf"), -1, false},
    {"qpdf QDF", peer_made("qpdf_qdf_3pages.pdf"), -1, false},
    {"qpdf 60 pages", peer_made("qpdf_objstm_60pages.pdf"), -1, false},
    {"Ghostscript", peer_made("gs_text_3pages.pdf"), -1, false},
};

// The new objects follow the highest number that the input's objects name,
// where stream data whose length is wrong count as the objects' text.
TEST(SignNumbers, StreamDataCountOnlyWhereTheirLengthIsWrongOrIndirect) {
    // The page's data contain the text "60 0 R". With the right length they are skipped and T
    // stays 5. With a length that is short, long, beyond the file or not a number, the data are
    // read as object text, and the reference found there raises T to 60.
    const struct {
        const char *name;
        std::function<std::string(size_t)> length_of;
        long last_obj;
    } cases[] = {
        {"length right", [](size_t n) { return std::to_string(n); }, 5},
        {"length short", [](size_t n) { return std::to_string(n - 3); }, 60},
        {"length long", [](size_t n) { return std::to_string(n + 3); }, 60},
        {"length beyond the file", [](size_t) { return std::string("99999999"); }, 60},
        {"length not a number", [](size_t) { return std::string("/Big"); }, 60},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
        reference_text_in_stream(c.length_of)(input);
        ASSERT_EQ(sign_file(input, output, signer_pem()), "");
        XrefSection xref;
        ASSERT_TRUE(last_xref(read_file(output), &xref));
        // The last run starts at the first new object, 6 or 61, so one less is T.
        EXPECT_EQ(xref.subsections.back().first - 1, c.last_obj);
        // The numbering must not harm the signature, so the library's own verifier reads the file
        // back.
        std::string report = pdfsign_verify(output.c_str());
        EXPECT_NE(report.find("\"valid\":true"), std::string::npos) << report;
    }
}

class SignDocument : public ::testing::TestWithParam<DocCase> {};

TEST_P(SignDocument, InvisibleSignatureIsAValidIncrementalUpdate) {
    const DocCase &c = GetParam();
    TempDir dir;
    std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    c.make(input);
    ASSERT_TRUE(file_exists(input));
    // Cases with -1 come from peers, and qpdf is asked about the input before it is signed.
    long t = c.last_obj >= 0 ? c.last_obj : highest_object(input);
    ASSERT_EQ(sign_file(input, output, signer_pem()), "");
    expect_valid_update(read_file(input), read_file(output), t, false, c.full_xref, 1, dir);
}

TEST_P(SignDocument, VisibleSignatureOnTheLastPage) {
    const DocCase &c = GetParam();
    TempDir dir;
    std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    c.make(input);
    long t = c.last_obj >= 0 ? c.last_obj : highest_object(input);
    SignRequest r;
    r.visible = true;
    // Beyond the last page of the documents in the table, the longest being named for 60 pages. A
    // page past the end becomes the last one, so a single number serves documents of any length
    // here.
    r.page = 99;
    r.x = 36, r.y = 36, r.width = 200, r.height = 50;
    ASSERT_EQ(sign_file(input, output, signer_pem(), r), "");
    expect_valid_update(read_file(input), read_file(output), t, true, c.full_xref, 1, dir);
}

TEST_P(SignDocument, SigningTheSignedFileAgain) {
    const DocCase &c = GetParam();
    TempDir dir;
    std::string input = dir.file("in.pdf"), once = dir.file("once.pdf");
    std::string twice = dir.file("twice.pdf");
    c.make(input);
    // The first signature uses the PEM credentials and the second the PKCS#12 ones, so the update
    // is also checked across the two kinds.
    ASSERT_EQ(sign_file(input, once, signer_pem()), "");
    SignRequest r;
    r.password = kP12Password;
    r.reason = "second";
    ASSERT_EQ(sign_file(once, twice, signer_p12(), r), "");
    bytes first = read_file(once), second = read_file(twice);
    XrefSection previous;
    ASSERT_TRUE(last_xref(first, &previous));
    // The new numbers start at the previous /Size; /Prev is the previous "xref".
    long size = atol(previous.trailer.c_str() + previous.trailer.find("/Size ") + 6);
    // The file signed once is now the input, and its T is its /Size less one: from T = 5, the
    // first update takes 6 to 8 and writes /Size 9, so T is 8. A full table is not expected even
    // where the first signing wrote one, because that table now gives /Prev a target.
    expect_valid_update(first, second, size - 1, false, false, 2, dir);
    XrefSection latest;
    ASSERT_TRUE(last_xref(second, &latest));
    EXPECT_NE(latest.trailer.find("/Prev " + std::to_string(previous.offset) + " "),
              std::string::npos);
    // Both fields are listed in the new AcroForm.
    std::string text = text_of(second);
    // Updates are appended, so the last match belongs to the newest AcroForm. The search for its
    // /Fields then goes backwards from there.
    size_t form = text.rfind("/SigFlags 3");
    ASSERT_NE(form, std::string::npos);
    size_t fields = text.rfind("/Fields [", form);
    std::string list = text.substr(fields, form - fields);
    // Two signature fields, plus the text field that form_by_reference already had. Converting one
    // side to std::string makes this a comparison of text and not of pointers.
    EXPECT_EQ(count_of(list, " 0 R"), c.name == std::string("form and annotations by reference")
                                          ? 3u
                                          : 2u)
        << list;
}

INSTANTIATE_TEST_SUITE_P(Documents, SignDocument, ::testing::ValuesIn(kDocCases),
                         [](const ::testing::TestParamInfo<DocCase> &info) {
                             // gtest takes only letters, digits and underscores in these names and
                             // needs them to be unique, so they are built from the case's name and
                             // its index.
                             return case_name(info.param.name, info.index);
                         });

/* ---- What the update says ------------------------------------------------------ */

TEST(SignUpdate, CarriesTheTextsAndTheFieldOfTheRightPage) {
    TempDir dir;
    std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    // Three pages make objects 3 to 5 the pages, 6 to 8 their contents and 9 the font, from which
    // the numbers below follow.
    write_pdf(input, document_objects({"one", "two", "three"}));
    SignRequest r;
    r.visible = true;
    r.page = 2;
    // The dictionary holds corners, not sizes: 300 + 180 = 480 and 400 + 60 = 460 give the upper
    // right corner in /Rect.
    r.x = 300, r.y = 400, r.width = 180, r.height = 60;
    // Parentheses and the backslash have a meaning inside a PDF literal string, so the output must
    // put a backslash before each of them.
    r.reason = "Approved (final) \\ ok";
    // The u with two dots is beyond ASCII, so the dictionary must hold the text as UTF-16 in
    // hexadecimal: FEFF first, then four digits per letter, 00FC for this one.
    r.location = "Z\xc3\xbcrich";
    ASSERT_EQ(sign_file(input, output, signer_pem(), r), "");
    std::string out = text_of(read_file(output));
    // T = 9: widget 10, signature 11, appearance 12, AcroForm 13; page 2 is object 4.
    EXPECT_NE(out.find("\n10 0 obj\n<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature_"),
              std::string::npos);
    EXPECT_NE(out.find("/V 11 0 R /P 4 0 R /Rect [ 300.00 400.00 480.00 460.00 ] /F 132 /AP << "
                       "/N 12 0 R >> >>\nendobj\n"),
              std::string::npos);
    EXPECT_NE(out.find("/Name (Test Signer)\n"), std::string::npos);
    EXPECT_NE(out.find("/Reason (Approved \\(final\\) \\\\ ok)\n"
                       "/Location <FEFF005A00FC0072006900630068>\n"),
              std::string::npos);
    EXPECT_NE(out.find("(Digitally signed by: Test Signer) Tj"), std::string::npos);
    // The box uses a font in WinAnsiEncoding, where the same letter is the single byte 0xFC,
    // written as the octal escape \374. The doubled backslash here stands for one in the file.
    EXPECT_NE(out.find("(Location: Z\\374rich) Tj"), std::string::npos);
    EXPECT_NE(out.find("/BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"), std::string::npos);
    // Fixes the order of the objects, AcroForm, catalog, page, and the exact spacing, double
    // spaces included. A change in how the update is written must be repeated in this text.
    EXPECT_NE(out.find("13 0 obj\n<< /Fields [  10 0 R ] /SigFlags 3 >>\nendobj\n1 0 obj\n<< "
                       "/Type /Catalog /Pages 2 0 R  /AcroForm 13 0 R >>\nendobj\n4 0 obj\n<<"),
              std::string::npos);
    // The page is the last object before the table, and the table's first subsection is the
    // catalog, object 1 alone.
    EXPECT_NE(out.find("/Annots [ 10 0 R ] >>\nendobj\nxref\n1 1\n"), std::string::npos);
    // /M and the signing time of the SignedData come from one clock reading.
    size_t m = out.find("/M (D:");
    ASSERT_NE(m, std::string::npos);
    // Six characters of "/M (D:" come first, then the fourteen digits YYYYMMDDHHMMSS.
    std::string date = out.substr(m + 6, 14);
    SignatureBytes sig;
    ASSERT_TRUE(last_signature(read_file(output), &sig));
    // The SignedData writes its time with a two-digit year and a final Z, so the first two digits
    // are dropped. Two clock readings could fall into different seconds, and the search below
    // would then fail now and then.
    std::string utc = date.substr(2) + "Z";
    EXPECT_NE(std::search(sig.der.begin(), sig.der.end(), utc.begin(), utc.end()), sig.der.end());
    // 6 + 14 = 20 characters lead to the time zone, which is always UTC, and the end of the line.
    EXPECT_EQ(out.substr(m + 20, 9), "+00'00')\n");
}

TEST(SignUpdate, PageNumbersBelowOneSignTheFirstPage) {
    TempDir dir;
    std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_pdf(input, document_objects({"one", "two"}));
    for (int page : {0, -5}) {
        SignRequest r;
        r.visible = true;
        r.page = page;
        r.width = r.height = 10;
        ASSERT_EQ(sign_file(input, output, signer_pem(), r), "");
        // Object 3 is the first page; 0 and a negative number must both lead there and not fail.
        EXPECT_NE(text_of(read_file(output)).find("/P 3 0 R /Rect"), std::string::npos);
    }
}

TEST(SignUpdate, InvisibleAndVisibleWithAZeroBoxDifferOnlyAsDesigned) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_pdf(input, document_objects({"one"}));
    ASSERT_EQ(sign_file(input, dir.file("a.pdf"), signer_pem()), "");
    SignRequest r;
    r.visible = true;
    ASSERT_EQ(sign_file(input, dir.file("b.pdf"), signer_pem(), r), "");
    std::string a = text_of(read_file(dir.file("a.pdf")));
    std::string b = text_of(read_file(dir.file("b.pdf")));
    // An invisible signature has a box of plain zeros and no appearance. Asking for a visible one
    // without giving a size still writes the appearance stream, object 8, and numbers with two
    // decimals.
    EXPECT_NE(a.find("/Rect [ 0 0 0 0 ] /F 132 >>"), std::string::npos);
    EXPECT_NE(b.find("/Rect [ 0.00 0.00 0.00 0.00 ] /F 132 /AP << /N 8 0 R >> >>"),
              std::string::npos);
    // From T = 5 the widget is 6 and the signature 7. The AcroForm is 8 when invisible and moves
    // to 9 when the appearance stream takes 8.
    EXPECT_NE(a.find("8 0 obj\n<< /Fields [  6 0 R ]"), std::string::npos);
    EXPECT_NE(b.find("9 0 obj\n<< /Fields [  6 0 R ]"), std::string::npos);
}

TEST(SignUpdate, InPlace) {
    TempDir dir;
    std::string path = dir.file("doc.pdf");
    write_pdf(path, document_objects({"in place"}));
    // Read before the call, because signing replaces this file and the comparison needs the old
    // bytes.
    bytes original = read_file(path);
    // A mode other than the usual default, so that the check below can tell a kept mode from a
    // newly created file's.
    chmod(path.c_str(), 0600);
    ASSERT_EQ(sign_file(path, path, signer_pem()), "");
    bytes signed_doc = read_file(path);
    expect_valid_update(original, signed_doc, 5, false, false, 1, dir);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string listing;
    // -A also lists names that begin with a dot, as the temporary file's does.
    run("ls -A " + shell_quote(dir.path()), &listing);
    EXPECT_EQ(listing.find(".pdfsign-"), std::string::npos) << listing;  // no temporary left
}

TEST(SignUpdate, PemAndPkcs12SignTheSame) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_pdf(input, document_objects({"one"}));
    SignRequest p12;
    p12.password = kP12Password;
    ASSERT_EQ(sign_file(input, dir.file("pem.pdf"), signer_pem()), "");
    ASSERT_EQ(sign_file(input, dir.file("p12.pdf"), signer_p12(), p12), "");
    SignatureBytes a, b;
    ASSERT_TRUE(last_signature(read_file(dir.file("pem.pdf")), &a));
    ASSERT_TRUE(last_signature(read_file(dir.file("p12.pdf")), &b));
    // The signed time may differ between the two calls, and with it the signature's bytes, so only
    // the lengths are compared.
    EXPECT_EQ(a.der.size(), b.der.size());
    std::string report;
    EXPECT_TRUE(cms_verifies(read_file(dir.file("p12.pdf")), dir.path(), &report)) << report;
}

// Credentials of the older kinds: PKCS#12 containers of the legacy SHA-1
// schemes (OpenSSL's -legacy), and PEM keys in ENCRYPTED PRIVATE KEY
// blocks, each made by OpenSSL, sign documents that OpenSSL and pdfsig
// accept.  A wrong password is told by the container's MAC or by the key's
// decryption.
struct OldCredentials {
    const char *name;
    // The marks are replaced by shell-quoted values when the test runs. In OUT.key the suffix
    // follows the closing quote, and the shell joins both into one word.
    std::string command;  // writes OUT from the signer's certificate and key, with the password PW
    const char *password;
};

TEST(SignUpdate, LegacyPkcs12AndEncryptedPemKeysSign) {
    const std::string crt = shell_quote(testdata("creds/signer.crt")), key = shell_quote(testdata("creds/signer.key"));
    const std::string p12 = "openssl pkcs12 -export -in " + crt + " -inkey " + key + " -passout pass:PW -out OUT ";
    // These commands produce just an encrypted key; the test adds the certificate to it
    // afterwards.
    const std::string pkcs8 = "openssl pkcs8 -topk8 -in " + key + " -passout pass:PW ";
    const OldCredentials cases[] = {
        {"PKCS#12 -legacy", p12 + "-legacy", "pw 1"},
        {"PKCS#12 -legacy, empty password", p12 + "-legacy", ""},
        {"PKCS#12 RC2-128 key, 3DES certificates", p12 + "-legacy -keypbe PBE-SHA1-RC2-128 -certpbe PBE-SHA1-3DES",
         "pw 2"},
        {"PKCS#12 RC2-40 key, RC2-128 certificates",
         p12 + "-legacy -keypbe PBE-SHA1-RC2-40 -certpbe PBE-SHA1-RC2-128", "pw 3"},
        {"PKCS#12 plain key, RC2 certificates", p12 + "-legacy -keypbe NONE", "pw 4"},
        {"PKCS#12 3DES, SHA-1 MAC", p12 + "-keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1", "pw 5"},
        {"PEM PBES2 AES-256", pkcs8 + "-v2 aes-256-cbc -out OUT.key", "pw 6"},
        {"PEM PBES2 AES-128", pkcs8 + "-v2 aes-128-cbc -v2prf hmacWithSHA256 -out OUT.key", "pw 7"},
        {"PEM PBES2 AES-256, PRF by default", pkcs8 + "-v2 aes-256-cbc -v2prf hmacWithSHA1 -out OUT.key", "pw 9"},
        {"PEM PKCS#12 3DES", pkcs8 + "-v1 PBE-SHA1-3DES -out OUT.key", "pw 8"},
    };
    TempDir dir;
    const std::string input = dir.file("in.pdf");
    write_pdf(input, document_objects({"old credentials"}));
    for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i) {
        const OldCredentials &c = cases[i];
        const std::string creds = dir.file("creds" + std::to_string(i)), out = dir.file("out.pdf");
        std::string command = c.command, output;
        for (auto [mark, value] : {std::pair<std::string, std::string>{"OUT", shell_quote(creds)},
                                   {"PW", shell_quote(c.password)}}) {
            // The search goes on after the inserted value, so a value that itself contains the
            // mark is not replaced again and the loop ends.
            for (size_t at = command.find(mark); at != std::string::npos; at = command.find(mark, at + value.size()))
                command.replace(at, mark.size(), value);
        }
        if (run(command, &output) != 0) {
            // Some OpenSSL installations lack the old algorithms. Such a case is noted and passed
            // over, since without the file there is nothing to sign with.
            std::printf("note: OpenSSL cannot make %s (legacy provider?): %s\n", c.name, output.c_str());
            continue;
        }
        std::string path = creds;
        if (c.command.find("OUT.key") != std::string::npos) {  // a PEM file: the certificate and the key
            path = creds + ".pem";
            const bytes cert = read_file(testdata("creds/signer.crt")), sealed = read_file(creds + ".key");
            // The credentials are one PEM file, so the certificate and the encrypted key are
            // joined in that order.
            bytes both = cert;
            both.insert(both.end(), sealed.begin(), sealed.end());
            write_file(path, both);
        }
        SignRequest wrong;
        wrong.password = "not the password";
        // A container's MAC and a bare key's decryption find a wrong password in different places,
        // yet both must end in this one message.
        EXPECT_EQ(sign_file(input, out, path, wrong), "Failed to decrypt private key (check password)") << c.name;
        SignRequest right;
        right.password = c.password;
        ASSERT_EQ(sign_file(input, out, path, right), "") << c.name;
        std::string report;
        EXPECT_TRUE(cms_verifies(read_file(out), dir.path(), &report)) << c.name << ": " << report;
        report = peer("pdfsig -nocert " + shell_quote(out));
        EXPECT_EQ(count_of(report, "Signature is Valid."), 1u) << c.name << ": " << report;
    }
}

TEST(SignUpdate, NoPasswordIsTheEmptyOne) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_pdf(input, document_objects({"one"}));
    // The call gives no password and the container is made with an empty one; the two must count
    // as the same.
    EXPECT_EQ(sign_file(input, dir.file("out.pdf"), testdata("creds/signer_emptypw.p12")), "");
}

TEST(SignUpdate, SignerWithoutCommonNameAndNoTexts) {
    TempDir dir;
    std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_pdf(input, document_objects({"one"}));
    SignRequest r;
    r.visible = true;
    r.x = 100, r.y = 200, r.width = 260, r.height = 60;
    ASSERT_EQ(sign_file(input, output, testdata("creds/nocn.pem"), r), "");
    std::string out = text_of(read_file(output));
    // Without a common name the fallbacks differ: "Signer" in the dictionary, "Digital Signer" in
    // the box.
    EXPECT_NE(out.find("/Name (Signer)\n"), std::string::npos);
    EXPECT_NE(out.find("(Digitally signed by: Digital Signer) Tj"), std::string::npos);
    // The default reason, and no place that the signer did not give.
    EXPECT_NE(out.find("/Reason (Document Approval)\n>>"), std::string::npos);
    // The reason has a default but the place has none: the key and the box line are both left out.
    EXPECT_EQ(out.find("/Location"), std::string::npos);
    std::string text = peer("pdftotext " + shell_quote(output) + " -");
    EXPECT_NE(text.find("Reason: Document Approval"), std::string::npos) << text;
    EXPECT_EQ(text.find("Location"), std::string::npos) << text;
}

// The /T of the newest signature field of a signed file.
std::string newest_field_name(const std::string &pdf) {
    // The last match is the newest field, since an update is appended to the file.
    size_t at = pdf.rfind("/FT /Sig /T (");
    if (at == std::string::npos) return "<none>";
    // The pattern has 13 characters, so this is the first one of the name. The name then runs to
    // the next closing parenthesis, which suits the Signature_ names, as they contain none.
    at += 13;
    return pdf.substr(at, pdf.find(')', at) - at);
}

std::string utf16_hex(const std::string &ascii) {
    // FEFF marks UTF-16 with the high byte first. An ASCII character then becomes 00 and its code,
    // so "S" is 0053.
    std::string hex = "<FEFF";
    char unit[8];
    for (char c : ascii) snprintf(unit, sizeof unit, "00%02X", static_cast<unsigned char>(c)), hex += unit;
    return hex + ">";
}

TEST(SignUpdate, FieldNamesStayUnique) {
    // For each second of the next minute the form has the fields
    // Signature_<s> (a literal), Signature_<s>_2 (UTF-16, in hexadecimal) and
    // P.Signature_<s>_3 (a kid of field P, whose kids also hold P itself):
    // the new field is Signature_<s>_3.
    TempDir dir;
    std::string input = dir.file("in.pdf"), once = dir.file("once.pdf");
    std::vector<PdfObject> objects = document_objects({"form"}, "/AcroForm 6 0 R ");
    long now = static_cast<long>(time(nullptr));
    // P lists itself as its first kid. A search for taken names that followed kids without a check
    // would never end on this form.
    std::string fields = "7 0 R", kids = "7 0 R";
    // Objects 1 to 5 are the page's, 6 is the form and 7 is P, so the generated fields start at 8
    // and use three numbers per second.
    int num = 8;
    // The second in which signing happens cannot be known yet, so names are prepared from two
    // seconds back to nearly a minute ahead. Signing must fall inside that window for the expected
    // suffix to hold.
    for (long second = now - 2; second < now + 60; ++second) {
        std::string name = "Signature_" + std::to_string(second);
        objects.push_back({num, "<< /FT /Sig /T (" + name + ") >>"});
        objects.push_back({num + 1, "<< /FT /Sig /T " + utf16_hex(name + "_2") + " >>"});
        // As a kid of P its full name is P.Signature_<s>_3. The plain name with _3 is therefore
        // still free, while the first two names are taken.
        objects.push_back({num + 2, "<< /FT /Sig /T (" + name + "_3) /Parent 7 0 R >>"});
        fields += " " + std::to_string(num) + " 0 R " + std::to_string(num + 1) + " 0 R";
        kids += " " + std::to_string(num + 2) + " 0 R";
        num += 3;
    }
    // Added after the loop, when the two lists are complete; the order of the objects in the list
    // need not follow their numbers.
    objects.push_back({6, "<< /Fields [ " + fields + " ] >>"});
    objects.push_back({7, "<< /T (P) /Kids [ " + kids + " ] >>"});
    write_pdf(input, objects);
    ASSERT_EQ(sign_file(input, once, signer_pem()), "");
    std::string name = newest_field_name(text_of(read_file(once)));
    // Skips the ten characters of "Signature_"; atol stops at the next underscore and yields the
    // second that the library used.
    long second = atol(name.c_str() + 10);
    EXPECT_GE(second, now);
    EXPECT_EQ(name, "Signature_" + std::to_string(second) + "_3");

    // Signed again within the same second or not, the two names differ.
    std::string twice = dir.file("twice.pdf");
    ASSERT_EQ(sign_file(once, twice, signer_pem()), "");
    // Within the same second _3 is now taken as well, and in a later second the number differs, so
    // the names cannot be equal.
    EXPECT_NE(newest_field_name(text_of(read_file(twice))), name);
    std::string report;
    EXPECT_TRUE(qpdf_clean(twice, &report)) << report;
}

/* ---- Visible signatures as readers show them ---------------------------------------- */

struct Pixel {
    int r, g, b;
};

// The pixel at (x, y) in PDF points from the lower-left corner of a page
// rendered by pdftoppm at 72 dpi.
Pixel pixel_at(const bytes &ppm, double x, double y) {
    int width = 0, height = 0, maxval = 0, used = 0;
    // Reads the header of a binary PPM: width, height and highest value; %n stores how many
    // characters that took. One white space byte follows before the pixels, hence the + 1 below.
    sscanf(reinterpret_cast<const char *>(ppm.data()), "P6 %d %d %d%n", &width, &height, &maxval,
           &used);
    size_t data = static_cast<size_t>(used) + 1;
    // PDF counts y from the bottom and the image counts rows from the top, with one pixel per
    // point at 72 dpi. In an image 792 rows high, y = 201 is row 792 - 1 - 201 = 590.
    size_t row = static_cast<size_t>(height - 1 - static_cast<int>(y));
    size_t at = data + (row * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    // A point outside the image gives a colour that matches neither the box's fill nor the white
    // page.
    if (at + 3 > ppm.size()) return {-1, -1, -1};
    return {ppm[at], ppm[at + 1], ppm[at + 2]};
}

bool near(Pixel p, int r, int g, int b) {
    // Three steps per channel absorb the renderer's rounding and still tell the fill (245, 245,
    // 250) from white.
    return abs(p.r - r) <= 3 && abs(p.g - g) <= 3 && abs(p.b - b) <= 3;
}

TEST(VisibleSignature, RenderedBoxAndItsFourLines) {
    TempDir dir;
    std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_pdf(input, document_objects({"first page", "second page"}));
    SignRequest r;
    r.visible = true;
    r.page = 2;
    // The box spans 100 to 360 across and 200 to 260 up; the points probed below lie just inside
    // or 5 points beyond these edges.
    r.x = 100, r.y = 200, r.width = 260, r.height = 60;
    r.reason = "Checked";
    r.location = "Lisbon";
    ASSERT_EQ(sign_file(input, output, signer_pem(), r), "");
    std::string prefix = dir.file("page");
    // Renders page 2 alone; -singlefile leaves the page number out of the name, so the result is
    // prefix.ppm.
    ASSERT_EQ(run("pdftoppm -r 72 -f 2 -l 2 -singlefile " + shell_quote(output) + " " +
                  shell_quote(prefix)),
              0);
    bytes ppm = read_file(prefix + ".ppm");
    // Inside the box, away from the text: the fill; on the border: blue;
    // outside: the white page.
    EXPECT_TRUE(near(pixel_at(ppm, 340, 250), 245, 245, 250));
    EXPECT_TRUE(near(pixel_at(ppm, 340, 205), 245, 245, 250));
    Pixel border = pixel_at(ppm, 340, 201);  // the stroke is inset by one unit
    // The exact colour of a thin line depends on smoothing, so the test asks only for a dark point
    // that is clearly bluer than it is red.
    EXPECT_LT(border.r, 150);
    EXPECT_GT(border.b, border.r + 40);
    EXPECT_TRUE(near(pixel_at(ppm, 340, 265), 255, 255, 255));
    EXPECT_TRUE(near(pixel_at(ppm, 365, 230), 255, 255, 255));
    EXPECT_TRUE(near(pixel_at(ppm, 95, 230), 255, 255, 255));
    EXPECT_TRUE(near(pixel_at(ppm, 340, 195), 255, 255, 255));

    std::string text = peer("pdftotext -f 2 -l 2 -layout " + shell_quote(output) + " -");
    EXPECT_NE(text.find("Digitally signed by: Test Signer"), std::string::npos) << text;
    // The time itself changes from run to run, so only the start of the year and the zone are
    // checked.
    EXPECT_NE(text.find("Date: 20"), std::string::npos) << text;
    EXPECT_NE(text.find(" UTC"), std::string::npos) << text;
    EXPECT_NE(text.find("Reason: Checked"), std::string::npos) << text;
    EXPECT_NE(text.find("Location: Lisbon"), std::string::npos) << text;
    // The first page carries no box.
    std::string first = peer("pdftotext -f 1 -l 1 " + shell_quote(output) + " -");
    EXPECT_EQ(first.find("Digitally signed"), std::string::npos) << first;
}

/* ---- Texts beyond ASCII as the peers read them ------------------------------------ */

// Signs a one-page document whose page is wide enough for a box line of
// 126 wide letters, with a visible box; "" or the library's error.
std::string sign_wide_page(const TempDir &dir, const std::string &creds, const char *reason,
                           const char *location) {
    std::vector<PdfObject> objects = document_objects({"wide page"});
    std::string &page = objects[2].body;
    // The first "612" in the page's body is the width of its /MediaBox. With 1400 points, the box
    // from 20 to 1380 fits on the page.
    page.replace(page.find("612"), 3, "1400");
    write_pdf(dir.file("in.pdf"), objects);
    SignRequest r;
    r.visible = true;
    r.x = 20, r.y = 600, r.width = 1360, r.height = 60;
    r.reason = reason;
    r.location = location;
    return sign_file(dir.file("in.pdf"), dir.file("out.pdf"), creds, r);
}

// The value that qpdf's JSON gives a dictionary key as a text string: what
// follows "u:" up to the closing quote; "<key missing>" when there is none.
std::string qpdf_text(const std::string &json, const std::string &key) {
    // qpdf puts "u:" before a string it has decoded as Unicode text, so a string it could not read
    // that way counts as missing.
    std::string head = "\"" + key + "\": \"u:";
    size_t at = json.find(head);
    if (at == std::string::npos) return "<" + key + " missing>";
    at += head.size();
    // Stops at the next double quote. The texts used here contain no ASCII quote or backslash,
    // which JSON would escape.
    return json.substr(at, json.find('"', at) - at);
}

const std::string kRepl = "\xef\xbf\xbd";  // U+FFFD, as qpdf writes it
// The literal is split before the "e", since a hexadecimal escape would take that letter as one
// more digit.
const std::string kLocation = "Z\xc3\xbcrich, Stra\xc3\x9f" "e 5";
const std::string kJose = "Jos\xc3\xa9 M\xc3\xbcller";

// The two expected texts differ because the dictionary can hold any Unicode text, while the box is
// limited to the characters of its font's encoding and shows "?" for the rest.
struct PeerTextCase {
    const char *name;
    std::string reason;   // UTF-8, as the caller gives it
    std::string in_dict;  // the /Reason that qpdf reads back
    std::string in_box;   // the reason line that pdftotext reads from the box
};

void PrintTo(const PeerTextCase &c, std::ostream *os) { *os << c.name; }

std::string times(const std::string &piece, size_t n) {
    std::string out;
    while (n--) out += piece;
    return out;
}

// In the invalid case, 0xC3 without its second byte gives one replacement character, the lone 0x80
// another, and the three bytes of an encoded surrogate give three. The emoji is four bytes but one
// "?" in the box. Control characters vanish without a mark, and 200 letters are cut to 126 in both
// places.
const PeerTextCase kPeerTextCases[] = {
    {"ASCII", "Approved (final) 100%", "Approved (final) 100%", "Approved (final) 100%"},
    {"German", "Genehmigt \xe2\x80\x93 Pr\xc3\xbc" "fung bestanden",
     "Genehmigt \xe2\x80\x93 Pr\xc3\xbc" "fung bestanden",
     "Genehmigt \xe2\x80\x93 Pr\xc3\xbc" "fung bestanden"},
    {"euro sign and quotes", "\xe2\x80\x9e" "5 \xe2\x82\xac\xe2\x80\x9c \xe2\x80\x98ok\xe2\x80\x99",
     "\xe2\x80\x9e" "5 \xe2\x82\xac\xe2\x80\x9c \xe2\x80\x98ok\xe2\x80\x99",
     "\xe2\x80\x9e" "5 \xe2\x82\xac\xe2\x80\x9c \xe2\x80\x98ok\xe2\x80\x99"},
    {"Japanese", "\xe6\x89\xbf\xe8\xaa\x8d\xe6\xb8\x88", "\xe6\x89\xbf\xe8\xaa\x8d\xe6\xb8\x88",
     "???"},
    {"emoji", "OK \xf0\x9f\x91\x8d", "OK \xf0\x9f\x91\x8d", "OK ?"},
    {"invalid sequences", "a\xc3(\x80" "b\xed\xa0\x80", "a" + kRepl + "(" + kRepl + "b" + times(kRepl, 3),
     "a?(?b???"},
    {"control characters", "line\nbreak \xc3\xa9", "linebreak \xc3\xa9", "linebreak \xc3\xa9"},
    {"200 two-byte letters", times("\xc3\xa9", 200), times("\xc3\xa9", 126), times("\xc3\xa9", 126)},
};

class PeerText : public ::testing::TestWithParam<PeerTextCase> {};

TEST_P(PeerText, DictionaryAndBoxReadBack) {
    const PeerTextCase &c = GetParam();
    TempDir dir;
    ASSERT_EQ(sign_wide_page(dir, testdata("names/utf8.pem"), c.reason.c_str(), kLocation.c_str()),
              "");
    std::string out = shell_quote(dir.file("out.pdf"));
    std::string json = peer("qpdf --json " + out);
    EXPECT_EQ(qpdf_text(json, "/Reason"), c.in_dict);
    EXPECT_EQ(qpdf_text(json, "/Location"), kLocation);
    EXPECT_EQ(qpdf_text(json, "/Name"), kJose);
    std::string text = peer("pdftotext " + out + " -");
    // The line feeds on both sides pin the whole line, so text that is cut too late or followed by
    // something else fails.
    EXPECT_NE(text.find("\nReason: " + c.in_box + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Digitally signed by: " + kJose + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nLocation: " + kLocation + "\n"), std::string::npos) << text;
    std::string report = peer("pdfsig -nocert " + out);
    EXPECT_NE(report.find("Signature is Valid."), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(Texts, PeerText, ::testing::ValuesIn(kPeerTextCases),
                         [](const ::testing::TestParamInfo<PeerTextCase> &info) {
                             return case_name(info.param.name, info.index);
                         });

// Certificates whose common name is of each string type that OpenSSL
// writes for a name beyond ASCII (tests/fixtures/gen_names.sh).
TEST(CertificateNames, OfEveryStringTypeReadBack) {
    // Four Japanese characters, none of which the box's font has, so the box shows four question
    // marks while the dictionary keeps the name.
    const std::string kYamada = "\xe5\xb1\xb1\xe7\x94\xb0\xe5\xa4\xaa\xe9\x83\x8e";
    struct Case {
        const char *file;
        std::string name, in_box;
    } cases[] = {
        {"names/utf8.pem", kJose, kJose},
        {"names/bmp.pem", kJose, kJose},
        {"names/teletex.pem", kJose, kJose},
        {"names/bmp_japanese.pem", kYamada, "????"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        // Null texts are allowed; this test is about the name alone.
        ASSERT_EQ(sign_wide_page(dir, testdata(c.file), nullptr, nullptr), "");
        std::string out = dir.file("out.pdf");
        EXPECT_EQ(qpdf_text(peer("qpdf --json " + shell_quote(out)), "/Name"), c.name);
        std::string text = peer("pdftotext " + shell_quote(out) + " -");
        EXPECT_NE(text.find("Digitally signed by: " + c.in_box + "\n"), std::string::npos) << text;
        std::string report = peer("pdfsig -nocert " + shell_quote(out));
        EXPECT_NE(report.find("Signer Certificate Common Name: " + c.name + "\n"), std::string::npos)
            << report;
        EXPECT_NE(report.find("Signature is Valid."), std::string::npos) << report;
        // The library's verifier reads the name from the certificate, so it too must turn the
        // different string types into the same UTF-8.
        std::string verified = pdfsign_verify(out.c_str());
        EXPECT_NE(verified.find("{\"signer\":\"CN=" + c.name + "\",\"valid\":true,"), std::string::npos)
            << verified;
    }
}

/* ---- Failures ------------------------------------------------------------------- */

struct FailCase {
    const char *name;
    // Makes the input in the folder; returns the message expected, with
    // IN, OUT and CERT standing for the paths.
    std::function<std::string(const TempDir &, std::string *creds)> setup;
    int page;
    // A default, so that a case names its output only when it lies elsewhere.
    const char *output = "out.pdf";
};

void PrintTo(const FailCase &c, std::ostream *os) { *os << c.name; }

std::string with_paths(std::string text, const TempDir &dir, const std::string &creds) {
    // The marks are in capitals, so the ordinary words of the messages, such as "Invalid", are
    // left alone.
    for (auto [mark, value] : {std::pair<std::string, std::string>{"IN", dir.file("in.pdf")},
                               {"OUT", dir.file("out.pdf")},
                               {"CERT", creds}}) {
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
            text.replace(at, mark.size(), value);
            // Moves past the inserted path, which may contain the mark itself.
            at += value.size();
        }
    }
    return text;
}

// The escapes are a long dash in UTF-8. Messages that end this way tell the caller that no output
// was made.
const std::string kNotSigned = " \xe2\x80\x94 the document was not signed";

// A table and trailer written after a cut, as a careless tool might.
const std::string kFreshEnd =
    "\nxref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n0\n%%EOF\n";

// Writes the one-page document cut to `percent` of its length with `more`
// appended; the message expected, OFFSET standing for the offset of object
// 4 (the page's content stream, which the cuts below 80% fall into).
std::function<std::string(const TempDir &, std::string *)> damaged_document(
    int percent, const std::string &reason, const std::string &more = "") {
    // Captures by value, as the function outlives the arguments it was made from.
    return [=](const TempDir &d, std::string *) {
        std::string pdf = build_pdf(document_objects({"Hello"}));
        // With 100 percent the document stays whole, and the appended text alone does the damage.
        std::string cut = pdf.substr(0, pdf.size() * static_cast<size_t>(percent) / 100) + more;
        write_file(d.file("in.pdf"), cut);
        std::string why = reason;
        size_t mark = why.find("OFFSET");
        // The offset is looked up in the uncut document; the cut falls inside object 4, so its
        // start is at the same place in the damaged file.
        if (mark != std::string::npos) why.replace(mark, 6, std::to_string(pdf.find("4 0 obj")));
        return "cannot sign IN: the document is damaged (" + why + ")" + kNotSigned;
    };
}

// The page number is the one the call asks for. It matters in two cases below: without pages, the
// message repeats the 3 that was asked for, while in a two-page document 7 has already become page
// 2 when the page is read.
const FailCase kFailCases[] = {
    {"credentials missing",
     [](const TempDir &d, std::string *creds) {
         write_pdf(d.file("in.pdf"), document_objects({"x"}));
         *creds = d.file("none.pem");
         return std::string("Failed to open certificate file: CERT: No such file or directory");
     },
     1},
    {"input missing",
     [](const TempDir &, std::string *) { return std::string("Failed to open input PDF: IN: No such file or directory"); },
     1},
    {"input is a folder",
     [](const TempDir &d, std::string *) {
         mkdir(d.file("in.pdf").c_str(), 0700);
         return std::string("Failed to open input PDF: IN: Is a directory");
     },
     1},
    {"empty input",
     [](const TempDir &d, std::string *) {
         write_file(d.file("in.pdf"), std::string());
         return std::string("Invalid input PDF file size: IN is empty");
     },
     1},
    {"31 bytes",
     [](const TempDir &d, std::string *) {
         // 9 + 22 = 31 bytes. The header is present, yet a file this short gets the same message
         // as one without it.
         write_file(d.file("in.pdf"), "%PDF-1.7\n" + std::string(22, ' '));
         return std::string("Invalid PDF file (missing %PDF header): IN");
     },
     1},
    {"no header",
     [](const TempDir &d, std::string *) {
         // A single space before the header is enough to refuse the file: it has to start at the
         // first byte.
         write_file(d.file("in.pdf"), " " + build_pdf(document_objects({"x"})));
         return std::string("Invalid PDF file (missing %PDF header): IN");
     },
     1},
    {"no objects",
     [](const TempDir &d, std::string *) {
         write_file(d.file("in.pdf"), "%PDF-1.7\n" + std::string(100, 'x') + "\n%%EOF\n");
         return "cannot read the objects of IN: no PDF objects found" + kNotSigned;
     },
     1},
    // Damaged inputs: cut short, or with an object that does not close.
    {"cut at 50%", damaged_document(50, "no %%EOF in its last 1024 bytes"), 1},
    {"cut at 60%", damaged_document(60, "no %%EOF in its last 1024 bytes"), 1},
    {"cut at 75%", damaged_document(75, "no %%EOF in its last 1024 bytes"), 1},
    {"cut at 90%", damaged_document(90, "no %%EOF in its last 1024 bytes"), 1},
    {"cut at 99%", damaged_document(99, "no %%EOF in its last 1024 bytes"), 1},
    {"cut at 50%, a table and trailer appended",
     damaged_document(50, "object 4 at offset OFFSET does not close", kFreshEnd), 1},
    {"more than 1024 bytes after EOF",
     damaged_document(100, "no %%EOF in its last 1024 bytes", std::string(1100, ' ')), 1},
    {"no startxref",
     [](const TempDir &d, std::string *) {
         PdfLayout layout;
         layout.startxref = PdfLayout::MISSING;
         write_pdf(d.file("in.pdf"), document_objects({"Hello"}), layout);
         return "cannot sign IN: the document is damaged (no startxref before its %%EOF)" +
                kNotSigned;
     },
     1},
    {"an update cut after its startxref",
     damaged_document(100, "no %%EOF after its last startxref",
                      "6 0 obj\n<< >>\nendobj\nxref\n6 1\n0000000000 00000 n \ntrailer\n<< /Size 7 "
                      "/Root 1 0 R >>\nstartxref\n12\n%%EO"),
     1},
    {"object streams and a startxref that names no section",
     [](const TempDir &d, std::string *) {
         std::string pdf = text_of(read_file(testdata("pdf/qpdf_objstm_3pages.pdf")));
         size_t at = pdf.rfind("startxref") + 10;
         // Replaces the digits after "startxref" and its line feed. The offset lies beyond the
         // file, and a full table is no way out here, because plain table entries cannot point
         // into object streams.
         pdf.replace(at, pdf.find('\n', at) - at, "999999999");
         write_file(d.file("in.pdf"), pdf);
         return "cannot sign IN: the document is damaged (its startxref names no cross-reference "
                "section, and a complete table cannot list the objects of its object streams)" +
                kNotSigned;
     },
     1},
    {"object numbers at the reader's highest",
     [](const TempDir &d, std::string *) {
         // The object does not exist, but a reference to it raises T, as 40 does in the table of
         // documents. No room for new numbers is left above it.
         write_pdf(d.file("in.pdf"), document_objects({"x"}, "/OpenAction 8388606 0 R "));
         return "cannot sign IN: the document is damaged (its object numbers reach 8388606)" +
                kNotSigned;
     },
     1},
    {"encrypted",
     [](const TempDir &d, std::string *) {
         write_file(d.file("in.pdf"), read_file(testdata("pdf/qpdf_encrypted_aes256.pdf")));
         return "cannot sign IN: the document is encrypted" + kNotSigned;
     },
     1},
    {"no pages",
     [](const TempDir &d, std::string *) {
         write_pdf(d.file("in.pdf"), {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                      {2, "<< /Type /Pages /Kids [ ] /Count 0 >>"}});
         return "cannot resolve page 3 of IN: could not resolve the page tree (document has no "
                "pages)" +
                kNotSigned;
     },
     3},
    {"catalog unreadable",
     [](const TempDir &d, std::string *) {
         std::vector<PdfObject> objects = document_objects({"x"});
         // The string opened by "(en" never closes and swallows the ">>", so the dictionary has no
         // end.
         objects[0].body = "<< /Type /Catalog /Pages 2 0 R /Lang (en >>";
         write_pdf(d.file("in.pdf"), objects);
         return "cannot resolve the catalog of IN (object 1): its dictionary is unreadable" +
                kNotSigned;
     },
     1},
    {"page unreadable, last page named",
     [](const TempDir &d, std::string *) {
         std::vector<PdfObject> objects = document_objects({"x", "y"});
         // Index 3 is object 4, the second page; its open string hides the end of the dictionary.
         objects[3].body = "<< /Type /Page /Parent 2 0 R /T (open >>";
         write_pdf(d.file("in.pdf"), objects);
         return "cannot resolve page 2 of IN (object 4): page objects are inside an object "
                "stream this build cannot decode, or the page dictionary is unreadable" +
                kNotSigned;
     },
     7},
    {"key too short for the SignedData",
     [](const TempDir &d, std::string *creds) {
         // The document is sound and the credentials load; the failure comes at the RSA step,
         // after much of the work is done, and must still leave the old output alone.
         write_pdf(d.file("in.pdf"), document_objects({"x"}));
         *creds = testdata("sign/rsa400.pem");
         return std::string("RSA signing failed");
     },
     1},
    {"output folder missing",
     [](const TempDir &d, std::string *) {
         write_pdf(d.file("in.pdf"), document_objects({"x"}));
         return "Failed to open output file for writing: " + d.file("no/out.pdf") +
                ": No such file or directory";
     },
     1, "no/out.pdf"},
};

class SignFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(SignFailure, LeavesItsMessageAndNoOutput) {
    const FailCase &c = GetParam();
    TempDir dir;
    std::string creds = signer_pem();
    // The setup runs first, since it writes the input and may change creds, and both paths are
    // then put into its message.
    std::string expected = with_paths(c.setup(dir, &creds), dir, creds);
    std::string output = dir.file(c.output);
    // Written whatever the case, so that even a call that fails late can be shown to leave an
    // existing file as it was.
    write_file(dir.file("out.pdf"), std::string("keep me"));
    EXPECT_EQ(pdfsign_sign_visible(dir.file("in.pdf").c_str(), output.c_str(), creds.c_str(),
                                   nullptr, c.page, 10, 10, 100, 40, nullptr, nullptr),
              0);
    EXPECT_EQ(pdfsign_last_error(), expected);
    EXPECT_EQ(read_file(dir.file("out.pdf")), to_bytes("keep me"));
}

INSTANTIATE_TEST_SUITE_P(Messages, SignFailure, ::testing::ValuesIn(kFailCases),
                         [](const ::testing::TestParamInfo<FailCase> &info) {
                             return case_name(info.param.name, info.index);
                         });

TEST(SignFailureOutput, AWriteThatFailsKeepsTheOldOutput) {
    TempDir dir;
    std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_pdf(input, document_objects({"x"}));
    write_file(output, std::string("keep me"));
    // The limit set below holds for a whole process and, with its hard value lowered as well,
    // could not be raised again by an ordinary user, so a child takes it.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // a file size limit below the output's size
        // Going over the limit normally kills the process with this signal. When it is ignored,
        // the write fails with "File too large" and the library gets to report it.
        signal(SIGXFSZ, SIG_IGN);
        // The 8192 digits reserved for the signature alone exceed this limit, so no output can
        // fit.
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        int ok = pdfsign_sign(input.c_str(), output.c_str(), signer_pem().c_str(), nullptr,
                              nullptr, nullptr);
        // _exit leaves without running the exit handlers or flushing the buffers copied from the
        // parent. The status is the child's only report: 0 when both the result and the message
        // are right.
        _exit(ok == 0 && pdfsign_last_error() == "Failed to write output file: " + output + ": File too large"
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(output), to_bytes("keep me"));
    std::string listing;
    run("ls -A " + shell_quote(dir.path()), &listing);
    // The full listing shows that the part-written temporary file is gone too.
    EXPECT_EQ(listing, "in.pdf\nout.pdf\n");
}

TEST(SignFailureOutput, EncryptedInputWritesNothing) {
    TempDir dir;
    write_pdf(dir.file("plain.pdf"), document_objects({"secret"}));
    // The empty user password lets a reader open the file without being asked for one; the
    // document is encrypted all the same and must be refused.
    ASSERT_EQ(run("qpdf --encrypt '' owner 256 -- " + shell_quote(dir.file("plain.pdf")) + " " +
                  shell_quote(dir.file("in.pdf"))),
              0);
    EXPECT_NE(sign_file(dir.file("in.pdf"), dir.file("out.pdf"), signer_pem()).find("encrypted"),
              std::string::npos);
    // Here no output existed before, so the failed call must not create one.
    EXPECT_FALSE(file_exists(dir.file("out.pdf")));
}

TEST(SignFailureOutput, InputTruncatedWhileItIsReadSignsNothing) {
    struct Case {
        const char *name;
        size_t padding;  // bytes of page content: more than one piece of the copy when large
        bool to_half;
    };
    const Case cases[] = {
        {"small, emptied", 100, false},
        {"small, halved", 100, true},
        {"three pieces, halved", 20u << 20, true},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
        write_pdf(input, document_objects({std::string(c.padding, 'x')}));
        write_file(output, std::string("keep me"));
        struct stat st;
        // The size is taken before signing, since the halved length is worked out from it.
        ASSERT_EQ(stat(input.c_str(), &st), 0);
        // After the header is read, before the first byte is copied.
        file_truncate_after_reads(input.c_str(), c.to_half ? st.st_size / 2 : 0, 1);
        EXPECT_EQ(sign_file(input, output, signer_pem()),
                  "cannot read " + input + ": it changed while it was read" + kNotSigned)
            << c.name;
        // Clears the request before the files are read back and the next case begins.
        file_truncate_after_reads(nullptr, 0, 0);
        EXPECT_EQ(read_file(output), to_bytes("keep me")) << c.name;
        std::string listing;
        run("ls -A " + shell_quote(dir.path()), &listing);
        EXPECT_EQ(listing, "in.pdf\nout.pdf\n") << c.name;
    }
}

/* ---- The reserved room for the SignedData ------------------------------------------ */

// Writes credentials whose certificate is padded by an nsComment extension
// of `pad` characters (and a fixed serial, so that only the padding moves
// the lengths); the certificate's DER length, or 0.
size_t padded_credentials(const TempDir &dir, size_t pad) {
    std::string key = testdata("creds/signer.key"), der = dir.file("padded.der");
    // Builds a self-signed certificate from the signer's key, converts it to DER to measure it,
    // and writes certificate and key to padded.pem. The && chain stops at the first failure, which
    // then gives 0.
    std::string cmd = "openssl req -x509 -key " + shell_quote(key) +
                      " -subj /CN=Padded -days 30 -set_serial 4660 -addext " +
                      shell_quote("nsComment=" + std::string(pad, 'p')) + " -out " +
                      shell_quote(dir.file("padded.crt")) + " && openssl x509 -in " +
                      shell_quote(dir.file("padded.crt")) + " -outform DER -out " +
                      shell_quote(der) + " && cat " + shell_quote(dir.file("padded.crt")) + " " +
                      shell_quote(key) + " > " + shell_quote(dir.file("padded.pem"));
    return run(cmd) == 0 ? read_file(der).size() : 0;
}

// A padding that makes the certificate exactly `length` bytes long, or 0.
size_t pad_for_certificate(const TempDir &dir, size_t length) {
    // Corrects the padding by the difference until the length fits. If 100 characters give 700
    // bytes and 3000 are wanted, the next try is 2400; should longer length fields make that 3002,
    // the one after is 2398. On success padded.pem already holds the fitting certificate, so
    // callers need not use the number returned.
    size_t pad = 100;
    for (int i = 0; i < 10; ++i) {
        size_t got = padded_credentials(dir, pad);
        if (got == 0) return 0;
        if (got == length) return pad;
        pad = pad + length - got;
    }
    return 0;
}

TEST(SignedDataRoom, FullAt4096BytesAndTooLargeAt4097) {
    TempDir dir;
    write_pdf(dir.file("in.pdf"), document_objects({"x"}));
    // The SignedData is the certificate plus a fixed length for one key.
    size_t cert = padded_credentials(dir, 100);
    ASSERT_GT(cert, 0u);
    ASSERT_EQ(sign_file(dir.file("in.pdf"), dir.file("out.pdf"), dir.file("padded.pem")), "");
    SignatureBytes sig;
    ASSERT_TRUE(last_signature(read_file(dir.file("out.pdf")), &sig));
    // Everything in the SignedData besides the certificate. It stays the same for one key, so the
    // certificate's length can be chosen to reach a given total.
    size_t fixed = sig.der.size() - cert;

    ASSERT_GT(pad_for_certificate(dir, 4096 - fixed), 0u);
    ASSERT_EQ(sign_file(dir.file("in.pdf"), dir.file("out.pdf"), dir.file("padded.pem")), "");
    bytes out = read_file(dir.file("out.pdf"));
    ASSERT_TRUE(last_signature(out, &sig));
    EXPECT_EQ(sig.der.size(), 4096u);
    std::string hex = to_hex(sig.der);
    // The file holds capital digits and to_hex gives small ones.
    for (char &c : hex) c = static_cast<char>(toupper(c));
    // The first piece ends just before the "<" of /Contents, so + 1 is the first digit. At 4096
    // bytes the value fills all 8192 digits, with no zeros after it.
    EXPECT_EQ(text_of(out).substr(static_cast<size_t>(sig.range[1]) + 1, 8192), hex);
    std::string report;
    EXPECT_TRUE(cms_verifies(out, dir.path(), &report)) << report;

    // One byte more than the room: the call must fail and not cut the signature or write past its
    // place.
    ASSERT_GT(pad_for_certificate(dir, 4097 - fixed), 0u);
    write_file(dir.file("out.pdf"), std::string("keep me"));
    EXPECT_EQ(sign_file(dir.file("in.pdf"), dir.file("out.pdf"), dir.file("padded.pem")),
              "The signature with 1 certificate(s) takes 4097 bytes, more than the 4096 bytes reserved "
              "for it \xE2\x80\x94 the document was not signed");
    EXPECT_EQ(read_file(dir.file("out.pdf")), to_bytes("keep me"));
}

// The warnings with the signing time (the clock's, YYYY-MM-DDTHH:MM:SSZ)
// shown as TIME.
std::string clock_time_hidden(std::string warnings) {
    const std::string at = "at the signing time ";
    size_t time = warnings.find(at);
    // The time has 20 characters. Text without the phrase, or too short to hold a time after it,
    // is returned unchanged; the expiry dates that follow are the certificates' own and stay
    // visible.
    if (time != std::string::npos && warnings.size() >= time + at.size() + 20)
        warnings.replace(time + at.size(), 20, "TIME");
    return warnings;
}

// What a signing call did otherwise than asked is told line by line in
// pdfsign_last_warnings; the file is signed all the same.  The document:
// three pages under a node that gives them its /MediaBox, the second with
// a /CropBox by reference.
TEST(SignWarnings, EachAdjustmentIsTold) {
    TempDir dir;
    // Page 1 takes its 600 by 800 box from the page tree, page 2 has a crop box whose corners are
    // given in reverse, and page 3 has a media box of its own. The visible area has to be found in
    // a different way for each.
    std::vector<PdfObject> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [ 3 0 R 4 0 R 5 0 R ] /Count 3 /MediaBox [ 0 0 600 800 ] >>"},
        {3, "<< /Type /Page /Parent 2 0 R >>"},
        {4, "<< /Type /Page /Parent 2 0 R /CropBox 6 0 R >>"},
        {5, "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 300 400 ] >>"},
        {6, "[ 300 350 50 50 ]"},
    };
    write_file(dir.file("in.pdf"), build_pdf(objects));
    const std::string expired = testdata("creds/expired.pem"), notyet = testdata("creds/notyet.pem");
    struct Case {
        const char *name;
        bool visible;
        int page;
        float x, y, width, height;
        std::string creds;
        std::string warnings;
    };
    // The corners [300 350 50 50] must be reported in order as [50 50 300 350]. On page 2 a box
    // from 36 starts below 50, so it is partly off; on page 1 one from 610 lies wholly beyond 600.
    // A box equal to the page gives no warning. With several warnings the order is page, box,
    // certificate.
    const Case cases[] = {
        {"invisible", false, 1, 0, 0, 0, 0, signer_pem(), ""},
        {"box on the page", true, 1, 36, 36, 200, 50, signer_pem(), ""},
        {"box filling the page", true, 3, 0, 0, 300, 400, signer_pem(), ""},
        {"page past the last", true, 999, 36, 36, 200, 50, signer_pem(),
         "page 999 does not exist (the document has 3): the signature is on page 3\n"},
        {"page 0", true, 0, 36, 36, 200, 50, signer_pem(),
         "page 0 does not exist: the signature is on page 1\n"},
        {"no width", true, 1, 36, 36, 0, 50, signer_pem(),
         "the signature box of 0 by 50 points has no area: it cannot be seen\n"},
        {"negative height", true, 1, 36, 36, 200, -50, signer_pem(),
         "the signature box of 200 by -50 points has no area: it cannot be seen\n"},
        {"off the inherited media box", true, 1, 610, 36, 100, 50, signer_pem(),
         "the signature box [610 36 710 86] lies off page 1, whose visible area is [0 0 600 800]: "
         "it cannot be seen\n"},
        {"partly off the crop box", true, 2, 36, 36, 100, 100, signer_pem(),
         "the signature box [36 36 136 136] lies partly off page 2, whose visible area is "
         "[50 50 300 350]: part of it cannot be seen\n"},
        {"the page's own media box", true, 3, 250, 36, 100, 50, signer_pem(),
         "the signature box [250 36 350 86] lies partly off page 3, whose visible area is "
         "[0 0 300 400]: part of it cannot be seen\n"},
        {"expired certificate", false, 1, 0, 0, 0, 0, expired,
         "the signing certificate is not valid at the signing time TIME: it expired on "
         "2021-01-01T00:00:00Z\n"},
        {"certificate not yet valid", false, 1, 0, 0, 0, 0, notyet,
         "the signing certificate is not valid at the signing time TIME: it is valid only from "
         "2045-01-01T00:00:00Z\n"},
        {"two at once", true, 7, 900, 900, 10, 10, expired,
         "page 7 does not exist (the document has 3): the signature is on page 3\n"
         "the signature box [900 900 910 910] lies off page 3, whose visible area is [0 0 300 400]: "
         "it cannot be seen\n"
         "the signing certificate is not valid at the signing time TIME: it expired on "
         "2021-01-01T00:00:00Z\n"},
    };
    for (const Case &c : cases) {
        pdfsign_options o;
        pdfsign_options_init(&o);
        o.visible = c.visible;
        o.page = c.page;
        o.x = c.x, o.y = c.y, o.width = c.width, o.height = c.height;
        std::string out = dir.file("out.pdf");
        // 1 means signed: a warning does not turn the call into a failure, and the last error
        // stays empty.
        ASSERT_EQ(pdfsign_sign_with_options(dir.file("in.pdf").c_str(), out.c_str(), c.creds.c_str(),
                                            nullptr, &o),
                  1)
            << c.name << ": " << pdfsign_last_error();
        EXPECT_EQ(clock_time_hidden(pdfsign_last_warnings()), c.warnings) << c.name;
        EXPECT_STREQ(pdfsign_last_error(), "") << c.name;
        EXPECT_EQ(pdfsign_is_signed(out.c_str()), 1) << c.name;
    }
}

// The warnings are the calling thread's, of its last signing call; a
// failed call and the init and cleanup calls leave none.
TEST(SignWarnings, BelongToTheThreadsLastSigningCall) {
    TempDir dir;
    write_pdf(dir.file("in.pdf"), document_objects({"one"}));
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    EXPECT_EQ(pdfsign_init(), 1);
    EXPECT_STREQ(pdfsign_last_warnings(), "");
    // Output and page are the two things the steps below vary; the box always lies on the page, so
    // a warning can come only from the page number.
    auto sign_page = [&](int page, const char *output) {
        return pdfsign_sign_visible(in.c_str(), output, signer_pem().c_str(), nullptr, page, 36, 36,
                                    200, 50, nullptr, nullptr);
    };
    ASSERT_EQ(sign_page(5, out.c_str()), 1);
    const std::string moved = "page 5 does not exist (the document has 1): the signature is on page 1\n";
    EXPECT_EQ(pdfsign_last_warnings(), moved);

    std::string other;
    // The worker asks for a page that exists and reads its own warnings before it ends. The join
    // makes `other` readable here without a race.
    std::thread worker([&] {
        sign_page(1, dir.file("other.pdf").c_str());
        other = pdfsign_last_warnings();
    });
    worker.join();
    EXPECT_EQ(other, "");
    EXPECT_EQ(pdfsign_last_warnings(), moved);  // untouched by the other thread

    // Page 5 would give a warning again, but the missing folder makes the call fail, and a failed
    // call must also clear what the previous one left.
    EXPECT_EQ(sign_page(5, dir.file("missing/out.pdf").c_str()), 0);
    EXPECT_STREQ(pdfsign_last_warnings(), "");
    ASSERT_EQ(sign_page(5, out.c_str()), 1);
    pdfsign_cleanup();
    EXPECT_STREQ(pdfsign_last_warnings(), "");
    // Signing works again after the cleanup. The warning it leaves must then give way to the empty
    // result of the next successful call.
    ASSERT_EQ(sign_page(5, out.c_str()), 1);
    ASSERT_EQ(sign_page(1, out.c_str()), 1);
    EXPECT_STREQ(pdfsign_last_warnings(), "");
}

}  // namespace
