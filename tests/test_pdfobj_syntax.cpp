// The lexer: byte classes, values and their extents, decoded strings and
// names, dictionary views, and token reads through a window reader.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "pdf/syntax.h"
#include "pdf/window_tokens.h"
#include "support.h"

using namespace testing_support;

namespace {

// Checks the lexer from single bytes up to whole dictionaries, then the same reads over a file
// seen through small windows. A pdf_value holds a kind and offsets, not text, so the calls that
// decode, compare or walk it also need the span it was read from, and span_of only lends the
// string's bytes. A failed read returns -1, and the dictionary and array walks report failure by
// setting their position to -1. With windows the span is a stretch of the file, and its base turns
// offsets back into file positions.
pdf_span span_of(const std::string &s) { return {reinterpret_cast<const uint8_t *>(s.data()), static_cast<int64_t>(s.size())}; }

TEST(ByteClasses, TheThreeClassesAndTheCLocaleSpaces) {
    struct {
        uint8_t c;
        // NUL and vertical tab are where the two ideas of space part: NUL is white space only in
        // PDF, vertical tab only in the C locale.
        bool white, delimiter, c_space;
    } cases[] = {
        {0, true, false, false},    {'\t', true, false, true}, {'\n', true, false, true}, {'\v', false, false, true},
        {'\f', true, false, true},  {'\r', true, false, true}, {' ', true, false, true},  {'%', false, true, false},
        {'{', false, true, false},  {'#', false, false, false}, {'.', false, false, false}, {0x80, false, false, false},
    };
    for (auto &c : cases) {
        EXPECT_EQ(pdf_is_white(c.c), c.white) << int(c.c);
        EXPECT_EQ(pdf_is_delimiter(c.c), c.delimiter) << int(c.c);
        EXPECT_EQ(pdf_is_regular(c.c), !c.white && !c.delimiter) << int(c.c);
        EXPECT_EQ(pdf_is_c_space(c.c), c.c_space) << int(c.c);
    }
}

struct ValueCase {
    const char *text;
    int64_t at;
    int64_t end;  // -1: does not read
    pdf_kind kind;
    int64_t start;
};

// Leading white space and comments are skipped and lie outside the value: in the third row "12 0
// R" starts at 11 and ends at 17. A number that turns out not to begin a reference falls back to
// itself, so "12 0 Rx" ends at 2.
const ValueCase kValueCases[] = {
    {"  /Type /Page", 0, 7, PDF_NAME, 2},
    {"/A#20B(x)", 0, 6, PDF_NAME, 0},  // "#" continues a name
    {"% comment\n 12 0 R ", 0, 17, PDF_REF, 11},
    {"12 0 Rx", 0, 2, PDF_NUMBER, 0},  // "Rx" is no "R"
    {"12 -1 R", 0, 2, PDF_NUMBER, 0},
    {"-3.5]", 0, 4, PDF_NUMBER, 0},
    {"1.2.3", 0, -1, PDF_NUMBER, 0},
    {"(a (b) \\) c)d", 0, 12, PDF_LITERAL, 0},
    {"(unclosed", 0, -1, PDF_LITERAL, 0},
    {"<41 42>", 0, 7, PDF_HEX, 0},
    {"<< /A [1 (]) << /B >> ] >>x", 0, 26, PDF_DICT, 0},
    {"[1 2", 0, -1, PDF_ARRAY, 0},
    {"true]", 0, 4, PDF_WORD, 0},
    {") x", 0, -1, PDF_WORD, 0},
    {"   ", 0, -1, PDF_WORD, 0},
};

TEST(ReadValue, KindsAndExtents) {
    for (const ValueCase &c : kValueCases) {
        std::string s = c.text;
        pdf_value v;
        int64_t end = pdf_read_value(span_of(s), c.at, &v);
        EXPECT_EQ(end, c.end) << c.text;
        // The kind and start in rows that do not read are only fillers, so they are compared on
        // success alone.
        if (end < 0 || c.end < 0) continue;
        EXPECT_EQ(v.kind, c.kind) << c.text;
        EXPECT_EQ(v.start, c.start) << c.text;
        EXPECT_EQ(v.end, end) << c.text;
    }
    pdf_value v;
    std::string ref = "7 3 R";
    ASSERT_EQ(pdf_read_value(span_of(ref), 0, &v), 5);
    EXPECT_EQ(v.num, 7);
    EXPECT_EQ(v.gen, 3);
}

TEST(ReadValue, NestingIsBounded) {
    // kPdfMaxDepth + 1 nested arrays still read; one more is refused, although its brackets
    // balance.
    std::string deep(kPdfMaxDepth + 1, '['), deeper(kPdfMaxDepth + 2, '[');
    deep += std::string(kPdfMaxDepth + 1, ']');
    deeper += std::string(kPdfMaxDepth + 2, ']');
    pdf_value v;
    EXPECT_EQ(pdf_read_value(span_of(deep), 0, &v), static_cast<int64_t>(deep.size()));
    EXPECT_EQ(pdf_read_value(span_of(deeper), 0, &v), -1);
}

TEST(Decoding, NamesAndStrings) {
    // An incomplete "#4" stays as it is. An octal escape takes at most three digits, so "\0612" is
    // "1" followed by "2". A raw CR LF becomes one newline, an escaped one vanishes. An odd last
    // hex digit is padded with 0: the lone 7 becomes 70, which is "p".
    struct {
        const char *text;
        std::string decoded;
    } cases[] = {
        {"/A#42#4", "AB#4"},
        {"(a\\(b\\)\\n\\101\\0612)", std::string("a(b)\nA12")},
        {"(line\r\nend\\\r\nx)", "line\nendx"},
        {"(\\q\\7)", std::string("q\x07")},
        {"<48 65 6C6C 6F7>", "Hellop"},
    };
    for (auto &c : cases) {
        std::string s = c.text;
        pdf_value v;
        ASSERT_GE(pdf_read_value(span_of(s), 0, &v), 0) << c.text;
        pdf_decoder d = pdf_decoder_of(span_of(s), v);
        std::string out;
        // Bytes come back as 0 to 255 and the end as a negative number, so a decoded NUL does not
        // stop the loop.
        for (int b; (b = pdf_next_byte(&d)) >= 0;) out += static_cast<char>(b);
        EXPECT_EQ(out, c.decoded) << c.text;
    }
    std::string a = "(AB)", b = "<4142>", n = "/Type", m = "/Typ#65";
    pdf_value va, vb, vn, vm;
    pdf_read_value(span_of(a), 0, &va);
    pdf_read_value(span_of(b), 0, &vb);
    pdf_read_value(span_of(n), 0, &vn);
    pdf_read_value(span_of(m), 0, &vm);
    // Equality is judged on decoded bytes, so a literal string and a hex string can be equal: 41
    // 42 is "AB".
    EXPECT_TRUE(pdf_decoded_equal(pdf_decoder_of(span_of(a), va), pdf_decoder_of(span_of(b), vb)));
    EXPECT_EQ(pdf_compare_names(span_of(n), vn, span_of(m), vm), 0);
    EXPECT_TRUE(pdf_name_is(span_of(m), vm, "Type"));
    EXPECT_FALSE(pdf_name_is(span_of(m), vm, "Typ"));
}

TEST(Dictionaries, EntriesInOrderAndLookups) {
    std::string s = "<< /Type /Annot /P 4 0 R /Sub << /Type /Inner >> /Rect [0 0 1 1] >>";
    pdf_value dict;
    ASSERT_GE(pdf_read_value(span_of(s), 0, &dict), 0);
    std::string keys;
    pdf_entry e;
    // The walk starts just behind "<<" and, when it succeeds, stops on the closing ">>", two bytes
    // before the end of the text.
    int64_t at = dict.start + 2;
    while (pdf_dict_next(span_of(s), &at, &e)) keys += s.substr(static_cast<size_t>(e.key.start), static_cast<size_t>(e.val.end - e.key.start)) + "|";
    EXPECT_EQ(at, static_cast<int64_t>(s.size()) - 2);
    EXPECT_EQ(keys, "/Type /Annot|/P 4 0 R|/Sub << /Type /Inner >>|/Rect [0 0 1 1]|");

    pdf_value v;
    ASSERT_TRUE(pdf_dict_find(span_of(s), dict, "Type", &v));
    EXPECT_TRUE(pdf_name_is(span_of(s), v, "Annot"));  // the outer /Type, not the nested one
    // Inner appears only as a value, and lookups match keys.
    EXPECT_FALSE(pdf_dict_find(span_of(s), dict, "Inner", &v));

    pdf_dict_view view;
    ASSERT_TRUE(pdf_read_dict(span_of(s), dict, &view));
    EXPECT_EQ(view.n, 4);
    EXPECT_EQ(pdf_dict_ref(view, "P"), 4);
    // A key that exists but does not hold a reference gives -1.
    EXPECT_EQ(pdf_dict_ref(view, "Type"), -1);
    EXPECT_TRUE(pdf_dict_name_is(view, "Type", "Annot"));
    EXPECT_EQ(pdf_dict_get(view, "Missing"), nullptr);

    std::string empty = "<<>>";
    ASSERT_GE(pdf_read_value(span_of(empty), 0, &dict), 0);
    EXPECT_TRUE(pdf_read_dict(span_of(empty), dict, &view));  // read again: emptied first
    EXPECT_EQ(view.n, 0);
}

TEST(Dictionaries, ViewsOfUncertainMeaningAreRefused) {
    const char *cases[] = {
        "<< /A 1 /#41 2 >>",  // the same key twice, once escaped
        "<< 1 /A >>",         // a key that is no name
        "<< /A >>",           // a key without a value
        "<< /A (x >>",
    };
    for (const char *c : cases) {
        std::string s = c;
        // Built by hand, because pdf_read_value gives no extent for text such as the last case,
        // whose string never closes.
        pdf_value dict = {PDF_DICT, 0, static_cast<int64_t>(s.size()), 0, 0, 0};
        pdf_dict_view view;
        EXPECT_FALSE(pdf_read_dict(span_of(s), dict, &view)) << c;
        EXPECT_FALSE(view.ok) << c;
        pdf_entry e;
        int64_t at = 2;
        while (pdf_dict_next(span_of(s), &at, &e)) {}
        // The walk does not compare keys, so the duplicate passes it and ends at 15 of 17 bytes;
        // only the view refuses it. The other cases break the walk itself.
        EXPECT_EQ(at, strcmp(c, "<< /A 1 /#41 2 >>") == 0 ? static_cast<int64_t>(s.size()) - 2 : -1) << c;
    }
}

TEST(Arrays, EndAndFailureAreTold) {
    // The walk begins behind "[" and ends on the "]" at offset 9; a stray ")" gives -1 instead.
    std::string s = "[1 /N (s)]", bad = "[1 )]";
    int64_t at = 1;
    pdf_value v;
    int count = 0;
    while (pdf_array_next(span_of(s), &at, &v)) count++;
    EXPECT_EQ(count, 3);
    EXPECT_EQ(at, 9);
    at = 1;
    while (pdf_array_next(span_of(bad), &at, &v)) {}
    EXPECT_EQ(at, -1);
}

// Token reads through windows of a few bytes give what the lexer gives
// over the whole text.
TEST(WindowTokens, KeysAndValuesAcrossWindows) {
    TempDir dir;
    // /Cut's number straddles the end of the stretch that begins at its key.
    std::string text = "<< /SubFilterX /No /SubFilter\n% note\n /ETSI.CAdES.detached /M (D:2024) /Big (" +
                       std::string(5000, 'x') + ") /Cut" + std::string(kWindowSpanMax - 8, ' ') + "123456789 /Last 12";
    write_file(dir.file("t.pdf"), text);
    // With a window of one byte each longer token crosses a boundary; with 65536 bytes the text's
    // opening entries fit in one window.
    for (size_t window : {1, 7, 64, 1 << 16}) {
        window_reader r;
        ASSERT_TRUE(window_open(&r, dir.file("t.pdf").c_str(), window));
        size_t n = r.size;
        window_text t;
        pdf_value v;
        // The search must pass over /SubFilterX, and the value read must pass over the comment
        // between key and name.
        ASSERT_TRUE(window_key_value(&r, 0, n, "SubFilter", &t, &v)) << window;
        EXPECT_TRUE(pdf_name_is(t.s, v, "ETSI.CAdES.detached")) << window;
        // v.start counts from the start of the stretch, so t.base is added to get the file
        // position.
        EXPECT_EQ(t.base + static_cast<size_t>(v.start), text.find("/ETSI")) << window;
        ASSERT_TRUE(window_key_value(&r, 0, n, "M", &t, &v)) << window;
        EXPECT_EQ(v.kind, PDF_LITERAL);
        EXPECT_EQ(window_find_name(&r, 0, n, "Sub"), -1) << window;
        EXPECT_FALSE(window_key_value(&r, 0, n, "Big", &t, &v)) << window;  // longer than a stretch
        ASSERT_TRUE(window_key_value(&r, 0, n, "Last", &t, &v)) << window;  // a number at the file's end
        EXPECT_EQ(v.number, 12);
        // The key and the spaces take kWindowSpanMax - 4 bytes, leaving room for "1234" only. A
        // number that reaches the end of a stretch may go on, so it is refused rather than
        // returned short, whereas /Last ends with the file.
        EXPECT_FALSE(window_key_value(&r, 0, n, "Cut", &t, &v)) << window;
        window_close(&r);
    }
}

}  // namespace
