// The reader's scanning primitives and the classification of objects, over
// tables of byte strings.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "pdf/classify.h"
#include "pdf/reader.h"
#include "pdf/syntax.h"
#include "support.h"

using namespace testing_support;

namespace {

// Feeds short byte strings to scanners that take a buffer, a length and offsets, and checks the
// position, value or verdict that comes back. u and n lend a string's bytes and size to those
// calls without copying, so the string has to outlive the use. For the searches, -1 is the answer
// when nothing is found. The later tests fill zeroed pdf_doc and pdf_obj_entry records by hand
// instead of loading a file, which drives classification, lookup, growth and release directly; the
// last one reads back the error text.
const uint8_t *u(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }
int64_t n(const std::string &s) { return static_cast<int64_t>(s.size()); }

TEST(SkipWs, StopsAtTheFirstOtherByte) {
    // The explicit length 7 keeps the NUL byte, which would otherwise end the literal. Six
    // white-space bytes precede the x, hence position 6.
    std::string s("\x20\x09\x0d\x0a\x0c\x00x", 7);
    EXPECT_EQ(pdf_skip_ws(u(s), 0, n(s)), 6);
    EXPECT_EQ(pdf_skip_ws(u("\x0bx"), 0, 2), 0);  // vertical tab is not white space
    EXPECT_EQ(pdf_skip_ws(u("   "), 1, 3), 3);
    // A start beyond the end comes back unchanged; it is not pulled back to 3.
    EXPECT_EQ(pdf_skip_ws(u("   "), 5, 3), 5);
    EXPECT_EQ(pdf_skip_ws(u("a "), 0, 2), 0);
    EXPECT_EQ(pdf_skip_ws(u("%c\n"), 0, 3), 0);  // comments are not skipped
}

struct IntCase {
    const char *text;
    int64_t start;
    int64_t value;
    int64_t pos_after;  // == start when nothing is read
};

// A failed read gives -1 and leaves the position alone, so the position, not the value, tells
// failure from a real -1. In the first row two spaces, the sign and two digits are consumed, which
// gives 5. Overflow stops at INT64_MAX or, for negatives, at -INT64_MAX rather than INT64_MIN.
const IntCase kIntCases[] = {
    {"  +12 0 R", 0, 12, 5},
    {"- 5", 0, -1, 0},
    {"-", 0, -1, 0},
    {"/5", 0, -1, 0},
    {"", 0, -1, 0},
    {"   ", 1, -1, 1},
    {"-7", 0, -7, 2},
    {"-0", 0, 0, 2},
    {"0042x", 0, 42, 4},
    {"12", 1, 2, 2},
    {"\x0b" "5", 0, -1, 0},
    {"9223372036854775807", 0, INT64_MAX, 19},
    {"99999999999999999999999 ", 0, INT64_MAX, 23},  // saturates, every digit consumed
    {"-99999999999999999999999", 0, -INT64_MAX, 24},
    {"12", 5, -1, 5},
    {"12", -1, -1, -1},
};

TEST(ParseInt, Table) {
    for (const IntCase &c : kIntCases) {
        std::string s = c.text;
        int64_t pos = c.start;
        EXPECT_EQ(pdf_parse_int(u(s), n(s), &pos), c.value) << '"' << c.text << '"';
        EXPECT_EQ(pos, c.pos_after) << '"' << c.text << '"';
    }
}

struct NameCase {
    const char *text;
    const char *name;
    int64_t from, to;  // to -1: the whole text
    int64_t expected;
};

// This is a plain byte search: it finds names inside strings and nested dictionaries too. A match
// counts only if the next byte ends the name. Letters, "_", "-" and "+" carry it on, while "." and
// "#" end it here. In the second row 10, 10 and 9 bytes are passed over before the match at 29.
const NameCase kNameCases[] = {
    {"/LengthX 5 /Length 6", "Length", 0, -1, 11},
    {"/Length_1 /Length-2 /Length+ /Length", "Length", 0, -1, 29},
    {"/Length.5", "Length", 0, -1, 0},
    {"/Length#20", "Length", 0, -1, 0},
    {"<< /A << /Length 3 >> >>", "Length", 0, -1, 9},
    {"(a string /Length 4)", "Length", 0, -1, 10},
    {"/Type /Page", "Type", 0, -1, 0},
    {"/Type/Page", "Type", 0, -1, 0},
    {"/Types /Type_2", "Type", 0, -1, -1},
    {"/Pages 3 0 R", "Page", 0, -1, -1},
    {"/Lengthy /Length", "Length", 0, 15, -1},  // the range cuts the name short
    {"/Length", "Length", 0, 7, 0},             // the name ends the range
    {"/Length /Length", "Length", 1, -1, 8},
    {"/Length", "Length", 5, -1, -1},
    {"/Length", "Length", -4, -1, 0},
    {"", "Length", 0, -1, -1},
};

TEST(FindName, Table) {
    for (const NameCase &c : kNameCases) {
        std::string s = c.text;
        EXPECT_EQ(pdf_find_name(u(s), n(s), c.from, c.to < 0 ? n(s) : c.to, c.name), c.expected)
            << '"' << c.text << '"';
    }
    std::string s = "/Length 5";
    // Adding the name's length to a start of INT64_MAX would overflow, so the bound has to be
    // checked without that sum.
    EXPECT_EQ(pdf_find_name(u(s), n(s), INT64_MAX, INT64_MAX, "Length"), -1);
}

struct CloseCase {
    const char *text;
    int64_t start, limit;
    int64_t expected;
};

// The answer is the offset of the first ">" of the closing pair. A limit of -1 means the end of
// the text, and a limit beyond it is cut back. In "<< /A 1 >> trailing" the pair occupies bytes 8
// and 9, so a limit of 100 finds 8 but a limit of 9 cuts the pair in half and gives -1. Pairs
// inside strings and comments do not count.
const CloseCase kCloseCases[] = {
    {"<< /A (x >> y) /B << /C 1 >> >> rest", 0, -1, 29},
    {"<< /A (unclosed >> >>", 0, -1, -1},
    {"<< /A (nested (paren) >>) >>", 0, -1, 26},
    {"<< /A (esc \\) >>) >>", 0, -1, 18},
    {"<< /A 1 % >> in a comment\n>>", 0, -1, 26},
    {"<< /A 1 % comment to the end >>", 0, -1, -1},
    {"<< /A <414243> /B 2 >>", 0, -1, 20},
    {"<< /A 1 >", 0, -1, -1},
    {"<< /A 1 >> trailing", 0, 100, 8},
    {"<< /A 1 >> trailing", 0, 9, -1},
    {"<< /A 1 >> trailing", 3, 3, -1},
    {"<< /A 1 >> trailing", 5, 2, -1},
    {"<< /A 1 >>", -1, -1, -1},
    {"x << /A >>", 2, -1, 8},
    {">> << >>", 0, -1, -1},  // the first >> drives the depth negative
    {"<<", 0, -1, -1},
    {"<< (", 0, -1, -1},
};

TEST(DictClose, Table) {
    for (const CloseCase &c : kCloseCases) {
        std::string s = c.text;
        EXPECT_EQ(pdf_dict_close(u(s), n(s), c.start, c.limit), c.expected) << '"' << c.text << '"';
    }
}

TEST(Keywords, WholeWordTests) {
    // Both neighbours of the word must end it: "(obj)" passes because parentheses are delimiters,
    // "9obj" fails on the digit. Positions before or beyond the text give 0.
    struct {
        const char *text;
        int64_t pos;
        const char *kw;
        int expected;
    } cases[] = {
        {"obj", 0, "obj", 1},       {"1 0 obj\n", 4, "obj", 1}, {"1 0 obj<<", 4, "obj", 1},
        {"endobj", 3, "obj", 0},    {"objx", 0, "obj", 0},     {"endstream", 3, "stream", 0},
        {"x obj", -1, "obj", 0},    {"ob", 0, "obj", 0},       {"a obj", 2, "obj", 1},
        {"(obj)", 1, "obj", 1},     {"9obj", 1, "obj", 0},     {"x obj", 3, "obj", 0},
    };
    for (auto &c : cases) {
        std::string s = c.text;
        EXPECT_EQ(pdf_kw_at(u(s), c.pos, n(s), c.kw), c.expected) << c.text << " @" << c.pos;
    }

    // The searches skip obj at 3, 8 and 12, where it is part of a longer word, and stop at 17. A
    // start of 22 lies inside the last endobj and so finds nothing; a negative start counts as 0.
    std::string s = "endobj xobj obj1 obj endobj";
    EXPECT_EQ(pdf_find_kw(u(s), n(s), 0, "obj"), 17);
    EXPECT_EQ(pdf_find_kw(u(s), n(s), 0, "endobj"), 0);
    EXPECT_EQ(pdf_find_kw(u(s), n(s), 1, "endobj"), 21);
    EXPECT_EQ(pdf_find_kw(u(s), n(s), -5, "endobj"), 0);
    EXPECT_EQ(pdf_find_kw(u(s), n(s), 22, "endobj"), -1);
    EXPECT_EQ(pdf_find_kw(u(s), n(s), 1000, "endobj"), -1);
}

TEST(Keywords, StreamAfterDictionary) {
    // Only white space may stand between the dictionary and the keyword; a comment there gives -1.
    // In the first row the dictionary takes 15 bytes and the line end two, hence 17.
    struct {
        const char *text;
        int64_t expected;
    } cases[] = {
        {"<< /Length 3 >>\r\nstream\r\nabc", 17},
        {"<</Length 3>>stream\nabc", 13},
        {"<< /Length 3 >>\nstreamx\nabc", -1},
        {"<< /Length 3 >>\n% c\nstream\nabc", -1},
        {"<< /Length 3 >> endobj", -1},
        {"<< /Length 3 ", -1},
        {"<< >>stream", 5},
    };
    for (auto &c : cases) {
        std::string s = c.text;
        EXPECT_EQ(pdf_dict_stream_kw(u(s), n(s), 0), c.expected) << c.text;
    }
}

// Classification over the text of an object-stream entry, whose key range
// is the whole text.
int classify(const std::string &text) {
    pdf_doc doc;
    memset(&doc, 0, sizeof doc);
    pdf_obj_entry e;
    memset(&e, 0, sizeof e);
    e.in_objstm = 1;
    // The entry borrows the caller's bytes. Only an int leaves the function, so nothing points at
    // them afterwards.
    e.text = u(text);
    e.text_len = n(text);
    return pj_obj_type(&doc, &e);
}

TEST(ObjType, Table) {
    // 1 stands for a page, 2 for a page tree node and 0 for the rest. The name must match whole,
    // so /PageLabel gives 0, and a nested /Type /Font does not decide for the outer dictionary. A
    // missing ">>" does not prevent an answer.
    struct {
        const char *text;
        int expected;
    } cases[] = {
        {"<< /Type /Page /Parent 2 0 R >>", 1},
        {"<</Type/Page>>", 1},
        {"<< /Type /Pages /Kids [] >>", 2},
        {"<</Type/Pages/Count 0>>", 2},
        {"<< /Type /PageLabel >>", 0},
        {"<< /Type /PageX >>", 0},
        {"<< /Type /Pagesx >>", 0},
        {"<< /Type /Catalog >>", 0},
        {"<< /Parent 2 0 R >>", 0},
        {"<< /Font << /Type /Font >> /Type /Page >>", 1},
        {"<< /Type /Pages", 2},
        {"<< /Type /Page", 1},
        {"<< /Type /Pag", 0},
        {"<< /Type", 0},
        {"<< /Type /Page(", 1},
    };
    for (auto &c : cases) EXPECT_EQ(classify(c.text), c.expected) << c.text;

    pdf_doc doc;
    memset(&doc, 0, sizeof doc);
    pdf_obj_entry e;
    memset(&e, 0, sizeof e);
    e.in_objstm = 1;  // no text: no key range
    EXPECT_EQ(pj_obj_type(&doc, &e), 0);
    e.in_objstm = 0;
    // A plain object without a dictionary has no key range either.
    e.dict = -1;
    EXPECT_EQ(pj_obj_type(&doc, &e), 0);
}

TEST(Record, FreeAndRootOnEmptyRecords) {
    pdf_doc doc;
    memset(&doc, 0, sizeof doc);
    pdf_doc_free(&doc);
    pdf_doc_free(&doc);
    pdf_doc_free(nullptr);
    EXPECT_EQ(pdf_doc_root(nullptr), -1);
    EXPECT_EQ(pdf_obj_find(&doc, 1), nullptr);
    EXPECT_EQ(pdf_obj_find(nullptr, 1), nullptr);
    const uint8_t *text = u("unchanged");
    int64_t len = 9;
    // Object 1 is not in the empty index; a failed lookup must leave the caller's length as it
    // was.
    EXPECT_EQ(pdf_obj_dict(&doc, 1, &text, &len), -1);
    EXPECT_EQ(pdf_obj_text(&doc, 1, &text, &len), -1);
    EXPECT_EQ(len, 9);
}

TEST(Growth, IndexAndBlocks) {
    pdf_doc doc;
    memset(&doc, 0, sizeof doc);
    pdf_obj_entry e;
    memset(&e, 0, sizeof e);
    for (int i = 1; i <= 600; i++) {
        e.num = i;
        ASSERT_EQ(pj_push(&doc, &e), 0);
    }
    EXPECT_EQ(doc.nobjs, 600);
    // 600 entries end in room for 1024 and 20 blocks in room for 32, the next power of two in both
    // cases.
    EXPECT_EQ(doc.objs_cap, 1024);
    EXPECT_EQ(pdf_obj_find(&doc, 377)->num, 377);
    // The first request is for 0 bytes and must still return a block.
    for (int i = 0; i < 20; i++) ASSERT_NE(pj_arena(&doc, static_cast<size_t>(i)), nullptr);
    EXPECT_EQ(doc.nblocks, 20);
    EXPECT_EQ(doc.blocks_cap, 32);
    pdf_doc_free(&doc);
    EXPECT_EQ(doc.objs, nullptr);
    EXPECT_EQ(doc.nblocks, 0);
}

TEST(ErrorText, CutTo511Characters) {
    pj_err("%s", std::string(2000, 'x').c_str());
    // With its terminator the cut text fills 512 bytes. The shorter message that follows must
    // replace it entirely.
    EXPECT_EQ(strlen(pdf_doc_error()), 511u);
    pj_err("object stream %ld uses a /Filter this build cannot decode", 7L);
    EXPECT_STREQ(pdf_doc_error(), "object stream 7 uses a /Filter this build cannot decode");
}

}  // namespace
