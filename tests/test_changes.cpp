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
#include "pdf/file_image.h"
#include "support.h"

namespace {

using objects = std::vector<std::pair<int, std::string>>;

// The /Length counts the data alone, without the line ends around it, so data of 36 bytes gives
// /Length 36. Rows that need a length that disagrees with the data write the stream by hand
// instead of calling this.
std::string stream_text(const std::string &keys, const std::string &data) {
    return "<< " + keys + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Left open on purpose: there is no closing mark, so a caller can add keys such as /DSS or
// /OpenAction. Whoever uses it must append " >>", as signed_revision and the catalog rows do.
const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R /AcroForm 7 0 R";
const std::string kPage =
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 4 0 R >> >>";
// The two marks at the end close /Font and /DR, not the form itself. kPage is open in the same
// way, so /Annots and /Fields can differ from row to row while the rest of the text stays byte for
// byte the same.
const std::string kForm = "<< /SigFlags 3 /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 8 0 R >> >>";
const std::string kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
// This dictionary is complete, field and widget in one, and its /Rect has no area. Rows derive
// variants from it by replacing text, so its spelling and spacing matter to the searches in them.
const std::string kSignedField =
    "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /V 11 0 R /P 3 0 R /Rect [0 0 0 0] /F 132 >>";
// A placeholder with an empty /ByteRange and one byte of contents. The tests use the same text for
// every signature they add, under a different object number each time.
const std::string kSignature =
    "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0 0 0] /Contents <00> >>";

// Appends "num 0 obj ... endobj" and returns where it begins.
size_t put_object(std::string &pdf, int num, const std::string &text) {
    // The offset is taken before anything is appended, because a cross-reference entry must point
    // at the first digit of the object number.
    size_t at = pdf.size();
    pdf += std::to_string(num) + " 0 obj\n" + text + "\nendobj\n";
    return at;
}

// A table entry has a fixed width of 20 bytes: ten digits, a space, five digits, a space, the type
// letter, a space and a line feed. Readers find entries by multiplying, so the space before the
// line feed must stay.
std::string xref_row(size_t offset, char type) {
    char row[32];
    // Offsets are padded to ten digits, so 9 becomes 0000000009. Even a 20-digit size_t would make
    // 30 characters and the terminator, which the 32 bytes hold.
    snprintf(row, sizeof row, "%010zu 00000 %c \n", offset, type);
    return row;
}

// The number written after the last occurrence of key.
long last_number_after(const std::string &pdf, const std::string &key) {
    // The search runs from the back, so on a file with several revisions it answers for the newest
    // one, which is what the next /Prev has to name. strtol skips the line feed that follows
    // startxref. A key that does not occur gives -1.
    size_t at = pdf.rfind(key);
    return at == std::string::npos ? -1 : strtol(pdf.c_str() + at + key.size(), nullptr, 10);
}

// The signed revision, its catalog given more keys, with `more` objects
// listed in its cross-reference table and `hidden` ones written before it
// but not listed.
std::string signed_revision(const std::string &catalog_keys = "", const objects &more = {}, const objects &hidden = {}) {
    // The header also ensures that no object begins at offset 0, which the loop below relies on to
    // mean "not defined".
    std::string pdf = "%PDF-1.7\n";
    // Numbers 6 and 9 are left out, so the signed table has free entries as well as used ones. The
    // list is in ascending order and must end with its highest number.
    objects listed = {{1, kCatalog + catalog_keys + " >>"},
                      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                      {3, kPage + " /Annots [10 0 R] >>"},
                      {4, kFont},
                      {5, stream_text("", "BT /F1 24 Tf 72 700 Td (Hello) Tj ET")},
                      {7, kForm + " /Fields [10 0 R] >>"},
                      {8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
                      {10, kSignedField},
                      {11, kSignature}};
    // Objects in `more` must come in ascending order with numbers above 11, since the table is
    // sized from the last one. A higher number earlier in the list would index past the end of
    // `at`.
    listed.insert(listed.end(), more.begin(), more.end());
    // Without `more` the last number is 11, so there are 12 slots and the trailer says /Size 12. A
    // row below searches for exactly that text.
    std::vector<size_t> at(listed.back().first + 1, 0);
    for (const auto &o : listed) at[static_cast<size_t>(o.first)] = put_object(pdf, o.first, o.second);
    // The returned offsets are dropped: these objects are in the signed bytes, but no entry of the
    // table leads to them.
    for (const auto &o : hidden) put_object(pdf, o.first, o.second);
    size_t xref = pdf.size();
    // Object 0 heads the free list and carries generation 65535. In the row the generation starts
    // at index 11, after ten digits and a space, and is five characters long, so the replacement
    // keeps the width at 20.
    pdf += "xref\n0 " + std::to_string(at.size()) + "\n" + xref_row(0, 'f').replace(11, 5, "65535");
    // A slot still at 0 had no definition and becomes a free entry, which keeps the table one
    // unbroken run from 0.
    for (size_t num = 1; num < at.size(); num++) pdf += at[num] ? xref_row(at[num], 'n') : xref_row(0, 'f');
    pdf += "trailer\n<< /Size " + std::to_string(at.size()) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return pdf;
}

// pdf with a revision appended that defines the objects, with a
// cross-reference table chained to the section before and a trailer of
// more keys.
std::string revised(std::string pdf, const objects &defined, const std::string &trailer_keys = "") {
    // Both values are read from the bytes so far, before anything is appended, so calls can be
    // nested or repeated and each revision chains to the one before it.
    long prev = last_number_after(pdf, "startxref"), size = last_number_after(pdf, "/Size");
    std::string rows;
    for (const auto &o : defined) {
        // Each object gets a subsection of its own, such as "21 1" and one row. The objects can
        // therefore come in any order and with any gaps. put_object appends the definition here,
        // while the rows wait in a separate string until all objects are written.
        rows += std::to_string(o.first) + " 1\n" + xref_row(put_object(pdf, o.first, o.second), 'n');
        // /Size must be one more than the highest number in use and may not shrink. From 12, an
        // update that defines object 21 makes it 22, while one that only redefines object 5 leaves
        // it at 12.
        size = std::max(size, static_cast<long>(o.first) + 1);
    }
    size_t xref = pdf.size();
    // The added keys go inside the trailer dictionary right after the /Prev number, so
    // trailer_keys has to begin with a space.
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
    // One call adds to both strings, which keeps the n-th pair of /Index in step with the n-th row
    // of six bytes. For type 1 the field is an offset and the third value a generation; for type 2
    // they are the number of the object stream and the position within it.
    auto row = [&](int num, int type, uint32_t field, int third) {
        index += std::to_string(num) + " 1 ";
        rows += static_cast<char>(type);
        // The four bytes go out highest first, as cross-reference streams require: offset 0x0123
        // is written as 00 00 01 23.
        for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>(field >> shift & 0xff);
        rows += static_cast<char>(third);
    };
    for (const auto &o : direct) row(o.first, 1, static_cast<uint32_t>(put_object(pdf, o.first, o.second)), 0);
    // Without packed objects there is no object stream, and number 29 stays undefined.
    if (!packed.empty()) {
        std::string head, body;
        for (size_t i = 0; i < packed.size(); i++) {
            // The head pairs each number with where its text starts in the body, counted from
            // /First and not from the start of the stream. The body's size is therefore read
            // before the text is added: the first object is always at 0.
            head += std::to_string(packed[i].first) + " " + std::to_string(body.size()) + " ";
            body += packed[i].second + "\n";
            // Packed objects have no offset in the file. Their rows name object stream 29 and
            // their index in it.
            row(packed[i].first, 2, 29, static_cast<int>(i));
        }
        // /First is the length of the head, since the body follows it directly in the stream data.
        std::string keys = "/Type /ObjStm /N " + std::to_string(packed.size()) + " /First " + std::to_string(head.size());
        // The object stream itself has to be an ordinary object with an offset, or the packed ones
        // could not be reached.
        row(29, 1, static_cast<uint32_t>(put_object(pdf, 29, stream_text(keys, head + body))), 0);
    }
    size_t xref = pdf.size();
    // The cross-reference stream lists itself. Its row must be added before its text is built from
    // index and rows, which works because put_object will place the object exactly at the current
    // end.
    row(30, 1, static_cast<uint32_t>(xref), 0);
    put_object(pdf, 30, stream_text("/Type /XRef /Size 31 /Root 1 0 R /Prev " + std::to_string(prev) + " /W [1 4 1] /Index [" +
                                        index + "]",
                                    rows));
    pdf += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// text with the first `from` at or after position `after` replaced by `to`.
std::string replaced(std::string text, const std::string &from, const std::string &to, size_t after = 0) {
    // Only the first match changes. Rows that alter the update pass the length of the signed
    // revision as `after`, because the same text often occurs in the signed bytes too and those
    // must stay as they were.
    size_t at = text.find(from, after);
    // A search that finds nothing fails the test. Otherwise a change to one of the shared texts
    // could turn a row into a plain update that no longer tests its rule.
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Whether the bytes after the signed revision (the first one) only add signatures.
bool only_signatures_after_signed(const std::string &pdf) {
    // The end is just after the first marker and its line feed, 5 + 1 bytes from where the marker
    // starts. This suits files whose signed revision is the first; a test with a later signed
    // revision has to pass its own end.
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
    // A replacement keeps its place in the list and additions go last, so each number is defined
    // once in the update. The order is also the order in the file: a row can put an object before
    // all the others by starting from it and merging `second` into it.
    for (const auto &o : more) {
        auto same = std::find_if(list.begin(), list.end(), [&](const auto &l) { return l.first == o.first; });
        if (same != list.end()) same->second = o.second;
        else list.push_back(o);
    }
    return list;
}

// An unsigned signature widget that shows an appearance (13) in an area.
const std::string kHiddenWidget = "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature3) /P 3 0 R "
                                  "/Rect [72 600 300 650] /F 4 /AP << /N 13 0 R >> >>";

// A row holds a complete file, built when the table is built, so the same rows can be judged from
// memory and from disk.
struct Rule {
    const char *name;
    std::string pdf;
    // The expected answer: true if everything after the signed end is permitted.
    bool only_signatures;
};

// One row per rule; the rows of stream data and stream keywords matter most
// to the reading from a file, which leaves the data of streams out.
std::vector<Rule> change_rules() {
    const std::string base = signed_revision();
    // Used as the search start for edits to an update. Those edits fall in the table or trailer,
    // behind the start of the section, so the offsets already written stay right.
    const size_t end = base.size();
    const std::string page_with = kPage + " /Annots [10 0 R 20 0 R] >>", form_with = kForm + " /Fields [10 0 R 20 0 R] >>";
    // Another signature: its dictionary, and its field listed by the page and the form.
    const objects second = {{21, kSignature}, {20, kNewField}, {3, page_with}, {7, form_with}};
    // The page content written again as it was.
    const std::string rewritten = revised(base, {{5, stream_text("", "BT /F1 24 Tf 72 700 Td (Hello) Tj ET")}});
    // An array nested 31 deep around a long string, written before the end
    // and again after it: comparing the two spends 31 times the object.
    auto nested = [](size_t filler) {
        // The brackets count equally for both sizes; only the length of the string inside differs.
        return std::string(31, '[') + "(" + std::string(filler, 'x') + ")" + std::string(31, ']');
    };
    // The large one holds 2,097,152 characters, so 31 passes over it come to about 65 million; the
    // small one holds 1,024, which gives about 32 thousand. The two rows that use them lie on
    // either side of the budget.
    const std::string big = nested(2 << 20), small = nested(1 << 10);
    // The signed revision with a signature widget that has an appearance,
    // no value, and no page listing it: on its own (12), or the kid of a
    // field (14).
    const std::string look = stream_text("/Type /XObject /Subtype /Form /BBox [0 0 228 50]", "BT (APPROVED) Tj ET");
    // The field type and name sit here and not in the widget, so whether the widget belongs to a
    // signed field can only be told by following its /Parent.
    const std::string kid_parent = "<< /FT /Sig /T (Signature3) /Kids [12 0 R] >>";
    // The objects are listed in the signed table but neither the page nor the form leads to them.
    // Putting the widget on the page later would make its text appear without any new appearance
    // being written.
    const std::string hidden_widget = signed_revision("", {{12, kHiddenWidget}, {13, look}});
    // The same widget with its type and name moved to parent 14. The rows sign the parent or leave
    // it unsigned, and the widget itself is not rewritten in either.
    const std::string hidden_kid = signed_revision(
        "", {{12, replaced(kHiddenWidget, "/FT /Sig /T (Signature3)", "/Parent 14 0 R")}, {13, look}, {14, kid_parent}});
    const std::string page_with_hidden = kPage + " /Annots [10 0 R 20 0 R 12 0 R] >>";
    // Most rows start from `second`, an update that passes on its own, and change one thing about
    // it, so a false answer comes from that one thing. Rows expecting true mark how far a rule
    // reaches: an equal definition in other spelling passes, for example, while one with other
    // content does not.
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
             // Object 12 is written in the signed bytes, but the table stops at 11. The update
             // then defines 12 with the very same text, and the answer is still expected to be
             // false: equality does not help a definition the signed table never listed.
             std::string hidden = signed_revision("", {}, {{12, kFont}});
             return revised(hidden, with(second, {{12, kFont}}));
         }(),
         false},
        {"the signed revision's /Prev naming no section",
         [&] {
             // The inserted key lies in the trailer, behind the table, so the signed startxref
             // still points at its section. Offset 3 is inside the header line, where no section
             // can begin.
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
        // A signature widget of the signed revision that no page showed, put on the page.
        {"an old unsigned signature widget put on the page", revised(hidden_widget, with(second, {{3, page_with_hidden}})),
         false},
        {"an old signature widget put on the page as its field is signed",
         revised(hidden_widget, {{31, kSignature}, {12, replaced(kHiddenWidget, "/P 3 0 R", "/V 31 0 R /P 3 0 R")},
                                 {3, kPage + " /Annots [10 0 R 12 0 R] >>"}}),
         true},
        {"an old kid widget put on the page as its parent field is signed",
         revised(hidden_kid, {{31, kSignature}, {14, replaced(kid_parent, "/Kids", "/V 31 0 R /Kids")},
                              {3, kPage + " /Annots [10 0 R 12 0 R] >>"}}),
         true},
        {"an old kid widget put on the page, its parent field unsigned",
         revised(hidden_kid, with(second, {{3, page_with_hidden}})), false},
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
        // Stream data, and what looks like it.
        {"a page content written again as it was",
         revised(base, with(second, {{5, stream_text("", "BT /F1 24 Tf 72 700 Td (Hello) Tj ET")}})), true},
        {"a page content replaced by one of the same length",
         revised(base, with(second, {{5, stream_text("", "BT /F1 24 Tf 72 700 Td (HELLO) Tj ET")}})), false},
        {"a string that spells a stream keyword, before the new objects and a stream",
         revised(base, with(with({{40, "(a >> stream\n)"}}, second), {{41, stream_text("", "left behind")}})), true},
        {"a new stream whose /Length is too short",
         revised(base, with(second, {{40, "<< /Length 3 >>\nstream\nleft behind\nendstream"}})), true},
        {"a page content whose /Length is too long, replaced",
         revised(base, with(second, {{5, "<< /Length 900 >>\nstream\nBT (PAY 1,000,000) Tj ET\nendstream"}})), false},
    };
    return std::vector<Rule>(std::begin(rules), std::end(rules));
}

TEST(ChangeRules, EachRuleKeptAndBroken) {
    // The name of the row is printed on failure, as the comparison alone would show only two
    // booleans.
    for (const Rule &rule : change_rules())
        EXPECT_EQ(only_signatures_after_signed(rule.pdf), rule.only_signatures) << rule.name;
}

// Read from a file, whose image leaves out the data of every stream at
// least as long as the window, each rule gives the same answer.
TEST(ChangeRules, FromAFileEachRuleAsInMemory) {
    testing_support::TempDir dir;
    // The same path is written anew for each rule, so the readers on it are closed before the next
    // round.
    const std::string path = dir.file("revised.pdf");
    for (const Rule &rule : change_rules()) {
        testing_support::write_file(path, rule.pdf);
        int64_t ends[1] = {static_cast<int64_t>(rule.pdf.find("%%EOF\n") + 6)};
        // The size decides what the image keeps. The page content of 36 bytes is left out with
        // windows of 1 and 5 and held with 64 and 65536, so the comparison of streams is tried
        // both with and without the data in memory.
        for (size_t window : {1, 5, 64, 65536}) {
            // Just the row beyond the budget is this large, with its two strings of 2 MiB; it is
            // still read with the two larger windows.
            if (window < 64 && rule.pdf.size() > 65536) continue;  // a byte at a time through megabytes
            window_reader r;
            ASSERT_TRUE(window_open(&r, path.c_str(), window));
            // Starts as the opposite of what is expected, so a call that leaves the answer
            // unwritten fails the row.
            bool answer[1] = {!rule.only_signatures};
            // The return value tells whether the file could be read, and is true for rows of
            // either answer. The verdict itself is in `answer`.
            EXPECT_TRUE(file_revisions_only_sign(&r, ends, 1, answer)) << rule.name;
            EXPECT_EQ(answer[0], rule.only_signatures) << rule.name << ", window " << window;
            window_close(&r);
        }
    }
}

// The later changes that a certification permits, at each level (0: an
// approval signature's rules), and one beyond each.  The signed revision
// also has a text field (12, its own widget) and a note (13) on the page.
TEST(ChangeRules, CertificationPermits) {
    auto look_of = [](const char *content) {
        return stream_text("/Type /XObject /Subtype /Form /BBox [0 0 228 24]", content);
    };
    // Field and widget share this dictionary, so filling in the value and moving the rectangle are
    // both edits of object 12. The rows tell the two apart: the first is permitted at levels 2 and
    // 3, the second at none.
    const std::string field = "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /V (Jane) /P 3 0 R /Rect [72 600 300 624] >>";
    const std::string note = "<< /Type /Annot /Subtype /Text /Rect [500 700 520 720] /Contents (Check) /P 3 0 R >>";
    const std::string page_before = kPage + " /Annots [10 0 R 12 0 R 13 0 R] >>";
    // The signed revision is the second: the first's page and form gain the field and the note.
    // It also holds a signature widget (14) with an appearance that no page lists.
    const std::string old_widget = replaced(replaced(kHiddenWidget, "13 0 R", "15 0 R"), "Signature3", "Signature4");
    // This file has two end markers, so its signed end is the length of `base` and not the first
    // marker. Widget 14 is in neither /Annots nor /Fields.
    const std::string base = revised(signed_revision(), {{12, field}, {13, note}, {3, page_before},
                                                        {7, kForm + " /Fields [10 0 R 12 0 R] >>"},
                                                        {14, old_widget}, {15, look_of("BT (APPROVED) Tj ET")}});
    const std::string look = look_of("BT (John) Tj ET");
    const std::string dss = "<< /Type /DSS /Certs [41 0 R] >>", certificate = stream_text("", "certificate");
    // The first "/Sig" in the text is the value of /Type, so this changes the kind of the
    // dictionary and leaves its other keys alone.
    const std::string stamp = replaced(replaced(kSignature, "/Sig", "/DocTimeStamp"), "adbe.pkcs7.detached", "ETSI.RFC3161");
    struct Row {
        const char *name;
        objects later;
        // Indexed by the level itself. Level 1 takes validation data and a time-stamp that shows
        // nothing; the same time-stamp is refused there once it has an appearance or comes with
        // metadata or a second signature. Levels 2 and 3 take those, and changes to notes need
        // level 3.
        bool permitted[4];  // under an approval signature, and certification levels 1, 2, 3
    } rows[] = {
        {"a field made read-only", {{12, replaced(field, "/T (Name)", "/T (Name) /Ff 1")}}, {true, false, true, true}},
        {"a field given another flag", {{12, replaced(field, "/T (Name)", "/T (Name) /Ff 3")}}, {false, false, false, false}},
        {"a field filled in, with a new appearance",
         {{12, replaced(field, "/V (Jane)", "/V (John) /AP << /N 40 0 R >>")}, {40, look}},
         {false, false, true, true}},
        {"a field filled in and moved", {{12, replaced(replaced(field, "(Jane)", "(John)"), "72 600", "72 500")}},
         {false, false, false, false}},
        {"a note added",
         {{41, replaced(note, "(Check)", "(Agreed)")}, {3, kPage + " /Annots [10 0 R 12 0 R 13 0 R 41 0 R] >>"}},
         {false, false, false, true}},
        {"a note changed", {{13, replaced(note, "(Check)", "(Changed)")}}, {false, false, false, true}},
        {"a note removed", {{3, kPage + " /Annots [10 0 R 12 0 R] >>"}}, {false, false, false, true}},
        {"a widget removed from the page", {{3, kPage + " /Annots [10 0 R 13 0 R] >>"}}, {false, false, false, false}},
        {"an annotation that claims a parent field",
         {{41, replaced(note, "/P 3 0 R", "/P 3 0 R /Parent 12 0 R")},
          {3, kPage + " /Annots [10 0 R 12 0 R 13 0 R 41 0 R] >>"}},
         {false, false, false, false}},
        {"a font changed", {{4, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}}, {false, false, false, false}},
        {"a signature field added and signed",
         {{21, kSignature}, {20, kNewField}, {3, kPage + " /Annots [10 0 R 12 0 R 13 0 R 20 0 R] >>"},
          {7, kForm + " /Fields [10 0 R 12 0 R 20 0 R] >>"}},
         {true, false, true, true}},
        {"a new signature widget that shows and does nothing",
         {{20, replaced(kNewField, "/V 21 0 R ", "")}, {3, kPage + " /Annots [10 0 R 12 0 R 13 0 R 20 0 R] >>"},
          {7, kForm + " /Fields [10 0 R 12 0 R 20 0 R] >>"}},
         {true, false, true, true}},
        {"an old unsigned signature widget put on the page",
         {{3, kPage + " /Annots [10 0 R 12 0 R 13 0 R 14 0 R] >>"}}, {false, false, false, false}},
        {"an old signature widget put on the page as its field is signed",
         {{21, kSignature}, {14, replaced(old_widget, "/P 3 0 R", "/V 21 0 R /P 3 0 R")},
          {3, kPage + " /Annots [10 0 R 12 0 R 13 0 R 14 0 R] >>"}},
         {true, false, true, true}},
        {"validation data added", {{1, kCatalog + " /DSS 40 0 R >>"}, {40, dss}, {41, certificate}}, {true, true, true, true}},
        {"validation data and a document time-stamp added",
         {{1, kCatalog + " /DSS 40 0 R >>"}, {40, dss}, {41, certificate}, {21, stamp}, {20, kNewField},
          {3, kPage + " /Annots [10 0 R 12 0 R 13 0 R 20 0 R] >>"}, {7, kForm + " /Fields [10 0 R 12 0 R 20 0 R] >>"}},
         {true, true, true, true}},
        {"a document time-stamp whose field has its own kid widget",
         {{21, stamp}, {20, replaced(replaced(kNewField, "/Type /Annot /Subtype /Widget ", "/Kids [22 0 R] "), " /P 3 0 R /Rect [0 0 0 0] /F 132", "")},
          {22, "<< /Type /Annot /Subtype /Widget /Parent 20 0 R /P 3 0 R /Rect [0 0 0 0] /F 132 >>"},
          {3, kPage + " /Annots [10 0 R 12 0 R 13 0 R 22 0 R] >>"}, {7, kForm + " /Fields [10 0 R 12 0 R 20 0 R] >>"}},
         {true, true, true, true}},
        {"a document time-stamp whose widget shows on the page",
         {{21, stamp}, {20, replaced(replaced(kNewField, "[0 0 0 0]", "[72 600 300 650]"), "/F 132", "/F 4 /AP << /N 40 0 R >>")},
          {40, look}, {3, kPage + " /Annots [10 0 R 12 0 R 13 0 R 20 0 R] >>"},
          {7, kForm + " /Fields [10 0 R 12 0 R 20 0 R] >>"}},
         {true, false, true, true}},
        {"a document time-stamp in a field of the certified revision",
         {{21, stamp}, {12, replaced(replaced(field, "/FT /Tx", "/FT /Sig"), "/V (Jane)", "/V 21 0 R")}},
         {false, false, false, false}},
        {"a document time-stamp and new metadata",
         {{21, stamp}, {20, kNewField}, {3, kPage + " /Annots [10 0 R 12 0 R 13 0 R 20 0 R] >>"},
          {7, kForm + " /Fields [10 0 R 12 0 R 20 0 R] >>"}, {1, kCatalog + " /Metadata 42 0 R >>"},
          {42, stream_text("/Type /Metadata /Subtype /XML", "<x/>")}},
         {true, false, true, true}},
        {"a document time-stamp and a second signature",
         {{21, stamp}, {20, kNewField}, {31, kSignature},
          {30, replaced(replaced(kNewField, "21 0 R", "31 0 R"), "Signature2", "Signature3")},
          {3, kPage + " /Annots [10 0 R 12 0 R 13 0 R 20 0 R 30 0 R] >>"},
          {7, kForm + " /Fields [10 0 R 12 0 R 20 0 R 30 0 R] >>"}},
         {true, false, true, true}},
    };
    for (const Row &row : rows) {
        // Every row extends the same signed bytes, so no row depends on the one before.
        std::string pdf = revised(base, row.later);
        int64_t ends[1] = {static_cast<int64_t>(base.size())};
        for (uint8_t level = 0; level < 4; level++) {
            bool answer[1] = {!row.permitted[level]};
            // With a single end, the address of one level is enough. The bytes are the same for
            // all four calls; only the level differs.
            later_revisions_only_sign(reinterpret_cast<const uint8_t *>(pdf.data()), pdf.size(), ends, 1, answer, &level);
            // The cast is needed because a uint8_t would be printed as a character.
            EXPECT_EQ(answer[0], row.permitted[level]) << row.name << ", level " << static_cast<int>(level);
        }
    }
}

// Each end is judged by what follows it, from one reading of the file.
TEST(ChangeRules, EveryEndJudgedByWhatFollowsIt) {
    std::string pdf = signed_revision();
    const int64_t first = static_cast<int64_t>(pdf.size());
    pdf = revised(pdf, {{21, kSignature}, {20, kNewField}, {3, kPage + " /Annots [10 0 R 20 0 R] >>"},
                        {7, kForm + " /Fields [10 0 R 20 0 R] >>"}});
    const int64_t second = static_cast<int64_t>(pdf.size());
    // The revision between the second and third ends replaces the page content, which no signature
    // update may do.
    pdf = revised(pdf, {{5, stream_text("", "BT (PAY 1,000,000) Tj ET")}});
    const int64_t third = static_cast<int64_t>(pdf.size());
    // The page and the form list 10 and 20 again beside 30: a new definition replaces the old one
    // whole, so leaving them out would count as removing them.
    pdf = revised(pdf, {{31, kSignature},
                        {30, replaced(replaced(kNewField, "21 0 R", "31 0 R"), "Signature2", "Signature3")},
                        {3, kPage + " /Annots [10 0 R 20 0 R 30 0 R] >>"},
                        {7, kForm + " /Fields [10 0 R 20 0 R 30 0 R] >>"}});
    const int64_t ends[3] = {first, second, third};
    // Each answer starts opposite to the expected one. The first two must become false, because
    // the replaced content comes after both ends, and the third must become true, because only
    // another signature follows it.
    bool answers[3] = {true, true, false};
    later_revisions_only_sign(reinterpret_cast<const uint8_t *>(pdf.data()), pdf.size(), ends, 3, answers);
    EXPECT_FALSE(answers[0]);
    EXPECT_FALSE(answers[1]);
    EXPECT_TRUE(answers[2]);
}

TEST(ChangeRules, RevisionEnds) {
    // An end is accepted right after the marker or after one line end: LF, CR, or CR LF. With
    // "\r\n" both 7 and 8 pass, one between the two characters. A second line feed, a position
    // inside the marker and a position past the text do not.
    struct {
        const char *text;
        // An offset one past the last byte of the revision, so it may equal the length of the text
        // but not exceed it.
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

namespace {

// A file cut short while the analysis reads it gives no answer, and says
// that it failed, whichever read the cut comes before.
TEST(ChangeRules, FromAFileCutWhileItIsReadNoAnswer) {
    testing_support::TempDir dir;
    const std::string path = dir.file("cut.pdf");
    const std::vector<Rule> rules = change_rules();
    // The first row has nothing after the end and is answered true when read whole, so a false
    // answer here can only come from the cut. Another row placed first in the table would need the
    // same property.
    const Rule &rule = rules[0];
    int64_t ends[1] = {static_cast<int64_t>(rule.pdf.find("%%EOF\n") + 6)};
    // The counts put the cut before the first read and at several points further on. Each is tried
    // with the file emptied and with half of it left, where reads in the first half can still
    // succeed.
    for (unsigned long reads : {0, 1, 2, 10, 100})
        for (long size : {0L, static_cast<long>(rule.pdf.size() / 2)}) {
            // The last round left the file shortened, so it is written whole again.
            testing_support::write_file(path, rule.pdf);
            window_reader r;
            ASSERT_TRUE(window_open(&r, path.c_str(), 5));
            // Set after the window is open, so opening succeeds and the cut falls within the
            // analysis.
            file_truncate_after_reads(path.c_str(), size, reads);
            // Starts as true, so the check below shows that a failed read clears the answer
            // instead of leaving what the caller had in it.
            bool answer[1] = {true};
            EXPECT_FALSE(file_revisions_only_sign(&r, ends, 1, answer)) << reads << ", " << size;
            EXPECT_TRUE(r.failed) << reads << ", " << size;
            EXPECT_FALSE(answer[0]) << reads << ", " << size;
            window_close(&r);
        }
    file_truncate_after_reads(nullptr, 0, 0);
}

// The image holds every byte of the file but the data of the streams at
// least as long as asked, which reads as zeros there.
TEST(FileImage, LeavesOutTheDataOfLongStreamsOnly) {
    testing_support::TempDir dir;
    const std::string path = dir.file("streams.pdf");
    // The two lengths lie on either side of the limit of 1000 given to image_read. The letters are
    // not zero, so a byte that was left out cannot be mistaken for one that was kept.
    const std::string long_data(100000, 'L'), short_data(100, 'S');
    struct {
        const char *name;
        std::string text;
        size_t left_out;  // bytes of data the image leaves out
    } cases[] = {
        {"a long stream", "1 0 obj\n" + stream_text("", long_data) + "\nendobj\n", long_data.size()},
        {"a short stream", "1 0 obj\n" + stream_text("", short_data) + "\nendobj\n", 0},
        {"a long stream ending in CR LF and spaces",
         "1 0 obj\n<< /Length 100002 >>\nstream\r\n" + long_data + "  \r\nendstream\nendobj\n", long_data.size()},
        {"a keyword without its end of line", "1 0 obj\n<< >>\nstream " + long_data + "\nendstream\nendobj\n", 0},
        {"a keyword within a word", "1 0 obj\n<< >>\nxstream\n" + long_data + "\nendstream\nendobj\n", 0},
        {"a stream that never ends", "1 0 obj\n<< >>\nstream\n" + long_data, 0},
    };
    for (const auto &c : cases) {
        // Plain text surrounds each stream, so the loop below also checks that bytes before and
        // after a gap stay at their own offsets.
        const std::string text = "%PDF-1.7\n" + c.text + "trailer\n<< >>\n%%EOF\n";
        testing_support::write_file(path, text);
        window_reader r;
        ASSERT_TRUE(window_open(&r, path.c_str(), 4096));
        file_image img;
        // The limit of 1000 is separate from the window of 4096; the long stream of 100,000 bytes
        // spans many windows.
        ASSERT_TRUE(image_read(&img, &r, 1000)) << c.name;
        size_t left_out = 0, wrong = 0;
        // A run is a half-open range of bytes left out, so its length is end minus start. In the
        // row with spaces before the line end the total is 100,000 and not the /Length of 100,002:
        // the two spaces stay in the image.
        for (int32_t i = 0; i < img.nruns; i++) left_out += img.runs[i].end - img.runs[i].start;
        for (size_t at = 0; at < text.size(); at++) {
            bool held = image_holds(&img, at, at + 1);
            // Positions in the image are those of the file, gaps included. Mismatches are counted,
            // so a shifted image gives one failure and not one for each of its hundred thousand
            // bytes.
            wrong += img.data[at] != (held ? static_cast<uint8_t>(text[at]) : 0);
        }
        EXPECT_EQ(left_out, c.left_out) << c.name;
        EXPECT_EQ(wrong, 0u) << c.name;
        // Asking for the whole range must fail as soon as a single byte of it is left out, so this
        // is true just for the rows without a gap.
        EXPECT_EQ(image_holds(&img, 0, text.size()), c.left_out == 0) << c.name;
        image_free(&img);
        window_close(&r);
    }
}

}  // namespace
