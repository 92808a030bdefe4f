// Signature detection over the raw bytes of a file.
#include <string>

#include <gtest/gtest.h>

#include "pdfsign.h"
#include "support.h"

using namespace testing_support;

namespace {

// A row holds a whole file's content and the answer expected for it. A plain literal ends at its
// first NUL when it becomes a std::string, so a row with NUL bytes must give its length, as the
// one of 33 bytes does.
struct DetectCase {
    const char *name;
    std::string content;
    int expected;
};

// The rows describe a text search, not a PDF parse: both keys must come after the marker, at
// whatever distance. In the row with two markers, counting from the compact one would find both
// keys and give 1; counting from the spaced one finds /Contents alone, hence 0.
const DetectCase kCases[] = {
    {"empty file", "", 0},
    {"eight bytes", "/Type/Si", 0},
    {"marker alone, nine bytes", "/Type/Sig", 0},
    {"spaced marker alone", "/Type /Sig", 0},
    {"no marker", "%PDF-1.7 /ByteRange [0 1 2 3] /Contents <00>", 0},
    {"signature dictionary", "<< /Type /Sig /ByteRange [ 0 1 2 3 ] /Contents <00> >>", 1},
    {"compact marker", "<</Type/Sig/ByteRange[0 1 2 3]/Contents<00>>>", 1},
    {"keys in the other order", "/Type /Sig /Contents <00> /ByteRange [0 1 2 3]", 1},
    {"keys far after the marker, outside its dictionary",
     "/Type /Sig >> endobj " + std::string(5000, ' ') + "/ByteRange x /Contents y", 1},
    {"ByteRange only before the marker", "/ByteRange [0 1 2 3] /Type /Sig /Contents <00>", 0},
    {"Contents missing", "/Type /Sig /ByteRange [0 1 2 3]", 0},
    {"ByteRange missing", "/Type /Sig /Contents <00>", 0},
    {"spaced marker wins over an earlier compact one",
     "/Type/Sig /ByteRange /Contents ... /Type /Sig /Contents", 0},
    {"compact marker used only when there is no spaced one",
     "/Type/Sig /ByteRange [0 0 0 0] /Contents <>", 1},
    {"marker across a line feed is not a marker", "/Type\n/Sig /ByteRange /Contents", 0},
    {"longer type name still matches", "/Type /SigRef /ByteRange /Contents", 1},
    {"NUL bytes do not stop the scan",
     std::string("\0\0/Type /Sig\0/ByteRange\0/Contents", 33), 1},
    {"key at the very end", "/Type /Sig /ByteRange/Contents", 1},
    {"key cut at the end", "/Type /Sig /ByteRange /Content", 0},
};

// gtest finds this overload by the argument's type and prints the row's name instead of the
// struct's raw bytes.
void PrintTo(const DetectCase &c, std::ostream *os) { *os << c.name; }

class Detect : public ::testing::TestWithParam<DetectCase> {};

TEST_P(Detect, AnswersFromTheRawBytes) {
    TempDir dir;
    std::string path = dir.file("input.pdf");
    write_file(path, GetParam().content);
    EXPECT_EQ(pdfsign_is_signed(path.c_str()), GetParam().expected) << GetParam().name;
    // An answer of 0 is a result and not a failure, so the error text must stay empty for it too.
    EXPECT_STREQ(pdfsign_last_error(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, Detect, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DetectCase> &info) {
                             return case_name(info.param.name, info.index);
                         });

TEST(DetectFailures, MissingFileIsMinusOneAndNullIsZero) {
    TempDir dir;
    EXPECT_EQ(pdfsign_is_signed(dir.file("missing.pdf").c_str()), -1);
    EXPECT_EQ(pdfsign_is_signed(nullptr), 0);
    EXPECT_STREQ(pdfsign_last_error(), "");
}

TEST(DetectFailures, FolderCannotBeOpened) {
    TempDir dir;
    EXPECT_EQ(pdfsign_is_signed(dir.path().c_str()), -1);
}

TEST(DetectFailures, LargeFileWithSignatureAtTheEnd) {
    TempDir dir;
    // 3 << 20 is 3145728 bytes of filler, so a scan that looked at the start of the file alone
    // would answer 0.
    std::string content(3 << 20, 'a');
    content += "/Type /Sig /ByteRange [ ] /Contents <>";
    write_file(dir.file("big.pdf"), content);
    EXPECT_EQ(pdfsign_is_signed(dir.file("big.pdf").c_str()), 1);
}

}  // namespace
