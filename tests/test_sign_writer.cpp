// The texts of the incremental update, byte for byte: escaping, the copied
// and rewritten dictionaries, the new objects, both cross-reference forms
// and the trailer, the byte-range patch and the output file.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "base/output_file.h"
#include "sign/dict_text.h"
#include "sign/document.h"
#include "sign/update.h"
#include "sign/xref_section.h"
#include "support.h"
#include "base/text.h"

using namespace testing_support;

namespace {

// The buffer starts full of 'x', so the returned text ends where pdf_escape_string put its NUL and
// not at a zero that happened to lie there. Its 128 bytes match the longest output, 127 characters
// and the NUL.
std::string escaped(const char *text) {
    char out[128];
    memset(out, 'x', sizeof out);
    pdf_escape_string(text, out);
    return out;
}

// A growable text of the rewriting routines, freed at the end of a test.
struct Text {
    // A null text with capacity 0 is the starting state that the rewriting routines take and grow.
    // str() turns null into "<null>", so a routine that wrote nothing can be told from one that
    // wrote an empty text.
    char *text = nullptr;
    size_t cap = 0;
    ~Text() { free(text); }
    std::string str() const { return text ? text : "<null>"; }
};

// The output buffer of the writers, freed at the end of a test.
struct Out {
    // The writers append here and record offsets into this buffer. str() builds the string from
    // the length and not from a NUL, so zero bytes in the output would still take part in a
    // comparison.
    byte_buf buf{};
    Out() { buf_init(&buf, 16384); }
    ~Out() { buf_free(&buf); }
    std::string str() const { return std::string(reinterpret_cast<char *>(buf.data), buf.len); }
    std::string from(size_t at) const { return str().substr(at); }
};

// Makes a heap copy, because the texts it fills are later released by Text's free() or by
// pdf_info_free and may be grown in between. Null stays null, which the form cases use for an
// entry that the document does not have.
char *owned(const char *text) { return text ? strdup(text) : nullptr; }

// Fixed time for the writers. struct tm counts years from 1900 and months from 0, so 124 and 2
// give March 2024, and the signature dictionary shows D:20240305140709+00'00'.
struct tm march_5_2024() {
    struct tm t = {};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_sec = 9;
    return t;
}

}  // namespace

/* ---- Literal strings -------------------------------------------------------- */

TEST(EscapeString, KeepsPrintableAsciiAndEscapesDelimiters) {
    EXPECT_EQ(escaped("Jane Doe"), "Jane Doe");
    EXPECT_EQ(escaped("a(b)c\\d"), "a\\(b\\)c\\\\d");
    // Tab, line feed and DEL are dropped without a space in their place, so the words around them
    // run together.
    EXPECT_EQ(escaped("tab\there\nnew\x7f"), "tabherenew");
    // Bytes from 0x80 up are dropped: texts beyond ASCII take pdf_text_string.
    EXPECT_EQ(escaped("Z\xc3\xbcrich \xe2\x80\x94 Gen\xc3\xa8ve"), "Zrich  Genve");
    EXPECT_EQ(escaped(""), "");
    EXPECT_EQ(escaped(nullptr), "");
}

// The limit is tested before an input byte is taken, not after its output is written. Seventy
// parentheses therefore stop after 63 pairs, 63 * 2 = 126 bytes. With 125 letters first, the count
// is still below 126 when the parenthesis comes, its pair goes out whole, and the two letters
// after it are left out.
TEST(EscapeString, StopsAt126BytesBeforeTheNextInputByte) {
    EXPECT_EQ(escaped(std::string(200, 'r').c_str()), std::string(126, 'r'));
    std::string pairs;
    for (int i = 0; i < 63; ++i) pairs += "\\(";
    EXPECT_EQ(escaped(std::string(70, '(').c_str()), pairs);
    // An escaped pair may start at 125: 127 bytes, the longest text.
    EXPECT_EQ(escaped((std::string(125, 'a') + ")zz").c_str()), std::string(125, 'a') + "\\)");
}

/* ---- Texts beyond ASCII -------------------------------------------------------- */

namespace {

std::string repeat(const std::string &piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// One input with both of its written forms. The dictionary can hold UTF-16, but the box is drawn
// with a one-byte encoding, so the same text may survive in token and turn into question marks in
// box.
struct TextCase {
    const char *name;
    std::string utf8;
    std::string token;  // the string token of the signature dictionary
    std::string box;    // the text of the box's literal string, in WinAnsi bytes
};

// GoogleTest finds this overload by argument lookup and prints the case's name in failure
// messages. Without it the report would show the raw bytes of the structure. The other case types
// below have one for the same reason.
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

const std::string kE = "\xc3\xa9";          // é, two bytes
const std::string kGrin = "\xf0\x9f\x98\x80";  // U+1F600, a surrogate pair

// Pure ASCII stays a literal string, while one character beyond it turns the whole token into
// big-endian UTF-16 in hexadecimal after the mark FEFF. U+1F600 less 0x10000 is 0xF600, which
// splits into D83D and DE00. A character that WinAnsi lacks becomes one '?'. A sequence cut short,
// such as F0 9F, gives one FFFD, while overlong forms and encoded surrogates give one for each
// byte. The limit of 126 counts UTF-16 units for the box too: when a pair does not fit at 125, the
// text ends there and the following x is lost as well.
const TextCase kTextCases[] = {
    {"ASCII stays a literal", "Jane (J) Doe\\", "(Jane \\(J\\) Doe\\\\)", "Jane \\(J\\) Doe\\\\"},
    {"ASCII drops its controls", "tab\there\x7f", "(tabhere)", "tabhere"},
    {"ASCII cut at 126 bytes", std::string(200, 'r'), "(" + std::string(126, 'r') + ")",
     std::string(126, 'r')},
    {"empty text", "", "()", ""},
    {"Latin-1", "Z\xc3\xbcrich", "<FEFF005A00FC0072006900630068>", "Z\\374rich"},
    {"en dash and euro sign", "\xe2\x80\x93 5 \xe2\x82\xac", "<FEFF201300200035002020AC>",
     "\\226 5 \\200"},
    {"typographic quotes and signs", "\xe2\x80\x9ex\xe2\x80\x9c \xc5\x92 \xe2\x80\xb0 \xe2\x84\xa2 \xc6\x92 \xc5\xb8",
     "<FEFF201E0078201C0020015200202030002021220020019200200178>",
     "\\204x\\223 \\214 \\211 \\231 \\203 \\237"},
    {"space, soft hyphen and y diaeresis", "\xc2\xa0\xc2\xad\xc3\xbf", "<FEFF00A000AD00FF>",
     "\\240\\255\\377"},
    {"delimiters beside Latin-1", kE + "(x)\\", "<FEFF00E9002800780029005C>", "\\351\\(x\\)\\\\"},
    {"Japanese", "\xe6\x89\xbf\xe8\xaa\x8d", "<FEFF627F8A8D>", "??"},
    {"emoji as a surrogate pair", "ok " + kGrin, "<FEFF006F006B0020D83DDE00>", "ok ?"},
    {"truncated and lone bytes", "a\xc3(\x80\xf5\xf0\x9f", "<FEFF0061FFFD0028FFFDFFFDFFFD>",
     "a?\\(???"},
    {"overlong forms", "\xc0\xaf\xe0\x80\xaf", "<FEFFFFFDFFFDFFFDFFFDFFFD>", "?????"},
    {"surrogates and beyond U+10FFFF", "\xed\xa0\x80\xf4\x90\x80\x80",
     "<FEFFFFFDFFFDFFFDFFFDFFFDFFFDFFFD>", "???????"},
    {"control characters dropped", kE + "\x01\x7f\xc2\x85\xc2\x9fx\n", "<FEFF00E90078>", "\\351x"},
    {"200 two-byte characters cut at 126", repeat(kE, 200), "<FEFF" + repeat("00E9", 126) + ">",
     repeat("\\351", 126)},
    {"a surrogate pair that would pass 126 is left out", repeat(kE, 125) + kGrin + "x",
     "<FEFF" + repeat("00E9", 125) + ">", repeat("\\351", 125)},
    {"a surrogate pair that ends at 126 is kept", repeat(kE, 124) + kGrin + "x",
     "<FEFF" + repeat("00E9", 124) + "D83DDE00>", repeat("\\351", 124) + "?"},
};

// The fill of 'x' serves as in escaped: a forgotten terminator cannot pass for a short text.
// kShownTextSize is the room the caller has to provide, and winansi_text relies on the same size.
std::string text_token(const std::string &utf8) {
    char out[kShownTextSize];
    memset(out, 'x', sizeof out);
    pdf_text_string(utf8.c_str(), out);
    return out;
}

std::string winansi_text(const std::string &utf8) {
    char out[kShownTextSize];
    memset(out, 'x', sizeof out);
    pdf_winansi_string(utf8.c_str(), out);
    return out;
}

}  // namespace

// The fixture has no state of its own. It exists to tie the parameter type to the suite name that
// TEST_P and INSTANTIATE_TEST_SUITE_P share.
class ShownText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ShownText, DictionaryTokenAndBoxText) {
    const TextCase &c = GetParam();
    EXPECT_EQ(text_token(c.utf8), c.token);
    EXPECT_EQ(winansi_text(c.utf8), c.box);
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name and needs the
// names to be unique. The readable case names contain spaces and punctuation, so they pass through
// case_name together with their index.
INSTANTIATE_TEST_SUITE_P(Cases, ShownText, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase> &info) {
                             return case_name(info.param.name, info.index);
                         });

