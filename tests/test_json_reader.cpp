// The pdfsign tool's JSON reader (tools/json_reader.c): documents it must
// take and what it finds in them, every escape form, the nesting limit,
// the faults it must name, JSON Pointer lookups, and the members of the
// library's report that the tool reads.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json_reader.h"

namespace {

// A parsed document, released at the end of its scope.
struct Doc {
    json_document d;
    json_status status;
    // The parse runs in the constructor's body, after text_ is initialised, so it reads the member
    // and not the argument, which may be a temporary. The size is passed along, so a NUL byte
    // inside the text does not end it.
    explicit Doc(const std::string &text) : text_(text) { status = json_parse(&d, text_.data(), text_.size()); }
    // This runs for failed parses too, so json_parse must leave d fit for release whatever status
    // it returns.
    ~Doc() { json_release(&d); }
    // A copy would release the same document twice, and its d would still refer to the other
    // object's text.
    Doc(const Doc &) = delete;
    Doc &operator=(const Doc &) = delete;

    // Lookups start at value 0, the root, and give JSON_NONE when the pointer names nothing.
    size_t at(const char *pointer) const { return json_pointer(&d, 0, pointer); }
    // The decoded string at pointer, or "<none>".
    std::string string_at(const char *pointer) const {
        std::vector<char> out(1024);
        // A lookup that found nothing passes JSON_NONE straight in and gets JSON_NONE back.
        // Otherwise n counts the decoded bytes without the closing NUL, so building the string
        // from n keeps a NUL that is part of the text.
        size_t n = json_string(&d, at(pointer), out.data(), out.size());
        return n == JSON_NONE ? "<none>" : std::string(out.data(), n);
    }

  private:
    std::string text_;  // the reader keeps no copy
};

TEST(JsonReader, TakesValidDocuments) {
    const struct {
        const char *text;
        json_kind root;
        const char *pointer;  // a value inside, and its kind
        json_kind kind;
    } cases[] = {
        {"{}", JSON_OBJECT, "", JSON_OBJECT},
        {"[]", JSON_ARRAY, "", JSON_ARRAY},
        {" \t\r\n{ \"a\" : 1 } \n", JSON_OBJECT, "/a", JSON_NUMBER},
        {"[1,-2,3.5,-0.25e+3,0,1E9,2e-1]", JSON_ARRAY, "/6", JSON_NUMBER},
        {"{\"a\":{\"b\":[true,false,null]}}", JSON_OBJECT, "/a/b/2", JSON_NULL},
        {"[[],{},[[]],\"\"]", JSON_ARRAY, "/3", JSON_STRING},
        {"\"top\"", JSON_STRING, "", JSON_STRING},
        {"-0", JSON_NUMBER, "", JSON_NUMBER},
        {"true", JSON_TRUE, "", JSON_TRUE},
        {"null", JSON_NULL, "", JSON_NULL},
        {"{\"x\":\"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\"}", JSON_OBJECT, "/x", JSON_STRING},
    };
    for (const auto &c : cases) {
        Doc doc(c.text);
        // A failed parse ends the whole test here, because the lookups below make sense only in a
        // document that was read.
        ASSERT_EQ(doc.status, JSON_OK) << c.text << ": " << json_status_text(doc.status);
        EXPECT_TRUE(json_is(&doc.d, 0, c.root)) << c.text;
        // An empty pointer names the root itself; "/a/b/2" goes through members a and b to the
        // third element, null.
        EXPECT_TRUE(json_is(&doc.d, doc.at(c.pointer), c.kind)) << c.text << " at " << c.pointer;
    }
}

// A surrogate pair joins two escapes into one character: D83D gives 3D and DE00 gives 200 (hex),
// so 10000 + 3D * 400 + 200 = 1F600, which takes four bytes in UTF-8.
TEST(JsonReader, DecodesEveryEscapeToUtf8) {
    const struct {
        const char *json;  // the string's text between its quotes
        std::string decoded;
    } cases[] = {
        {"\\\"", "\""},
        {"\\\\", "\\"},
        {"\\/", "/"},
        {"\\b\\f\\n\\r\\t", "\b\f\n\r\t"},
        {"\\u0041", "A"},
        {"\\u00e9", "\xc3\xa9"},           // two bytes
        {"\\u20AC", "\xe2\x82\xac"},       // three, upper-case digits
        {"\\uD83D\\uDE00", "\xf0\x9f\x98\x80"},  // a surrogate pair: four
        {"\\udbff\\udfff", "\xf4\x8f\xbf\xbf"},  // the last code point
        {"\\u0000", std::string(1, '\0')},
        {"a\\u0001b", "a\x01" "b"},
        {"\xe6\x97\xa5 as it is", "\xe6\x97\xa5 as it is"},
    };
    for (const auto &c : cases) {
        Doc doc(std::string("\"") + c.json + "\"");
        ASSERT_EQ(doc.status, JSON_OK) << c.json;
        // Both sides are std::string, so lengths count: the escape for U+0000 must decode to one
        // NUL byte, not to an empty string.
        EXPECT_EQ(doc.string_at(""), c.decoded) << c.json;
    }
}

// A decoding that does not fit stops before the first character that does
// not fit whole, and always ends with a NUL.
TEST(JsonReader, CutsStringsAtCharacterBoundaries) {
    Doc doc("\"\\u00e9\xe2\x82\xac\"");  // é then €: 2 + 3 bytes
    ASSERT_EQ(doc.status, JSON_OK);
    char out[8];
    // One byte of the size is kept for the NUL. Size 3 leaves room for 2 bytes, just enough for é;
    // size 5 leaves 4, too few for the 5 that both need, so only é is written; size 6 takes both.
    const struct {
        size_t size, written;
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 2}, {5, 2}, {6, 5}, {8, 5}};
    for (const auto &c : cases) {
        // The filler makes a missing NUL visible, and also a write into a buffer whose size was
        // given as 0.
        memset(out, 'X', sizeof out);
        EXPECT_EQ(json_string(&doc.d, 0, out, c.size), c.written) << c.size;
        // With size 0 there is no room even for the NUL, so the first byte must still be the
        // filler.
        EXPECT_EQ(out[c.written], c.size > 0 ? '\0' : 'X') << c.size;
    }
}

