// The document loader, object access, object streams and the page walk, on
// small hand-written PDFs, one per rule, and on hostile ones.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf_doc.h"
#include "pdf/reader.h"
#include "pdf/syntax.h"
#include "support.h"

using namespace testing_support;

namespace {

const std::string kCatalog = obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
const std::string kPages = obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
const std::string kPage = obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");

// A file of the given objects with a cross-reference table (whose entries
// the loader never reads) and a trailer.
std::string pdf(const std::string &objects, const std::string &trailer = "<< /Size 4 /Root 1 0 R >>") {
    std::string s = "%PDF-1.7\n" + objects;
    size_t xref = s.size();
    s += "xref\n0 1\n0000000000 65535 f \ntrailer\n" + trailer + "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return s;
}


// An object stream holding the given objects: the offset table, then the
// objects separated by a space.
std::string objstm(int64_t num, const std::vector<std::pair<int64_t, std::string>> &objects,
                   const std::string &filter = "/Filter /FlateDecode") {
    std::string table, body;
    for (auto &o : objects) {
        table += std::to_string(o.first) + " " + std::to_string(body.size()) + " ";
        body += o.second + " ";
    }
    std::string data = table + body;
    std::string raw = filter.find("FlateDecode") != std::string::npos ? deflate(data) : data;
    return stream_obj(num,
                      "/Type /ObjStm /N " + std::to_string(objects.size()) + " /First " + std::to_string(table.size()) +
                          " /Length " + std::to_string(raw.size()) + " " + filter,
                      raw);
}

TEST(Loader, MinimalDocument) {
    Doc d(pdf(kCatalog + kPages + kPage));
    ASSERT_EQ(d.rc, 0) << pdf_doc_error();
    EXPECT_STREQ(pdf_doc_error(), "");
    EXPECT_EQ(d.doc.nobjs, 3);
    EXPECT_EQ(d.doc.objs_cap, 4);
    EXPECT_EQ(d.doc.root, 1);
    EXPECT_EQ(pdf_doc_root(&d.doc), 1);
    EXPECT_EQ(d.doc.max_obj, 3);
    EXPECT_EQ(d.doc.has_size, 1);
    EXPECT_EQ(d.doc.size, 4);
    EXPECT_EQ(d.doc.xref_stream, 0);
    EXPECT_EQ(d.doc.encrypted, 0);
    EXPECT_EQ(d.doc.startxref, static_cast<int64_t>(d.bytes.find("xref")));
    const pdf_obj_entry *e = d.find(2);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->hdr, static_cast<int64_t>(d.bytes.find("2 0 obj")));
    EXPECT_EQ(e->body, e->hdr + 8);
    EXPECT_EQ(e->dict, e->body);
    EXPECT_EQ(e->endobj, static_cast<int64_t>(d.bytes.find("endobj", e->hdr)));
    EXPECT_EQ(e->stream_kw, -1);
    EXPECT_EQ(e->has_stream, 0);
    EXPECT_EQ(e->in_objstm, 0);
    EXPECT_EQ(d.dict(1), "<< /Type /Catalog /Pages 2 0 R >>");
    EXPECT_EQ(d.pages(), "3");
    EXPECT_EQ(d.find(4), nullptr);
    EXPECT_EQ(d.find(0), nullptr);
    EXPECT_EQ(d.find(-1), nullptr);
    EXPECT_EQ(d.find(INT64_MAX), nullptr);
}

TEST(Loader, NoObjects) {
    for (std::string data : {std::string(), std::string("1 0"), std::string("%PDF-1.7\nno headers here\n"),
                             std::string("1 0 obj"), std::string("1 0 obj << /A 1 >>")}) {
        Doc d(data);
        EXPECT_EQ(d.rc, -1) << data;
        EXPECT_STREQ(pdf_doc_error(), "no PDF objects found") << data;
    }
    pdf_doc doc;
    EXPECT_EQ(pdf_doc_load(nullptr, 100, &doc), -1);
    pdf_doc_free(&doc);
}