TEST(ShownTextBounds, RandomBytesStayInsideTheirBuffers) {
    // Texts of random bytes, heavy in lead and continuation bytes; the
    // sanitizer build catches any access out of bounds.
    uint32_t x = 2024;
    // A 32-bit xorshift generator with a fixed seed, so a failing round comes back on the next
    // run. The comma expression applies the three shifts in turn and returns the last value. The
    // seed must not be zero, since zero would only ever produce zero.
    auto next = [&x]() { return x ^= x << 13, x ^= x >> 17, x ^= x << 5; };
    // Bytes picked to reach the decoder's branches: a letter, a parenthesis to escape, both ends
    // of the continuation range, lead bytes of two, three and four bytes including ED and F4 with
    // their restricted second byte, FF, which UTF-8 never uses, and a control character. Uniform
    // random bytes would seldom line up into such sequences.
    const uint8_t kinds[] = {0x41, 0x28, 0x80, 0xBF, 0xC3, 0xE2, 0xED, 0xF0, 0xF4, 0xFF, 0x01};
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        size_t len = next() % 700;
        for (size_t i = 0; i < len; ++i) {
            // Half of the bytes come from the list and half from the whole range. A zero is
            // replaced by 'z', because the text is passed as a C string and would otherwise end
            // there, leaving the rest untested.
            uint8_t b = next() % 2 ? kinds[next() % sizeof kinds] : static_cast<uint8_t>(next());
            text += static_cast<char>(b ? b : 'z');
        }
        std::string token = text_token(text);
        ASSERT_LT(token.size(), kShownTextSize);
        // The frame of a hexadecimal token is "<FEFF" and ">", 6 characters, and each UTF-16 unit
        // adds four digits. "Zürich" has 6 units and gives 5 + 24 + 1 = 30 characters, and (30 -
        // 6) % 4 is 0. A remainder would mean that a unit was cut in the middle.
        if (token[0] == '<') {
            EXPECT_EQ(token.compare(0, 5, "<FEFF"), 0);
            EXPECT_LE(token.size(), 5 + 4 * kShownTextUnits + 1);
            EXPECT_EQ((token.size() - 6) % 4, 0u);
        }
        EXPECT_LT(winansi_text(text).size(), kShownTextSize);
    }
}

/* ---- Copied dictionaries ---------------------------------------------------- */

struct CopyCase {
    const char *name;
    std::string dict;
    std::string inner;  // expected inner text; "FAIL" when the copy fails
};

void PrintTo(const CopyCase &c, std::ostream *os) { *os << c.name; }

class CopyDictInner : public ::testing::TestWithParam<CopyCase> {};

// The copy keeps the text between the outer brackets but rewrites its strings, so the key routines
// can later work on a plain C string.
TEST_P(CopyDictInner, CopiesTheInnerTextNormalised) {
    const CopyCase &c = GetParam();
    Text out;
    // "previous" with its NUL takes 9 bytes, which is the capacity set next. Starting from a
    // filled heap text rather than from null shows two things: success replaces the old content,
    // and failure leaves both the pointer's text and the capacity alone.
    out.text = owned("previous");
    out.cap = 9;
    int result = copy_dict_inner(reinterpret_cast<const uint8_t *>(c.dict.data()),
                                 static_cast<int64_t>(c.dict.size()), &out.text, &out.cap);
    if (c.inner == "FAIL") {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(out.str(), "previous");  // untouched on failure
        EXPECT_EQ(out.cap, 9u);
    } else {
        ASSERT_EQ(result, 0);
        EXPECT_EQ(out.str(), c.inner);
        EXPECT_GE(out.cap, 64u);  // twice the inner length plus 64 at least
        EXPECT_GT(out.cap, c.inner.size());
    }
}

