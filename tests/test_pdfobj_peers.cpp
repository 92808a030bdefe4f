// The reader on documents made by Ghostscript and qpdf (tests/fixtures/
// gen_pdfs.sh): its index against qpdf's cross-reference listing, its page
// list against qpdf's.
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/reader.h"
#include "support.h"

using namespace testing_support;

namespace {

// Puts two readers over the same PDF and demands one answer. A table row carries a file name and
// the flags the loader has to report; the parameterised test loads the bytes into a pdf_doc, runs
// the qpdf command once for the cross-reference listing and once for the pages, and compares. The
// listing becomes one signed map in which the sign separates plain objects from compressed ones.
// Entries are looked up by pointer in the loaded document, so it is freed last.
struct Fixture {
    const char *file;
    int xref_stream;
    int encrypted;
    // Independent of xref_stream: the linearized object-stream row has xref_stream 1, yet its
    // catalog is expected as a plain object.
    bool catalog_in_objstm;
};

const Fixture kFixtures[] = {
    {"gs_text_3pages.pdf", 0, 0, false},
    {"qpdf_objstm_3pages.pdf", 1, 0, true},
    {"qpdf_qdf_3pages.pdf", 0, 0, false},
    {"qpdf_linearized_3pages.pdf", 0, 0, false},
    {"qpdf_linearized_objstm_3pages.pdf", 1, 0, false},
    {"qpdf_objstm_60pages.pdf", 1, 0, true},
    {"qpdf_encrypted_aes256.pdf", 0, 1, false},
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const Fixture &f, std::ostream *os) { *os << f.file; }

std::string qpdf(const std::string &args, const std::string &path) {
    std::string out;
    int rc = run("qpdf --password=user " + args + " " + shell_quote(path), &out);
    // Exit code 3 from qpdf means warnings only, which is no failure here; 3 * 256 is the same
    // code inside a raw wait status.
    EXPECT_TRUE(rc == 0 || rc == 3 * 256 || rc == 3) << out;
    return out;
}

// qpdf's cross-reference entries: object number -> offset, or -1 - the
// containing object stream for compressed objects.
std::map<int64_t, int64_t> qpdf_xref(const std::string &path) {
    std::map<int64_t, int64_t> xref;
    std::istringstream in(qpdf("--show-xref", path));
    std::string line;
    while (std::getline(in, line)) {
        long num, gen, value;
        // An offset of 15 is stored as 15, stream 5 as -6. The test undoes this with the same
        // formula: -1 - (-6) = 5.
        if (sscanf(line.c_str(), "%ld/%ld: uncompressed; offset = %ld", &num, &gen, &value) == 3) xref[num] = value;
        else if (sscanf(line.c_str(), "%ld/%ld: compressed; stream = %ld", &num, &gen, &value) == 3) xref[num] = -1 - value;
    }
    return xref;
}

std::vector<int64_t> qpdf_pages(const std::string &path) {
    std::vector<int64_t> pages;
    std::istringstream in(qpdf("--show-pages", path));
    std::string line;
    while (std::getline(in, line)) {
        long n, num;
        if (sscanf(line.c_str(), "page %ld: %ld 0 R", &n, &num) == 2) pages.push_back(num);
    }
    return pages;
}

class Peers : public ::testing::TestWithParam<Fixture> {};

TEST_P(Peers, IndexAndPagesMatchQpdf) {
    if (!have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    const Fixture &f = GetParam();
    std::string path = testdata(std::string("pdf/") + f.file);
    ASSERT_TRUE(file_exists(path)) << path;
    bytes data = read_file(path);
    pdf_doc doc;
    ASSERT_EQ(pdf_doc_load(data.data(), static_cast<int64_t>(data.size()), &doc), 0) << pdf_doc_error();
    EXPECT_EQ(doc.xref_stream, f.xref_stream);
    EXPECT_EQ(doc.encrypted, f.encrypted);
    EXPECT_GT(doc.startxref, 0);
    EXPECT_EQ(doc.has_size, 1);

    std::map<int64_t, int64_t> xref = qpdf_xref(path);
    ASSERT_FALSE(xref.empty());
    std::map<int64_t, bool> object_streams;
    for (auto &x : xref)
        if (x.second < 0) object_streams[-1 - x.second] = true;
    int64_t expected_entries = 0;
    for (auto &x : xref) {
        const pdf_obj_entry *e = pdf_obj_find(&doc, x.first);
        // qpdf lists the containing streams like other objects, but the index has to leave them
        // out, so they do not count towards expected_entries.
        if (object_streams.count(x.first)) {
            EXPECT_EQ(e, nullptr) << "object stream " << x.first;
            continue;
        }
        expected_entries++;
        ASSERT_NE(e, nullptr) << "object " << x.first;
        if (x.second >= 0) {
            EXPECT_EQ(e->in_objstm, 0) << x.first;
            EXPECT_EQ(e->hdr, x.second) << x.first;
        } else {
            EXPECT_EQ(e->in_objstm, 1) << x.first;
        }
    }
    // The index also holds cross-reference streams, which qpdf does not list.
    EXPECT_GE(doc.nobjs, expected_entries);
    EXPECT_LE(doc.nobjs, expected_entries + 2);
    // /Size is one more than the highest object number: 21 goes with object 20.
    EXPECT_EQ(doc.max_obj, doc.size - 1);

    const pdf_obj_entry *catalog = pdf_obj_find(&doc, doc.root);
    ASSERT_NE(catalog, nullptr);
    EXPECT_EQ(catalog->in_objstm == 1, f.catalog_in_objstm);

    int64_t *pages = nullptr;
    int count = pdf_doc_pages(&doc, &pages);
    ASSERT_GT(count, 0) << pdf_doc_error();
    // Vector equality checks the order of the pages as well as their numbers.
    EXPECT_EQ(std::vector<int64_t>(pages, pages + count), qpdf_pages(path));
    free(pages);
    pdf_doc_free(&doc);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Peers, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture> &info) {
                             return case_name(info.param.file, info.index);
                         });

}  // namespace