// Which headers the scan accepts: the object number of each entry.
TEST(Loader, HeaderForms) {
    struct {
        const char *name;
        std::string body;
        std::vector<int64_t> indexed;
    } cases[] = {
        {"header at position 0", "1 0 obj<< /Type /Catalog >>endobj", {1}},
        {"one digit run before obj", "%PDF\n120 obj << /Type /Catalog >> endobj", {}},
        {"no space before obj", "%PDF\n12 0obj << /Type /Catalog >> endobj", {}},
        {"dictionary right after obj", "%PDF\n12 0 obj<< /Type /Catalog >>endobj", {12}},
        {"object number 0", "%PDF\n0 0 obj << /Type /Catalog >> endobj 5 0 obj << /Type /Catalog >> endobj", {5}},
        {"object number 8388607", "%PDF\n8388607 0 obj << /Type /Catalog >> endobj", {8388607}},
        {"object number 8388608", "%PDF\n8388608 0 obj << /Type /Catalog >> endobj 4 0 obj <</Catalog>> endobj", {4}},
        {"leading zeros", "%PDF\n0007 00 obj << /Type /Catalog >> endobj", {7}},
        {"twenty digits", "%PDF\n99999999999999999999 0 obj << >> endobj 6 0 obj <</Catalog>> endobj", {6}},
        {"vertical tab and line ends as separators", "%PDF\n9\x0b\r\n0\t\x0c obj << /Catalog >> endobj", {9}},
        {"NUL is no separator", "%PDF\n9" + std::string(1, '\0') + "0 obj << /Catalog >> endobj 8 0 obj <</Catalog>> endobj", {8}},
        {"letter before the number", "%PDF\nx9 0 obj << /Catalog >> endobj", {9}},
        {"no endobj", "%PDF\n3 0 obj << /Catalog >> 4 0 obj 5 endobj", {3, 4}},
        {"integer object without endobj", "%PDF\n3 0 obj << /Catalog >> endobj 4 0 obj 5", {3}},
        {"generation kept as read", "%PDF\n3 65535 obj << /Catalog >> endobj", {3}},
    };
    for (auto &c : cases) {
        Doc d(c.body);
        std::vector<int64_t> got;
        for (int32_t i = 0; i < d.doc.nobjs; i++) got.push_back(d.doc.objs[i].num);
        if (c.indexed.empty()) {
            EXPECT_EQ(d.rc, -1) << c.name;
        } else {
            EXPECT_EQ(d.rc, 0) << c.name << ": " << pdf_doc_error();
            EXPECT_EQ(got, c.indexed) << c.name;
        }
    }
    Doc at0("1 0 obj<< /Type /Catalog >>endobj");
    EXPECT_EQ(at0.find(1)->hdr, 0);
    Doc gen("%PDF\n3 65535 obj << /Catalog >> endobj");
    EXPECT_EQ(gen.find(3)->gen, 65535);
    Doc big("%PDF\n8388607 0 obj << /Type /Catalog >> endobj");
    EXPECT_EQ(big.doc.max_obj, 8388607);
    EXPECT_EQ(big.doc.root, 8388607);
}

TEST(Loader, StreamObjectsNeedEndobjAfterTheirData) {
    Doc lone(pdf(kCatalog + "5 0 obj\n<< /Length 3 >>\nstream\nabc\nendstream\n"));
    ASSERT_EQ(lone.rc, 0);
    EXPECT_EQ(lone.find(5), nullptr);
    EXPECT_EQ(lone.doc.nobjs, 1);
    // The first "endobj" after the data is taken, whoever's it is.
    Doc next(pdf(kCatalog + "5 0 obj\n<< /Length 3 >>\nstream\nabc\nendstream\n" + obj(6, "7")));
    ASSERT_NE(next.find(5), nullptr);
    EXPECT_EQ(next.find(5)->endobj, next.find(6)->endobj);
}

struct ExtentCase {
    const char *name;
    std::string object;  // object 5, a stream
    std::string data;    // what stream_start..stream_end must hold; "<dropped>" when not indexed
};