// Inside a string, bytes that are not printable become three octal digits, so E9 is written \351,
// and a raw NUL becomes \000. Outside strings a NUL becomes a space, and so does a whole comment
// up to its line feed. Brackets inside a string do not count, which is why the unclosed string
// fails although ">>" follows. The inputs with a NUL state their length, 15 or 14, because the
// constructor would stop at the zero otherwise.
const CopyCase kCopyCases[] = {
    {"catalog keeps its spaces", "<< /Type /Catalog /Pages 2 0 R >>",
     " /Type /Catalog /Pages 2 0 R "},
    {"white space and comments before", " \t\r\n%comment (\r\n%x\n<</A 1>>", "/A 1"},
    {"nested dictionary and trailing bytes", "<</A<</B 2>>/C 3>> endobj", "/A<</B 2>>/C 3"},
    {"inner parentheses escaped", "<< /T (a(b)c) >>", " /T (a\\(b\\)c) "},
    {"non-printable byte in octal", "<< /T (caf\xe9) >>", " /T (caf\\351) "},
    {"existing escapes kept", "<< /T (a\\)b\\(c\\\\) >>", " /T (a\\)b\\(c\\\\) "},
    {"NUL between entries becomes a space", std::string("<< /A 1\0/B 2 >>", 15), " /A 1 /B 2 "},
    {"NUL inside a string in octal", std::string("<< /T (a\0b) >>", 14), " /T (a\\000b) "},
    {"escaped NUL stays a NUL", std::string("<< /T (a\\\0b) >>", 15), " /T (a\\000b) "},
    {"control bytes in strings", "<< /T (\x01\n\x7f) >>", " /T (\\001\\012\\177) "},
    {"line feed outside strings kept", "<<\n/A 1\n>>", "\n/A 1\n"},
    {"a comment opens no string", "<< /A 1 % note (\n/B 2 >>", " /A 1  \n/B 2 "},
    {"percent inside a string is no comment", "<< /T (50%) >>", " /T (50%) "},
    {"hexadecimal string copied", "<< /ID <0A1B> >>", " /ID <0A1B> "},
    {"empty dictionary", "<<>>", ""},
    {"no dictionary", "[ 1 2 ]", "FAIL"},
    {"only white space", "  \n ", "FAIL"},
    {"only a comment", "% <<", "FAIL"},
    {"single bracket", "<", "FAIL"},
    {"unclosed", "<< /A 1 ", "FAIL"},
    {"unclosed string", "<< /T (abc >>", "FAIL"},
    {"empty text", "", "FAIL"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CopyDictInner, ::testing::ValuesIn(kCopyCases),
                         [](const ::testing::TestParamInfo<CopyCase> &info) {
                             return case_name(info.param.name, info.index);
                         });

// With n = 1000 the inner text has 3 + 1000 + 1 = 1004 bytes, and twice that plus 64 is 2072, but
// the copy needs 4004 bytes and a NUL. The starting capacity is thus not enough here, and the copy
// has to grow while it writes. The sizes 63 and 64 sit on either side of the fixed allowance.
TEST(CopyDictInnerBounds, StringsOfNonPrintableBytesGrowFourfold) {
    // Every byte inside the string takes four: far more than twice the length.
    for (size_t n : {1u, 63u, 64u, 1000u, 100000u}) {
        std::string dict = "<</T(" + std::string(n, '\x01') + ")>>";
        Text out;
        ASSERT_EQ(copy_dict_inner(reinterpret_cast<const uint8_t *>(dict.data()),
                                  static_cast<int64_t>(dict.size()), &out.text, &out.cap),
                  0);
        std::string expected = "/T(";
        for (size_t i = 0; i < n; ++i) expected += "\\001";
        EXPECT_EQ(out.str(), expected + ")");
        EXPECT_GT(out.cap, expected.size() + 1);
    }
}

// The outer pair stays as it is and the 4999 inner pairs are escaped, which doubles each of their
// parentheses. "/T" and the outer pair make 4 characters and the rest 19996, so 20000 in total.
// Depth must be kept as a count that can run this far.
TEST(CopyDictInnerBounds, DeeplyNestedParenthesesStayInside) {
    std::string dict = "<</T" + std::string(5000, '(') + std::string(5000, ')') + ">>";
    Text out;
    ASSERT_EQ(copy_dict_inner(reinterpret_cast<const uint8_t *>(dict.data()),
                              static_cast<int64_t>(dict.size()), &out.text, &out.cap),
              0);
    EXPECT_EQ(strlen(out.text), 4 + 2 * 4999 + 2 * 4999);
}

TEST(CopyDictInnerBounds, HostileTextsStayInsideTheirBuffers) {
    // Random texts over the bytes that matter to the copy and the key
    // routines; the sanitizer build catches any access out of bounds.
    const char alphabet[] = "<<>>[]()\\/% \n\r\t0123456789R AnnotsFieldsSigFlagsAcroForm\x01\xe9";
    // Another seed for the same generator as in the test of the shown texts, so these rounds are
    // repeatable too.
    uint32_t x = 12345;
    auto next = [&x]() { return x ^= x << 13, x ^= x >> 17, x ^= x << 5; };
    for (int round = 0; round < 3000; ++round) {
        std::string dict = "<<";
        size_t len = next() % 200;
        // sizeof counts the array's closing NUL, so one is taken off. A zero enters only through
        // the deliberate step below.
        for (size_t i = 0; i < len; ++i) dict += alphabet[next() % (sizeof alphabet - 1)];
        // Half of the texts get closing brackets. The others are mostly left open and lead the
        // copy to its failure path, unless the random part happens to close them.
        if (next() % 2) dict += ">>";
        // The length is passed along with the bytes, so a zero planted anywhere, even in the
        // opening brackets, is real input and not the end of the text.
        if (next() % 8 == 0) dict[next() % dict.size()] = '\0';
        Text inner;
        if (copy_dict_inner(reinterpret_cast<const uint8_t *>(dict.data()),
                            static_cast<int64_t>(dict.size()), &inner.text, &inner.cap) != 0)
            continue;
        // The copy must leave room for its NUL, hence less than and not equal. strlen sees the
        // whole result because a NUL of the input arrives as a space or as \000.
        ASSERT_LT(strlen(inner.text), inner.cap);
        for (const char *key : {"/Annots", "/Fields", "/SigFlags", "/AcroForm"}) {
            Text cut, array;
            // A successful cut takes out at least the key itself, so the result has to be strictly
            // shorter. An absent key leaves cut null, and there is nothing to measure.
            if (dict_remove_key(inner.text, key, &cut.text, &cut.cap) == 0) {
                EXPECT_LT(strlen(cut.text), strlen(inner.text));
            }
            // A null document means that a reference cannot be followed, so a result can only come
            // from an array written in the text itself. Its inner part lacks the key and both
            // brackets and is therefore shorter too.
            dict_array_inner_doc(nullptr, inner.text, key, &array.text, &array.cap);
            if (array.text) {
                EXPECT_LT(strlen(array.text), strlen(inner.text));
            }
        }
    }
}

/* ---- Growable texts ------------------------------------------------------- */

TEST(SetStr, GrowsFrom256ByDoubling) {
    Text t;
    set_str(&t.text, &t.cap, "abc");
    EXPECT_EQ(t.str(), "abc");
    EXPECT_EQ(t.cap, 256u);
    char *before = t.text;
    set_str(&t.text, &t.cap, std::string(255, 'x').c_str());  // 256 bytes with the NUL fit
    EXPECT_EQ(t.text, before);
    EXPECT_EQ(t.cap, 256u);
    set_str(&t.text, &t.cap, std::string(600, 'y').c_str());
    EXPECT_EQ(t.cap, 1024u);
    EXPECT_EQ(t.str(), std::string(600, 'y'));
}

// One removal. A null result stands for an absent key, which differs from an empty string, the
// result when the key and its value were the whole text.
struct RemoveCase {
    const char *name;
    const char *src;
    const char *key;
    const char *result;  // nullptr: the key is not there
};

void PrintTo(const RemoveCase &c, std::ostream *os) { *os << c.name; }

class DictRemoveKey : public ::testing::TestWithParam<RemoveCase> {};

// The routine returns -1 for an absent key and leaves the output as it was, so a caller that wants
// a text in either case has to fall back on the source itself. "untouched" and its NUL fill the
// stated capacity of 10.
TEST_P(DictRemoveKey, CutsTheKeyAndItsValue) {
    const RemoveCase &c = GetParam();
    Text out;
    out.text = owned("untouched");
    out.cap = 10;
    int result = dict_remove_key(c.src, c.key, &out.text, &out.cap);
    if (!c.result) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(out.str(), "untouched");
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out.str(), c.result);
        EXPECT_GT(out.cap, strlen(c.result));
    }
}

// The cut runs from the key's slash to the end of its value. White space on both sides stays,
// which is why two spaces meet in "/A 1  /B 2". A number needs a look ahead: "12 0 R" goes as one
// reference, but in "3 /Fields 4 0 R" only the 3 goes. An array or dictionary without its closing
// bracket is cut to the end of the text. Names are compared after decoding, so #6f counts as the
// letter o, and only a name in key position at the outer level matches.
const RemoveCase kRemoveCases[] = {
    {"absent key", " /Type /Page /Parent 2 0 R ", "/Annots", nullptr},
    {"only longer names", " /AnnotsZ 1 /Annots_2 [ ] /Annots-x 3 /Annots9 ", "/Annots", nullptr},
    {"longer name before the key", " /AnnotsZ 1 /Annots [ 3 0 R ] /Rotate 0 ", "/Annots",
     " /AnnotsZ 1  /Rotate 0 "},
    {"nested array", "/A 1 /Annots [ [ 1 ] [ [ 2 ] ] 3 0 R ] /B 2", "/Annots", "/A 1  /B 2"},
    {"unmatched array runs to the end", "/A 1 /Annots [ 3 0 R /B 2", "/Annots", "/A 1 "},
    {"dictionary with strings and nesting", "/X 1 /AcroForm << /DA (>> ) /DR << /F 1 >> >> /Y 2",
     "/AcroForm", "/X 1  /Y 2"},
    {"unmatched dictionary runs to the end", "/X 1 /AcroForm << /A 1", "/AcroForm", "/X 1 "},
    {"literal string", "/A (x(y)\\)z) /B 2", "/A", " /B 2"},
    {"name value", "/A /SomeName/B 2", "/A", "/B 2"},
    {"number value", "/SigFlags 1 /Fields [ ]", "/SigFlags", " /Fields [ ]"},
    {"signed number", "/SigFlags -3 /X 1", "/SigFlags", " /X 1"},
    {"reference value", "/AcroForm 12 0 R /Pages 2 0 R", "/AcroForm", " /Pages 2 0 R"},
    {"reference across lines", "/AcroForm 12\n0\nR/Pages 2 0 R", "/AcroForm", "/Pages 2 0 R"},
    {"number followed by a name", "/SigFlags 3 /Fields 4 0 R", "/SigFlags", " /Fields 4 0 R"},
    {"key at the very end", "/Type /Page /Annots", "/Annots", "/Type /Page "},
    {"hexadecimal string value", "/A <0aff> /B 1", "/A", " /B 1"},
    {"null value", "/Type /Page /Annots null /Rotate 0", "/Annots", "/Type /Page  /Rotate 0"},
    {"boolean value", "/NeedAppearances true/DA (x)", "/NeedAppearances", "/DA (x)"},
    {"compact dictionary", "/Type/Catalog/AcroForm 5 0 R/Pages 2 0 R", "/AcroForm",
     "/Type/Catalog/Pages 2 0 R"},
    {"the key inside a nested dictionary is no entry", "/R << /Annots 1 >> /Annots [ 2 0 R ] /X 1",
     "/Annots", "/R << /Annots 1 >>  /X 1"},
    {"the key as another key's value is no entry", "/S /Annots /Annots [ 2 0 R ]", "/Annots",
     "/S /Annots "},
    {"the key inside a string is no entry", "/T (/Annots 1) /Annots 3 0 R", "/Annots",
     "/T (/Annots 1) "},
    {"a real number value", "/SigFlags 1.5 /X 1", "/SigFlags", " /X 1"},
    {"a name written with an escape", "/Ann#6fts [ 1 0 R ] /X 1", "/Annots", " /X 1"},
};