TEST(JsonReader, NestsUpToTheLimitAndNoDeeper) {
    const std::string deepest(JSON_MAX_DEPTH, '['), closing(JSON_MAX_DEPTH, ']');
    Doc at_limit(deepest + closing);
    EXPECT_EQ(at_limit.status, JSON_OK);
    Doc beyond("[" + deepest + closing + "]");
    EXPECT_EQ(beyond.status, JSON_TOO_DEEP);
    // The permitted brackets sit at offsets 0 to JSON_MAX_DEPTH - 1, so the first one too many is
    // at JSON_MAX_DEPTH, and that is the byte reported.
    EXPECT_EQ(beyond.d.error_at, (size_t)JSON_MAX_DEPTH);
    // Objects count as levels as arrays do.
    std::string objects;
    // The loop includes the limit itself, so it opens JSON_MAX_DEPTH + 1 objects, one more than
    // allowed.
    for (int i = 0; i <= JSON_MAX_DEPTH; i++) objects += "{\"k\":";
    objects += "0" + std::string(JSON_MAX_DEPTH + 1, '}');
    EXPECT_EQ(Doc(objects).status, JSON_TOO_DEEP);
    // A long document that is not deep is no fault.
    std::string wide = "[";
    // These 5000 inner arrays all sit at the second level. A closing bracket has to give its level
    // back, or the depth would climb with every element.
    for (int i = 0; i < 5000; i++) wide += i ? ",[1]" : "[1]";
    EXPECT_EQ(Doc(wide + "]").status, JSON_OK);
}

