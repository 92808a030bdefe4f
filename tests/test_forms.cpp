// Signing a form: into the empty signature field a document already has
// (its widget its own or a kid), the fields its /Lock names made read-only,
// a new named field beside them; certification signatures at each level,
// each followed by changes it permits and by one it does not; pdfsig,
// mutool and qpdf judge the outputs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pdfsign.h"
#include "sign_support.h"
#include "support.h"

using namespace testing_support;
using namespace sign_support;

namespace {

// The fixture of gen_forms.sh: Name (text, object 5), Approver (signature,
// its own widget, object 6, locking Name), Witness (signature, object 7,
// its widget 8), a text note 11 on page 3.
std::string contract() { return testdata("forms/contract.pdf"); }

const char kFieldsBefore[] =
    "[{\"name\":\"Name\",\"type\":\"Tx\",\"page\":1,\"rect\":[72,600,300,624]},"
    "{\"name\":\"Approver\",\"type\":\"Sig\",\"signed\":false,\"page\":1,\"rect\":[72,100,272,150]},"
    "{\"name\":\"Witness\",\"type\":\"Sig\",\"signed\":false,\"page\":1,\"rect\":[320,100,520,150]}]";

// Signs input into output with the field, visibility and certification
// given: "" or the library's error.
std::string sign_form(const std::string &input, const std::string &output, const char *field, bool visible,
                      int certify = 0) {
    pdfsign_options o;
    pdfsign_options_init(&o);
    o.field_name = field;
    o.visible = visible;
    o.certify = certify;
    if (visible) o.x = o.y = 300, o.width = 150, o.height = 40;  // an existing field's widget has its own
    remove(output.c_str());
    int ok = pdfsign_sign_with_options(input.c_str(), output.c_str(), signer_pem().c_str(), nullptr, &o);
    return ok == 1 ? "" : pdfsign_last_error();
}

std::string text_of(const std::string &path) {
    bytes data = read_file(path);
    return std::string(data.begin(), data.end());
}

// The dictionary of the last definition of object num in the file's text.
std::string last_definition(const std::string &pdf, int num) {
    std::string head = "\n" + std::to_string(num) + " 0 obj\n";
    size_t at = pdf.rfind(head);
    if (at == std::string::npos) return "";
    size_t end = pdf.find("\nendobj", at);
    return pdf.substr(at + head.size(), end - at - head.size());
}

// Signing into the empty fields: invisible and visible, the widget its own
// or a kid.  No field is added; the field keeps its place and gets /V; a
// visible one gets an appearance of its widget's size; signing Approver
// makes Name read-only.
TEST(FormSigning, IntoTheEmptyField) {
    ASSERT_EQ(listed(contract()), kFieldsBefore);
    struct Case {
        const char *field;
        bool visible;
        int widget;       // the object that gets the appearance
        bool locks_name;
    } cases[] = {
        {"Approver", false, 6, true},
        {"Approver", true, 6, true},
        {"Witness", false, 8, false},
        {"Witness", true, 8, false},
    };
    TempDir dir;
    for (const Case &c : cases) {
        std::string label = std::string(c.field) + (c.visible ? " visible" : " invisible");
        std::string out = dir.file("out.pdf");
        ASSERT_EQ(sign_form(contract(), out, c.field, c.visible), "") << label;
        std::string expected = kFieldsBefore;
        std::string empty = std::string("\"name\":\"") + c.field + "\",\"type\":\"Sig\",\"signed\":false";
        expected.replace(expected.find(empty), empty.size(),
                         std::string("\"name\":\"") + c.field + "\",\"type\":\"Sig\",\"signed\":true");
        EXPECT_EQ(listed(out), expected) << label;

        std::string pdf = text_of(out);
        std::string update = pdf.substr(text_of(contract()).size());
        EXPECT_NE(update.find("/Fields [ 5 0 R 6 0 R 7 0 R ]"), std::string::npos) << label << ": a new field";
        EXPECT_NE(last_definition(pdf, c.widget == 6 ? 6 : 7).find(" /V "), std::string::npos) << label;
        EXPECT_NE(last_definition(pdf, c.widget).find(" /V "), std::string::npos) << label;
        std::string widget = last_definition(pdf, c.widget);
        EXPECT_EQ(widget.find("/AP << /N ") != std::string::npos, c.visible) << label << ": " << widget;
        if (c.visible) {
            EXPECT_NE(update.find("/BBox [ 0 0 200.0 50.0 ]"), std::string::npos) << label;
        }
        std::string name = last_definition(pdf, 5);
        EXPECT_EQ(name.find("/Ff 1") != std::string::npos, c.locks_name) << label << ": " << name;
        EXPECT_EQ(update.find("\n3 0 obj"), std::string::npos) << label << ": the page written again";

        std::string report = pdfsign_verify(out.c_str());
        EXPECT_EQ(members(report, "\"valid\":"), std::vector<std::string>{"true"}) << report;
        EXPECT_EQ(members(report, "\"coverage\":"), std::vector<std::string>{"\"whole\""}) << report;
        EXPECT_EQ(members(report, "\"certification\":"), std::vector<std::string>{"\"\""}) << report;
        std::string check;
        EXPECT_TRUE(qpdf_clean(out, &check)) << label << ": " << check;
        if (have_tool("mutool")) {  // mutool names the signed widget
            std::string seen = peer("mutool sign " + shell_quote(out) + " 2>&1");
            EXPECT_NE(seen.find(std::to_string(c.widget) + ": Distinguished name: cn=Test Signer"), std::string::npos)
                << label << ": " << seen;
        }
        // pdfsig reads a kid widget's value where the field has kids: the
        // widget carries it too.
        if (have_tool("pdfsig")) {
            std::vector<std::string> expected_verdicts = {c.widget == 6 ? "valid" : "unsigned",
                                                          c.widget == 6 ? "unsigned" : "valid"};
            EXPECT_EQ(pdfsig_verdicts(out), expected_verdicts) << label;
        }
    }
}

// A new field of a name no field has, beside the empty ones; then the
// second empty field signed after the first, both intact.
TEST(FormSigning, NewNamedFieldAndBothEmptyFields) {
    TempDir dir;
    std::string first = dir.file("first.pdf"), second = dir.file("second.pdf"), third = dir.file("third.pdf");
    ASSERT_EQ(sign_form(contract(), first, "Customer", true), "");
    std::string list = listed(first);
    EXPECT_EQ(list.compare(0, strlen(kFieldsBefore) - 1, kFieldsBefore, strlen(kFieldsBefore) - 1), 0) << list;
    EXPECT_NE(list.find("{\"name\":\"Customer\",\"type\":\"Sig\",\"signed\":true,\"page\":1,\"rect\":[300,300,450,340]}"),
              std::string::npos)
        << list;
    ASSERT_EQ(sign_form(first, second, "Approver", true), "");
    ASSERT_EQ(sign_form(second, third, "Witness", false), "");
    std::string report = pdfsign_verify(third.c_str());
    EXPECT_EQ(members(report, "\"changes_after\":"),
              (std::vector<std::string>{"\"signatures\"", "\"signatures\"", "\"none\""}))
        << report;
    EXPECT_NE(report.find("\"document_intact\":true"), std::string::npos) << report;
    std::string check;
    EXPECT_TRUE(qpdf_clean(third, &check)) << check;
    if (have_tool("pdfsig")) {
        std::vector<std::string> verdicts = pdfsig_verdicts(third);
        ASSERT_GE(verdicts.size(), 2u);
        EXPECT_EQ(verdicts[0], "valid");  // Approver, then the new field
        EXPECT_EQ(verdicts.back(), "valid");
    }
    // Once signed, a field takes no second signature.
    EXPECT_NE(sign_form(third, dir.file("again.pdf"), "Approver", false).find("the field Approver is signed already"),
              std::string::npos);
    EXPECT_FALSE(file_exists(dir.file("again.pdf")));
}

// text with the first `from` replaced by `to`.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in " << text;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// A /Lock's action picks the fields made read-only: each keeps its other
// flags; the signed field, and one that is read-only already, stay as
// they were.  A read-only signature field takes no signature.
TEST(FormSigning, LockActions) {
    auto form = [](const std::string &lock) {
        return build_pdf({
            {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 10 0 R] >> >>"},
            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 5 0 R 6 0 R 7 0 R 9 0 R 10 0 R] >>"},
            {4, "<< /FT /Sig /T (S) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R " + lock + " >>"},
            {5, "<< /FT /Tx /T (A) /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /P 3 0 R >>"},
            {6, "<< /FT /Tx /T (B) /Ff 2 /Type /Annot /Subtype /Widget /Rect [0 20 10 30] /P 3 0 R >>"},
            {7, "<< /FT /Tx /T (R) /Ff 1 /Type /Annot /Subtype /Widget /Rect [0 40 10 50] /P 3 0 R >>"},
            {8, "<< /FT /Tx /Ff 4096 /T (G) /Kids [9 0 R] >>"},
            {9, "<< /T (k) /Parent 8 0 R /Type /Annot /Subtype /Widget /Rect [0 60 10 70] /P 3 0 R >>"},
            {10, "<< /FT /Sig /T (Late) /Ff 1 /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>"},
        });
    };
    struct Case {
        const char *lock;
        const char *flags[6];  // the /Ff written again for A, B, G.k, Late, S, R ("": none)
    } cases[] = {
        {"/Lock << /Action /All >>", {"1", "3", "4097", "", "", ""}},
        {"/Lock << /Type /SigFieldLock /Action /Include /Fields [(A) (G.k) (R) (S)] >>", {"1", "", "4097", "", "", ""}},
        {"/Lock << /Action /Exclude /Fields [(A)] >>", {"", "3", "4097", "", "", ""}},
        {"/Lock << /Action /Include /Fields 11 0 R >>", {"", "", "", "", "", ""}},  // no such object: nothing named
        {"", {"", "", "", "", "", ""}},
    };
    const int objects[6] = {5, 6, 9, 10, 4, 7};
    TempDir dir;
    for (const Case &c : cases) {
        write_file(dir.file("in.pdf"), form(c.lock));
        std::string out = dir.file("out.pdf");
        ASSERT_EQ(sign_form(dir.file("in.pdf"), out, "S", false), "") << c.lock;
        std::string update = "\n" + text_of(out).substr(form(c.lock).size());
        for (int i = 0; i < 6; i++) {
            std::string defined = last_definition(update, objects[i]);
            size_t ff = defined.rfind("/Ff ");
            std::string flags = ff == std::string::npos ? "" : defined.substr(ff + 4, defined.find_first_of(" >", ff + 4) - ff - 4);
            EXPECT_EQ(flags, c.flags[i]) << c.lock << ", object " << objects[i] << ": " << defined;
        }
        std::string report = pdfsign_verify(out.c_str());
        EXPECT_NE(report.find("\"valid\":true"), std::string::npos) << report;
    }
    write_file(dir.file("in.pdf"), form(""));
    EXPECT_NE(sign_form(dir.file("in.pdf"), dir.file("late.pdf"), "Late", false).find("the field Late is read-only"),
              std::string::npos);
}