TEST(Loader, StreamExtents) {
    const ExtentCase cases[] = {
        {"correct length", "5 0 obj\n<< /Length 5 >>\nstream\nhello\nendstream\nendobj\n", "hello"},
        {"length 0", "5 0 obj\n<< /Length 0 >>\nstream\n\nendstream\nendobj\n", ""},
        {"length too short, LF", "5 0 obj\n<< /Length 2 >>\nstream\nhello\nendstream\nendobj\n", "hello"},
        {"length too long, CR LF", "5 0 obj\n<< /Length 50 >>\nstream\r\nhello\r\nendstream\nendobj\n", "hello"},
        {"length too long, CR", "5 0 obj\n<< /Length 50 >>\nstream\rhello\rendstream\nendobj\n", "hello"},
        {"no line end before endstream", "5 0 obj\n<< /Length 1 >>\nstream\nhello endstream\nendobj\n", "hello "},
        {"endstream inside a word", "5 0 obj\n<< /Length 1 >>\nstream\nhelloendstream\nendobj\n", "<dropped>"},
        {"length 2^62", "5 0 obj\n<< /Length 4611686018427387904 >>\nstream\nhello\nendstream\nendobj\n", "hello"},
        {"length of 25 digits", "5 0 obj\n<< /Length 9999999999999999999999999 >>\nstream\nhello\nendstream\nendobj\n",
         "hello"},
        {"negative length, then a good one", "5 0 obj\n<< /Length -3 /Length 5 >>\nstream\nhello\nendstream\nendobj\n",
         "hello"},
        {"length in an array", "5 0 obj\n<< /Length [ 1 -2 4 ] >>\nstream\nhell\nendstream\nendobj\n", "hell"},
        {"empty array, then a number", "5 0 obj\n<< /Length [] /Length 5 >>\nstream\nhello\nendstream\nendobj\n", "hello"},
        {"no length", "5 0 obj\n<< /Filter /X >>\nstream\nhello\nendstream\nendobj\n", "<dropped>"},
        {"name value", "5 0 obj\n<< /Length /X >>\nstream\nhello\nendstream\nendobj\n", "<dropped>"},
        {"white space after stream keyword", "5 0 obj\n<< /Length 5 >>\nstream \t\r\nhello\nendstream\nendobj\n", "hello"},
        {"no line end after stream keyword", "5 0 obj\n<< /Length 5 >>\nstream hello\nendstream\nendobj\n", "hello"},
        {"no endstream", "5 0 obj\n<< /Length 50 >>\nstream\nhello", "<dropped>"},
        {"reference to object 7", "7 0 obj\n5\nendobj\n5 0 obj\n<< /Length 7 0 R >>\nstream\nhello\nendstream\nendobj\n",
         "hello"},
        {"reference to a missing object", "5 0 obj\n<< /Length 8 0 R >>\nstream\nhello\nendstream\nendobj\n", "<dropped>"},
        {"reference to a stream", stream_obj(7, "/Length 1", "x") + "5 0 obj\n<< /Length 7 0 R >>\nstream\nhello\nendstream\nendobj\n",
         "<dropped>"},
        {"reference to a negative number", "7 0 obj -5 endobj\n5 0 obj\n<< /Length 7 0 R >>\nstream\nhello\nendstream\nendobj\n",
         "<dropped>"},
        {"reference resolved by the earliest header",
         "7 0 obj 5 endobj\n5 0 obj\n<< /Length 7 0 R >>\nstream\nhello\nendstream\nendobj\n7 0 obj 2 endobj\n", "hello"},
    };
    for (auto &c : cases) {
        Doc d(pdf(kCatalog + c.object));
        ASSERT_EQ(d.rc, 0) << c.name << ": " << pdf_doc_error();
        const pdf_obj_entry *e = d.find(5);
        if (c.data == "<dropped>") {
            EXPECT_EQ(e, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(e, nullptr) << c.name;
        ASSERT_EQ(e->has_stream, 1) << c.name;
        ASSERT_LE(e->stream_start, e->stream_end) << c.name;
        EXPECT_EQ(d.bytes.substr(e->stream_start, e->stream_end - e->stream_start), c.data) << c.name;
        EXPECT_EQ(d.bytes.compare(e->stream_kw, 6, "stream"), 0) << c.name;
        EXPECT_EQ(d.bytes.compare(e->endobj, 6, "endobj"), 0) << c.name;
    }
}

TEST(Loader, StreamDataAtTheEndOfTheFile) {
    Doc d(kCatalog + "5 0 obj << /Length 3 >> stream");
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.find(5), nullptr);
}

TEST(Loader, HeadersInsideStreamDataAreNotObjects) {
    std::string embedded = "9 0 obj\n<< /Type /Catalog /Fake true >>\nendobj\n4 0 obj (inside) endobj\n";
    std::string body = kCatalog + kPages + kPage + stream_obj(5, "/Length " + std::to_string(embedded.size()), embedded);
    Doc d(pdf(body));
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.find(9), nullptr);
    EXPECT_EQ(d.find(4), nullptr);
    ASSERT_NE(d.find(5), nullptr);
    EXPECT_EQ(d.doc.nobjs, 4);
    // The same with a wrong /Length, repaired by the endstream search.
    Doc r(pdf(kCatalog + stream_obj(5, "/Length 3", embedded)));
    EXPECT_EQ(r.find(9), nullptr);
    ASSERT_NE(r.find(5), nullptr);
}

TEST(Loader, IncrementalUpdatesRedefineObjects) {
    std::string base = pdf(kCatalog + kPages + kPage + obj(4, "(first)"));
    std::string update = obj(4, "(second)") + obj(2, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>");
    std::string s = base + update + "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 5 /Root 1 0 R /Prev 9 >>\nstartxref\n" +
                    std::to_string(base.size() + update.size()) + "\n%%EOF\n";
    Doc d(s);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.text(4), "(second)\n");
    EXPECT_EQ(d.count(4), 1);
    EXPECT_EQ(d.pages(), "3 3");
    EXPECT_EQ(d.doc.startxref, static_cast<int64_t>(base.size() + update.size()));
}

// A removal moves the last entry into the freed slot: here the later
// definition of 6 lands ahead of the earlier one, which then wins.
TEST(Loader, RemovalOrderDecidesBetweenDefinitions) {
    std::string fake = "8 0 obj (fake) endobj";
    std::string body = kCatalog + stream_obj(5, "/Length " + std::to_string(fake.size()), fake) + obj(6, "(early)") +
                       obj(6, "(late)");
    Doc d(pdf(body));
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.text(6), "(early)\n");
    EXPECT_EQ(d.find(8), nullptr);
    // Without a removal the later definition wins.
    Doc plain(pdf(kCatalog + obj(6, "(early)") + obj(6, "(late)")));
    EXPECT_EQ(plain.text(6), "(late)\n");
}

