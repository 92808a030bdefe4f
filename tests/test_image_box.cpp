// The visible box with an image, as the peers see it: pdfimages lists the
// image (and its soft mask) at its size and colour space, pdftoppm draws
// the logo's blue where the box is, with the texts beside it or without
// them; pdfsig, mutool and qpdf accept every file; broken images fail
// before anything is written, naming the file.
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

std::string image(const std::string &name) { return testdata("images/" + name); }

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The defaults describe a plain request: a null font or reason goes to the library as null, and an
// empty image string becomes a null image_path. In the default 240 x 60 box the left 40 percent is
// 96 points wide, so a 120 x 60 logo fits there at 96 x 48.
struct ImageSign {
    std::string image;
    const char *font = nullptr;
    const char *reason = nullptr;
    bool hide_text = false;
    bool visible = true;
    float width = 240, height = 60;
};

// Signs with the box at (100, 200): "" or the library's error; the
// warnings of the call into *warnings.
std::string sign_with_image(const std::string &input, const std::string &output, const ImageSign &s,
                            std::string *warnings = nullptr) {
    pdfsign_options o;
    pdfsign_options_init(&o);
    o.visible = s.visible;
    o.x = 100, o.y = 200, o.width = s.width, o.height = s.height;
    // The options hold bare pointers into the strings of s, which the caller keeps alive until the
    // signing call returns.
    o.image_path = s.image.empty() ? nullptr : s.image.c_str();
    o.hide_text = s.hide_text;
    o.font_path = s.font;
    o.reason = s.reason;
    int ok = pdfsign_sign_with_options(input.c_str(), output.c_str(), signer_pem().c_str(), nullptr, &o);
    // Read whether or not signing succeeded, so a test can check the warnings of either outcome.
    if (warnings) *warnings = pdfsign_last_warnings();
    std::string error = pdfsign_last_error();
    // Success needs both a result of 1 and an empty error. A failure that left no message still
    // gets a text, so "" can't stand for a failed call.
    if (ok == 1 && error.empty()) return "";
    return error.empty() ? "failed without a message" : error;
}

// The pixels of the page (pdftoppm at 72 dpi) inside the box's border, in
// its left 40 percent or the rest, that the test counts: the logo's blue
// (the border's too), or dark ones.
struct box_pixels {
    int blue_left, blue_right, dark_right;
};

box_pixels count_box_pixels(const std::string &pdf, const TempDir &dir, float width, float height, int left = 100,
                            int bottom = 200) {
    // The -1 counts stay when pdftoppm fails. They satisfy neither the "greater than" checks nor
    // the "equals 0" checks, so a page that was not drawn can't pass for one without blue.
    box_pixels n = {-1, -1, -1};
    // With -singlefile pdftoppm adds no page number to the prefix, so the picture is page.ppm, and
    // each call on the same directory overwrites the last one.
    std::string prefix = dir.file("page");
    if (run("pdftoppm -r 72 -singlefile " + shell_quote(pdf) + " " + shell_quote(prefix)) != 0) return n;
    bytes ppm = read_file(prefix + ".ppm");
    int w = 0, h = 0, maxval = 0, used = 0;
    // %n stores how many bytes the header took up to the end of maxval. A single whitespace byte
    // follows it before the pixels, hence the + 1 where the offset is computed.
    sscanf(reinterpret_cast<const char *>(ppm.data()), "P6 %d %d %d%n", &w, &h, &maxval, &used);
    n = {0, 0, 0};
    // At 72 dpi a pixel is a point, but PDF measures y from the bottom of the page and the
    // picture's rows run from the top. On a page 792 high, a box 60 high at 200 starts at row 792
    // - 200 - 60 = 532. With left 100 and width 240 the split is at column 100 + 96 = 196.
    const int top = h - bottom - static_cast<int>(height), split = left + static_cast<int>(width * 0.4f);
    // The border has the logo's blue, so without the 3 pixels left out on each side it would be
    // counted in blue_right, which the tests expect to be 0.
    for (int y = top + 3; y < h - bottom - 3; ++y)  // inside the border
        for (int x = left + 3; x < left + static_cast<int>(width) - 3; ++x) {
            size_t at = static_cast<size_t>(used) + 1 + (static_cast<size_t>(y) * w + x) * 3;
            // Pixels past the end of a shorter file are skipped, which lowers the counts instead
            // of reading outside the buffer.
            if (at + 3 > ppm.size()) continue;
            const int r = ppm[at], g = ppm[at + 1], b = ppm[at + 2];
            const bool blue = r < 70 && g > 60 && g < 130 && b > 130;
            (x < split ? n.blue_left : n.blue_right) += blue;
            // Dark asks for b below 120 and blue for b above 130, so no pixel counts as both and
            // the logo can't be taken for text.
            if (x >= split) n.dark_right += r < 100 && g < 100 && b < 120;
        }
    return n;
}