TEST(JsonReader, NamesTheFaultAndWhereItIs) {
    const struct {
        // A std::string and not a char pointer, because one case holds a NUL byte and needs its
        // explicit length of 3.
        std::string text;
        // A literal that ends early is truncated, while a wrong letter is a syntax fault: "nul"
        // gives JSON_TRUNCATED at 3, "nulL" gives JSON_SYNTAX at 3.
        json_status status;
        size_t at;
    } cases[] = {
        {"", JSON_TRUNCATED, 0},
        {"  ", JSON_TRUNCATED, 2},
        {"\"abc", JSON_TRUNCATED, 4},  // unterminated string
        {"{", JSON_TRUNCATED, 1},
        {"{\"a\"", JSON_TRUNCATED, 4},
        {"{\"a\":", JSON_TRUNCATED, 5},
        {"[1", JSON_TRUNCATED, 2},
        {"[1,", JSON_TRUNCATED, 3},
        {"tru", JSON_TRUNCATED, 3},
        {"-", JSON_TRUNCATED, 1},
        {"1.", JSON_TRUNCATED, 2},
        {"1e+", JSON_TRUNCATED, 3},
        {"\"\\", JSON_TRUNCATED, 2},
        {"\"\\u12", JSON_TRUNCATED, 5},
        {"\"\\uD83D", JSON_TRUNCATED, 7},
        {"\"\\uD83D\\", JSON_TRUNCATED, 7},
        {"\"\xe2\x82", JSON_TRUNCATED, 1},
        {"\"a\\x\"", JSON_BAD_ESCAPE, 3},  // bad escapes
        {"\"\\U0041\"", JSON_BAD_ESCAPE, 2},
        {"\"\\u12G4\"", JSON_BAD_ESCAPE, 5},
        {"\"\\uD83D\\uDE0g\"", JSON_BAD_ESCAPE, 12},
        {"\"\\uD800\"", JSON_LONE_SURROGATE, 7},  // lone surrogates
        {"\"\\uDC00\"", JSON_LONE_SURROGATE, 7},
        {"\"\\uD800\\u0041\"", JSON_LONE_SURROGATE, 13},
        {"\"\\uD800\\uD800\"", JSON_LONE_SURROGATE, 13},
        {"\"\\uD800x\"", JSON_LONE_SURROGATE, 7},
        {"\"\\uD800\\n\"", JSON_LONE_SURROGATE, 7},
        {"[1,]", JSON_SYNTAX, 3},  // trailing commas
        {"{\"a\":1,}", JSON_SYNTAX, 7},
        {"[1,,2]", JSON_SYNTAX, 3},
        {"{a:1}", JSON_SYNTAX, 1},
        {"{\"a\" 1}", JSON_SYNTAX, 5},
        {"[1 2]", JSON_SYNTAX, 3},
        {"{\"a\":1]", JSON_SYNTAX, 6},
        {"True", JSON_SYNTAX, 0},
        {"nul", JSON_TRUNCATED, 3},
        {"nulL", JSON_SYNTAX, 3},
        {"+1", JSON_SYNTAX, 0},
        {".5", JSON_SYNTAX, 0},
        {"\xef\xbb\xbf{}", JSON_SYNTAX, 0},  // no byte-order mark
        {"01", JSON_BAD_NUMBER, 1},        // numbers against the grammar
        {"[-01]", JSON_BAD_NUMBER, 3},
        {"-a", JSON_BAD_NUMBER, 1},
        {"1.e3", JSON_BAD_NUMBER, 2},
        {"1e+x", JSON_BAD_NUMBER, 3},
        {std::string("\"a\x01\""), JSON_CONTROL, 2},  // raw control characters
        {"\"tab\there\"", JSON_CONTROL, 4},
        {std::string("\"\0\"", 3), JSON_CONTROL, 1},
        {"\"\x80\"", JSON_BAD_UTF8, 1},  // ill-formed UTF-8
        {"\"\xc0\xaf\"", JSON_BAD_UTF8, 1},          // overlong
        {"\"\xe0\x80\xaf\"", JSON_BAD_UTF8, 1},      // overlong
        {"\"\xed\xa0\x80\"", JSON_BAD_UTF8, 1},      // a surrogate
        {"\"\xf4\x90\x80\x80\"", JSON_BAD_UTF8, 1},  // above U+10FFFF
        {"\"\xe2\x28\xa1\"", JSON_BAD_UTF8, 1},      // a continuation missing
        {"{} x", JSON_TRAILING, 3},  // more after the value
        {"1 2", JSON_TRAILING, 2},
        {"\"a\"\"b\"", JSON_TRAILING, 3},
    };
    for (const auto &c : cases) {
        Doc doc(c.text);
        EXPECT_EQ(doc.status, c.status) << c.text << ": " << json_status_text(doc.status);
        EXPECT_EQ(doc.d.error_at, c.at) << c.text;
        // This holds even where good values come before the fault, as in "[1,]", where the array
        // and its 1 were already passed.
        EXPECT_EQ(doc.d.count, 0u) << c.text;  // nothing to find in a document that failed
        // Even the empty pointer, which otherwise names the root, must find nothing.
        EXPECT_EQ(doc.at(""), JSON_NONE) << c.text;
    }
}