TEST(Loader, ObjectAccess) {
    std::string body = kCatalog + stream_obj(5, "/Length 5 /Sub << /A 1 >>", "hello") + obj(6, "42") + obj(7, "[1 2 3]") +
                       obj(8, "<< /Unclosed (x") ;
    Doc d(pdf(body));
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.dict(5), "<< /Length 5 /Sub << /A 1 >> >>");
    EXPECT_EQ(d.text(5), "<< /Length 5 /Sub << /A 1 >> >>\nstream\nhello\nendstream\n");
    EXPECT_EQ(d.dict(6), "<none>");
    EXPECT_EQ(d.text(6), "42\n");
    EXPECT_EQ(d.dict(7), "<none>");
    EXPECT_EQ(d.text(7), "[1 2 3]\n");
    EXPECT_EQ(d.dict(8), "<none>");  // no ">>" before its endobj
    EXPECT_EQ(d.text(8), "<< /Unclosed (x\n");
    EXPECT_EQ(d.dict(99), "<none>");
}

TEST(Loader, CatalogSearch) {
    struct {
        const char *name;
        std::string file;
        int rc;
        int64_t root;
        const char *error;
    } cases[] = {
        {"root names a missing object", pdf(kPage + obj(4, "<< /Type /Catalog /Pages 2 0 R >>") + kPages, "<< /Root 9 0 R >>"),
         0, 4, ""},
        {"no trailer at all", kPage + obj(4, "<< /Type /Catalog >>"), 0, 4, ""},
        {"pages that name /Catalog do not count",
         pdf(obj(2, "<< /Type /Pages /Kids [] /X /Catalog >>") + obj(3, "<< /Type /Page /Catalog 1 >>") +
                 obj(5, "<< /Catalog >>"),
             "<< /Root 9 0 R >>"),
         0, 5, ""},
        {"nothing names /Catalog", pdf(kPages + kPage, "<< /Root 9 0 R >>"), -1, -1,
         "no /Root catalog (trailer said obj 9)"},
        {"no trailer, no catalog", kPages + kPage, -1, -1, "no /Root catalog (trailer said obj -1)"},
        {"root 0 is ignored", pdf(kPages + kPage + obj(7, "<</Catalog>>"), "<< /Root 0 0 R /Root 7 0 R >>"), 0, 7, ""},
    };
    for (auto &c : cases) {
        Doc d(c.file);
        EXPECT_EQ(d.rc, c.rc) << c.name;
        EXPECT_EQ(d.doc.root, c.root) << c.name;
        EXPECT_STREQ(pdf_doc_error(), c.error) << c.name;
    }
}

TEST(Loader, SizeRaisesMaxObj) {
    struct {
        const char *trailer;
        int64_t max_obj, size;
        int has_size;
    } cases[] = {
        {"<< /Root 1 0 R /Size 4 >>", 3, 4, 1},
        {"<< /Root 1 0 R /Size 100 >>", 99, 100, 1},
        {"<< /Root 1 0 R /Size 8388608 >>", 8388607, 8388608, 1},
        {"<< /Root 1 0 R /Size 8388609 >>", 3, 8388609, 1},
        {"<< /Root 1 0 R /Size 2 >>", 3, 2, 1},
        {"<< /Root 1 0 R /Size 0 >>", 3, -1, 0},
        {"<< /Root 1 0 R >>", 3, -1, 0},
        {"<< /Root 1 0 R /Size -5 /Size 7 >>", 6, 7, 1},
    };
    for (auto &c : cases) {
        Doc d(pdf(kCatalog + kPages + kPage, c.trailer));
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.doc.max_obj, c.max_obj) << c.trailer;
        EXPECT_EQ(d.doc.size, c.size) << c.trailer;
        EXPECT_EQ(d.doc.has_size, c.has_size) << c.trailer;
    }
}

TEST(Loader, OnlyTheNewestTrailerOfATable) {
    // The older trailer names /Root 5, a dictionary without /Catalog; the
    // newer one names none, so the catalog search finds object 1.
    std::string base = pdf(kCatalog + kPages + kPage + obj(5, "<< /Pages 2 0 R >>"), "<< /Root 5 0 R /Size 6 >>");
    std::string update = obj(6, "(x)");
    size_t xref = base.size() + update.size();
    std::string s = base + update + "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 7 /Prev " +
                    std::to_string(base.find("xref")) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    Doc d(s);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.doc.root, 1);
    EXPECT_EQ(d.doc.size, 7);
}

// A chain of cross-reference stream dictionaries, newest last in the file;
// only the oldest one names /Root (object 4, which does not say /Catalog).
std::string xref_chain(int length, const std::string &oldest_extra = "") {
    std::string s = "%PDF-1.7\n" + obj(1, "<< /Type /Catalog /Pages 2 0 R >>") + kPages + kPage +
                    obj(4, "<< /Pages 2 0 R >>");
    int64_t prev = -1;
    for (int i = 0; i < length; i++) {
        int64_t at = static_cast<int64_t>(s.size());
        std::string keys = "/Type /XRef /Length 0 /Size 9";
        if (i == 0) keys += " /Root 4 0 R" + oldest_extra;
        if (prev >= 0) keys += " /Prev " + std::to_string(prev);
        s += stream_obj(100 + i, keys, "");
        prev = at;
    }
    return s + "startxref\n" + std::to_string(prev) + "\n%%EOF\n";
}