// pdfimages -list's rows, each "type width height color comp bpc enc".
std::vector<std::string> listed_images(const std::string &pdf) {
    std::string list = peer("pdfimages -list " + shell_quote(pdf));
    std::vector<std::string> rows;
    // The table's heading ends with a line of dashes, and the first dash followed by a line break
    // is the end of it. Without one, the start is set to the end of the text and the result is
    // empty.
    size_t at = list.find("-\n");
    for (at = at == std::string::npos ? list.size() : at + 2; at < list.size();) {
        size_t end = list.find('\n', at);
        char type[16], color[16], enc[16];
        int page, num, width, height, comp, bpc;
        // Only lines giving all nine fields become rows; the columns after enc are ignored. The
        // width 15 leaves room for the terminating zero in the 16-byte buffers.
        if (sscanf(list.c_str() + at, "%d %d %15s %d %d %15s %d %d %15s", &page, &num, type, &width, &height, color,
                   &comp, &bpc, enc) == 9)
            rows.push_back(std::string(type) + " " + std::to_string(width) + " " + std::to_string(height) + " " + color +
                           " " + std::to_string(comp) + " " + std::to_string(bpc) + " " + enc);
        at = end == std::string::npos ? list.size() : end + 1;
    }
    return rows;
}

TEST(ImageBox, EveryFormShowsBesideTheTexts) {
    struct {
        const char *file;
        // Compared as a whole, so the order, the number of images and each field must match: an
        // extra image or a lost soft mask fails. The 16-bit PNGs are expected at 8 bits per
        // component, and the JPEGs still as jpeg.
        std::vector<std::string> listed;
        bool coloured;  // the logo's blue shows (not for gray images)
    } cases[] = {
        {"rgb.png", {"image 120 60 rgb 3 8 image"}, true},
        {"gray.png", {"image 120 60 gray 1 8 image"}, false},
        {"rgba.png", {"image 120 60 rgb 3 8 image", "smask 120 60 gray 1 8 image"}, true},
        {"palette.png", {"image 120 60 index 1 8 image", "smask 120 60 gray 1 8 image"}, true},
        {"rgb16.png", {"image 120 60 rgb 3 8 image"}, true},
        {"rgba16.png", {"image 120 60 rgb 3 8 image", "smask 120 60 gray 1 8 image"}, true},
        {"interlaced.png", {"image 120 60 rgb 3 8 image"}, true},
        {"rgb.jpg", {"image 120 60 rgb 3 8 jpeg"}, true},
        {"progressive.jpg", {"image 120 60 rgb 3 8 jpeg"}, true},
        {"gray.jpg", {"image 120 60 gray 1 8 jpeg"}, false},
        // Stored inverted: without its /Decode it would draw as a dark block.
        {"cmyk.jpg", {"image 120 60 cmyk 4 8 jpeg"}, true},
    };
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_file(input, build_pdf(document_objects({"one"})));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // Each case has its own output, such as rgb.png.pdf, while all of them sign the same
        // input.
        std::string output = dir.file(std::string(c.file) + ".pdf");
        ImageSign s;
        s.image = image(c.file);
        ASSERT_EQ(sign_with_image(input, output, s), "");
        EXPECT_EQ(listed_images(output), c.listed);
        std::string text = peer("pdftotext " + shell_quote(output) + " -");
        EXPECT_TRUE(has(text, "Digitally signed by: Test Signer")) << text;
        box_pixels n = count_box_pixels(output, dir, s.width, s.height);
        if (c.coloured) {
            EXPECT_GT(n.blue_left, 1500);  // most of the 96 x 48 points of the logo
            EXPECT_EQ(n.blue_right, 0);
        }
        EXPECT_GT(n.dark_right, 100);  // the texts
        expect_peers_accept(output);
    }
}