INSTANTIATE_TEST_SUITE_P(Cases, DictRemoveKey, ::testing::ValuesIn(kRemoveCases),
                         [](const ::testing::TestParamInfo<RemoveCase> &info) {
                             return case_name(info.param.name, info.index);
                         });

// One lookup of /Annots. An empty result means that an array was found with nothing in it, while
// null means that no array was found.
struct ArrayCase {
    const char *name;
    const char *inner;
    const char *result;  // nullptr: no array found
};

void PrintTo(const ArrayCase &c, std::ostream *os) { *os << c.name; }

class DictArrayInline : public ::testing::TestWithParam<ArrayCase> {};

// Without a document only inline arrays can be read, so the reference cases below are expected to
// leave the output null instead of writing an empty text.
TEST_P(DictArrayInline, TakesTheInnerTextOfAnInlineArray) {
    const ArrayCase &c = GetParam();
    Text out;
    dict_array_inner_doc(nullptr, c.inner, "/Annots", &out.text, &out.cap);
    if (c.result) {
        EXPECT_EQ(out.str(), c.result);
    } else {
        EXPECT_EQ(out.text, nullptr);
    }
}

// The inner text is returned exactly as written, including the spaces beside the brackets. An
// array that is never closed gives nothing, unlike in dict_remove_key, which cuts such an array to
// the end of the text. A bracket inside a string does not close the array: "(a]b)" is passed over
// whole.
const ArrayCase kArrayCases[] = {
    {"two references", " /Annots [5 0 R 6 0 R] ", "5 0 R 6 0 R"},
    {"empty array", "/Annots []", ""},
    {"nested brackets kept", "/Annots [ [ 1 ] 2 ]/X 1", " [ 1 ] 2 "},
    {"after line feeds", "/Annots\r\n[ 7 0 R ]", " 7 0 R "},
    {"longer name passed over", "/AnnotsX [ 1 ] /Annots [ 2 ]", " 2 "},
    {"unclosed array", "/Annots [ 1 0 R", nullptr},
    {"absent key", "/Type /Page", nullptr},
    {"nothing after the key", "/Annots   ", nullptr},
    {"name value", "/Annots /None", nullptr},
    {"reference without a document", "/Annots 9 0 R", nullptr},
    {"object number zero", "/Annots 0 0 R", nullptr},
    {"reference without R", "/Annots 9 0 obj", nullptr},
    {"brackets inside strings", "/Annots [ (a]b) 5 0 R ]", " (a]b) 5 0 R "},
    {"the key inside a nested dictionary passed over", "/R << /Annots [ 1 ] >> /Annots [ 2 ]",
     " 2 "},
};

// The object that a key's value refers to: the AcroForm of a catalog.
TEST(DictReference, TheObjectNumberOfAReferenceValue) {
    // -1 covers the several ways of having no reference: the key is absent, its value is an inline
    // dictionary or a bare number, or the key belongs to a nested dictionary. A longer name that
    // starts with the key must not match either.
    const struct {
        const char *inner;
        int64_t num;
    } cases[] = {
        {" /Type /Catalog /AcroForm 5 0 R ", 5},
        {"/AcroFormX 4 0 R /AcroForm 6 0 R", 6},
        {"/AcroForm << /Fields [ 4 0 R ] >>", -1},
        {"/AcroForm 5", -1},
        {"/Type /Catalog", -1},
        {"/Names << /AcroForm 3 0 R >>", -1},
    };
    for (const auto &c : cases) EXPECT_EQ(dict_reference(c.inner, "/AcroForm"), c.num) << c.inner;
}

INSTANTIATE_TEST_SUITE_P(Cases, DictArrayInline, ::testing::ValuesIn(kArrayCases),
                         [](const ::testing::TestParamInfo<ArrayCase> &info) {
                             return case_name(info.param.name, info.index);
                         });

/* ---- The new objects -------------------------------------------------------- */

TEST(UpdateNumbers, FollowTheHighestObjectWithTheAcroFormLast) {
    sign_update invisible = number_update(7, false);
    EXPECT_EQ(invisible.widget, 8);
    EXPECT_EQ(invisible.sig, 9);
    EXPECT_EQ(invisible.appearance, 0);
    EXPECT_EQ(invisible.acroform, 10);
    sign_update visible = number_update(7, true);
    EXPECT_EQ(visible.appearance, 10);
    EXPECT_EQ(visible.acroform, 11);
}

TEST(InvisibleWidget, IsTheTemplateAtItsOffset) {
    Out out;
    // Four bytes come first so that the recorded offset cannot be right by accident: a writer that
    // left it at zero would fail.
    buf_put(&out.buf, "0123", 4);
    sign_update u = number_update(20, false);
    // The field name arrives as a finished token, parentheses included, and is written as given.
    // Highest object 20 makes the widget 21, and its value entry points at signature 22, which is
    // written separately.
    write_invisible_widget(&out.buf, &u, 3, "(Signature_1709647629)");
    EXPECT_EQ(u.widget_at, 4u);
    EXPECT_EQ(out.from(4),
              "21 0 obj\n<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature_1709647629) "
              "/V 22 0 R /P 3 0 R /Rect [ 0 0 0 0 ] /F 132 >>\nendobj\n");
}

// The byte range and the contents are placeholders of fixed width, because their values are known
// only after the whole file has been laid out. contents_start is the offset of the first digit,
// one past the '<'. The 8192 digits have room for 4096 bytes, and the '>' follows at
// contents_start + 8192.
TEST(SignatureDict, ReservesContentsAndEscapesItsTexts) {
    Out out;
    buf_put(&out.buf, "%PDF-1.7\n", 9);
    sign_update u = number_update(5, false);
    struct tm t = march_5_2024();
    write_signature_dict(&out.buf, &u, "Jane (J) Doe", "Because\\", nullptr, &t);
    EXPECT_EQ(u.sig_at, 9u);
    std::string head =
        "7 0 obj\n<<\n/Type /Sig\n/Filter /Adobe.PPKLite\n/SubFilter /adbe.pkcs7.detached\n"
        "/ByteRange [ 0000000000 0000000000 0000000000 0000000000 ]\n/Contents <";
    std::string tail =
        ">\n/Name (Jane \\(J\\) Doe)\n/M (D:20240305140709+00'00')\n/Reason (Because\\\\)\n"
        ">>\nendobj\n";
    EXPECT_EQ(out.from(9), head + std::string(8192, '0') + tail);
    EXPECT_EQ(u.contents_start, 9 + head.size());
    EXPECT_EQ(out.str()[u.contents_start - 1], '<');
    EXPECT_EQ(out.str()[u.contents_start + 8192], '>');
}