TEST(Loader, CrossReferenceStreamChain) {
    Doc d32(xref_chain(32));
    ASSERT_EQ(d32.rc, 0);
    EXPECT_EQ(d32.doc.xref_stream, 1);
    EXPECT_EQ(d32.doc.root, 4);
    EXPECT_EQ(d32.pages(), "3");
    Doc d33(xref_chain(33));
    ASSERT_EQ(d33.rc, 0);
    EXPECT_EQ(d33.doc.root, 1);  // the 33rd dictionary is not read: the catalog search decides
    Doc enc(xref_chain(3, " /Encrypt 50 0 R"));
    EXPECT_EQ(enc.doc.encrypted, 1);
    Doc plain(xref_chain(3));
    EXPECT_EQ(plain.doc.encrypted, 0);
}

TEST(Loader, TrailerEdgeCases) {
    std::string objects = kCatalog + kPages + kPage;
    {
        Doc d(pdf(objects, "<< /Root 1 0 R /Encrypt 9 0 R >>"));
        EXPECT_EQ(d.doc.encrypted, 1);
    }
    {
        Doc d("%PDF-1.7\n" + objects + "startxref\n999999\n%%EOF\n");
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.doc.startxref, -1);
        EXPECT_EQ(d.doc.root, 1);
    }
    {
        Doc d("%PDF-1.7\n" + objects + "garbage\nstartxref\n" + std::to_string(9 + objects.size()) + "\n%%EOF\n");
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.doc.startxref, static_cast<int64_t>(9 + objects.size()));
        EXPECT_EQ(d.doc.size, -1);
        EXPECT_EQ(d.doc.xref_stream, 0);
    }
    {
        // Two startxref keywords: the last one counts.
        std::string s = pdf(objects, "<< /Root 1 0 R /Size 4 >>");
        Doc d(s + "startxref\n0\n%%EOF\n");
        EXPECT_EQ(d.doc.startxref, 0);
        EXPECT_EQ(d.doc.size, -1);
    }
    {
        // A cross-reference stream whose /Prev points at itself.
        std::string s = "%PDF-1.7\n" + objects;
        std::string at = std::to_string(s.size());
        s += stream_obj(9, "/Type /XRef /Length 0 /Root 1 0 R /Size 10 /Prev " + at, "") + "startxref\n" + at + "\n%%EOF\n";
        Doc d(s);
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.doc.xref_stream, 1);
        EXPECT_EQ(d.doc.size, 10);
    }
}

TEST(ObjectStreams, ObjectsBecomeEntries) {
    std::string body = objstm(10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                   {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                   {3, "<< /Type /Page /Parent 2 0 R >>"}});
    Doc d(pdf(body));
    ASSERT_EQ(d.rc, 0) << pdf_doc_error();
    EXPECT_EQ(d.doc.nobjs, 3);  // the object stream itself is not indexed
    EXPECT_EQ(d.find(10), nullptr);
    const pdf_obj_entry *e = d.find(2);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->in_objstm, 1);
    EXPECT_EQ(e->gen, 0);
    EXPECT_EQ(e->hdr, -1);
    EXPECT_EQ(e->body, 0);
    EXPECT_EQ(e->dict, -1);
    EXPECT_EQ(e->endobj, -1);
    EXPECT_EQ(e->stream_start, -1);
    EXPECT_EQ(e->has_stream, 0);
    EXPECT_EQ(d.dict(2), "<< /Type /Pages /Kids [3 0 R] /Count 1 >> ");  // up to the next offset
    EXPECT_EQ(d.text(3), "<< /Type /Page /Parent 2 0 R >> ");
    EXPECT_EQ(d.doc.root, 1);
    EXPECT_EQ(d.pages(), "3");
    EXPECT_EQ(d.doc.nblocks, 1);
}

TEST(ObjectStreams, FiltersAndStoredStreams) {
    Doc stored(pdf(objstm(10, {{1, "<< /Type /Catalog >>"}, {4, "(four)"}}, "")));
    ASSERT_EQ(stored.rc, 0);
    EXPECT_EQ(stored.text(4), "(four) ");

    Doc lzw(pdf(kCatalog + objstm(10, {{4, "(four)"}}, "/Filter /LZWDecode")));
    EXPECT_EQ(lzw.rc, -1);
    EXPECT_STREQ(pdf_doc_error(), "object stream 10 uses a /Filter this build cannot decode");

    Doc both(pdf(kCatalog + objstm(10, {{4, "(four)"}}, "/Filter [/FlateDecode]")));
    ASSERT_EQ(both.rc, 0);
    EXPECT_EQ(both.text(4), "(four) ");
}