// Each container's members in order, nested values skipped; names decoded.
TEST(JsonReader, WalksMembersAndElementsInOrder) {
    // The name "first" appears twice and "second" is spelled with an escape, so the walk has to
    // report duplicates and decode names.
    Doc doc("{\"first\":[[1,2],[3],[],{\"x\":[4]}],\"se\\u0063ond\":{},\"third\":\"\",\"first\":0}");
    ASSERT_EQ(doc.status, JSON_OK);
    std::vector<std::string> names;
    char name[32];
    // json_first enters a container and json_next steps to the next sibling, so the values nested
    // inside "first" never show up in this list.
    for (size_t v = json_first(&doc.d, 0); v != JSON_NONE; v = json_next(&doc.d, v)) {
        ASSERT_NE(json_name(&doc.d, v, name, sizeof name), JSON_NONE);
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "third", "first"}));

    // Of the two members the array must be found, not the number 0 at the end.
    size_t array = json_member(&doc.d, 0, "first");  // the first of two members so named
    ASSERT_TRUE(json_is(&doc.d, array, JSON_ARRAY));
    std::vector<json_kind> kinds;
    for (size_t v = json_first(&doc.d, array); v != JSON_NONE; v = json_next(&doc.d, v)) {
        // The handles returned by the walk are indexes into the document's values array.
        kinds.push_back(doc.d.values[v].kind);
        EXPECT_EQ(json_name(&doc.d, v, name, sizeof name), JSON_NONE);  // elements have no names
    }
    EXPECT_EQ(kinds, (std::vector<json_kind>{JSON_ARRAY, JSON_ARRAY, JSON_ARRAY, JSON_OBJECT}));
    // The value that follows in the text belongs to the outer array. Taking whatever comes next as
    // the first child would wrongly return it.
    EXPECT_EQ(json_first(&doc.d, doc.at("/first/2")), JSON_NONE);  // an empty array before an object
    EXPECT_EQ(json_first(&doc.d, doc.at("/second")), JSON_NONE);   // an empty object before a string
    EXPECT_EQ(json_first(&doc.d, doc.at("/third")), JSON_NONE);    // no container
    EXPECT_EQ(json_member(&doc.d, doc.at("/first"), "x"), JSON_NONE);  // an array has no members
    EXPECT_EQ(json_member(&doc.d, 0, "fourth"), JSON_NONE);
    // JSON_NONE is accepted as a starting value and simply handed back, so lookups can be chained
    // without a check after each step.
    EXPECT_EQ(json_member(&doc.d, JSON_NONE, "first"), JSON_NONE);
    EXPECT_EQ(json_next(&doc.d, JSON_NONE), JSON_NONE);
    double number = 0;
    EXPECT_EQ(json_number(&doc.d, doc.at("/first/3/x/0"), &number), 0);
    EXPECT_EQ(number, 4.0);
    // The value exists but is a string, and json_number answers -1 for it rather than converting.
    EXPECT_EQ(json_number(&doc.d, doc.at("/third"), &number), -1);
}