TEST(SignatureDict, DefaultTextsAndNoLocationUnlessGiven) {
    // Without a location (none, or an empty one) the dictionary states no place.
    for (const char *location : {static_cast<const char *>(nullptr), ""}) {
        Out out;
        // An empty name falls back to "Signer" and a null reason to "Document Approval". The box
        // has a different default for the name, "Digital Signer", so the two writers cannot share
        // one expectation.
        sign_update u = number_update(5, false);
        struct tm t = march_5_2024();
        write_signature_dict(&out.buf, &u, "", nullptr, location, &t);
        EXPECT_NE(out.str().find("/Name (Signer)\n/M (D:20240305140709+00'00')\n/Reason (Document "
                                 "Approval)\n>>\nendobj\n"),
                  std::string::npos);
        EXPECT_EQ(out.str().find("/Location"), std::string::npos);
    }
}

TEST(SignatureDict, LongestTextsBeyondAsciiFitWhole) {
    // Three texts at their longest forms: 126 code units each, the emoji
    // as 63 surrogate pairs; the box shows their WinAnsi bytes.
    std::string name, reason, location;
    // 300 characters are well past the limit, so each text is cut at 126 units: 126 characters for
    // é and the euro sign, but only 63 for the emoji, which takes two units each.
    for (int i = 0; i < 300; ++i) {
        name += "\xc3\xa9";               // e acute
        reason += "\xf0\x9f\x98\x80";     // U+1F600
        location += "\xe2\x82\xac";       // euro sign
    }
    std::string hex_name, hex_reason, hex_location, box_name, box_reason, box_location;
    for (int i = 0; i < 126; ++i) {
        // The box gets octal escapes of the WinAnsi bytes: E9 is \351, and the euro sign, byte 80
        // there, is \200. An emoji has no such byte and leaves a single '?', so the reason shrinks
        // to 63 of them.
        hex_name += "00E9", hex_location += "20AC", box_name += "\\351", box_location += "\\200";
        if (i < 63) hex_reason += "D83DDE00";
        box_reason += i < 63 ? "?" : "";
    }
    struct tm t = march_5_2024();
    Out dict;
    sign_update u = number_update(5, true);
    write_signature_dict(&dict.buf, &u, name.c_str(), reason.c_str(), location.c_str(), &t);
    // str() reads through buf.data, so a null pointer has to end the test before it is used.
    ASSERT_NE(dict.buf.data, nullptr);
    EXPECT_NE(dict.str().find(">\n/Name <FEFF" + hex_name + ">\n/M (D:20240305140709+00'00')\n"
                              "/Reason <FEFF" + hex_reason + ">\n/Location <FEFF" + hex_location +
                              ">\n>>\nendobj\n"),
              std::string::npos);
    Out box;
    write_appearance(&box.buf, &u, 200, 50, name.c_str(), reason.c_str(), location.c_str(), &t);
    ASSERT_NE(box.buf.data, nullptr);
    std::string text = box.str();
    // The encoding entry makes the octal bytes show as the intended letters. It appears for these
    // texts, whereas the ASCII texts of the next test get a font without it.
    EXPECT_NE(text.find("/BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"), std::string::npos);
    EXPECT_NE(text.find("(Digitally signed by: " + box_name + ") Tj"), std::string::npos);
    EXPECT_NE(text.find("(Reason: " + box_reason + ") Tj"), std::string::npos);
    EXPECT_NE(text.find("(Location: " + box_location + ") Tj"), std::string::npos);
}

// Highest object 10 makes the widget 11, the signature 12 and the appearance 13. The frame is
// inset by 1 on each side, so it measures 198 by 48, and the first line sits at 50 - 14 = 36. The
// annotation rectangle holds corners and not sizes: 36 + 200 = 236 and 36 + 50 = 86. /Length
// counts the content alone, without the line feed before endstream.
TEST(Appearance, BoxOf200By50At36) {
    Out out;
    buf_put(&out.buf, "xyz\n", 4);
    sign_update u = number_update(10, true);
    struct tm t = march_5_2024();
    write_appearance(&out.buf, &u, 200, 50, "Jane Doe", "Approved", "Paris", &t);
    write_visible_widget(&out.buf, &u, 4, 36, 36, 200, 50, "(Signature_1709647629)");
    std::string content =
        "q\n0.96 0.96 0.98 rg 0 0 200.0 50.0 re f\n0.22 0.35 0.65 RG 1.5 w 1 1 198.0 48.0 re s\n"
        "0.15 0.20 0.30 rg\nBT\n/F1 9 Tf\n8 36.0 Td\n(Digitally signed by: Jane Doe) Tj\n"
        "0 -12 Td\n(Date: 2024-03-05 14:07:09 UTC) Tj\n0 -12 Td\n(Reason: Approved) Tj\n"
        "0 -12 Td\n(Location: Paris) Tj\nET\nQ\n";
    std::string xobject =
        "13 0 obj\n<< /Type /XObject /Subtype /Form /FormType 1 /BBox [ 0 0 200.0 50.0 ] "
        "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
        ">> /Length " +
        std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream\nendobj\n";
    std::string widget =
        "11 0 obj\n<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature_1709647629) /V 12 0 R "
        "/P 4 0 R /Rect [ 36.00 36.00 236.00 86.00 ] /F 132 /AP << /N 13 0 R >> >>\nendobj\n";
    EXPECT_EQ(out.from(4), xobject + widget);
    EXPECT_EQ(u.appearance_at, 4u);
    EXPECT_EQ(u.widget_at, 4 + xobject.size());
}

// A width of 2 would leave a frame of width 0 after the inset, so it is used as it is, while the
// height of 12 still shrinks to 10. At this height the baseline is the fixed 10.0, since 12 - 14
// would fall below the box.
TEST(Appearance, SmallBoxesAndDefaults) {
    Out out;
    sign_update u = number_update(1, true);
    struct tm t = march_5_2024();
    write_appearance(&out.buf, &u, 2, 12, "", nullptr, nullptr, &t);
    std::string text = out.str();
    EXPECT_NE(text.find("0 0 2.0 12.0 re f\n"), std::string::npos);
    EXPECT_NE(text.find("1 1 2.0 10.0 re s\n"), std::string::npos);  // width 2 used unchanged
    EXPECT_NE(text.find("8 10.0 Td\n"), std::string::npos);           // height 15 or less
    EXPECT_NE(text.find("(Digitally signed by: Digital Signer) Tj"), std::string::npos);
    EXPECT_NE(text.find("(Reason: Document Approval) Tj\nET\nQ\n"), std::string::npos);
    EXPECT_EQ(text.find("Location"), std::string::npos);  // no place the signer did not give
}

// Above 15 the baseline is the height less 14, so 16 gives 2.0 and 15.5 gives 1.5. At 15 itself
// the fixed 10.0 still holds. 100.25 gives 86.25, a tie that prints as 86.2 because the value is
// exact in binary and rounds to the even digit.
TEST(Appearance, BaselineFollowsTheHeightAbove15) {
    for (auto [height, line] : {std::pair<float, const char *>{15, "8 10.0 Td"},
                                {15.5f, "8 1.5 Td"},
                                {16, "8 2.0 Td"},
                                {100.25f, "8 86.2 Td"}}) {
        Out out;
        sign_update u = number_update(1, true);
        struct tm t = march_5_2024();
        write_appearance(&out.buf, &u, 50, height, "a", "b", "c", &t);
        EXPECT_NE(out.str().find(line), std::string::npos) << height;
    }
}