// Object streams that contribute nothing; the load goes on with the rest.
TEST(ObjectStreams, SkippedStreams) {
    std::string table = "4 0 5 7 ";
    std::string data = table + "(four) (five) ";
    auto with = [&](const std::string &keys, const std::string &raw) {
        return pdf(kCatalog + stream_obj(10, "/Type /ObjStm " + keys + " /Length " + std::to_string(raw.size()), raw));
    };
    std::string z = deflate(data);
    struct {
        const char *name;
        std::string file;
        int32_t blocks;  // decoded streams kept; a failed decoding keeps nothing
    } cases[] = {
        {"N 0", with("/N 0 /First 8 /Filter /FlateDecode", z), 1},
        {"N 100001", with("/N 100001 /First 8 /Filter /FlateDecode", z), 1},
        {"N missing", with("/First 8 /Filter /FlateDecode", z), 1},
        {"First beyond the data", with("/N 2 /First 99 /Filter /FlateDecode", z), 1},
        {"First missing", with("/N 2 /Filter /FlateDecode", z), 1},
        {"fewer pairs than N", with("/N 3 /First 8 /Filter /FlateDecode", z), 1},
        {"negative offset", with("/N 2 /First 8 /Filter /FlateDecode", deflate("4 0 5 -7 (four) (five) ")), 1},
        {"truncated Flate data", with("/N 2 /First 8 /Filter /FlateDecode", z.substr(0, z.size() / 2)), 0},
        {"not zlib data", with("/N 2 /First 8 /Filter /FlateDecode", data), 0},
        {"empty stream", with("/N 2 /First 8 /Filter /FlateDecode", ""), 0},
        {"N 100000 and garbage offsets",
         with("/N 100000 /First 8 /Filter /FlateDecode", deflate("4 0 5 7 x y z" + std::string(5000, '9'))), 1},
    };
    for (auto &c : cases) {
        Doc d(c.file);
        ASSERT_EQ(d.rc, 0) << c.name << ": " << pdf_doc_error();
        EXPECT_EQ(d.find(4), nullptr) << c.name;
        EXPECT_EQ(d.find(5), nullptr) << c.name;
        EXPECT_EQ(d.doc.nobjs, 1) << c.name;
        EXPECT_EQ(d.doc.nblocks, c.blocks) << c.name;
    }
    Doc good(with("/N 2 /First 8 /Filter /FlateDecode", z));
    EXPECT_EQ(good.text(4), "(four) ");
    EXPECT_EQ(good.text(5), "(five) ");
}

TEST(ObjectStreams, OffsetTableEdgeCases) {
    auto one = [](const std::string &table, const std::string &objects, int n) {
        std::string data = table + objects;
        std::string raw = deflate(data);
        return pdf(kCatalog + stream_obj(10,
                                          "/Type /ObjStm /N " + std::to_string(n) + " /First " + std::to_string(table.size()) +
                                              " /Filter /FlateDecode /Length " + std::to_string(raw.size()),
                                          raw));
    };
    {
        Doc d(one("4 0 5 0 6 3 ", "(a)(b)", 3));  // equal offsets: the first has length 0
        EXPECT_EQ(d.find(4), nullptr);
        EXPECT_EQ(d.text(5), "(a)");
        EXPECT_EQ(d.text(6), "(b)");
    }
    {
        Doc d(one("0 0 8388608 3 7 6 ", "(a)(b)(c)", 3));  // numbers outside 1 to 8388607
        EXPECT_EQ(d.doc.nobjs, 2);
        EXPECT_EQ(d.text(7), "(c)");
    }
    {
        Doc d(one("4 0 5 999 ", "(a)(b)", 2));  // the last offset lies beyond the data
        EXPECT_EQ(d.text(4), std::string("(a)(b)").substr(0, 6));
        EXPECT_EQ(d.find(5), nullptr);
    }
    {
        Doc d(one("4 0 5 9223372036854775807 ", "(a)(b)", 2));
        EXPECT_EQ(d.text(4), "(a)(b)");  // cut at the end of the data
        EXPECT_EQ(d.find(5), nullptr);
    }
    {
        Doc d(one("4 3 5 0 ", "(a)(b)", 2));  // offsets going down: the first is left out
        EXPECT_EQ(d.find(4), nullptr);
        EXPECT_EQ(d.text(5), "(a)(b)");
    }
}

TEST(ObjectStreams, TieBreaks) {
    // A direct definition beats the object stream, before or after it.
    Doc direct(pdf(kCatalog + obj(12, "(direct)") + objstm(10, {{12, "(packed)"}})));
    EXPECT_EQ(direct.text(12), "(direct)\n");
    Doc direct_after(pdf(kCatalog + objstm(10, {{12, "(packed)"}}) + obj(12, "(direct)")));
    EXPECT_EQ(direct_after.text(12), "(direct)\n");
    EXPECT_EQ(direct_after.count(12), 1);
    // Between two object streams the later one wins.
    Doc two(pdf(kCatalog + objstm(10, {{12, "(first)"}}) + objstm(11, {{12, "(second)"}})));
    EXPECT_EQ(two.text(12), "(second) ");
    EXPECT_EQ(two.count(12), 1);
    // An object stream that names itself keeps nothing of its own number.
    Doc self(pdf(kCatalog + objstm(10, {{10, "(inner)"}})));
    EXPECT_EQ(self.text(10), "(inner) ");
}

