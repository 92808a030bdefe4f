// Listing a document's form fields: fully qualified names, inherited types,
// signed or empty signature fields, the page and rectangle of the first
// widget, in the library's JSON and the tool's lines; and walks of hostile
// field trees that must end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdfsign.h"
#include "sign_support.h"
#include "support.h"

using namespace testing_support;
using namespace sign_support;

namespace {

// Two pages and a form: an empty signature field on page 2 (its page by
// /P), a text field on page 1, a text group "form" whose kid "street" has
// no /P (its page found in page 2's /Annots) and whose kid "city" has two
// widgets on pages 1 and 2, a signed signature field whose /FT its parent
// gives, and a parent's /Kids array given by reference.
std::string form_pdf() {
    return build_pdf({
        {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R 7 0 R 12 0 R] /SigFlags 3 >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [6 0 R 10 0 R 13 0 R 14 0 R] >>"},
        {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 15 0 R >>"},
        {5, "<< /FT /Sig /T (Sig1) /Type /Annot /Subtype /Widget /F 132 /Rect [72 72 272.5 122] /P 4 0 R >>"},
        {6, "<< /FT /Tx /T <FEFF006E0061006D0065> /Type /Annot /Subtype /Widget /Rect [100 700 300 720] /P 3 0 R >>"},
        {7, "<< /FT /Tx /T (form) /Kids 16 0 R >>"},
        {8, "<< /T (street) /Parent 7 0 R /Type /Annot /Subtype /Widget /Rect [10 20 30 40] >>"},
        {9, "<< /T (city) /Parent 7 0 R /Kids [10 0 R 11 0 R] >>"},
        {10, "<< /Parent 9 0 R /Type /Annot /Subtype /Widget /Rect [1 2 3 4] /P 3 0 R >>"},
        {11, "<< /Parent 9 0 R /Type /Annot /Subtype /Widget /Rect [5 6 7 8] /P 4 0 R >>"},
        {12, "<< /FT /Sig /T (sigs) /Kids [13 0 R] >>"},
        {13, "<< /T (approved) /Parent 12 0 R /V 17 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>"},
        {14, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] >>"},
        {15, "[5 0 R 8 0 R 11 0 R]"},
        {16, "[8 0 R 9 0 R]"},
        {17, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0 0 0] /Contents <00> >>"},
    });
}

const char kFormList[] =
    "[{\"name\":\"Sig1\",\"type\":\"Sig\",\"signed\":false,\"page\":2,\"rect\":[72,72,272.5,122]},"
    "{\"name\":\"name\",\"type\":\"Tx\",\"page\":1,\"rect\":[100,700,300,720]},"
    "{\"name\":\"form.street\",\"type\":\"Tx\",\"page\":2,\"rect\":[10,20,30,40]},"
    "{\"name\":\"form.city\",\"type\":\"Tx\",\"page\":1,\"rect\":[1,2,3,4]},"
    "{\"name\":\"sigs.approved\",\"type\":\"Sig\",\"signed\":true,\"page\":1,\"rect\":[0,0,0,0]}]";

const char kFormLines[] =
    "Sig1\tSig\tempty\t2\t72 72 272.5 122\n"
    "name\tTx\t-\t1\t100 700 300 720\n"
    "form.street\tTx\t-\t2\t10 20 30 40\n"
    "form.city\tTx\t-\t1\t1 2 3 4\n"
    "sigs.approved\tSig\tsigned\t1\t0 0 0 0\n";

std::string listed_pdf(const std::string &pdf) {
    TempDir dir;
    write_file(dir.file("in.pdf"), pdf);
    return listed(dir.file("in.pdf"));
}

TEST(FieldList, NamesTypesPagesAndRectangles) {
    EXPECT_EQ(listed_pdf(form_pdf()), kFormList);
}

TEST(FieldList, SameFromObjectStreams) {
    if (!have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    TempDir dir;
    write_file(dir.file("in.pdf"), form_pdf());
    int rc = run("qpdf --object-streams=generate " + shell_quote(dir.file("in.pdf")) + " " +
                 shell_quote(dir.file("packed.pdf")));
    ASSERT_TRUE(rc == 0 || rc == 3);
    EXPECT_EQ(listed(dir.file("packed.pdf")), kFormList);
}

// qpdf's own view of the form names the same terminal fields.
TEST(FieldList, NamesAgreeWithQpdf) {
    if (!have_tool("qpdf") || !have_tool("python3")) GTEST_SKIP() << "qpdf or python3 not installed";
    TempDir dir;
    write_file(dir.file("in.pdf"), form_pdf());
    std::string names;
    run("qpdf --json --json-key=acroform " + shell_quote(dir.file("in.pdf")) +
            " | python3 -c 'import json,sys; f=json.load(sys.stdin)[\"acroform\"][\"fields\"];"
            " print(\" \".join(sorted(set(x[\"fullname\"] for x in f))))'",
        &names);
    EXPECT_EQ(names, "Sig1 form.city form.street name sigs.approved\n");
}

TEST(FieldList, DocumentsWithoutFields) {
    EXPECT_EQ(listed(source_file("examples/sample.pdf")), "[]");
    const std::vector<std::string> forms = {
        "<< /Type /Catalog /Pages 2 0 R >>",                              // no form
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] >> >>",  // an empty one
        "<< /Type /Catalog /Pages 2 0 R /AcroForm 3 0 R >>",             // no such object
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [<< /T (x) >>] >> >>",  // no type
    };
    for (const std::string &catalog : forms)
        EXPECT_EQ(listed_pdf(build_pdf({{1, catalog}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"}})), "[]")
            << catalog;
}

// Trees that loop or nest without end: each walk ends, and what can be
// named is.
TEST(FieldList, HostileTreesEnd) {
    struct Case {
        const char *what;
        std::vector<PdfObject> objects;
        const char *list;
    } cases[] = {
        {"a kid that is its own parent",
         {{3, "<< /FT /Tx /T (a) /Kids [3 0 R 4 0 R] >>"}, {4, "<< /T (b) /Rect [0 0 1 1] >>"}},
         "[{\"name\":\"a.b\",\"type\":\"Tx\",\"page\":null,\"rect\":[0,0,1,1]}]"},
        {"two fields each the other's kid",
         {{3, "<< /FT /Ch /T (a) /Kids [4 0 R] >>"}, {4, "<< /T (b) /Kids [3 0 R] >>"}},
         "[{\"name\":\"a.b\",\"type\":\"Ch\",\"page\":null,\"rect\":null}]"},
        {"a /Kids array that holds itself", {{3, "<< /FT /Btn /T (a) /Kids 3 0 R >>"}},
         "[{\"name\":\"a\",\"type\":\"Btn\",\"page\":null,\"rect\":null}]"},
        {"a bad /Rect and a /P that is no page",
         {{3, "<< /FT /Tx /T (a) /Rect [0 0 (x) 1] /P 1 0 R >>"}},
         "[{\"name\":\"a\",\"type\":\"Tx\",\"page\":null,\"rect\":null}]"},
    };
    for (const Case &c : cases) {
        std::vector<PdfObject> objects = {
            {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [3 0 R] >> >>"},
            {2, "<< /Type /Pages /Kids [] /Count 0 >>"}};
        objects.insert(objects.end(), c.objects.begin(), c.objects.end());
        EXPECT_EQ(listed_pdf(build_pdf(objects)), c.list) << c.what;
    }
    // A chain of fields far deeper than the walk goes.
    std::vector<PdfObject> deep = {
        {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [3 0 R] >> >>"},
        {2, "<< /Type /Pages /Kids [] /Count 0 >>"}};
    for (int n = 3; n < 3 + 5000; ++n)
        deep.push_back({n, "<< /FT /Tx /T (f) /Kids [" + std::to_string(n + 1) + " 0 R] >>"});
    std::string list = listed_pdf(build_pdf(deep));
    EXPECT_EQ(list.compare(0, 11, "[{\"name\":\"f"), 0) << list.substr(0, 80);
}

TEST(FieldList, FilesThatCannotBeListed) {
    TempDir dir;
    write_file(dir.file("text.pdf"), std::string("just some text\n"));
    write_file(dir.file("empty.pdf"), std::string());
    EXPECT_EQ(listed(dir.file("missing.pdf")).compare(0, 26, "NULL: Failed to open file:"), 0);
    EXPECT_EQ(listed(dir.file("text.pdf")).compare(0, 20, "NULL: Not a PDF file"), 0);
    EXPECT_EQ(listed(dir.file("empty.pdf")).compare(0, 20, "NULL: Not a PDF file"), 0);
    EXPECT_EQ(listed(dir.path()).compare(0, 26, "NULL: Failed to open file:"), 0);
    char *none = pdfsign_list_fields(nullptr);
    EXPECT_EQ(none, nullptr);
    pdfsign_free(nullptr);
}

TEST(FieldsCommand, LinesJsonAndExitStatuses) {
    TempDir dir;
    write_file(dir.file("form.pdf"), form_pdf());
    write_file(dir.file("text.pdf"), std::string("no pdf\n"));
    std::string form = shell_quote(dir.file("form.pdf"));
    ToolRun lines = tool("fields " + form);
    EXPECT_EQ(lines.status, 0);
    EXPECT_EQ(lines.out, kFormLines);
    ToolRun json = tool("fields --json " + form);
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, std::string(kFormList) + "\n");
    ToolRun none = tool("fields " + shell_quote(source_file("examples/sample.pdf")));
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
    ToolRun missing = tool("fields " + shell_quote(dir.file("missing.pdf")));
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("Failed to open file"), std::string::npos);
    ToolRun text = tool("fields " + shell_quote(dir.file("text.pdf")));
    EXPECT_EQ(text.status, 2);
    EXPECT_NE(text.err.find("Not a PDF file"), std::string::npos);
    for (const char *args : {"fields", "fields a.pdf b.pdf", "fields --jsn a.pdf"}) {
        ToolRun bad = tool(args);
        EXPECT_EQ(bad.status, 2) << args;
        EXPECT_NE(bad.err.find("usage: pdfsign fields"), std::string::npos) << args;
    }
    EXPECT_EQ(tool("fields --help").status, 0);
}

// pdfsig lists the same two signature fields, the first one not signed.
TEST(FieldList, SignatureFieldsAgreeWithPdfsig) {
    if (!have_tool("pdfsig")) GTEST_SKIP() << "pdfsig not installed";
    TempDir dir;
    write_file(dir.file("form.pdf"), form_pdf());
    std::string out;
    run("pdfsig -nocert " + shell_quote(dir.file("form.pdf")), &out);
    size_t first = out.find("Signature Field Name: Sig1"), second = out.find("Signature Field Name: sigs.approved");
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_NE(second, std::string::npos) << out;
    EXPECT_NE(out.find("not signed", first), std::string::npos) << out;
    EXPECT_EQ(out.find("not signed", second), std::string::npos) << out;
    EXPECT_EQ(out.find("Signature #3"), std::string::npos) << out;
}

// Signing with a field name: a new one is taken (written as a text string,
// listed back the same, after the fields of the inline form, all kept); the
// name of a field that cannot take a signature (signed already, or no
// signature field) is refused, and so is a new name that could not be a
// top-level field's.  Signing into the empty field is tested with the forms.
TEST(FieldName, NewNamesAreTakenExistingOnesRefused) {
    TempDir dir;
    write_file(dir.file("form.pdf"), form_pdf());
    std::string creds = source_file("examples/demo-credentials/demo.pem");
    struct Case {
        const char *name;
        bool visible;
        const char *failure;  // the start of the error, or NULL when signed
    } cases[] = {
        {"Approval", false, nullptr},
        {"Freigabe M\xc3\xbcller", true, nullptr},
        {"form", true, "cannot sign "},
        {"name", false, "cannot sign "},
        {"sigs.approved", false, "cannot sign "},
        {"new.name", false, "The field name new.name has a period"},
        {"tab\tbed", false, "The field name tab\tbed has a control character"},
        {"0123456789012345678901234567890123456789012345678901234567890123", false,
         "The field name 0123456789012345678901234567890123456789012345678901234567890123 is longer"},
    };
    for (const Case &c : cases) {
        std::string out = dir.file("out.pdf");
        remove(out.c_str());
        pdfsign_options o;
        pdfsign_options_init(&o);
        o.field_name = c.name;
        o.visible = c.visible;
        o.width = o.height = 50;
        int ok = pdfsign_sign_with_options(dir.file("form.pdf").c_str(), out.c_str(), creds.c_str(), nullptr, &o);
        if (c.failure) {
            EXPECT_EQ(ok, 0) << c.name;
            std::string error = pdfsign_last_error();
            EXPECT_EQ(error.compare(0, strlen(c.failure), c.failure), 0) << error;
            if (strcmp(c.failure, "cannot sign ") == 0) {
                const char *why = strcmp(c.name, "sigs.approved") == 0 ? " is signed already" : " is not a signature field";
                EXPECT_NE(error.find(std::string("the field ") + c.name + why), std::string::npos) << error;
            }
            EXPECT_FALSE(file_exists(out)) << c.name;
            continue;
        }
        ASSERT_EQ(ok, 1) << c.name << ": " << pdfsign_last_error();
        std::string list = listed(out);
        std::string entry = std::string("{\"name\":\"") + c.name + "\",\"type\":\"Sig\",\"signed\":true,\"page\":1,";
        EXPECT_NE(list.find(entry), std::string::npos) << list;
        EXPECT_EQ(list.compare(0, strlen(kFormList) - 1, kFormList, strlen(kFormList) - 1), 0) << list;
        const char *report = pdfsign_verify(out.c_str());
        // The new signature covers the whole file (the fixture's own one is no real signature).
        EXPECT_NE(strstr(report, "\"valid\":true,"), nullptr) << report;
        EXPECT_NE(strstr(report, "\"coverage\":\"whole\",\"changes_after\":\"none\""), nullptr) << report;
    }
    // Without a name, the default one.
    pdfsign_options o;
    pdfsign_options_init(&o);
    o.field_name = "";
    ASSERT_EQ(pdfsign_sign_with_options(dir.file("form.pdf").c_str(), dir.file("out.pdf").c_str(), creds.c_str(),
                                        nullptr, &o),
              1);
    EXPECT_NE(listed(dir.file("out.pdf")).find("{\"name\":\"Signature_"), std::string::npos);
}

TEST(FieldName, ToolOption) {
    TempDir dir;
    write_file(dir.file("form.pdf"), form_pdf());
    std::string creds = shell_quote(source_file("examples/demo-credentials/demo.pem"));
    std::string in = shell_quote(dir.file("form.pdf")), out = shell_quote(dir.file("out.pdf"));
    ToolRun taken = tool("sign " + in + " " + out + " --cert " + creds + " --field name");
    EXPECT_EQ(taken.status, 1);
    EXPECT_NE(taken.err.find("the field name is not a signature field"), std::string::npos) << taken.err;
    ToolRun signed_run = tool("sign " + in + " " + out + " --cert " + creds + " --field Approval");
    EXPECT_EQ(signed_run.status, 0) << signed_run.err;
    ToolRun fields = tool("fields " + out);
    EXPECT_NE(fields.out.find("\nApproval\tSig\tsigned\t1\t0 0 0 0\n"), std::string::npos) << fields.out;
}

}  // namespace