TEST(ImageBox, ImageOnlyFillsTheBoxWithoutTexts) {
    TempDir dir;
    std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_file(input, build_pdf(document_objects({"one"})));
    ImageSign s;
    s.image = image("rgba.png");
    s.hide_text = true;
    // The split is at 48 of the 120 points. An image kept to the left part, as beside texts, would
    // be at most 48 x 24 = 1152 pixels, below both limits that follow; at 120 x 60 it reaches well
    // past the split.
    s.width = 120, s.height = 80;  // wider image than box: 120 x 60 fills the width
    ASSERT_EQ(sign_with_image(input, output, s), "");
    std::string text = peer("pdftotext " + shell_quote(output) + " -");
    EXPECT_FALSE(has(text, "Digitally signed")) << text;
    box_pixels n = count_box_pixels(output, dir, s.width, s.height);
    EXPECT_GT(n.blue_left + n.blue_right, 4000);
    EXPECT_GT(n.blue_right, 1500);
    EXPECT_EQ(listed_images(output), (std::vector<std::string>{"image 120 60 rgb 3 8 image", "smask 120 60 gray 1 8 image"}));
    expect_peers_accept(output);
}

// The font's lines begin after the image, fitted into the rest of the box.
TEST(ImageBox, BesideTextsInAnEmbeddedFont) {
    // A missing font fails the test with the package to install rather than skipping it.
    ASSERT_TRUE(file_exists(kDejaVu)) << "fonts-dejavu-core is not installed";
    TempDir dir;
    std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_file(input, build_pdf(document_objects({"one"})));
    ImageSign s;
    s.image = image("palette.png");
    s.font = kDejaVu;
    // Cyrillic is outside the Latin encodings of the standard PDF fonts, so pdftotext giving this
    // text back shows that the embedded font can be mapped to Unicode.
    s.reason = "Согласовано";
    std::string warnings;
    ASSERT_EQ(sign_with_image(input, output, s, &warnings), "");
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(listed_images(output), (std::vector<std::string>{"image 120 60 index 1 8 image", "smask 120 60 gray 1 8 image"}));
    // A subset font is listed with a tag and a plus sign before its name, and the space ends the
    // name, so neither a font embedded whole nor DejaVuSans-Bold would match.
    EXPECT_TRUE(has(peer("pdffonts " + shell_quote(output)), "+DejaVuSans "));
    std::string text = peer("pdftotext " + shell_quote(output) + " -");
    EXPECT_TRUE(has(text, "Reason: Согласовано")) << text;
    box_pixels n = count_box_pixels(output, dir, s.width, s.height);
    EXPECT_GT(n.blue_left, 1500);
    EXPECT_EQ(n.blue_right, 0);
    EXPECT_GT(n.dark_right, 100);
    expect_peers_accept(output);
}

// The image alone has no texts to draw in the font: it is left out, told.
TEST(ImageBox, ImageOnlyLeavesTheFontOut) {
    TempDir dir;
    std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_file(input, build_pdf(document_objects({"one"})));
    ImageSign s;
    s.image = image("rgb.jpg");
    s.font = kDejaVu;
    s.hide_text = true;
    std::string warnings;
    ASSERT_EQ(sign_with_image(input, output, s, &warnings), "");
    // The whole text is compared, line break included, so a second warning would fail here too.
    // Signing itself still succeeds.
    EXPECT_EQ(warnings, std::string("the font ") + kDejaVu + " is not used: the box shows its image alone\n");
    EXPECT_FALSE(has(peer("pdffonts " + shell_quote(output)), "DejaVu"));
    EXPECT_EQ(listed_images(output), std::vector<std::string>{"image 120 60 rgb 3 8 jpeg"});
    expect_peers_accept(output);
}