TEST(ObjectStreams, LargeOutputNeedsARetry) {
    // 1000:1 compression: the first capacity (8 times the input plus 64) is
    // too small, the retry decodes it.
    std::string filler(300000, ' ');
    std::string table = "4 0 5 " + std::to_string(6 + filler.size()) + " ";
    std::string data = table + "(four)" + filler + "(five)";
    std::string raw = deflate(data);
    ASSERT_LT(raw.size() * 8 + 64, data.size());
    Doc d(pdf(kCatalog + stream_obj(10,
                                     "/Type /ObjStm /N 2 /First " + std::to_string(table.size()) +
                                         " /Filter /FlateDecode /Length " + std::to_string(raw.size()),
                                     raw)));
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.text(5), "(five)");
    EXPECT_EQ(d.text(4).size(), 6 + filler.size());
    EXPECT_EQ(d.doc.nblocks, 1);
}

// A page tree of nodes; nodes[i] is the text of object 10 + i.
std::string tree_file(const std::vector<std::string> &nodes, const std::string &catalog = "<< /Type /Catalog /Pages 10 0 R >>") {
    std::string body = obj(1, catalog);
    for (size_t i = 0; i < nodes.size(); i++) body += obj(10 + static_cast<int64_t>(i), nodes[i]);
    return pdf(body, "<< /Root 1 0 R >>");
}

TEST(PageTree, Walks) {
    const std::string broken = "could not resolve the page tree (tree is broken)";
    const std::string none = "could not resolve the page tree (document has no pages)";
    struct {
        const char *name;
        std::string file;
        std::string expected;
    } cases[] = {
        {"nested nodes in document order",
         tree_file({"<< /Type /Pages /Kids [11 0 R 12 0 R 13 0 R] >>", "<< /Type /Page >>",
                    "<< /Type /Pages /Kids [14 0 R 15 0 R] >>", "<< /Type /Page >>", "<< /Type /Page >>",
                    "<< /Type/Page >>"}),
         "11 14 15 13"},
        {"catalog that is a page", tree_file({}, "<< /Type /Page /Catalog 1 >>"), "1"},
        {"empty kids", tree_file({"<< /Type /Pages /Kids [ ] >>"}), none},
        {"no kids", tree_file({"<< /Type /Pages /Count 0 >>"}), none},
        {"node without kids below the top", tree_file({"<< /Type /Pages /Kids [11 0 R 12 0 R] >>",
                                                       "<< /Type /Pages >>", "<< /Type /Page >>"}),
         "12"},
        {"kid missing", tree_file({"<< /Type /Pages /Kids [11 0 R 99 0 R] >>", "<< /Type /Page >>"}), broken},
        {"kid of another type", tree_file({"<< /Type /Pages /Kids [11 0 R] >>", "<< /Type /Font >>"}), broken},
        {"kid /PageX", tree_file({"<< /Type /Pages /Kids [11 0 R] >>", "<< /Type /PageX >>"}), broken},
        {"kids contain the node itself", tree_file({"<< /Type /Pages /Kids [10 0 R] >>"}), broken},
        {"kids contain an ancestor",
         tree_file({"<< /Type /Pages /Kids [11 0 R] >>", "<< /Type /Pages /Kids [12 0 R 10 0 R] >>", "<< /Type /Page >>"}),
         broken},
        {"page named twice", tree_file({"<< /Type /Pages /Kids [11 0 R 11 0 R] >>", "<< /Type /Page >>"}), "11 11"},
        {"reference 0 0 R ignored", tree_file({"<< /Type /Pages /Kids [0 0 R 11 0 R] >>", "<< /Type /Page >>"}), "11"},
        {"a second number is read as the generation",
         tree_file({"<< /Type /Pages /Kids [11 12 13] >>", "<< /Type /Page >>", "<< /Type /Page >>", "<< /Type /Page >>"}),
         "11 13"},
        {"a /Kids that is not an array comes first",
         tree_file({"<< /Type /Pages /Kids 5 /Kids [11 0 R] >>", "<< /Type /Page >>"}), "11"},
        {"catalog without /Pages", tree_file({}, "<< /Type /Catalog >>"), "catalog (obj 1) has no /Pages reference"},
        {"catalog with /Pages 0", tree_file({}, "<< /Type /Catalog /Pages 0 0 R >>"), "catalog (obj 1) has no /Pages reference"},
        {"start is missing", tree_file({}, "<< /Type /Catalog /Pages 50 0 R >>"), broken},
        {"start is a page", tree_file({"<< /Type /Page >>"}), "10"},
        {"start is neither", tree_file({"<< /Type /Font >>"}), broken},
    };
    for (auto &c : cases) {
        Doc d(c.file);
        ASSERT_EQ(d.rc, 0) << c.name << ": " << pdf_doc_error();
        EXPECT_EQ(d.pages(), c.expected) << c.name;
    }
}

