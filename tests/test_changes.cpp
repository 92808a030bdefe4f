// The change analysis over bytes: one row per rule of what a revision after
// a signed one may do, each with the smallest update that keeps or breaks
// it.  The signed revision is a one-page document with a form whose one
// signature field is signed; no cryptography is involved.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/changes.h"

namespace {

using objects = std::vector<std::pair<int, std::string>>;

std::string stream_text(const std::string &keys, const std::string &data) {
    return "<< " + keys + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R /AcroForm 7 0 R";
const std::string kPage =
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 4 0 R >> >>";
const std::string kForm = "<< /SigFlags 3 /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 8 0 R >> >>";
const std::string kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
const std::string kSignedField =
    "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /V 11 0 R /P 3 0 R /Rect [0 0 0 0] /F 132 >>";
const std::string kSignature =
    "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0 0 0] /Contents <00> >>";

// Appends "num 0 obj ... endobj" and returns where it begins.
size_t put_object(std::string &pdf, int num, const std::string &text) {
    size_t at = pdf.size();
    pdf += std::to_string(num) + " 0 obj\n" + text + "\nendobj\n";
    return at;
}

std::string xref_row(size_t offset, char type) {
    char row[32];
    snprintf(row, sizeof row, "%010zu 00000 %c \n", offset, type);
    return row;
}

// The number written after the last occurrence of key.
long last_number_after(const std::string &pdf, const std::string &key) {
    size_t at = pdf.rfind(key);
    return at == std::string::npos ? -1 : strtol(pdf.c_str() + at + key.size(), nullptr, 10);
}

// The signed revision, its catalog given more keys, with `more` objects
// listed in its cross-reference table and `hidden` ones written before it
// but not listed.
std::string signed_revision(const std::string &catalog_keys = "", const objects &more = {}, const objects &hidden = {}) {
    std::string pdf = "%PDF-1.7\n";
    objects listed = {{1, kCatalog + catalog_keys + " >>"},
                      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                      {3, kPage + " /Annots [10 0 R] >>"},
                      {4, kFont},
                      {5, stream_text("", "BT /F1 24 Tf 72 700 Td (Hello) Tj ET")},
                      {7, kForm + " /Fields [10 0 R] >>"},
                      {8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
                      {10, kSignedField},
                      {11, kSignature}};
    listed.insert(listed.end(), more.begin(), more.end());
    std::vector<size_t> at(listed.back().first + 1, 0);
    for (const auto &o : listed) at[static_cast<size_t>(o.first)] = put_object(pdf, o.first, o.second);
    for (const auto &o : hidden) put_object(pdf, o.first, o.second);
    size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(at.size()) + "\n" + xref_row(0, 'f').replace(11, 5, "65535");
    for (size_t num = 1; num < at.size(); num++) pdf += at[num] ? xref_row(at[num], 'n') : xref_row(0, 'f');
    pdf += "trailer\n<< /Size " + std::to_string(at.size()) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return pdf;
}

// pdf with a revision appended that defines the objects, with a
// cross-reference table chained to the section before and a trailer of
// more keys.
std::string revised(std::string pdf, const objects &defined, const std::string &trailer_keys = "") {
    long prev = last_number_after(pdf, "startxref"), size = last_number_after(pdf, "/Size");
    std::string rows;
    for (const auto &o : defined) {
        rows += std::to_string(o.first) + " 1\n" + xref_row(put_object(pdf, o.first, o.second), 'n');
        size = std::max(size, static_cast<long>(o.first) + 1);
    }
    size_t xref = pdf.size();
    pdf += "xref\n" + rows + "trailer\n<< /Root 1 0 R /Size " + std::to_string(size) + " /Prev " +
           std::to_string(prev) + trailer_keys + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// pdf with a revision appended whose cross-reference stream (object 30)
// lists the objects defined directly and those packed into an object
// stream (object 29), rows of widths 1, 4 and 1, no filter.
std::string revised_by_stream(std::string pdf, const objects &direct, const objects &packed) {
    long prev = last_number_after(pdf, "startxref");
    std::string index, rows;
    auto row = [&](int num, int type, uint32_t field, int third) {
        index += std::to_string(num) + " 1 ";
        rows += static_cast<char>(type);
        for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>(field >> shift & 0xff);
        rows += static_cast<char>(third);
    };
    for (const auto &o : direct) row(o.first, 1, static_cast<uint32_t>(put_object(pdf, o.first, o.second)), 0);
    if (!packed.empty()) {
        std::string head, body;
        for (size_t i = 0; i < packed.size(); i++) {
            head += std::to_string(packed[i].first) + " " + std::to_string(body.size()) + " ";
            body += packed[i].second + "\n";
            row(packed[i].first, 2, 29, static_cast<int>(i));
        }
        std::string keys = "/Type /ObjStm /N " + std::to_string(packed.size()) + " /First " + std::to_string(head.size());
        row(29, 1, static_cast<uint32_t>(put_object(pdf, 29, stream_text(keys, head + body))), 0);
    }
    size_t xref = pdf.size();
    row(30, 1, static_cast<uint32_t>(xref), 0);
    put_object(pdf, 30, stream_text("/Type /XRef /Size 31 /Root 1 0 R /Prev " + std::to_string(prev) + " /W [1 4 1] /Index [" +
                                        index + "]",
                                    rows));
    pdf += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// text with the first `from` at or after position `after` replaced by `to`.
std::string replaced(std::string text, const std::string &from, const std::string &to, size_t after = 0) {
    size_t at = text.find(from, after);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Whether the bytes after the signed revision (the first one) only add signatures.
bool only_signatures_after_signed(const std::string &pdf) {
    int64_t ends[1] = {static_cast<int64_t>(pdf.find("%%EOF\n") + 6)};
    bool answer[1] = {true};
    later_revisions_only_sign(reinterpret_cast<const uint8_t *>(pdf.data()), pdf.size(), ends, 1, answer);
    return answer[0];
}

// The field of a second signature (object 21, a copy of kSignature).
const std::string kNewField =
    "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature2) /V 21 0 R /P 3 0 R /Rect [0 0 0 0] /F 132 >>";

// list with the objects of `more` in place of those of the same number, or added.
objects with(objects list, const objects &more) {
    for (const auto &o : more) {
        auto same = std::find_if(list.begin(), list.end(), [&](const auto &l) { return l.first == o.first; });
        if (same != list.end()) same->second = o.second;
        else list.push_back(o);
    }
    return list;
}

struct Rule {
    const char *name;
    std::string pdf;
    bool only_signatures;
};

TEST(ChangeRules, EachRuleKeptAndBroken) {
    const std::string base = signed_revision();
    const size_t end = base.size();
    const std::string page_with = kPage + " /Annots [10 0 R 20 0 R] >>", form_with = kForm + " /Fields [10 0 R 20 0 R] >>";
    // Another signature: its dictionary, and its field listed by the page and the form.
    const objects second = {{21, kSignature}, {20, kNewField}, {3, page_with}, {7, form_with}};
    // The page content written again as it was.
    const std::string rewritten = revised(base, {{5, stream_text("", "BT /F1 24 Tf 72 700 Td (Hello) Tj ET")}});
    // An array nested 31 deep around a long string, written before the end
    // and again after it: comparing the two spends 31 times the object.
    auto nested = [](size_t filler) {
        return std::string(31, '[') + "(" + std::string(filler, 'x') + ")" + std::string(31, ']');
    };
    const std::string big = nested(2 << 20), small = nested(1 << 10);
    const Rule rules[] = {
        // The walk over the bytes after the end.
        {"nothing after the end", base, true},
        {"another signature", revised(base, second), true},
        {"a comment after the last revision", revised(base, second) + "% a comment\n", true},
        {"bytes that are no object, section or startxref", revised(base, second) + "junk\n", false},
        {"a later section whose /Prev does not chain to the one before",
         replaced(revised(base, second), "/Prev " + std::to_string(last_number_after(base, "startxref")), "/Prev 9", end),
         false},
        {"a later trailer naming another catalog", replaced(revised(base, second), "/Root 1 0 R", "/Root 3 0 R", end), false},
        {"a later trailer naming /Encrypt", revised(base, second, " /Encrypt 12 0 R"), false},
        {"a later trailer naming /XRefStm", revised(base, second, " /XRefStm 0"), false},
        {"startxref naming no section",
         replaced(revised(base, second), "startxref\n" + std::to_string(last_number_after(revised(base, second), "startxref")),
                  "startxref\n9", end),
         false},
        {"a later entry pointing back at a definition in the signed bytes",
         replaced(rewritten, "5 1\n", "4 1\n" + xref_row(base.find("4 0 obj"), 'n') + "5 1\n", end), false},
        {"a later entry freeing an object in use", replaced(rewritten, "5 1\n", "4 1\n" + xref_row(0, 'f') + "5 1\n", end),
         false},
        {"the update written as a cross-reference stream, the field in an object stream",
         revised_by_stream(base, {{21, kSignature}, {3, page_with}, {7, form_with}}, {{20, kNewField}}), true},
        // The signed revision's own sections.
        {"a definition hidden in the signed bytes written again, equal",
         [&] {
             std::string hidden = signed_revision("", {}, {{12, kFont}});
             return revised(hidden, with(second, {{12, kFont}}));
         }(),
         false},
        {"the signed revision's /Prev naming no section",
         [&] {
             std::string pdf = replaced(base, "/Size 12 ", "/Size 12 /Prev 3 ");
             return revised(pdf, second);
         }(),
         false},
        // Definitions after the end, against the state at the end.
        {"a definition equal to the signed one, written otherwise",
         revised(base, with(second, {{4, "<</Subtype/Type#31/BaseFont/Helvetica/Type/Font>>"},
                                     {10, replaced(kSignedField, "(Signature1)", "<5369676E617475726531>")}})),
         true},
        {"a page content replaced", revised(base, with(second, {{5, stream_text("", "BT (PAY 1,000,000) Tj ET")}})), false},
        {"a new number filling a reference the signed revision left dangling",
         revised(signed_revision(" /OpenAction 60 0 R"), with(second, {{60, "<< /S /URI /URI (http://example.invalid/) >>"}})),
         false},
        {"a new object nothing refers to", revised(base, with(second, {{40, "(left behind)"}})), true},
        {"a new object that is an empty dictionary", revised(base, with(second, {{40, "<< >>"}})), true},
        {"an object of the signed revision made an empty dictionary", revised(base, with(second, {{4, "<<>>"}})),
         false},
        {"a new object that only document information refers to",
         revised(base, with(second, {{40, "<< /Author 41 0 R >>"}, {41, "(Someone)"}}), " /Info 40 0 R"), false},
        {"an existing signature dictionary changed",
         revised(base, with(second, {{11, replaced(kSignature, "<00>", "<01>")}})), false},
        {"a new signature dictionary the scan cannot find, in an object stream",
         revised_by_stream(base, {{3, page_with}, {7, form_with}}, {{20, kNewField}, {21, kSignature}}), false},
        // The catalog.
        {"the catalog gaining /DSS with new validation data",
         revised(base, with(second, {{1, kCatalog + " /DSS 40 0 R >>"}, {40, "<< /Certs [41 0 R] >>"},
                                     {41, stream_text("", "certificate")}})),
         true},
        {"the catalog gaining /Metadata and the trailer new document information",
         revised(base, with(second, {{1, kCatalog + " /Metadata 40 0 R >>"}, {40, stream_text("/Type /Metadata /Subtype /XML", "<x/>")},
                                     {41, "<< /Producer (pdfsign) >>"}}),
                 " /Info 41 0 R"),
         true},
        {"the catalog changed beyond /AcroForm, /DSS and /Metadata",
         revised(base, with(second, {{1, kCatalog + " /OpenAction [3 0 R /Fit] >>"}})), false},
        {"the catalog losing /Metadata",
         revised(signed_revision(" /Metadata 12 0 R", {{12, stream_text("/Type /Metadata /Subtype /XML", "<x/>")}}),
                 with(second, {{1, kCatalog + " >>"}})),
         false},
        {"a later catalog naming a signed object as the DSS",
         revised(base, with(second, {{1, kCatalog + " /DSS 5 0 R >>"}, {5, "<< /Certs [] >>"}})), false},
        {"document information that is an object of the signed revision",
         revised(base, with(second, {{4, "<< /Producer (pdfsign) >>"}}), " /Info 4 0 R"), false},
        // The form.
        {"/Fields grown by a field that is no signature field",
         revised(base, with(second, {{40, "<< /FT /Tx /T (Amount) /Rect [0 0 0 0] >>"},
                                     {7, kForm + " /Fields [10 0 R 20 0 R 40 0 R] >>"}})),
         false},
        {"/Fields losing a field for a signature field", revised(base, with(second, {{7, kForm + " /Fields [20 0 R] >>"}})),
         false},
        {"/SigFlags changed and /DR gaining a font",
         revised(base, with(second, {{7, replaced(replaced(form_with, "/SigFlags 3", "/SigFlags 1"), "/Helv 8 0 R",
                                                  "/Helv 8 0 R /Cour 40 0 R")},
                                     {40, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}})),
         true},
        {"/DR mapping a name to another font",
         revised(base, with(second, {{7, replaced(form_with, "/Helv 8 0 R", "/Helv 40 0 R")},
                                     {40, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}})),
         false},
        {"/DA changed", revised(base, with(second, {{7, replaced(form_with, "0 g", "1 g")}})), false},
        {"the form gaining another key", revised(base, with(second, {{7, replaced(form_with, "/SigFlags", "/NeedAppearances true /SigFlags")}})),
         false},
        // Fields and widgets.
        {"a field signed before the end changed",
         revised(base, with(second, {{10, replaced(kSignedField, "/F 132", "/F 132 /AP << /N 40 0 R >>")},
                                     {40, stream_text("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "")}})),
         false},
        {"an unsigned signature field that shows and does nothing",
         revised(base, {{20, replaced(kNewField, "/V 21 0 R ", "")}, {3, page_with}, {7, form_with}}), true},
        {"an unsigned signature field with an action",
         revised(base, {{20, replaced(kNewField, "/V 21 0 R ", "/AA << /PO 40 0 R >> ")},
                        {40, "<< /S /JavaScript /JS (app.alert\\(1\\)) >>"}, {3, page_with}, {7, form_with}}),
         false},
        {"an unsigned signature widget with an area",
         revised(base, {{20, replaced(replaced(kNewField, "/V 21 0 R ", ""), "[0 0 0 0]", "[72 600 300 650]")},
                        {3, page_with}, {7, form_with}}),
         false},
        // Pages.
        {"a page showing an annotation of the signed revision that is no signature widget",
         revised(signed_revision("", {{12, "<< /Type /Annot /Subtype /FreeText /Rect [72 600 300 650] /Contents (PAY) >>"}}),
                 with(second, {{3, kPage + " /Annots [10 0 R 20 0 R 12 0 R] >>"}})),
         false},
        {"a page changed beyond /Annots",
         revised(base, with(second, {{3, replaced(page_with, "612 792", "612 1008")}})), false},
        // The budget of the comparisons.
        {"a deep object written again, within the budget", revised(signed_revision("", {{12, small}}), {{12, small}}), true},
        {"a deep object written again, beyond the budget", revised(signed_revision("", {{12, big}}), {{12, big}}), false},
    };
    for (const Rule &rule : rules) EXPECT_EQ(only_signatures_after_signed(rule.pdf), rule.only_signatures) << rule.name;
}

// Each end is judged by what follows it, from one reading of the file.
TEST(ChangeRules, EveryEndJudgedByWhatFollowsIt) {
    std::string pdf = signed_revision();
    const int64_t first = static_cast<int64_t>(pdf.size());
    pdf = revised(pdf, {{21, kSignature}, {20, kNewField}, {3, kPage + " /Annots [10 0 R 20 0 R] >>"},
                        {7, kForm + " /Fields [10 0 R 20 0 R] >>"}});
    const int64_t second = static_cast<int64_t>(pdf.size());
    pdf = revised(pdf, {{5, stream_text("", "BT (PAY 1,000,000) Tj ET")}});
    const int64_t third = static_cast<int64_t>(pdf.size());
    pdf = revised(pdf, {{31, kSignature},
                        {30, replaced(replaced(kNewField, "21 0 R", "31 0 R"), "Signature2", "Signature3")},
                        {3, kPage + " /Annots [10 0 R 20 0 R 30 0 R] >>"},
                        {7, kForm + " /Fields [10 0 R 20 0 R 30 0 R] >>"}});
    const int64_t ends[3] = {first, second, third};
    bool answers[3] = {true, true, false};
    later_revisions_only_sign(reinterpret_cast<const uint8_t *>(pdf.data()), pdf.size(), ends, 3, answers);
    EXPECT_FALSE(answers[0]);
    EXPECT_FALSE(answers[1]);
    EXPECT_TRUE(answers[2]);
}

TEST(ChangeRules, RevisionEnds) {
    struct {
        const char *text;
        size_t end;
        bool is_end;
    } cases[] = {
        {"x%%EOF", 6, true},        {"x%%EOF\n", 7, true},  {"x%%EOF\r\n", 8, true}, {"x%%EOF\r", 7, true},
        {"x%%EOF\n\n", 8, false}, {"x%%EOF\n", 6, true},  {"x%%EOF\n", 5, false},  {"%%EOF", 4, false},
        {"x%%EOF", 7, false},      {"x%%EOF\r\n", 7, true},
    };
    for (auto &c : cases)
        EXPECT_EQ(is_revision_end(reinterpret_cast<const uint8_t *>(c.text), strlen(c.text), c.end), c.is_end)
            << c.text << " " << c.end;
}

}  // namespace