// An existing signature field's widget: the image goes into its box.
TEST(ImageBox, InAnExistingFieldsBox) {
    TempDir dir;
    std::string output = dir.file("out.pdf");
    // The options are filled in directly because sign_with_image sets a position and size and has
    // no field name; here the box comes from the field's widget.
    pdfsign_options o;
    pdfsign_options_init(&o);
    o.visible = 1;
    o.field_name = "Witness";  // the widget at 320 100 520 150 of the fixture
    // Kept in a named string because the options store only its pointer; a temporary would be gone
    // before the call.
    const std::string logo = image("interlaced.png");
    o.image_path = logo.c_str();
    ASSERT_EQ(pdfsign_sign_with_options(testdata("forms/contract.pdf").c_str(), output.c_str(), signer_pem().c_str(),
                                        nullptr, &o),
              1)
        << pdfsign_last_error();
    EXPECT_EQ(listed_images(output), std::vector<std::string>{"image 120 60 rgb 3 8 image"});
    // The widget's corners give 520 - 320 = 200 by 150 - 100 = 50. The left 40 percent is 80 wide,
    // so the logo is at most 80 x 40 there, and the limit below is lower than for the 240 x 60
    // box.
    box_pixels n = count_box_pixels(output, dir, 200, 50, 320, 100);
    EXPECT_GT(n.blue_left, 1000);
    EXPECT_EQ(n.blue_right, 0);
    expect_peers_accept(output);
}

TEST(ImageBox, BrokenImagesFailBeforeAnythingIsWritten) {
    TempDir dir;
    std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_file(input, build_pdf(document_objects({"one"})));
    write_file(dir.file("notes.txt"), std::string("not an image\n"));
    write_file(dir.file("empty.png"), std::string());
    // The first three reasons describe the content of the file; the last two are the system's own
    // error texts, for a path that was never created and for a directory.
    struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {image("cut.png"), "a chunk runs past the end of the file"},
        {dir.file("notes.txt"), "it is neither a PNG nor a JPEG file"},
        {dir.file("empty.png"), "the file is empty"},
        {dir.file("missing.png"), "No such file or directory"},
        {dir.path(), "Is a directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        ImageSign s;
        s.image = c.path;
        EXPECT_EQ(sign_with_image(input, output, s),
                  "The image " + c.path + " cannot be used: " + c.reason + " — the document was not signed");
        // All cases share one output path, so this also relies on the earlier cases having left no
        // file behind.
        EXPECT_FALSE(file_exists(output));
    }
}

TEST(ImageBox, WithoutAVisibleBoxTheImageIsToldUnused) {
    TempDir dir;
    std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_file(input, build_pdf(document_objects({"one"})));
    ImageSign s;
    // The same file makes signing fail in the test above, so success here shows that its content
    // is not examined when there is no box.
    s.image = image("cut.png");  // not even read
    s.visible = false;
    std::string warnings;
    ASSERT_EQ(sign_with_image(input, output, s, &warnings), "");
    EXPECT_EQ(warnings, "the image " + s.image + " is not used: the signature has no visible box\n");
    EXPECT_TRUE(listed_images(output).empty());
}

TEST(ImageBox, ImageOnlyWithoutAnImageIsRefused) {
    TempDir dir;
    std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_file(input, build_pdf(document_objects({"one"})));
    ImageSign s;
    s.hide_text = true;
    // Asking for the image alone without giving one is an error, unlike an unused image or font,
    // which only brings a warning.
    EXPECT_EQ(sign_with_image(input, output, s),
              "hide_text asks for the image alone, but no image_path is given — the document was not signed");
    EXPECT_FALSE(file_exists(output));
}

}  // namespace