// A chain of nested page-tree nodes below the start, the last holding one page.
std::string chain(int nested) {
    std::vector<std::string> nodes;
    for (int i = 0; i <= nested; i++)
        nodes.push_back("<< /Type /Pages /Kids [" + std::to_string(11 + i) + " 0 R] >>");
    nodes.push_back("<< /Type /Page >>");
    return tree_file(nodes);
}

TEST(PageTree, DepthLimit) {
    Doc ok(chain(64));
    EXPECT_EQ(ok.pages(), std::to_string(10 + 65));
    Doc deep(chain(65));
    EXPECT_EQ(deep.pages(), "could not resolve the page tree (tree is broken)");
}

TEST(PageTree, CatalogNotFound) {
    Doc d(pdf(kCatalog + kPages + kPage));
    ASSERT_EQ(d.rc, 0);
    d.doc.root = 77;
    EXPECT_EQ(d.pages(), "catalog object 77 not found");
}

TEST(PageTree, WideTree) {
    std::string kids;
    std::vector<std::string> nodes = {""};
    for (int i = 0; i < 3000; i++) {
        kids += std::to_string(11 + i) + " 0 R ";
        nodes.push_back("<< /Type /Page /Parent 10 0 R >>");
    }
    nodes[0] = "<< /Type /Pages /Kids [" + kids + "] >>";
    Doc d(tree_file(nodes));
    int64_t *p = nullptr;
    ASSERT_EQ(pdf_doc_pages(&d.doc, &p), 3000);
    for (int i = 0; i < 3000; i++) ASSERT_EQ(p[i], 11 + i);
    free(p);
}

// Every entry of a loaded index is found through the lookup, and nothing else.
TEST(Lookup, IndexAnswersEveryNumber) {
    std::string body = kCatalog + kPages + kPage;
    for (int i = 0; i < 500; i++) body += obj(3000 - 2 * i, "(" + std::to_string(i) + ")");
    body += objstm(5000, {{2001, "(odd)"}, {3000, "(loses to direct)"}});
    Doc d(pdf(body));
    ASSERT_EQ(d.rc, 0);
    for (int32_t i = 0; i < d.doc.nobjs; i++) ASSERT_EQ(pdf_obj_find(&d.doc, d.doc.objs[i].num), &d.doc.objs[i]);
    for (int64_t num : {0, 4, 2000, 2003, 2999, 3001, 5000, 9999}) EXPECT_EQ(d.find(num), nullptr) << num;
    EXPECT_EQ(d.text(3000), "(0)\n");
    EXPECT_EQ(d.text(2001), "(odd) ");
}

TEST(Hostile, RepeatedHeadersWithoutEnds) {
    std::string s = kCatalog;
    for (int i = 0; i < 20000; i++) s += "5 0 obj ";
    s += "endobj\n";
    for (int i = 0; i < 2000; i++) s += "6 0 obj <<";
    Doc d(s);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.count(5), 1);
    EXPECT_EQ(d.find(6), nullptr);
}

TEST(Hostile, ManyUnclosedDictionaries) {
    std::string s = kCatalog;
    for (int i = 0; i < 50000; i++) s += "7 0 obj << /A << ";
    Doc d(s);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.doc.nobjs, 1);
}

// Soups of dictionary delimiters, strings, comments and headers: every
// entry's stream keyword is the one that a scan of its own dictionary finds.
TEST(Hostile, DictionarySoup) {
    const char *tokens[] = {"1 0 obj <<", "1 0 obj <<", "2 0 obj ", "<<", ">>", ">>", ">> stream\n", "(x)", "(",
                            ")", "%c\n", "<a>", " endobj\n", "\nendstream\n", "/Length 3 ", "/Type /Catalog "};
    std::mt19937 rng(3);
    for (int doc = 0; doc < 400; doc++) {
        std::string s;
        for (int i = 0; i < 200; i++) s += tokens[rng() % (sizeof tokens / sizeof *tokens)];
        Doc d(s);
        const uint8_t *data = reinterpret_cast<const uint8_t *>(d.bytes.data());
        int64_t len = static_cast<int64_t>(d.bytes.size());
        for (int32_t i = 0; i < d.doc.nobjs; i++) {
            const pdf_obj_entry &e = d.doc.objs[i];
            if (e.in_objstm || e.dict < 0) continue;
            ASSERT_EQ(e.stream_kw, pdf_dict_stream_kw(data, len, e.dict)) << s;
            ASSERT_EQ(e.has_stream, e.stream_kw >= 0) << s;
        }
    }
}

TEST(Hostile, TruncatedEverywhere) {
    std::string full = pdf(kCatalog + kPages + kPage + objstm(10, {{4, "(four)"}, {5, "<< /A 1 >>"}}) +
                           stream_obj(6, "/Length 7 0 R", "data") + obj(7, "4"));
    for (size_t cut = 0; cut <= full.size(); cut++) {
        Doc d(full.substr(0, cut));
        if (d.rc == 0) {
            int64_t *p = nullptr;
            if (pdf_doc_pages(&d.doc, &p) > 0) free(p);
        }
    }
}

}  // namespace