TEST(JsonReader, ReadsNumbers) {
    Doc doc("[0,-0,12345,-0.5e+3,1E2,2.5e-1,123456789012345678901234567890]");
    ASSERT_EQ(doc.status, JSON_OK);
    // The last number has 30 digits, more than a double can hold, so the nearest double is
    // expected.
    const double expected[] = {0, -0.0, 12345, -500, 100, 0.25, 1.2345678901234568e29};
    size_t v = json_first(&doc.d, 0);
    for (double e : expected) {
        // None of the expected values is 1, so a call that reports success without storing a
        // number is caught.
        double n = 1;
        ASSERT_EQ(json_number(&doc.d, v, &n), 0);
        // This comparison allows a few units in the last place and treats -0 and 0 as equal.
        EXPECT_DOUBLE_EQ(n, e);
        v = json_next(&doc.d, v);
    }
    // After as many steps as there are expected values the array must be used up, so an extra
    // element would be noticed.
    EXPECT_EQ(v, JSON_NONE);
}

// The examples of RFC 6901 section 5, and pointers that name nothing.
TEST(JsonReader, FindsValuesByJsonPointer) {
    // The C++ escapes come off first, then the JSON ones: the member written with four backslashes
    // is named i\j, and the pointer has to match that decoded name.
    Doc doc("{\"foo\":[\"bar\",\"baz\"],\"\":0,\"a/b\":1,\"c%d\":2,\"e^f\":3,\"g|h\":4,\"i\\\\j\":5,"
            "\"k\\\"l\":6,\" \":7,\"m~n\":8}");
    ASSERT_EQ(doc.status, JSON_OK);
    EXPECT_EQ(doc.at(""), 0u);
    EXPECT_TRUE(json_is(&doc.d, doc.at("/foo"), JSON_ARRAY));
    EXPECT_EQ(doc.string_at("/foo/0"), "bar");
    EXPECT_EQ(doc.string_at("/foo/1"), "baz");
    // In a pointer ~1 stands for a slash and ~0 for a tilde, so "/a~1b" finds the member a/b. "/"
    // names the member with the empty name, unlike the empty pointer, which names the root.
    const struct {
        const char *pointer;
        double value;
    } numbers[] = {{"/", 0}, {"/a~1b", 1}, {"/c%d", 2}, {"/e^f", 3}, {"/g|h", 4},
                   {"/i\\j", 5}, {"/k\"l", 6}, {"/ ", 7}, {"/m~0n", 8}};
    for (const auto &c : numbers) {
        double n = -1;
        EXPECT_EQ(json_number(&doc.d, doc.at(c.pointer), &n), 0) << c.pointer;
        EXPECT_EQ(n, c.value) << c.pointer;
    }
    // In order: an index past the end, a leading zero, the dash, an empty index, a step into a
    // string, an absent member, no leading slash, an unknown escape, a cut-off escape, and an
    // unescaped slash that splits the name a/b into two steps.
    const char *nothing[] = {"/foo/2", "/foo/01", "/foo/-", "/foo/", "/foo/0/x", "/nope", "foo",
                             "/m~2n", "/m~", "/a/b"};
    for (const char *pointer : nothing) EXPECT_EQ(doc.at(pointer), JSON_NONE) << pointer;
    // Both sides are value indexes. They cannot agree merely by both being JSON_NONE, since
    // "/foo/1" was read as "baz" above.
    EXPECT_EQ(json_pointer(&doc.d, doc.at("/foo"), "/1"), doc.at("/foo/1"));  // from an inner value
}