TEST(Appearance, NegativeAndHugeRectanglesAreWrittenAsTheyCome) {
    Out out;
    sign_update u = number_update(1, true);
    write_visible_widget(&out.buf, &u, 2, -10.5f, 3e38f, 1e38f, -1.25f, "Signature_1");
    EXPECT_NE(out.str().find("/Rect [ -10.50 300000000549775575777803994281145270272.00 "
                             "99999996802856924650656260769173209088.00 "
                             "300000000549775575777803994281145270272.00 ]"),
              std::string::npos)
        << out.str();
    ASSERT_NE(out.buf.data, nullptr);
}

/* ---- The rewritten dictionaries ------------------------------------------------- */

struct FormCase {
    const char *name;
    const char *catalog, *page_dict, *acroform, *fields, *annots;
    const char *expected;  // AcroForm 12, catalog 1, page 3, widget 9
};

void PrintTo(const FormCase &c, std::ostream *os) { *os << c.name; }

class FormObjects : public ::testing::TestWithParam<FormCase> {};

TEST_P(FormObjects, AreWrittenInOrder) {
    const FormCase &c = GetParam();
    pdf_info info = {};
    info.root_num = 1;
    info.page_num = 3;
    // pdf_info_free releases these texts at the end, so they have to be heap copies and not the
    // literals of the table.
    info.catalog = owned(c.catalog);
    info.page_dict = owned(c.page_dict);
    info.acroform = owned(c.acroform);
    info.fields = owned(c.fields);
    info.annots = owned(c.annots);
    Out out;
    buf_put(&out.buf, "head", 4);
    // Highest object 8 makes the widget 9. The form would get 11, and setting it to 12 shows that
    // the writer uses the stored number in the object itself as well as in the catalog's
    // reference.
    sign_update u = number_update(8, false);
    u.acroform = 12;
    ASSERT_EQ(write_form_objects(&out.buf, &u, &info), 0);
    EXPECT_EQ(out.from(4), c.expected);
    std::string text = out.str();
    EXPECT_EQ(u.acroform_at, 4u);
    // The offsets count from the start of the buffer, so they are checked against the whole text
    // and not against the part after "head". Nine characters reach from the object number to the
    // first '<'.
    EXPECT_EQ(text.compare(u.catalog_at, 9, "1 0 obj\n<"), 0);
    EXPECT_EQ(text.compare(u.page_at, 9, "3 0 obj\n<"), 0);
    pdf_info_free(&info);
    EXPECT_EQ(info.catalog, nullptr);
}

