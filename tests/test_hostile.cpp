// Hostile inputs: sizes at and past the limits, structures that once made a
// scan run once per object, per marker or per container part (each of these
// took from many seconds to hours before; they must now take moments), the
// loader's answers checked against plain one-by-one computations, and the
// inputs that the fuzz targets found, replayed (tests/data/fuzz-regressions/).
#include <dirent.h>
#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cms/credentials.h"
#include "cms/oids.h"
#include "pdf_doc.h"
#include "pdf/classify.h"
#include "pdf/pages.h"
#include "pdf/reader.h"
#include "pdf/syntax.h"
#include "pdfsign.h"
#include "support.h"

using namespace testing_support;

namespace {

// The number of pages of a loaded document, or -1.
int page_count(const Doc &d) {
    int64_t *p = nullptr;
    int n = pdf_doc_pages(&d.doc, &p);
    free(p);
    return n;
}

const std::string kHead = "%PDF-1.7\n";
const std::string kCatalog = obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
const std::string kOnePage = obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>") + obj(3, "<< /Type /Page >>");
const std::string kTrailer = "trailer\n<< /Root 1 0 R >>\n%%EOF\n";

std::string repeat(const std::string &piece, size_t times) {
    std::string s;
    s.reserve(piece.size() * times);
    for (size_t i = 0; i < times; i++) s += piece;
    return s;
}


// ---- Sizes at and past the limits ------------------------------------------

TEST(HostileSizes, HighestObjectNumber) {
    Doc top(kHead + kCatalog + kOnePage + obj(8388607, "(last)") + obj(8388608, "(one too far)") + kTrailer);
    ASSERT_EQ(top.rc, 0) << pdf_doc_error();
    EXPECT_NE(pdf_obj_find(&top.doc, 8388607), nullptr);
    EXPECT_EQ(pdf_obj_find(&top.doc, 8388608), nullptr);
    EXPECT_EQ(top.doc.max_obj, 8388607);
    EXPECT_EQ(page_count(top), 1);
}

TEST(HostileSizes, HundredThousandObjects) {
    // 100,000 pages under 1,000 nodes of 100 kids each.
    std::string s = kHead + kCatalog, top;
    const int nodes = 1000, per = 100;
    for (int n = 0; n < nodes; n++) {
        std::string kids;
        for (int k = 0; k < per; k++) kids += std::to_string(10000 + n * per + k) + " 0 R ";
        s += obj(10 + n, "<< /Type /Pages /Kids [" + kids + "] >>");
        top += std::to_string(10 + n) + " 0 R ";
    }
    s += obj(2, "<< /Type /Pages /Kids [" + top + "] >>");
    for (int p = 0; p < nodes * per; p++) s += obj(10000 + p, "<< /Type /Page >>");
    Doc d(s + kTrailer);
    ASSERT_EQ(d.rc, 0) << pdf_doc_error();
    EXPECT_EQ(d.doc.nobjs, 2 + nodes + nodes * per);
    EXPECT_EQ(page_count(d), nodes * per);
}

TEST(HostileSizes, LengthOfTwoToTheSixtySecond) {
    // Far past the data: the end is found by "endstream" instead.
    Doc d(kHead + kCatalog + kOnePage + stream_obj(4, "/Length 4611686018427387904", "data") + kTrailer);
    ASSERT_EQ(d.rc, 0) << pdf_doc_error();
    const pdf_obj_entry *e = pdf_obj_find(&d.doc, 4);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(d.bytes.substr(e->stream_start, e->stream_end - e->stream_start), "data");
}

TEST(HostileSizes, ObjectStreamOfHundredThousandWithGarbageOffsets) {
    struct {
        const char *name;
        std::string table;
    } cases[] = {
        {"a negative offset: the stream gives nothing", "5 0 6 -7 " + repeat("8 123456789 ", 99998)},
        {"offsets past the data: each object is left out", repeat("8 123456789 ", 100000)},
        {"too few pairs", repeat("8 9 ", 1000)},
    };
    for (auto &c : cases) {
        std::string data = c.table + "(x)";
        std::string raw = deflate(data);
        std::string keys = "/Type /ObjStm /N 100000 /First " + std::to_string(c.table.size()) + " /Length " +
                           std::to_string(raw.size()) + " /Filter /FlateDecode";
        Doc d(kHead + kCatalog + kOnePage + stream_obj(4, keys, raw) + kTrailer);
        ASSERT_EQ(d.rc, 0) << c.name << ": " << pdf_doc_error();
        EXPECT_EQ(d.doc.nobjs, 3) << c.name;
    }
}

// A zlib stream of `mib` MiB of zero bytes, built from one steady-state
// MiB of deflate blocks repeated (the check value at the end is wrong; the
// decoder does not read it).
std::string zero_bomb(int mib) {
    z_stream z;
    memset(&z, 0, sizeof z);
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    std::vector<uint8_t> zeros(1 << 20, 0);
    std::string chunk[2];
    for (int i = 0; i < 3; i++) {
        std::string out(1 << 16, '\0');
        z.next_in = zeros.data();
        z.avail_in = i < 2 ? static_cast<uInt>(zeros.size()) : 0;
        z.next_out = reinterpret_cast<Bytef *>(&out[0]);
        z.avail_out = static_cast<uInt>(out.size());
        EXPECT_NE(deflate(&z, i < 2 ? Z_SYNC_FLUSH : Z_FINISH), Z_STREAM_ERROR);
        out.resize(out.size() - z.avail_out);
        if (i < 2) chunk[i] = out;
        else chunk[0] += repeat(chunk[1], static_cast<size_t>(mib - 1)) + out;
    }
    deflateEnd(&z);
    return chunk[0];
}

TEST(HostileSizes, ZlibBombInAnObjectStream) {
    // Deflate gives at most about 1 KB per MiB, so this is some 260 KB that
    // inflate to 260 MiB: every try up to the 256 MiB ceiling fails, the
    // stream is skipped and the load goes on.
    std::string raw = zero_bomb(260);
    ASSERT_LT(raw.size(), 300u * 1024);
    size_t produced = 0;
    ASSERT_EQ(inflate_decompress(reinterpret_cast<const uint8_t *>(raw.data()), raw.size(),
                                 reinterpret_cast<uint8_t *>(~uintptr_t(0)), 0, &produced),
              0);
    ASSERT_EQ(produced, size_t{260} << 20);
    std::string keys = "/Type /ObjStm /N 1 /First 4 /Length " + std::to_string(raw.size()) + " /Filter /FlateDecode";
    Doc d(kHead + kCatalog + kOnePage + stream_obj(4, keys, raw) + kTrailer);
    ASSERT_EQ(d.rc, 0) << pdf_doc_error();
    EXPECT_EQ(d.doc.nobjs, 3);
    EXPECT_EQ(page_count(d), 1);
}

TEST(HostileSizes, DictionaryNestedHundredThousandDeep) {
    const size_t depth = 100000;
    std::string nested = repeat("<< /A ", depth) + "1" + repeat(" >>", depth);
    std::string page = obj(3, "<< /Type /Page /Resources " + nested + " >>");
    std::string file = kHead + kCatalog + obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>") + page;
    size_t xref = file.size();
    file += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    Doc d(file);
    ASSERT_EQ(d.rc, 0) << pdf_doc_error();
    ASSERT_EQ(page_count(d), 1);
    const uint8_t *text;
    int64_t len;
    ASSERT_EQ(pdf_obj_dict(&d.doc, 3, &text, &len), 0);
    EXPECT_EQ(static_cast<size_t>(len), page.size() - strlen("3 0 obj\n") - strlen("\nendobj\n"));

    // Signing copies that page dictionary into its update.
    TempDir dir;
    write_file(dir.file("in.pdf"), file);
    ASSERT_EQ(pdfsign_sign(dir.file("in.pdf").c_str(), dir.file("out.pdf").c_str(),
                           testdata("creds/signer.pem").c_str(), nullptr, nullptr, nullptr),
              1)
        << pdfsign_last_error();
    EXPECT_NE(std::string(pdfsign_verify(dir.file("out.pdf").c_str())).find("\"valid\":true"), std::string::npos);
}

TEST(HostileSizes, ContentsOfTwentyThousandDigits) {
    // A signature in a /Contents string of 20,000 hexadecimal digits
    // verifies: the closing ">" is looked for without a window.
    const size_t digits = 20000;
    std::string head = kHead + kCatalog + kOnePage +
                       "4 0 obj\n<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
                       "/ByteRange [0 0000000000 0000000000 0000000000] /Contents <";
    size_t open = head.size() - 1;
    std::string file = head + std::string(digits, '0') + "> >>\nendobj\n" + kTrailer;
    size_t after = open + digits + 2;
    char ranges[64];
    snprintf(ranges, sizeof ranges, "0 %010zu %010zu %010zu", open, after, file.size() - after);
    file.replace(file.find("0 0000000000"), strlen(ranges), ranges);

    uint8_t digest[32];
    qv_sha256_ctx ctx;
    qv_sha256_init(&ctx);
    qv_sha256_update(&ctx, reinterpret_cast<const uint8_t *>(file.data()), open);
    qv_sha256_update(&ctx, reinterpret_cast<const uint8_t *>(file.data()) + after, file.size() - after);
    qv_sha256_final(&ctx, digest);
    qv_pfx pfx;
    char err[256] = "";
    ASSERT_EQ(qv_pfx_load(testdata("creds/signer.pem").c_str(), nullptr, &pfx, err, sizeof err), 0) << err;
    uint8_t *signed_data = nullptr;
    size_t signed_len = 0;
    ASSERT_EQ(qv_pkcs7_build_signed_data(&pfx, digest, nullptr, &signed_data, &signed_len, err, sizeof err), 0);
    qv_pfx_free(&pfx);
    std::string hex = to_hex(bytes(signed_data, signed_data + signed_len));
    free(signed_data);
    ASSERT_LT(hex.size(), digits);
    file.replace(open + 1, hex.size(), hex);

    TempDir dir;
    write_file(dir.file("wide.pdf"), file);
    std::string report = pdfsign_verify(dir.file("wide.pdf").c_str());
    EXPECT_NE(report.find("\"signer\":\"CN=Test Signer\",\"valid\":true"), std::string::npos) << report;
}

// ---- Structures that made a scan run once per object ------------------------

// Documents whose objects' dictionaries overlap; the trailer names no
// catalog, so the catalog search asks every object.
struct Overlap {
    const char *name;
    std::string body;
};

std::vector<Overlap> overlapping_documents(int n) {
    std::string unclosed, nested, strings, lone, negative, comments, streams;
    for (int i = 1; i <= n; i++) {
        std::string h = std::to_string(i) + " 0 obj ";
        unclosed += h + "\n<< /A 1\n";
        nested += h + "<< ";
        strings += h + "<< (";
        lone += h + "<a ";
        negative += h + "< >> ";
        comments += h + "<< % ";
    }
    return {
        {"unclosed dictionaries sharing one endobj", unclosed + "endobj\n"},
        {"dictionaries nested with a header at each level", nested + repeat(">> ", n) + "\nendobj\n"},
        {"strings that never end", strings + "\nendobj\n"},
        {"lone < after each header", lone + "\nendobj\n"},
        {"lone < and >> after each header", negative + "\nendobj\n"},
        {"headers inside one comment line", comments + "\n" + repeat("/A 1 ", 4 * n) + "\nendobj\n"},
        {"nested stream dictionaries", nested + "/Length 0 " + repeat(">> stream\nendstream endobj\n", n)},
    };
}

TEST(HostileStructures, OverlappingDictionariesAreScannedOnce) {
    for (auto &c : overlapping_documents(40000)) {
        Doc d(kHead + c.body);
        EXPECT_EQ(d.rc, -1) << c.name;
        EXPECT_STREQ(pdf_doc_error(), "no /Root catalog (trailer said obj -1)") << c.name;
        EXPECT_GT(d.doc.nobjs, 0) << c.name;
    }
}

TEST(HostileStructures, PageTreeOverSharedRanges) {
    const int n = 40000;
    // Pages whose unclosed dictionaries share one distant /Type, listed in
    // an order that jumps about; and nodes sharing one distant /Kids.
    std::string pages, kids;
    for (int i = 0; i < n; i++) pages += std::to_string(10 + i) + " 0 obj\n<< /A 1\n";
    for (int i = 0; i < n; i += 2) kids += std::to_string(10 + i) + " 0 R " + std::to_string(11 + i) + " 0 R ";
    Doc shared_type(kHead + kCatalog + obj(2, "<< /Type /Pages /Kids [" + kids + "] >>") + pages +
                    "/Type /Page\nendobj\n" + kTrailer);
    ASSERT_EQ(shared_type.rc, 0) << pdf_doc_error();
    EXPECT_EQ(page_count(shared_type), n);

    std::string nodes, node_kids;
    for (int i = 0; i < n; i++) {
        nodes += std::to_string(10 + i) + " 0 obj\n<< /Type /Pages /Count 1\n";
        node_kids += std::to_string(10 + i) + " 0 R ";
    }
    Doc shared_kids(kHead + kCatalog + obj(2, "<< /Type /Pages /Kids [" + node_kids + "] >>") +
                    obj(3, "<< /Type /Page >>") + nodes + repeat("/A ", 4 * n) + "/Kids [3 0 R]\nendobj\n" + kTrailer);
    ASSERT_EQ(shared_kids.rc, 0) << pdf_doc_error();
    EXPECT_EQ(page_count(shared_kids), n);
}

TEST(HostileStructures, NodesSharingTheirKids) {
    // Every node finds the same /Kids: each lists all its pages again.  A
    // list longer than the objects a file can hold is a broken tree.
    auto document = [](int nodes, int pages) {
        std::string s = kHead + kCatalog, top, kids;
        for (int i = 0; i < nodes; i++) top += std::to_string(10 + i) + " 0 R ";
        s += obj(2, "<< /Type /Pages /Kids [" + top + "] >>");
        for (int i = 0; i < nodes; i++) s += std::to_string(10 + i) + " 0 obj\n<< /Type /Pages\n";
        for (int p = 0; p < pages; p++) kids += std::to_string(100000 + p) + " 0 R ";
        s += "/Kids [" + kids + "]\nendobj\n";
        for (int p = 0; p < pages; p++) s += obj(100000 + p, "<< /Type /Page >>");
        return s + kTrailer;
    };
    Doc fits(document(10, 2000));
    ASSERT_EQ(fits.rc, 0) << pdf_doc_error();
    EXPECT_EQ(page_count(fits), 20000);
    Doc too_many(document(4200, 2000));
    ASSERT_EQ(too_many.rc, 0) << pdf_doc_error();
    EXPECT_EQ(page_count(too_many), -1);
    EXPECT_STREQ(pdf_doc_error(), "could not resolve the page tree (tree is broken)");
}

// ---- The loader's answers against plain one-by-one computations ------------

// Random soups of headers, dictionary delimiters, strings, escapes,
// comments, stream keywords and keys.
std::string soup(std::mt19937 &rng) {
    static const char *tokens[] = {
        "1 0 obj <<", "2 0 obj <<", "3 0 obj ", "4 0 obj <", "5 0 obj <<", "<<", ">>", ">>", ">> stream\n", "(x)",
        "(", ")", "\\(", "\\", "%c ", "\n", "<a>", " endobj\n", "\nendstream\n", "/Length 3 ", "/Type /Catalog ",
        "/Type /Pages ", "/Type /Page ", "/Kids [", "1 0 R ", "2 0 R ", "]", "/Pages 2 0 R ", "/ObjStm ", "/A ",
        "6 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n", "2 0 obj << /Type /Pages /Kids [3 0 R 5 0 R] >>",
        "3 0 obj << /Type /Page >> endobj\n", "5 0 obj << /Type /Pages /Kids [3 0 R] >> endobj\n",
    };
    std::string s;
    size_t count = 40 + rng() % 200;
    for (size_t i = 0; i < count; i++) s += tokens[rng() % (sizeof tokens / sizeof *tokens)];
    return s;
}

// The catalog search done entry by entry.
int64_t plain_catalog(const pdf_doc *doc) {
    for (int32_t i = 0; i < doc->nobjs; i++) {
        const pdf_obj_entry *e = &doc->objs[i];
        const uint8_t *text;
        int64_t len;
        if (pj_obj_type(doc, e) == 0 && pdf_obj_dict(doc, e->num, &text, &len) == 0 &&
            pdf_find_name(text, len, 0, len, "Catalog") >= 0)
            return e->num;
    }
    return -1;
}

// The page walk from the catalog's /Pages, entry by entry or through tables
// built for all entries at once.
std::string walk(const pdf_doc *doc, bool tables) {
    const pdf_obj_entry *catalog = pdf_obj_find(doc, doc->root);
    const uint8_t *text;
    int64_t len;
    if (!catalog || pdf_obj_text(doc, doc->root, &text, &len) != 0) return "no catalog text";
    int64_t start = -1;
    for (int64_t n = pdf_find_name(text, len, 0, len, "Pages"); n >= 0 && start <= 0;
         n = pdf_find_name(text, len, n + 1, len, "Pages")) {
        int64_t pos = n + 6;
        start = pdf_parse_int(text, len, &pos);
    }
    if (start <= 0) return "no /Pages";
    std::vector<uint8_t> visited(static_cast<size_t>(doc->max_obj) + 2, 0);
    pj_walk w = {doc, visited.data(), tables ? -1 : INT64_MAX, nullptr, nullptr};
    pj_page_list list = {nullptr, 0, 0};
    int r = pj_resolve(&w, start, &list, 0);
    std::string out = std::to_string(r) + ":";
    for (int32_t i = 0; i < list.n; i++) out += " " + std::to_string(list.v[i]);
    free(list.v);
    free(w.kinds);
    free(w.kids);
    return out;
}

TEST(HostileStructures, LoaderAgreesWithPlainScans) {
    std::mt19937 rng(9);
    int loaded = 0, searched = 0;
    for (int round = 0; round < 3000; round++) {
        std::string s = soup(rng);
        Doc d(s);
        if (d.rc != 0) {
            searched += strstr(pdf_doc_error(), "no /Root catalog") != nullptr;
            if (strstr(pdf_doc_error(), "no /Root catalog")) {
                // The failed search looked at every entry.
                EXPECT_EQ(plain_catalog(&d.doc), -1) << s;
            }
            continue;
        }
        const uint8_t *data = reinterpret_cast<const uint8_t *>(d.bytes.data());
        int64_t len = static_cast<int64_t>(d.bytes.size());
        for (int32_t i = 0; i < d.doc.nobjs; i++) {
            const pdf_obj_entry &e = d.doc.objs[i];
            if (e.in_objstm || e.dict < 0) continue;
            ASSERT_EQ(e.stream_kw, pdf_dict_stream_kw(data, len, e.dict)) << s;
        }
        ASSERT_EQ(d.doc.root, plain_catalog(&d.doc)) << s;  // no trailer: the search decided
        ASSERT_EQ(walk(&d.doc, true), walk(&d.doc, false)) << s;
        loaded++;
    }
    EXPECT_GT(loaded, 500);
    EXPECT_GT(searched, 100);
}

// ---- Credentials built to make the loader work without end ------------------

std::string der(uint8_t tag, const std::string &content) {
    std::string h(1, static_cast<char>(tag));
    size_t n = content.size();
    if (n < 128) {
        h += static_cast<char>(n);
    } else {
        std::string len;
        for (size_t v = n; v; v >>= 8) len.insert(len.begin(), static_cast<char>(v & 0xFF));
        h += static_cast<char>(0x80 | len.size());
        h += len;
    }
    return h + content;
}

std::string oid(const uint8_t *bytes, size_t n) { return der(0x06, std::string(reinterpret_cast<const char *>(bytes), n)); }

// A PBES2 part asking for the given iteration count, over 16 bytes.
std::string pbes2_part(uint32_t iterations) {
    std::string count;
    for (int i = 3; i >= 0; i--) count += static_cast<char>(iterations >> (8 * i));
    return oid(OID_PBES2, sizeof OID_PBES2) + oid(OID_PBKDF2, sizeof OID_PBKDF2) + der(0x04, "saltsalt") +
           der(0x02, count) + oid(OID_AES256_CBC, sizeof OID_AES256_CBC) + der(0x04, std::string(16, '\1')) +
           der(0x04, std::string(16, '\2'));
}

std::string plain_key_bag() {
    bytes key = read_file(testdata("creds/signer.key"));
    size_t n = 0;
    uint8_t *pkcs8 = pem_decode(std::string(key.begin(), key.end()).c_str(), "-----BEGIN PRIVATE KEY-----", &n);
    EXPECT_NE(pkcs8, nullptr);
    std::string value(reinterpret_cast<const char *>(pkcs8), n);
    free(pkcs8);
    return oid(OID_KEY_BAG, sizeof OID_KEY_BAG) + der(0xA0, value);
}

std::string load_message(const std::string &file, const std::string &content) {
    write_file(file, content);
    qv_pfx pfx;
    char err[256] = "";
    int r = qv_pfx_load(file.c_str(), "test-password", &pfx, err, sizeof err);
    qv_pfx_free(&pfx);
    return r == 0 ? "loaded" : err;
}

TEST(HostileCredentials, EndlessWorkIsRefused) {
    TempDir dir;
    const size_t ten_mib = 10485760;
    std::string cert_bags = repeat(oid(OID_CERT_BAG, sizeof OID_CERT_BAG), (ten_mib - 4096) / 13);
    std::string markers = repeat("-----BEGIN CERTIFICATE-----\n", ten_mib / 28 - 100);
    bytes key = read_file(testdata("creds/signer.key"));
    struct {
        const char *name;
        std::string content;
        std::string expected;
    } cases[] = {
        {"the key's PBKDF2 count above two million", oid(OID_SHROUDED_KEY, sizeof OID_SHROUDED_KEY) + pbes2_part(2000001),
         "Failed to decrypt private key (check password)"},
        {"the key's count 2^31 - 1", oid(OID_SHROUDED_KEY, sizeof OID_SHROUDED_KEY) + pbes2_part(0x7FFFFFFF),
         "Failed to decrypt private key (check password)"},
        {"a hundred thousand PBES2 parts", plain_key_bag() + repeat(pbes2_part(2048), 100000),
         "No X.509 certificate found in PFX"},
        {"certificate bags without a certificate", plain_key_bag() + cert_bags, "No X.509 certificate found in PFX"},
        {"certificate markers without an END between them",
         std::string(key.begin(), key.end()) + markers + "-----END CERTIFICATE-----\n",
         "Failed to parse X.509 certificate"},
    };
    for (auto &c : cases) EXPECT_EQ(load_message(dir.file("creds"), c.content), c.expected) << c.name;
}

// ---- Signature discovery over many markers ----------------------------------

TEST(HostileVerification, ManyMarkersWithoutAUsableDictionary) {
    TempDir dir;
    const size_t n = 1 << 20;
    std::string spaced = "%PDF-1.7\n" + repeat("/Type /Sig ", n / 11),
                compact = "%PDF-1.7\n" + repeat("/Type/Sig ", n / 10);
    struct {
        const char *name;
        std::string content;
    } cases[] = {
        {"one /ByteRange after all markers", spaced + "/ByteRange [0 10 0 0]\n"},
        {"compact markers only", compact + "/ByteRange [0 10 0 0]\n"},
        {"a /ByteRange over the whole file and no /Contents",
         spaced + "/ByteRange [0 " + std::to_string(spaced.size()) + " 0 0]\n"},
        {"a /Contents string that never closes", spaced + "/ByteRange [0 10 0 0] /Contents <00"},
        {"a /ByteRange whose numbers follow much white space",
         spaced + "/ByteRange [" + std::string(80, ' ') + repeat("\n", 1 << 20) + "0 10 0 0]\n"},
    };
    for (auto &c : cases) {
        write_file(dir.file("many.pdf"), c.content);
        // Each marker is a signature that proves nothing; sixteen are reported.
        std::string text = pdfsign_verify(dir.file("many.pdf").c_str());
        size_t records = 0;
        for (size_t at = text.find("\"valid\":false,\"date\":\"\""); at != std::string::npos;
             at = text.find("\"valid\":false,\"date\":\"\"", at + 1))
            records++;
        EXPECT_EQ(records, 16u) << c.name;
        EXPECT_NE(text.find("\"document_intact\":false}"), std::string::npos) << c.name;
        EXPECT_EQ(pdfsign_is_signed(dir.file("many.pdf").c_str()), c.content.find("/Contents") != std::string::npos)
            << c.name;
    }
}

// ---- Inputs found by the fuzz targets ---------------------------------------

std::vector<std::string> regression_inputs(const std::string &target) {
    std::vector<std::string> files;
    std::string folder = source_file("tests/data/fuzz-regressions/" + target);
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(folder + "/" + e->d_name);
        closedir(d);
    }
    return files;
}

TEST(FuzzRegressions, CredentialInputs) {
    ASSERT_FALSE(regression_inputs("p12").empty());
    for (const char *target : {"p12", "pem"})
        for (auto &file : regression_inputs(target)) {
            qv_pfx pfx;
            char err[256] = "";
            int r = qv_pfx_load(file.c_str(), "test-password", &pfx, err, sizeof err);
            EXPECT_TRUE(r == 0 || (r == -1 && err[0])) << file;
            qv_pfx_free(&pfx);
        }
}

TEST(FuzzRegressions, DocumentInputs) {
    for (auto &file : regression_inputs("pdf_reader")) {
        bytes data = read_file(file);
        Doc d(std::string(data.begin(), data.end()));
        if (d.rc == 0) page_count(d);
    }
    for (const char *target : {"verify", "sign"})
        for (auto &file : regression_inputs(target)) {
            pdfsign_is_signed(file.c_str());
            pdfsign_verify(file.c_str());
        }
}

}  // namespace