// What a later revision does to a form, for the table below.
enum later_change { SIGN_APPROVER, FILL_NAME, ADD_NOTE, REMOVE_NOTE, CHANGE_FONT };

// Makes the change to the signed file at path.
void make_change(const std::string &path, later_change change) {
    // The page as the signed file has it, its list of annotations
    // holding the note 11 (and the new field's widget after it).
    std::string page = last_definition(text_of(path), 3);
    const std::string look = "/Tx BMC BT /Helv 12 Tf 2 6 Td (John Doe) Tj ET EMC";
    switch (change) {
    case SIGN_APPROVER: {
        std::string signed_path = path + ".signed";
        ASSERT_EQ(sign_form(path, signed_path, "Approver", true), "");
        ASSERT_EQ(rename(signed_path.c_str(), path.c_str()), 0);
        return;
    }
    case FILL_NAME:
        append_update(path, {{5, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /V (John Doe) /DA (/Helv 12 Tf 0 g) "
                                 "/Rect [72 600 300 624] /P 3 0 R /F 4 /AP << /N 40 0 R >> >>"},
                             {40, "<< /Type /XObject /Subtype /Form /BBox [0 0 228 24] /Resources << /Font << /Helv 9 0 R "
                                  ">> >> /Length " + std::to_string(look.size()) + " >>\nstream\n" + look + "\nendstream"}});
        return;
    case ADD_NOTE:
        append_update(path, {{41, "<< /Type /Annot /Subtype /Text /Rect [540 650 560 670] /Contents (Agreed) /P 3 0 R >>"},
                             {3, replaced(page, "11 0 R", "11 0 R 41 0 R")}});
        return;
    case REMOVE_NOTE:
        append_update(path, {{3, replaced(page, "11 0 R", "")}});
        return;
    case CHANGE_FONT:
        append_update(path, {{9, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>"}});
        return;
    }
}

// Each certification level, or an approval signature, followed by one
// change: the first signature's "changes_after" as its permissions say.
TEST(Certification, LaterChangesJudgedByItsPermissions) {
    struct Case {
        int certify;
        later_change change;
        const char *changes_after;
    } cases[] = {
        {1, SIGN_APPROVER, "other"},    {1, FILL_NAME, "other"},        {1, ADD_NOTE, "other"},
        {2, SIGN_APPROVER, "signatures"}, {2, FILL_NAME, "signatures"}, {2, ADD_NOTE, "other"},
        {2, REMOVE_NOTE, "other"},      {2, CHANGE_FONT, "other"},
        {3, SIGN_APPROVER, "signatures"}, {3, FILL_NAME, "signatures"}, {3, ADD_NOTE, "signatures"},
        {3, REMOVE_NOTE, "signatures"}, {3, CHANGE_FONT, "other"},
        {0, SIGN_APPROVER, "signatures"}, {0, FILL_NAME, "other"},      {0, ADD_NOTE, "other"},
    };
    const char *names[] = {"", "no-changes", "form-filling", "annotations"};
    TempDir dir;
    for (const Case &c : cases) {
        std::string label = std::string("level ") + std::to_string(c.certify) + ", change " + std::to_string(c.change);
        std::string out = dir.file("out.pdf");
        ASSERT_EQ(sign_form(contract(), out, nullptr, false, c.certify), "") << label;
        std::string first = pdfsign_verify(out.c_str());
        EXPECT_EQ(members(first, "\"certification\":"), std::vector<std::string>{std::string("\"") + names[c.certify] + "\""})
            << first;
        std::string pdf = text_of(out);
        EXPECT_EQ(pdf.find("/Perms << ") != std::string::npos, c.certify != 0) << label;
        if (c.certify) {
            EXPECT_NE(pdf.find("/TransformMethod /DocMDP /TransformParams << /Type /TransformParams /P " +
                               std::to_string(c.certify) + " /V /1.2 >>"),
                      std::string::npos)
                << label;
        }
        make_change(out, c.change);
        std::string report = pdfsign_verify(out.c_str());
        std::vector<std::string> changes = members(report, "\"changes_after\":");
        ASSERT_FALSE(changes.empty()) << report;
        EXPECT_EQ(changes[0], std::string("\"") + c.changes_after + "\"") << label << ": " << report;
        EXPECT_EQ(members(report, "\"valid\":")[0], "true") << label << ": " << report;
        std::string check;
        EXPECT_TRUE(qpdf_clean(out, &check)) << label << ": " << check;
        if (have_tool("pdfsig")) {  // the certification, and Approver when it was signed
            std::vector<std::string> verdicts = pdfsig_verdicts(out);
            long valid = std::count(verdicts.begin(), verdicts.end(), "valid");
            EXPECT_EQ(valid, c.change == SIGN_APPROVER ? 2 : 1) << label;
        }
    }
}

// A signature that claims to certify but is not the file's first (the
// form did not list the one before it) permits no more than an approval
// signature: an annotation after it is a change.  Its claim is reported.
TEST(Certification, OnlyTheFirstSignaturePermits) {
    TempDir dir;
    std::string approved = dir.file("approved.pdf"), hidden = dir.file("hidden.pdf"), out = dir.file("out.pdf");
    ASSERT_EQ(sign_form(contract(), approved, nullptr, false), "");
    // The form listed again without the new field: its signature is out of the form's sight.
    ASSERT_EQ(rename(approved.c_str(), hidden.c_str()), 0);
    append_update(hidden, {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R 7 0 R] /DA (/Helv 0 Tf 0 g) "
                               "/DR << /Font << /Helv 9 0 R >> >> >> >>"}});
    ASSERT_EQ(sign_form(hidden, out, nullptr, false, 3), "");
    make_change(out, ADD_NOTE);
    std::string report = pdfsign_verify(out.c_str());
    EXPECT_EQ(members(report, "\"certification\":"), (std::vector<std::string>{"\"\"", "\"annotations\""})) << report;
    EXPECT_EQ(members(report, "\"changes_after\":"), (std::vector<std::string>{"\"other\"", "\"other\""})) << report;
}

// A certification must be the first signature; the level is checked; the
// tool names the levels.
TEST(Certification, RefusedAfterASignatureAndOutOfRange) {
    TempDir dir;
    std::string approved = dir.file("approved.pdf"), out = dir.file("out.pdf");
    ASSERT_EQ(sign_form(contract(), approved, "Approver", false), "");
    EXPECT_NE(sign_form(approved, out, "Witness", false, 2).find("cannot certify"), std::string::npos);
    EXPECT_FALSE(file_exists(out));
    for (int level : {-1, 4})
        EXPECT_NE(sign_form(contract(), out, nullptr, false, level).find("The certification level"), std::string::npos)
            << level;

    std::string creds = shell_quote(signer_pem());
    std::string in = shell_quote(contract()), to = shell_quote(out);
    ToolRun certified = tool("sign " + in + " " + to + " --cert " + creds + " --field Approver --visible --certify form-filling");
    EXPECT_EQ(certified.status, 0) << certified.err;
    ToolRun shown = tool("verify --json " + to);
    EXPECT_NE(shown.out.find("\"certification\":\"form-filling\""), std::string::npos) << shown.out;
    ToolRun bad = tool("sign " + in + " " + to + " --cert " + creds + " --certify everything");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--certify takes no-changes, form-filling or annotations"), std::string::npos) << bad.err;
    ToolRun boxless = tool("sign " + in + " " + to + " --cert " + creds + " --visible");
    EXPECT_EQ(boxless.status, 2);
    EXPECT_NE(boxless.err.find("--visible without a box needs --field"), std::string::npos) << boxless.err;
}

}  // namespace