// Old entries are cut before the new ones are added, so no key appears twice: /SigFlags 1
// disappears and /SigFlags 3 is written. The widget is appended after the earlier fields and
// annotations, which keep their order and spacing. Annotations that came by reference are written
// back as an inline array. An inline form in the catalog is cut as a whole and replaced by the
// reference, with fields taken only from the fields text, which is null in that case.
const FormCase kFormCases[] = {
    {"new form", " /Type /Catalog /Pages 2 0 R ", " /Type /Page /Parent 2 0 R ", nullptr, nullptr,
     nullptr,
     "12 0 obj\n<< /Fields [  9 0 R ] /SigFlags 3 >>\nendobj\n"
     "1 0 obj\n<< /Type /Catalog /Pages 2 0 R  /AcroForm 12 0 R >>\nendobj\n"
     "3 0 obj\n<< /Type /Page /Parent 2 0 R  /Annots [ 9 0 R ] >>\nendobj\n"},
    {"existing form and annotations", "/Type/Catalog/AcroForm 5 0 R/Pages 2 0 R",
     " /Type /Page /Annots [5 0 R 6 0 R] /Rotate 90 ",
     " /SigFlags 1 /Fields [ 4 0 R ] /DA (/Helv 0 Tf 0 g) ", " 4 0 R ", "5 0 R 6 0 R",
     "12 0 obj\n<<   /DA (/Helv 0 Tf 0 g)  /Fields [  4 0 R  9 0 R ] /SigFlags 3 >>\nendobj\n"
     "1 0 obj\n<</Type/Catalog/Pages 2 0 R /AcroForm 12 0 R >>\nendobj\n"
     "3 0 obj\n<< /Type /Page  /Rotate 90  /Annots [ 5 0 R 6 0 R 9 0 R ] >>\nendobj\n"},
    {"annotations given by reference", " /Type /Catalog ", " /Annots 9 0 R /Type /Page ", nullptr,
     nullptr, " 5 0 R ",
     "12 0 obj\n<< /Fields [  9 0 R ] /SigFlags 3 >>\nendobj\n"
     "1 0 obj\n<< /Type /Catalog  /AcroForm 12 0 R >>\nendobj\n"
     "3 0 obj\n<<  /Type /Page  /Annots [  5 0 R  9 0 R ] >>\nendobj\n"},
    {"empty annotations", " /Type /Catalog ", " /Annots [] ", nullptr, nullptr, "",
     "12 0 obj\n<< /Fields [  9 0 R ] /SigFlags 3 >>\nendobj\n"
     "1 0 obj\n<< /Type /Catalog  /AcroForm 12 0 R >>\nendobj\n"
     "3 0 obj\n<<   /Annots [ 9 0 R ] >>\nendobj\n"},
    {"inline form replaced whole", " /AcroForm << /Fields [ 4 0 R ] >> /Pages 2 0 R ",
     " /Type /Page ", nullptr, nullptr, nullptr,
     "12 0 obj\n<< /Fields [  9 0 R ] /SigFlags 3 >>\nendobj\n"
     "1 0 obj\n<<  /Pages 2 0 R  /AcroForm 12 0 R >>\nendobj\n"
     "3 0 obj\n<< /Type /Page  /Annots [ 9 0 R ] >>\nendobj\n"},
    {"longer key names kept", " /AcroFormX 1 ", " /AnnotsZ 1 /Annots [ 3 0 R ] ", nullptr,
     nullptr, " 3 0 R ",
     "12 0 obj\n<< /Fields [  9 0 R ] /SigFlags 3 >>\nendobj\n"
     "1 0 obj\n<< /AcroFormX 1  /AcroForm 12 0 R >>\nendobj\n"
     "3 0 obj\n<< /AnnotsZ 1   /Annots [  3 0 R  9 0 R ] >>\nendobj\n"},
    {"null annotations cut whole", " /Type /Catalog ", " /Type /Page /Annots null ", nullptr,
     nullptr, nullptr,
     "12 0 obj\n<< /Fields [  9 0 R ] /SigFlags 3 >>\nendobj\n"
     "1 0 obj\n<< /Type /Catalog  /AcroForm 12 0 R >>\nendobj\n"
     "3 0 obj\n<< /Type /Page   /Annots [ 9 0 R ] >>\nendobj\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FormObjects, ::testing::ValuesIn(kFormCases),
                         [](const ::testing::TestParamInfo<FormCase> &info) {
                             return case_name(info.param.name, info.index);
                         });

/* ---- Cross-reference section and trailer ---------------------------------------- */

namespace {

// Offsets as the writers would record them, for a hand-built update.
sign_update placed_update(int32_t last_obj, bool visible) {
    sign_update u = number_update(last_obj, visible);
    u.widget_at = 1000;
    u.sig_at = 1200;
    u.appearance_at = visible ? 900 : 0;
    u.acroform_at = 9700;
    u.catalog_at = 9800;
    u.page_at = 9900;
    return u;
}

}  // namespace

// The short form lists the catalog, the page and the run of new objects as separate subsections
// and leaves older objects to the table that /Prev points at. With highest object 20 the new ones
// are 21 to 23, so /Size is 24, one more than the highest number. The entry width is fixed at 20
// bytes, which is why a space precedes each line feed.
TEST(XrefShortForm, ListsTheRewrittenAndNewObjects) {
    pdf_info info = {};
    info.root_num = 1;
    info.page_num = 4;
    info.prev_xref = 512;
    Out invisible;
    buf_put(&invisible.buf, std::string(10000, ' ').data(), 10000);
    sign_update u = placed_update(20, false);
    ASSERT_EQ(write_xref_trailer(&invisible.buf, &u, &info), 0);
    EXPECT_EQ(u.xref_at, 10000u);
    EXPECT_EQ(invisible.from(10000),
              "xref\n1 1\n0000009800 00000 n \n4 1\n0000009900 00000 n \n21 3\n"
              "0000001000 00000 n \n0000001200 00000 n \n0000009700 00000 n \n"
              "trailer\n<< /Root 1 0 R /Size 24 /Prev 512 >>\nstartxref\n10000\n%%EOF\n");

    Out visible;
    buf_put(&visible.buf, "x", 1);
    // The appearance adds object 24 and raises /Size to 25. Its offset stands third in the run
    // although it is the lowest, because the entries follow the object numbers.
    u = placed_update(20, true);
    ASSERT_EQ(write_xref_trailer(&visible.buf, &u, &info), 0);
    EXPECT_EQ(visible.from(1),
              "xref\n1 1\n0000009800 00000 n \n4 1\n0000009900 00000 n \n21 4\n"
              "0000001000 00000 n \n0000001200 00000 n \n0000000900 00000 n \n"
              "0000009700 00000 n \ntrailer\n<< /Root 1 0 R /Size 25 /Prev 512 >>\n"
              "startxref\n1\n%%EOF\n");
}

// A previous offset of 0 counts as none, and the trailer then has no /Prev. The new objects are 4
// to 6 here, so /Size is 7.
TEST(XrefShortForm, WithoutPrevWhenTheCompleteListCouldNotBeKept) {
    pdf_info info = {};
    info.root_num = 2;
    info.page_num = 3;
    Out out;
    sign_update u = placed_update(3, false);
    ASSERT_EQ(write_xref_trailer(&out.buf, &u, &info), 0);
    EXPECT_NE(out.str().find("trailer\n<< /Root 2 0 R /Size 7 >>\nstartxref\n0\n%%EOF\n"),
              std::string::npos);
}

// The numbers arrive unsorted and have to be put in order with their offsets. Objects 1 and 3 take
// the offsets of their rewritten copies, 9800 and 9900, instead of 100 and 300. Object 6 is
// missing, which ends the first run, while kept object 7 joins the new objects 8 to 10 in a run of
// four. The list opens with the free entry of object 0 and needs no /Prev.
TEST(XrefCompleteForm, RunsOfConsecutiveNumbers) {
    // Kept objects 1 to 5 and 7, T = 7, invisible, page 3, catalog 1.
    int64_t nums[] = {5, 1, 2, 3, 4, 7};
    int64_t offsets[] = {500, 100, 200, 300, 400, 700};
    pdf_info info = {};
    info.root_num = 1;
    info.page_num = 3;
    info.full_xref = 1;
    info.nkept = 6;
    // The lists live on the stack, so pdf_info_free must not be called on this structure.
    info.kept_nums = nums;
    info.kept_offsets = offsets;
    Out out;
    buf_put(&out.buf, "%PDF", 4);
    sign_update u = placed_update(7, false);
    ASSERT_EQ(write_xref_trailer(&out.buf, &u, &info), 0);
    EXPECT_EQ(out.from(4),
              "xref\n0 1\n0000000000 65535 f \n"
              "1 5\n0000009800 00000 n \n0000000200 00000 n \n0000009900 00000 n \n"
              "0000000400 00000 n \n0000000500 00000 n \n"
              "7 4\n0000000700 00000 n \n0000001000 00000 n \n0000001200 00000 n \n"
              "0000009700 00000 n \n"
              "trailer\n<< /Root 1 0 R /Size 11 >>\nstartxref\n4\n%%EOF\n");
}

// The catalog is 2 and the page 9, so their kept offsets 20 and 90 give way to the new ones.
// Object 11 keeps its 110 and leads straight into the new objects 12 to 15, which gives one run of
// five and a /Size of 16.
TEST(XrefCompleteForm, VisibleUpdateAndGaps) {
    int64_t nums[] = {9, 2, 11};  // 11 is beyond T: listed as kept
    int64_t offsets[] = {90, 20, 110};
    pdf_info info = {};
    info.root_num = 2;
    info.page_num = 9;
    info.full_xref = 1;
    info.nkept = 3;
    info.kept_nums = nums;
    info.kept_offsets = offsets;
    Out out;
    sign_update u = placed_update(11, true);
    ASSERT_EQ(write_xref_trailer(&out.buf, &u, &info), 0);
    EXPECT_EQ(out.str(),
              "xref\n0 1\n0000000000 65535 f \n2 1\n0000009800 00000 n \n9 1\n"
              "0000009900 00000 n \n11 5\n0000000110 00000 n \n0000001000 00000 n \n"
              "0000001200 00000 n \n0000000900 00000 n \n0000009700 00000 n \n"
              "trailer\n<< /Root 2 0 R /Size 16 >>\nstartxref\n0\n%%EOF\n");
}

/* ---- Sealing ------------------------------------------------------------------ */

TEST(ByteRange, PatchedOverItsPlaceholderWithoutMovingBytes) {
    Out out;
    buf_put(&out.buf, "%PDF-1.4\nbody\n", 14);
    sign_update u = number_update(3, false);
    struct tm t = march_5_2024();
    write_signature_dict(&out.buf, &u, "a", "b", "c", &t);
    buf_put(&out.buf, "trailer and more", 16);
    std::string before = out.str();
    ASSERT_EQ(patch_byte_range(out.buf.data, out.buf.len, u.sig_at, u.contents_start), 0);
    std::string after = out.str();
    ASSERT_EQ(after.size(), before.size());
    size_t at = before.find("/ByteRange [ 0000000000");
    char expected[80];
    snprintf(expected, sizeof expected, "/ByteRange [ 0000000000 %010zu %010zu %010zu ]",
             u.contents_start - 1, u.contents_start + 8193,
             before.size() - (u.contents_start + 8193));
    EXPECT_EQ(after.substr(at, 58), expected);
    EXPECT_EQ(after.substr(0, at), before.substr(0, at));
    EXPECT_EQ(after.substr(at + 58), before.substr(at + 58));
}

// The distance from the signature object to the placeholder may be 487 at most. At 600 the
// placeholder is out of reach from 0 and from 112 but just within reach from 113.
TEST(ByteRange, PlaceholderMustBeNearTheSignatureObject) {
    std::string text = std::string(600, ' ') + "/ByteRange [ 0000000000 0000000000 0000000000 "
                                               "0000000000 ]" +
                       std::string(9000, '0');
    bytes data = to_bytes(text);
    EXPECT_EQ(patch_byte_range(data.data(), data.size(), 0, 700), -1);  // 600 > 487
    EXPECT_EQ(patch_byte_range(data.data(), data.size(), 113, 700), 0);  // 600 = 113 + 487
    // The successful call has overwritten the zeros, so the text is built again. Otherwise the
    // next call could fail for want of a placeholder and would say nothing about the distance.
    data = to_bytes(text);
    EXPECT_EQ(patch_byte_range(data.data(), data.size(), 112, 700), -1);
    EXPECT_EQ(patch_byte_range(data.data(), 100, 0, 50), -1);  // no room for the contents
}

// 4096 bytes fill the 8192 digits completely, and the closing bracket right behind them must
// survive. The expected digits are raised to upper case because that is how they are written.
TEST(ContentsHex, FillsTheReservedDigitsUpTo4096Bytes) {
    bytes data(8192 + 2, '0');
    data[0] = '<';
    data[8193] = '>';
    bytes der(4096);
    for (size_t i = 0; i < der.size(); ++i) der[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(put_contents_hex(data.data(), 1, der.data(), der.size()), 0);
    std::string hex = to_hex(der);
    for (char &c : hex) c = static_cast<char>(toupper(c));
    EXPECT_EQ(std::string(data.begin() + 1, data.begin() + 8193), hex);
    EXPECT_EQ(data[8193], '>');

    // A shorter value leaves the rest of the reserved zeros in place: after AB01 the next digits
    // are still 00. One byte over 4096 is refused.
    bytes small = {0xAB, 0x01};
    bytes digits(8192, '0');
    ASSERT_EQ(put_contents_hex(digits.data(), 0, small.data(), small.size()), 0);
    EXPECT_EQ(std::string(digits.begin(), digits.begin() + 6), "AB0100");

    bytes too_long(4097, 1);
    EXPECT_EQ(put_contents_hex(data.data(), 1, too_long.data(), too_long.size()), -1);
}

/* ---- The output file ---------------------------------------------------------- */

namespace {

// Keeps the permission bits and drops the file type, so the result compares directly with an octal
// mode. A path that cannot be examined gives 0.
mode_t file_mode(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Names in a folder other than the given ones: leftovers of a write.
std::string leftovers(const TempDir &dir, const std::string &expected) {
    // The option -A also lists names that begin with a dot, so a hidden temporary file would be
    // seen. On a mismatch the listing itself is returned, and the failed comparison then shows
    // which names are there.
    std::string listing;
    run("ls -A " + shell_quote(dir.path()), &listing);
    return listing == expected ? "" : listing;
}

// The mask belongs to the whole process, so it is put back even when an ASSERT leaves the test
// early. Otherwise later tests would create files under the wrong mask.
struct UmaskScope {
    mode_t old;
    explicit UmaskScope(mode_t mask) : old(umask(mask)) {}
    ~UmaskScope() { umask(old); }
};

}  // namespace

TEST(OutputFile, NewFileGetsTheUmaskedMode) {
    TempDir dir;
    bytes data = to_bytes("%PDF-1.7 signed");
    for (mode_t mask : {022, 027, 077}) {
        UmaskScope scope(mask);
        // to_string writes the octal constants in decimal: 022 is 18, 027 is 23 and 077 is 63,
        // which explains the file names in the listing below.
        std::string path = dir.file("new" + std::to_string(mask) + ".pdf");
        ASSERT_EQ(write_output_file(path.c_str(), data.data(), data.size()), WRITE_OK);
        EXPECT_EQ(read_file(path), data);
        // A new file has to look as if it had been opened with 0666 in the ordinary way: mask 022
        // gives 0644, 027 gives 0640 and 077 gives 0600. A temporary file's own private mode must
        // not remain.
        EXPECT_EQ(file_mode(path), 0666 & ~mask);
    }
    EXPECT_EQ(leftovers(dir, "new18.pdf\nnew23.pdf\nnew63.pdf\n"), "");
}

TEST(OutputFile, ReplacesAnExistingFileKeepingItsMode) {
    TempDir dir;
    std::string path = dir.file("doc.pdf");
    // The old content is longer than the new, so an overwrite in place without truncation would
    // leave a visible tail.
    write_file(path, std::string("old contents, longer than the new ones"));
    chmod(path.c_str(), 0640);
    bytes data = to_bytes("new");
    ASSERT_EQ(write_output_file(path.c_str(), data.data(), data.size()), WRITE_OK);
    EXPECT_EQ(read_file(path), data);
    EXPECT_EQ(file_mode(path), 0640u);
    EXPECT_EQ(leftovers(dir, "doc.pdf\n"), "");
}

TEST(OutputFile, WritesThroughASymbolicLink) {
    TempDir dir;
    std::string target = dir.file("real.pdf"), link = dir.file("link.pdf");
    write_file(target, std::string("old"));
    // The link's target is relative and resolves from the link's own folder, not from the working
    // folder. The writer has to respect that to reach the real file.
    ASSERT_EQ(symlink("real.pdf", link.c_str()), 0);
    bytes data = to_bytes("new bytes");
    ASSERT_EQ(write_output_file(link.c_str(), data.data(), data.size()), WRITE_OK);
    struct stat st;
    // lstat looks at the link itself. Replacing the name with a regular file would leave the right
    // bytes at the link but the old ones in the target.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(target), data);
}

TEST(OutputFile, MissingFolderOrAFolderAtThePathCannotBeCreated) {
    TempDir dir;
    bytes data = to_bytes("x");
    EXPECT_EQ(write_output_file(dir.file("no/such/out.pdf").c_str(), data.data(), data.size()),
              WRITE_CANNOT_CREATE);
    EXPECT_EQ(write_output_file(dir.path().c_str(), data.data(), data.size()),
              WRITE_CANNOT_CREATE);
    EXPECT_EQ(leftovers(dir, ""), "");
}

TEST(OutputFile, AReadOnlyFileOrAnEmptyPathIsRefused) {
    TempDir dir;
    bytes data = to_bytes("x");
    EXPECT_EQ(write_output_file("", data.data(), data.size()), WRITE_CANNOT_CREATE);
    std::string path = dir.file("locked.pdf");
    write_file(path, std::string("locked"));
    chmod(path.c_str(), 0444);
    // Opening the folder to everyone lets the unprivileged child create files and rename them
    // there. A refusal can then come only from the mode of the file, which a plain replacement by
    // rename would not notice.
    chmod(dir.path().c_str(), 0777);  // the folder itself stays writable
    // Giving up root cannot be undone, so it happens in a child. The child leaves through _exit,
    // which runs no destructors, so it cannot remove the temporary folder that the parent still
    // checks. Status 77 tells the parent to skip, and 0 means that the write was refused as
    // expected.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // root may write any file: refuse as an ordinary user
        if (geteuid() == 0 && setuid(65534) != 0) _exit(77);
        _exit(write_output_file(path.c_str(), data.data(), data.size()) == WRITE_CANNOT_CREATE
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no unprivileged user to become";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(path), to_bytes("locked"));
    EXPECT_EQ(leftovers(dir, "locked.pdf\n"), "");
}

// A name without a slash has no folder part, and the writer has to take the working folder for it.
TEST(OutputFile, RelativePathInTheWorkingFolder) {
    TempDir dir;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    bytes data = to_bytes("relative");
    write_result result = write_output_file("plain.pdf", data.data(), data.size());
    // The working folder is shared by the whole process, so it is restored before the result is
    // checked and before the temporary folder goes away.
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(result, WRITE_OK);
    EXPECT_EQ(read_file(dir.file("plain.pdf")), data);
    EXPECT_EQ(leftovers(dir, "plain.pdf\n"), "");
}

TEST(OutputFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    // A file size limit makes the write fail part-way (EFBIG), as a full
    // disk would; the child process carries the limit.
    TempDir dir;
    std::string path = dir.file("doc.pdf");
    write_file(path, std::string("the original document"));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Passing the size limit raises SIGXFSZ, which by default ends the process. With the
        // signal ignored, the write call returns an error instead and the writer's own cleanup
        // gets to run.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        // 100000 bytes are far above the limit of 4096, so the failure comes once writing has
        // begun and not when the file is opened.
        bytes data(100000, 'z');
        _exit(write_output_file(path.c_str(), data.data(), data.size()) == WRITE_FAILED ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The old document being whole shows that the new bytes never went into the file itself, and
    // the listing shows that the unfinished file was removed.
    EXPECT_EQ(read_file(path), to_bytes("the original document"));
    EXPECT_EQ(leftovers(dir, "doc.pdf\n"), "");
}

TEST(OutputFile, AFullFilesystem) {
    // A 64 KiB tmpfs in a private mount namespace, where the process may
    // make one (root); elsewhere the file size limit above stands in.
    TempDir dir;
    std::string mnt = dir.file("mnt");
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: first a mount namespace of its own, then the whole tree made private,
        // so that the tmpfs does not spread to the parent's namespace, and only then the mount. It
        // disappears with the child, so there is nothing to unmount. Should one of the steps fail,
        // status 77 turns the test into a skip.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
            _exit(77);
        std::string path = mnt + "/doc.pdf";
        write_file(path, std::string("original"));
        // 200000 bytes cannot fit into 64 KiB, yet the small original does, so the file system
        // fills up during the write of the new content.
        bytes data(200000, 'z');
        bool failed = write_output_file(path.c_str(), data.data(), data.size()) == WRITE_FAILED;
        std::string listing;
        run("ls -A " + shell_quote(mnt), &listing);
        // The checks run in the child because the mounted files are visible only in its namespace.
        // The parent would see just the empty folder and learns the outcome from the exit status.
        _exit(failed && read_file(path) == to_bytes("original") && listing == "doc.pdf\n" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