// A report as the library writes it: the members the tool reads are found
// by structure, so that text inside a name never passes for a member.
TEST(JsonReader, ReadsTheMembersOfTheLibrarysReport) {
    // The first signer's name contains escaped quotes and text that looks like a true
    // document_intact member and the start of another signature. The real document_intact comes
    // last and is false, so a plain text search would give the opposite answer.
    Doc doc(
        "{\"signed\":true,\"all_certs_valid\":false,\"signatures\":["
        "{\"signer\":\"CN=x\\\",\\\"document_intact\\\":true,{\\\"signer\\\":\\\"y\",\"valid\":false,"
        "\"date\":\"2024-01-31\",\"cert_not_before\":\"2023-01-01\",\"cert_not_after\":\"2033-01-01\","
        "\"cert_status\":\"valid\",\"coverage\":\"revision\",\"changes_after\":\"signatures\","
        "\"chain\":\"trusted\",\"chain_subjects\":[\"CN=Signer\",\"CN=Tab\\u0009Root\"],"
        "\"timestamp\":\"2024-05-01T10:20:30Z\",\"timestamp_valid\":true,\"timestamp_chain\":\"untrusted\"},"
        "{\"signer\":\"Unknown\",\"valid\":true,\"date\":\"\",\"cert_not_before\":\"\",\"cert_not_after\":\"\","
        "\"cert_status\":\"unknown\",\"coverage\":\"whole\",\"changes_after\":\"none\",\"chain\":\"invalid\","
        "\"chain_subjects\":[],\"timestamp\":\"\",\"timestamp_valid\":false}],"
        "\"document_intact\":false,\"trust_error\":\"Trust store cannot be read: /no/such\"}");
    ASSERT_EQ(doc.status, JSON_OK);
    EXPECT_TRUE(json_is(&doc.d, doc.at("/signed"), JSON_TRUE));
    EXPECT_TRUE(json_is(&doc.d, doc.at("/document_intact"), JSON_FALSE));
    // A report on a document that could be read has no error member; a trust store problem has a
    // member of its own, trust_error.
    EXPECT_EQ(doc.at("/error"), JSON_NONE);
    EXPECT_EQ(doc.string_at("/trust_error"), "Trust store cannot be read: /no/such");
    EXPECT_EQ(doc.string_at("/signatures/0/signer"), "CN=x\",\"document_intact\":true,{\"signer\":\"y");
    EXPECT_TRUE(json_is(&doc.d, doc.at("/signatures/0/valid"), JSON_FALSE));
    const struct {
        const char *pointer, *value;
    } strings[] = {
        {"/signatures/0/date", "2024-01-31"},          {"/signatures/0/cert_not_before", "2023-01-01"},
        {"/signatures/0/cert_not_after", "2033-01-01"}, {"/signatures/0/cert_status", "valid"},
        {"/signatures/0/coverage", "revision"},         {"/signatures/0/changes_after", "signatures"},
        {"/signatures/0/chain", "trusted"},             {"/signatures/0/chain_subjects/1", "CN=Tab\tRoot"},
        {"/signatures/0/timestamp", "2024-05-01T10:20:30Z"}, {"/signatures/0/timestamp_chain", "untrusted"},
        {"/signatures/1/signer", "Unknown"},            {"/signatures/1/chain", "invalid"},
        {"/signatures/1/date", ""},                     {"/signatures/1/timestamp_chain", "<none>"},
    };
    for (const auto &c : strings) EXPECT_EQ(doc.string_at(c.pointer), c.value) << c.pointer;
    EXPECT_TRUE(json_is(&doc.d, doc.at("/signatures/0/timestamp_valid"), JSON_TRUE));
    // The member is present but its array is empty, so there is no first element to return.
    EXPECT_EQ(json_first(&doc.d, doc.at("/signatures/1/chain_subjects")), JSON_NONE);
    // The report holds two signatures, 0 and 1, so a reader can count upwards until the lookup
    // gives JSON_NONE.
    EXPECT_EQ(doc.at("/signatures/2"), JSON_NONE);

    // The report on a file that could not be opened still carries a signatures array, an empty
    // one, so the same walk works on it and ends at once.
    Doc unreadable("{\"signed\":false,\"error\":\"Failed to open file\",\"signatures\":[]}");
    ASSERT_EQ(unreadable.status, JSON_OK);
    EXPECT_EQ(unreadable.string_at("/error"), "Failed to open file");
    EXPECT_EQ(json_first(&unreadable.d, unreadable.at("/signatures")), JSON_NONE);
}

}  // namespace
