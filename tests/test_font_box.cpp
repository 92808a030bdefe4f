// The visible box in an embedded TrueType font, as the peers see it:
// pdftotext reads the texts back, pdffonts lists an embedded subset,
// pdftoppm draws the letters, pdfsig, mutool and qpdf accept the file;
// broken fonts fail before anything is written.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "box_peers.h"
#include "pdfsign.h"
#include "sign_support.h"
#include "support.h"

using namespace sign_support;
using namespace testing_support;

namespace {

// Besides Latin letters this font has the Cyrillic and Greek letters and the check mark the tests
// use, but not U+6771, so it serves both the tests that expect no warning and those that expect
// one.
const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kDroid[] = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

// A box request in the given font; "" or the library's error, with the
// warnings of the call.
struct FontSign {
    // The pointers are borrowed: the strings behind them must live until sign_in_font returns.
    const char *font = kDejaVu;
    const char *reason = nullptr;
    const char *location = nullptr;
    bool visible = true;
    // With the corner at 100,200 that sign_in_font sets, the box spans x 100 to 360 and y 200 to
    // 260. dark_pixels_in_box has that rectangle written into its loops, so a change of these
    // defaults must be made there too.
    float width = 260, height = 60;
};

// Success takes both a return of 1 and an empty error text. A failure without a text gets a fixed
// message, so it can't be taken for the "" of success.
std::string sign_in_font(const std::string &input, const std::string &output, const FontSign &s,
                         std::string *warnings = nullptr) {
    pdfsign_options o;
    pdfsign_options_init(&o);
    o.visible = s.visible;
    o.x = 100, o.y = 200, o.width = s.width, o.height = s.height;
    o.reason = s.reason;
    o.location = s.location;
    o.font_path = s.font;
    // The temporary string from signer_pem() lives to the end of this full expression, so its
    // c_str() stays valid during the call.
    int ok = pdfsign_sign_with_options(input.c_str(), output.c_str(), signer_pem().c_str(), nullptr, &o);
    // Copied before the result is looked at, so a caller gets the warnings of a failed call as
    // well.
    if (warnings) *warnings = pdfsign_last_warnings();
    std::string error = pdfsign_last_error();
    if (ok == 1 && error.empty()) return "";
    return error.empty() ? "failed without a message" : error;
}

// Built from the whole range of bytes, so zero bytes in binary streams don't end the text and a
// search reaches what follows them.
std::string file_text(const std::string &path) {
    bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

// The dark pixels of a page rendered by pdftoppm at 72 dpi, inside the box.
int dark_pixels_in_box(const std::string &pdf, const TempDir &dir) {
    std::string prefix = dir.file("page");
    if (run("pdftoppm -r 72 -singlefile " + shell_quote(pdf) + " " + shell_quote(prefix)) != 0) return -1;
    bytes ppm = read_file(prefix + ".ppm");
    int width = 0, height = 0, maxval = 0, used = 0;
    // %n stores how many characters were read up to the end of the maximum value. For "P6\n612
    // 792\n255\n" that is 14; one more byte, the newline, comes before the pixels, which start at
    // 15.
    sscanf(reinterpret_cast<const char *>(ppm.data()), "P6 %d %d %d%n", &width, &height, &maxval, &used);
    int dark = 0;
    // Image rows count from the top and PDF heights from the bottom, so the box lies in rows
    // height - 260 to height - 200. The loops stay 2 rows and 4 columns inside it: on a page 792
    // high, rows 534 to 589 and columns 104 to 355.
    for (int y = height - 258; y < height - 202; ++y)
        for (int x = 104; x < 356; ++x) {
            // Three bytes a pixel, row after row: on a page 612 wide, row 534 and column 104 lie
            // (534 * 612 + 104) * 3 = 980736 bytes into the pixels.
            size_t at = static_cast<size_t>(used) + 1 + (static_cast<size_t>(y) * width + x) * 3;
            // Only red and green are compared, so blue ink counts as dark too. The size check
            // makes a short image give a lower count instead of a read past its end.
            if (at + 3 <= ppm.size() && ppm[at] < 128 && ppm[at + 1] < 128) ++dark;
        }
    return dark;
}

TEST(FontBox, CyrillicAndGreekShowAndExtract) {
    ASSERT_TRUE(file_exists(kDejaVu)) << "fonts-dejavu-core is not installed";
    TempDir dir;
    std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_file(input, build_pdf(document_objects({"one"})));
    FontSign s;
    s.reason = "Согласовано";
    s.location = "Αθήνα";
    std::string warnings;
    ASSERT_EQ(sign_in_font(input, output, s, &warnings), "");
    EXPECT_EQ(warnings, "");
    std::string text = peer("pdftotext " + shell_quote(output) + " -");
    EXPECT_TRUE(has(text, "Digitally signed by: Test Signer")) << text;
    EXPECT_TRUE(has(text, "Reason: Согласовано")) << text;
    EXPECT_TRUE(has(text, "Location: Αθήνα")) << text;
    // Just the first digits of the year, so the test doesn't depend on the day it runs.
    EXPECT_TRUE(has(text, "Date: 20")) << text;
    std::string fonts = peer("pdffonts " + shell_quote(output));
    size_t line = fonts.find("+DejaVuSans ");
    ASSERT_NE(line, std::string::npos) << fonts;
    // The match begins at the plus sign, and the subset tag is the six characters before it. The
    // row runs from the tag to the end of the line, which keeps the checks below to this font
    // alone.
    std::string row = fonts.substr(line - 6, fonts.find('\n', line) - line + 6);
    for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(row[i] >= 'A' && row[i] <= 'Z') << row;
    EXPECT_TRUE(has(row, "CID TrueType")) << row;
    EXPECT_TRUE(has(row, "Identity-H")) << row;
    EXPECT_TRUE(has(row, "yes yes yes")) << row;  // embedded, a subset, with a ToUnicode map
    // Text can be extracted even where nothing is drawn, since it comes from the ToUnicode map;
    // the pixels show that the glyph outlines came along.
    EXPECT_GT(dark_pixels_in_box(output, dir), 200);
    expect_peers_accept(output);
}

TEST(FontBox, ChineseAndJapaneseFromDroidSansFallback) {
    ASSERT_TRUE(file_exists(kDroid)) << "fonts-droid-fallback is not installed";
    TempDir dir;
    std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_file(input, build_pdf(document_objects({"one"})));
    FontSign s;
    s.font = kDroid;
    s.reason = "同意签署";
    s.location = "東京";
    std::string warnings;
    ASSERT_EQ(sign_in_font(input, output, s, &warnings), "");
    std::string text = peer("pdftotext " + shell_quote(output) + " -");
    // The values are looked for without their labels, whose Latin letters this font lacks.
    EXPECT_TRUE(has(text, "同意签署")) << text;
    EXPECT_TRUE(has(text, "東京")) << text;
    // The font has no Latin letters: the labels show as its .notdef, told.
    EXPECT_TRUE(has(warnings, std::string("the font ") + kDroid + " has no glyph for U+0044 ")) << warnings;
    // The plural form, for several missing characters; U+0044 is the D that begins "Digitally
    // signed by". A single one gets "it shows", as in the next test.
    EXPECT_TRUE(has(warnings, "they show as its .notdef\n")) << warnings;
    EXPECT_TRUE(has(peer("pdffonts " + shell_quote(output)), "+DroidSansFallback"));
    EXPECT_GT(dark_pixels_in_box(output, dir), 100);
    expect_peers_accept(output);
}

TEST(FontBox, CharactersTheFontLacksAreTold) {
    TempDir dir;
    std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_file(input, build_pdf(document_objects({"one"})));
    FontSign s;
    s.reason = "Approved 東";
    std::string warnings;
    ASSERT_EQ(sign_in_font(input, output, s, &warnings), "");
    // Compared whole, so the other characters must raise no warning. A missing glyph doesn't stop
    // the signing.
    EXPECT_EQ(warnings, std::string("the font ") + kDejaVu + " has no glyph for U+6771: it shows as its .notdef\n");
    EXPECT_TRUE(has(peer("pdftotext " + shell_quote(output) + " -"), "Reason: Approved"));
}

// A document whose cross-reference section cannot be chained gets a
// complete table, which must list the font's objects too.
TEST(FontBox, CompleteTableListsTheFontObjects) {
    TempDir dir;
    std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    PdfLayout layout;
    layout.startxref = PdfLayout::WRONG;
    write_file(input, build_pdf(document_objects({"one"}), layout));
    FontSign s;
    s.reason = "Ελέγχθηκε";
    ASSERT_EQ(sign_in_font(input, output, s), "");
    std::string report;
    EXPECT_TRUE(qpdf_clean(output, &report)) << report;
    EXPECT_TRUE(has(peer("pdftotext " + shell_quote(output) + " -"), "Reason: Ελέγχθηκε"));
    EXPECT_TRUE(has(peer("pdffonts " + shell_quote(output)), "yes yes yes"));
}

// Signed into an existing field, the box takes the widget's rectangle and
// the font all the same.
TEST(FontBox, IntoAnExistingField) {
    TempDir dir;
    std::string output = dir.file("out.pdf");
    // Filled in here because FontSign has no field name and sign_in_font sets a box of its own.
    pdfsign_options o;
    pdfsign_options_init(&o);
    o.field_name = "Witness";  // gen_forms.sh's empty signature field, 200 by 50 points
    o.visible = 1;
    o.reason = "Засвидетельствовано";
    o.font_path = kDejaVu;
    ASSERT_EQ(pdfsign_sign_with_options(testdata("forms/contract.pdf").c_str(), output.c_str(),
                                        signer_pem().c_str(), nullptr, &o),
              1)
        << pdfsign_last_error();
    EXPECT_STREQ(pdfsign_last_warnings(), "");
    EXPECT_TRUE(has(peer("pdftotext " + shell_quote(output) + " -"), "Reason: Засвидетельствовано"));
    EXPECT_TRUE(has(peer("pdffonts " + shell_quote(output)), "yes yes yes"));
    expect_peers_accept(output);
}

// A line wider than the box is drawn smaller, to fit: the widest line at 9
// points would run past a box of 120 points.
TEST(FontBox, LongLinesAreDrawnSmallerToFit) {
    TempDir dir;
    std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_file(input, build_pdf(document_objects({"one"})));
    FontSign s;
    s.reason = "Проверено и одобрено";
    s.width = 120;
    ASSERT_EQ(sign_in_font(input, output, s), "");
    std::string pdf = file_text(output);
    size_t at = pdf.find("BT\n/F1 ");
    ASSERT_NE(at, std::string::npos);
    // The 7 skips "BT\n" and "/F1 ", three and four characters; atof then reads the number and
    // stops at the space before Tf. This relies on the box's content stream being written
    // uncompressed.
    double size = atof(pdf.c_str() + at + 7);
    EXPECT_LT(size, 9);
    EXPECT_GE(size, 4);
    // The same texts in a wide box go back to the full 9 points, so it was the width that made
    // them smaller.
    s.width = 400;
    ASSERT_EQ(sign_in_font(input, output, s), "");
    pdf = file_text(output);
    EXPECT_TRUE(has(pdf, "BT\n/F1 9.00 Tf\n"));
}

TEST(FontBox, BrokenFontsFailBeforeAnythingIsWritten) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_file(input, build_pdf(document_objects({"one"})));
    bytes dejavu = read_file(kDejaVu);
    write_file(dir.file("empty.ttf"), std::string());
    write_file(dir.file("text.ttf"), std::string("this is not a font at all\n"));
    write_file(dir.file("cut.ttf"), bytes(dejavu.begin(), dejavu.begin() + 2000));
    bytes collection = dejavu;
    // Only the first four bytes change, the tag that marks a collection; all the rest is still the
    // working font.
    memcpy(collection.data(), "ttcf", 4);
    write_file(dir.file("collection.ttc"), collection);
    bytes outlines = dejavu;  // glyf's length in the directory cut to 16 bytes
    // The directory follows a 12-byte header in records of 16 bytes: tag, checksum, offset and
    // length, four bytes each. The length is big-endian in bytes 12 to 15, so 0, 0, 0, 16 makes it
    // 16.
    for (size_t at = 12; at + 16 <= outlines.size(); at += 16)
        if (memcmp(outlines.data() + at, "glyf", 4) == 0)
            outlines[at + 12] = outlines[at + 13] = outlines[at + 14] = 0, outlines[at + 15] = 16;
    write_file(dir.file("outlines.ttf"), outlines);
    struct Case {
        std::string font, reason;
    };
    const Case cases[] = {
        {dir.file("missing.ttf"), "No such file or directory"},
        {dir.path(), "Is a directory"},
        {dir.file("empty.ttf"), "the file is empty"},
        {dir.file("text.ttf"), "it is not a TrueType font"},
        {dir.file("cut.ttf"), "its table directory is damaged"},
        {dir.file("collection.ttc"), "it is not a TrueType font (collections"},
        {dir.file("outlines.ttf"), "the outlines of its glyphs are damaged"},
    };
    for (const Case &c : cases) {
        // The cases share one output path, which works because each must leave no file there.
        std::string output = dir.file("out.pdf");
        FontSign s;
        // The string belongs to the case, which outlives the call.
        s.font = c.font.c_str();
        std::string error = sign_in_font(input, output, s);
        EXPECT_TRUE(has(error, "The font " + c.font + " cannot be used: " + c.reason)) << error;
        EXPECT_TRUE(has(error, " — the document was not signed")) << error;
        EXPECT_FALSE(file_exists(output)) << c.font;
    }
}

TEST(FontBox, AFontWithoutAVisibleBoxIsNotUsed) {
    TempDir dir;
    std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_file(input, build_pdf(document_objects({"one"})));
    FontSign s;
    s.visible = false;
    std::string warnings;
    ASSERT_EQ(sign_in_font(input, output, s, &warnings), "");
    EXPECT_EQ(warnings, std::string("the font ") + kDejaVu + " is not used: the signature has no visible box\n");
    // FontFile2 is the key under which a PDF embeds a TrueType program, so its absence shows that
    // the font was left out.
    EXPECT_FALSE(has(file_text(output), "/FontFile2"));
}

// The tool's --font, with the warning on standard error.
TEST(FontBox, TheToolTakesAFont) {
    TempDir dir;
    std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_file(input, build_pdf(document_objects({"one"})));
    std::string said;
    ASSERT_EQ(run(shell_quote(tool_file()) + " sign " + shell_quote(input) + " " + shell_quote(output) +
                      " --cert " + shell_quote(signer_pem()) + " --visible 1:100,200,260,60 --font " +
                      shell_quote(kDejaVu) + " --reason 'Одобрено ✓ 東'",
                  &said),
              0)
        << said;
    // An exact match: the tool says nothing else when it succeeds, and the check mark, which the
    // font has, isn't named.
    EXPECT_EQ(said, std::string("pdfsign: warning: the font ") + kDejaVu +
                        " has no glyph for U+6771: it shows as its .notdef\n");
    EXPECT_TRUE(has(peer("pdftotext " + shell_quote(output) + " -"), "Reason: Одобрено ✓"));
}

}  // namespace
