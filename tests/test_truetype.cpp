// The TrueType reader and the subset writer: a small font built here, each
// of its fields broken in turn, and the glyphs a subset keeps, checked
// also against DejaVu Sans.
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "pdf/font_subset.h"
#include "pdf/truetype.h"
#include "support.h"

using testing_support::bytes;

namespace {

void put16(bytes *b, uint32_t v) {
    b->push_back(static_cast<uint8_t>(v >> 8));
    b->push_back(static_cast<uint8_t>(v));
}
void put32(bytes *b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
void set16(bytes *b, size_t at, uint32_t v) {
    (*b)[at] = static_cast<uint8_t>(v >> 8);
    (*b)[at + 1] = static_cast<uint8_t>(v);
}
uint16_t get16(const bytes &b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
uint32_t get32(const bytes &b, size_t at) {
    return static_cast<uint32_t>(get16(b, at)) << 16 | get16(b, at + 2);
}

// Glyphs of the test font: 0 .notdef, 1 "A", 2 "B" (a composite of glyph
// 1), 3 the space (empty), 4 a composite of 2, reached through nothing
// but a composite (kept only when 4 is used).
struct TestFont {
    std::map<std::string, bytes> tables;
    bool format12 = false;

    TestFont() {
        bytes head(54, 0);
        set16(&head, 0, 1);
        set16(&head, 12, 0x5F0F), set16(&head, 14, 0x3CF5);
        set16(&head, 18, 2048);  // units per em
        set16(&head, 36, static_cast<uint16_t>(-100)), set16(&head, 38, static_cast<uint16_t>(-400));
        set16(&head, 40, 1800), set16(&head, 42, 1600);
        tables["head"] = head;
        bytes hhea(36, 0);
        set16(&hhea, 0, 1);
        set16(&hhea, 4, 1500), set16(&hhea, 6, static_cast<uint16_t>(-500));
        set16(&hhea, 34, 4);  // glyph 4 takes the last advance
        tables["hhea"] = hhea;
        bytes maxp;
        put32(&maxp, 0x00005000), put16(&maxp, 5);
        tables["maxp"] = maxp;
        bytes hmtx;
        for (uint16_t advance : {1024, 1200, 1300, 512}) put16(&hmtx, advance), put16(&hmtx, 10);
        put16(&hmtx, 20);  // glyph 4's side bearing
        tables["hmtx"] = hmtx;
        glyphs({simple(), simple(), composite(1), {}, composite(2)});
        bytes os2(96, 0);
        set16(&os2, 0, 4), set16(&os2, 4, 700), set16(&os2, 88, 1400);
        tables["OS/2"] = os2;
        bytes post(32, 0);
        set16(&post, 0, 3), set16(&post, 4, static_cast<uint16_t>(-12));  // -12 degrees
        tables["post"] = post;
        bytes name;  // one record: name 6, "Test/Font (X)" in UTF-16BE
        const std::string ps = "Test/Font (X)";
        put16(&name, 0), put16(&name, 1), put16(&name, 18);
        put16(&name, 3), put16(&name, 1), put16(&name, 0x409), put16(&name, 6),
            put16(&name, static_cast<uint32_t>(2 * ps.size())), put16(&name, 0);
        for (char c : ps) put16(&name, static_cast<uint8_t>(c));
        tables["name"] = name;
    }
    static bytes simple() { return {0, 1, 0, 0, 0, 0, 0, 10, 0, 10, 0, 0, 0, 0, 1, 0, 0}; }
    static bytes composite(uint16_t part) {
        bytes g = {0xFF, 0xFF, 0, 0, 0, 0, 0, 10, 0, 10};
        put16(&g, 0), put16(&g, part), g.push_back(0), g.push_back(0);
        return g;
    }
    // glyf and loca (short offsets) for the glyphs, each padded to even length.
    void glyphs(const std::vector<bytes> &list) {
        bytes glyf, loca;
        for (const bytes &g : list) {
            put16(&loca, static_cast<uint32_t>(glyf.size() / 2));
            glyf.insert(glyf.end(), g.begin(), g.end());
            if (glyf.size() % 2) glyf.push_back(0);
        }
        put16(&loca, static_cast<uint32_t>(glyf.size() / 2));
        tables["glyf"] = glyf, tables["loca"] = loca;
    }
    bytes cmap() const {
        bytes c;
        put16(&c, 0), put16(&c, 1), put16(&c, 3), put16(&c, format12 ? 10 : 1), put32(&c, 12);
        if (format12) {
            put16(&c, 12), put16(&c, 0), put32(&c, 52), put32(&c, 0), put32(&c, 3);
            put32(&c, 0x20), put32(&c, 0x20), put32(&c, 3);
            put32(&c, 0x41), put32(&c, 0x41), put32(&c, 1);
            put32(&c, 0x1F600), put32(&c, 0x1F601), put32(&c, 1);
            return c;
        }
        // segments: the space, "A" and "B" by a delta, U+00C1 by the glyph
        // array, and the closing 0xFFFF
        put16(&c, 4), put16(&c, 16 + 4 * 8 + 2), put16(&c, 0), put16(&c, 8), put16(&c, 0), put16(&c, 0),
            put16(&c, 0);
        for (uint16_t end : {0x20, 0x42, 0xC1, 0xFFFF}) put16(&c, end);
        put16(&c, 0);
        for (uint16_t start : {0x20, 0x41, 0xC1, 0xFFFF}) put16(&c, start);
        for (uint16_t delta : {static_cast<uint16_t>(3 - 0x20), static_cast<uint16_t>(1 - 0x41),
                               static_cast<uint16_t>(0), static_cast<uint16_t>(1)})
            put16(&c, delta);
        for (uint16_t range : {0, 0, 4, 0}) put16(&c, range);
        put16(&c, 2);  // glyph array: U+00C1 is glyph 2
        return c;
    }
    // The font file: the directory, then the tables in tag order.
    bytes file() const {
        std::map<std::string, bytes> all = tables;
        all["cmap"] = cmap();
        bytes out;
        put32(&out, 0x00010000), put16(&out, static_cast<uint32_t>(all.size())), put16(&out, 0),
            put16(&out, 0), put16(&out, 0);
        size_t offset = 12 + 16 * all.size();
        for (const auto &t : all) {
            for (char c : t.first) out.push_back(static_cast<uint8_t>(c));
            put32(&out, 0), put32(&out, static_cast<uint32_t>(offset)),
                put32(&out, static_cast<uint32_t>(t.second.size()));
            offset += (t.second.size() + 3) / 4 * 4;
        }
        for (const auto &t : all) {
            out.insert(out.end(), t.second.begin(), t.second.end());
            while (out.size() % 4) out.push_back(0);
        }
        return out;
    }
};

// The directory entry of a table in a built font file.
size_t entry_of(const bytes &file, const char *tag) {
    for (size_t at = 12; at + 16 <= file.size(); at += 16)
        if (memcmp(file.data() + at, tag, 4) == 0) return at;
    return 0;
}

TEST(TrueTypeReader, ReadsTheTablesAndLooksUpGlyphs) {
    for (bool format12 : {false, true}) {
        TestFont t;
        t.format12 = format12;
        bytes file = t.file();
        tt_font f;
        ASSERT_EQ(tt_open(file.data(), file.size(), &f), TT_OK);
        EXPECT_EQ(f.units_per_em, 2048);
        EXPECT_EQ(f.glyph_count, 5);
        EXPECT_EQ(f.char_map_format, format12 ? 12 : 4);
        EXPECT_EQ(f.ascent, 1500);
        EXPECT_EQ(f.descent, -500);
        EXPECT_EQ(f.cap_height, 1400);
        EXPECT_EQ(f.weight_class, 700);
        EXPECT_EQ(f.italic_angle, -12 * 65536);
        EXPECT_EQ(f.x_min, -100);
        EXPECT_EQ(tt_glyph_for(f, 0x20), 3);
        EXPECT_EQ(tt_glyph_for(f, 0x41), 1);
        EXPECT_EQ(tt_glyph_for(f, 0x43), 0);
        EXPECT_EQ(tt_glyph_for(f, 0x10FFFF), 0);
        if (format12) {
            EXPECT_EQ(tt_glyph_for(f, 0x1F601), 2);
            EXPECT_EQ(tt_glyph_for(f, 0x42), 0);
        } else {
            EXPECT_EQ(tt_glyph_for(f, 0x42), 2);
            EXPECT_EQ(tt_glyph_for(f, 0xC1), 2);  // through the glyph array
            EXPECT_EQ(tt_glyph_for(f, 0x1F600), 0);
        }
        EXPECT_EQ(tt_advance(f, 2), 1300);
        EXPECT_EQ(tt_advance(f, 4), 512);  // beyond numberOfHMetrics: the last advance
        EXPECT_EQ(tt_left_bearing(f, 4), 20);
        char name[64];
        tt_postscript_name(f, name, sizeof name);
        EXPECT_STREQ(name, "TestFontX");  // the characters a PDF name cannot carry left out
    }
}

// A change to the test font and the error it must give.
struct Breakage {
    const char *description;
    std::function<void(TestFont *)> tables;  // applied before the file is built
    std::function<void(bytes *)> file;       // applied to the file
    tt_error expected;
};

const Breakage kBreakages[] = {
    {"a collection", nullptr, [](bytes *f) { memcpy(f->data(), "ttcf", 4); }, TT_NOT_TRUETYPE},
    {"PostScript outlines", nullptr, [](bytes *f) { memcpy(f->data(), "OTTO", 4); }, TT_NOT_TRUETYPE},
    {"cut inside its directory", nullptr, [](bytes *f) { f->resize(40); }, TT_BAD_DIRECTORY},
    {"no tables", nullptr, [](bytes *f) { set16(f, 4, 0); }, TT_BAD_DIRECTORY},
    {"a table past the end", nullptr,
     [](bytes *f) { set16(f, entry_of(*f, "glyf") + 8, 0x7FFF); }, TT_BAD_DIRECTORY},
    {"a table's length past the end", nullptr,
     [](bytes *f) { set16(f, entry_of(*f, "hmtx") + 12, 0xFFFF); }, TT_BAD_DIRECTORY},
    {"the file cut short", nullptr, [](bytes *f) { f->resize(f->size() - 8); }, TT_BAD_DIRECTORY},
    {"no glyf", [](TestFont *t) { t->tables.erase("glyf"); }, nullptr, TT_MISSING_TABLE},
    {"no hmtx", [](TestFont *t) { t->tables.erase("hmtx"); }, nullptr, TT_MISSING_TABLE},
    {"a short head", [](TestFont *t) { t->tables["head"].resize(50); }, nullptr, TT_BAD_TABLE},
    {"a short hhea", [](TestFont *t) { t->tables["hhea"].resize(34); }, nullptr, TT_BAD_TABLE},
    {"no units per em", [](TestFont *t) { set16(&t->tables["head"], 18, 0); }, nullptr, TT_BAD_TABLE},
    {"a loca format of 2", [](TestFont *t) { set16(&t->tables["head"], 50, 2); }, nullptr, TT_BAD_TABLE},
    {"long loca offsets in a short loca", [](TestFont *t) { set16(&t->tables["head"], 50, 1); },
     nullptr, TT_BAD_TABLE},
    {"no glyphs", [](TestFont *t) { set16(&t->tables["maxp"], 4, 0); }, nullptr, TT_BAD_TABLE},
    {"more glyphs than hmtx and loca hold", [](TestFont *t) { set16(&t->tables["maxp"], 4, 9); },
     nullptr, TT_BAD_TABLE},
    {"more metrics than glyphs", [](TestFont *t) { set16(&t->tables["hhea"], 34, 6); }, nullptr,
     TT_BAD_TABLE},
    {"no metrics", [](TestFont *t) { set16(&t->tables["hhea"], 34, 0); }, nullptr, TT_BAD_TABLE},
    {"a cmap without a Unicode subtable", nullptr,
     [](bytes *f) {
         size_t cmap = get32(*f, entry_of(*f, "cmap") + 8);
         set16(f, cmap + 4, 1);  // the Macintosh platform
     },
     TT_NO_UNICODE_CMAP},
    {"a cmap subtable past the table", nullptr,
     [](bytes *f) {
         size_t cmap = get32(*f, entry_of(*f, "cmap") + 8);
         set16(f, cmap + 8, 0x7FFF);
     },
     TT_NO_UNICODE_CMAP},
    {"more cmap records than the table holds", nullptr,
     [](bytes *f) { set16(f, get32(*f, entry_of(*f, "cmap") + 8) + 2, 0x4000); }, TT_NO_UNICODE_CMAP},
    {"format 4 segments past the table", nullptr,
     [](bytes *f) { set16(f, get32(*f, entry_of(*f, "cmap") + 8) + 12 + 6, 0x7FFE); },
     TT_NO_UNICODE_CMAP},
    {"format 12 groups past the table",
     [](TestFont *t) { t->format12 = true; },
     [](bytes *f) { set16(f, get32(*f, entry_of(*f, "cmap") + 8) + 12 + 12, 0x0100); },
     TT_NO_UNICODE_CMAP},
    {"restricted embedding", [](TestFont *t) { set16(&t->tables["OS/2"], 8, 2); }, nullptr,
     TT_RESTRICTED},
};

TEST(TrueTypeReader, DamagedFontsAreRefusedWithTheirReason) {
    for (const Breakage &b : kBreakages) {
        TestFont t;
        if (b.tables) b.tables(&t);
        bytes file = t.file();
        if (b.file) b.file(&file);
        tt_font f;
        EXPECT_EQ(tt_open(file.data(), file.size(), &f), b.expected) << b.description;
    }
}

// Fonts with tables the box can do without still open, with defaults.
TEST(TrueTypeReader, OptionalTablesMayBeMissingOrShort) {
    TestFont t;
    t.tables.erase("OS/2");
    t.tables["post"].resize(8);
    t.tables.erase("name");
    bytes file = t.file();
    tt_font f;
    ASSERT_EQ(tt_open(file.data(), file.size(), &f), TT_OK);
    EXPECT_EQ(f.weight_class, 400);
    EXPECT_EQ(f.cap_height, f.ascent);
    EXPECT_EQ(f.italic_angle, 0);
    char name[64];
    tt_postscript_name(f, name, sizeof name);
    EXPECT_STREQ(name, "");
}

// The subset's file read back: the number of glyphs and the bytes of one.
struct SubsetFile {
    bytes data;
    size_t table(const char *tag) const { return get32(data, entry_of(data, tag) + 8); }
    uint16_t glyph_count() const { return get16(data, table("maxp") + 4); }
    bytes glyph(uint16_t i) const {
        size_t loca = table("loca"), glyf = table("glyf");
        size_t start = get32(data, loca + 4 * i), end = get32(data, loca + 4 * i + 4);
        return bytes(data.begin() + static_cast<long>(glyf + start),
                     data.begin() + static_cast<long>(glyf + end));
    }
};

SubsetFile write_subset(const tt_font &f, const tt_subset &s) {
    byte_buf out = {};
    EXPECT_TRUE(buf_init(&out, 256));
    tt_write_subset(f, s, &out);
    SubsetFile file;
    if (out.data) file.data.assign(out.data, out.data + out.len);
    buf_free(&out);
    return file;
}

uint32_t file_checksum(const bytes &data) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 4 <= data.size(); i += 4) sum += get32(data, i);
    return sum;
}

TEST(FontSubset, KeepsComponentsAndNumbersThemAnew) {
    TestFont t;
    bytes file = t.file();
    tt_font f;
    ASSERT_EQ(tt_open(file.data(), file.size(), &f), TT_OK);
    const uint16_t used[] = {4, 4, 3};  // a composite of a composite, and the space
    tt_subset s;
    ASSERT_EQ(tt_choose_subset(f, used, 3, &s), TT_SUBSET_OK);
    ASSERT_EQ(s.count, 5);  // .notdef, glyph 1 and glyph 2 through 4's components, 3, 4
    tt_subset_free(&s);

    const uint16_t some[] = {2, 3};
    ASSERT_EQ(tt_choose_subset(f, some, 2, &s), TT_SUBSET_OK);
    ASSERT_EQ(s.count, 4);
    EXPECT_EQ(s.old_of_new[0], 0);
    EXPECT_EQ(s.new_of_old[2], 2);
    EXPECT_EQ(s.new_of_old[4], kNotInSubset);
    SubsetFile sub = write_subset(f, s);
    ASSERT_FALSE(sub.data.empty());
    EXPECT_EQ(sub.glyph_count(), 4);
    EXPECT_EQ(get16(sub.data, sub.table("hhea") + 34), 4);
    EXPECT_EQ(get16(sub.data, sub.table("head") + 50), 1);  // long loca
    EXPECT_EQ(file_checksum(sub.data), 0xB1B0AFBAu);
    EXPECT_EQ(get16(sub.data, sub.table("hmtx") + 4 * 3), 512);  // glyph 3's advance
    bytes b = sub.glyph(2);
    ASSERT_GE(b.size(), 14u);
    EXPECT_EQ(get16(b, 12), s.new_of_old[1]);  // its component, by its new number
    EXPECT_TRUE(sub.glyph(3).empty());
    EXPECT_EQ(entry_of(sub.data, "cvt "), 0u);  // no hinting table the font lacks
    tt_subset_free(&s);
}

// A glyph outline broken in the ways a hostile font would: refused, never
// read out of bounds, and a cycle of composites ends.
TEST(FontSubset, BrokenOutlinesAreRefused) {
    struct Case {
        const char *description;
        std::vector<bytes> glyphs;
        tt_subset_result expected;
    };
    bytes cut = TestFont::composite(1);
    cut.resize(12);
    bytes beyond = TestFont::composite(40);
    bytes scaled = TestFont::composite(1);
    scaled[11] = 0x08;  // a scale that the glyph's bytes do not hold
    const Case cases[] = {
        {"a composite cut inside its component", {TestFont::simple(), {}, cut, {}, {}}, TT_SUBSET_DAMAGED},
        {"a component beyond the glyphs", {TestFont::simple(), {}, beyond, {}, {}}, TT_SUBSET_DAMAGED},
        {"a scale past the glyph's end", {TestFont::simple(), {}, scaled, {}, {}}, TT_SUBSET_DAMAGED},
        {"a glyph too short for its header", {TestFont::simple(), {}, {0, 1, 0, 0}, {}, {}},
         TT_SUBSET_DAMAGED},
        {"composites that name each other",
         {TestFont::simple(), TestFont::composite(2), TestFont::composite(1), {}, {}}, TT_SUBSET_OK},
    };
    for (const Case &c : cases) {
        TestFont t;
        t.glyphs(c.glyphs);
        bytes file = t.file();
        tt_font f;
        ASSERT_EQ(tt_open(file.data(), file.size(), &f), TT_OK) << c.description;
        const uint16_t used[] = {2};
        tt_subset s;
        EXPECT_EQ(tt_choose_subset(f, used, 1, &s), c.expected) << c.description;
        tt_subset_free(&s);
    }
    // loca out of order: the glyph's end before its start
    TestFont t;
    bytes file = t.file();
    size_t loca = get32(file, entry_of(file, "loca") + 8);
    set16(&file, loca + 2 * 3, 1);
    tt_font f;
    ASSERT_EQ(tt_open(file.data(), file.size(), &f), TT_OK);
    const uint16_t used[] = {2};
    tt_subset s;
    EXPECT_EQ(tt_choose_subset(f, used, 1, &s), TT_SUBSET_DAMAGED);
    tt_subset_free(&s);
}

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// DejaVu Sans draws accented letters as composites: their subset carries
// the base letter and the accent, which the text itself never names.
TEST(FontSubset, DejaVuAccentsBringTheirParts) {
    ASSERT_TRUE(testing_support::file_exists(kDejaVu)) << "fonts-dejavu-core is not installed";
    bytes file = testing_support::read_file(kDejaVu);
    tt_font f;
    ASSERT_EQ(tt_open(file.data(), file.size(), &f), TT_OK);
    uint16_t used[] = {tt_glyph_for(f, 0x0401), tt_glyph_for(f, 0x03AC)};  // Ё, ά
    ASSERT_NE(used[0], 0);
    ASSERT_NE(used[1], 0);
    tt_subset s;
    ASSERT_EQ(tt_choose_subset(f, used, 2, &s), TT_SUBSET_OK);
    EXPECT_GT(s.count, 3);  // .notdef, the two letters and at least one of their parts
    SubsetFile sub = write_subset(f, s);
    EXPECT_EQ(sub.glyph_count(), s.count);
    EXPECT_EQ(file_checksum(sub.data), 0xB1B0AFBAu);
    EXPECT_LT(sub.data.size(), file.size() / 20);
    tt_subset_free(&s);
}

}  // namespace
