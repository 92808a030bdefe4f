// Helpers of the tests that sign documents: small hand-written PDFs, one
// call that signs a file with test credentials, the signature's bytes read
// back from a signed file, the last cross-reference section, and the
// verdicts of the peer tools (qpdf, pdfsig, mutool, openssl cms).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pdfsign.h"
#include "support.h"

namespace sign_support {

using testing_support::bytes;

// Test-only credentials made by tests/fixtures/gen_creds.sh.
inline std::string signer_pem() { return testing_support::testdata("creds/signer.pem"); }
inline std::string signer_p12() { return testing_support::testdata("creds/signer.p12"); }
constexpr const char *kP12Password = "test-password";
constexpr const char *kSignerName = "Test Signer";

// What pdfsign_sign / pdfsign_sign_visible get besides the paths.
struct SignRequest {
    const char *password = nullptr;
    const char *reason = nullptr;
    const char *location = nullptr;
    bool visible = false;
    int page = 1;
    float x = 0, y = 0, width = 0, height = 0;
};

// Signs input into output: "" on success, else the library's error text.
inline std::string sign_file(const std::string &input, const std::string &output,
                             const std::string &creds, const SignRequest &r = SignRequest()) {
    int ok = r.visible ? pdfsign_sign_visible(input.c_str(), output.c_str(), creds.c_str(),
                                              r.password, r.page, r.x, r.y, r.width, r.height,
                                              r.reason, r.location)
                       : pdfsign_sign(input.c_str(), output.c_str(), creds.c_str(), r.password,
                                      r.reason, r.location);
    std::string error = pdfsign_last_error();
    if (ok == 1 && error.empty()) return "";
    return error.empty() ? "failed without a message" : error;
}

/* ---- Hand-written PDFs ----------------------------------------------------- */

struct PdfObject {
    int num;
    std::string body;  // what stands between "N 0 obj" and "endobj"
};

// How a hand-written PDF is laid out.
struct PdfLayout {
    std::string eol = "\n";       // line end of every line ("\r\n" for CR LF files)
    bool final_eol = true;        // a line end after %%EOF
    int size = 0;                 // trailer /Size; 0: highest object number + 1
    std::string trailer_extra;    // more trailer keys, e.g. "/Info 9 0 R"
    // BROKEN: an offset beyond the file; WRONG: the offset of the first
    // object's header, inside the file but no table
    enum Startxref { VALID, BROKEN, WRONG, MISSING } startxref = VALID;
    std::string after_eof;        // bytes after %%EOF and its line end
};

// A PDF of the given objects with a classic cross-reference table whose
// offsets are right (unless the layout breaks startxref on purpose).
inline std::string build_pdf(const std::vector<PdfObject> &objects,
                             const PdfLayout &layout = PdfLayout()) {
    const std::string &eol = layout.eol;
    std::string pdf = "%PDF-1.7" + eol + "%\xe2\xe3\xcf\xd3" + eol;
    int highest = 0;
    for (const PdfObject &o : objects) highest = o.num > highest ? o.num : highest;
    std::vector<long> offsets(static_cast<size_t>(highest) + 1, -1);
    for (const PdfObject &o : objects) {
        offsets[static_cast<size_t>(o.num)] = static_cast<long>(pdf.size());
        pdf += std::to_string(o.num) + " 0 obj" + eol + o.body + eol + "endobj" + eol;
    }
    long xref = static_cast<long>(pdf.size());
    std::string entry_end = eol == "\r\n" ? "\r\n" : " \n";
    pdf += "xref" + eol + "0 " + std::to_string(highest + 1) + eol;
    char line[32];
    for (int n = 0; n <= highest; ++n) {
        long at = offsets[static_cast<size_t>(n)];
        snprintf(line, sizeof line, "%010ld %05d %c", at < 0 ? 0 : at, n ? 0 : 65535,
                 at < 0 ? 'f' : 'n');
        pdf += line + entry_end;
    }
    int size = layout.size ? layout.size : highest + 1;
    pdf += "trailer" + eol + "<< /Size " + std::to_string(size) + " /Root 1 0 R " +
           layout.trailer_extra + ">>" + eol;
    if (layout.startxref == PdfLayout::VALID) pdf += "startxref" + eol + std::to_string(xref) + eol;
    if (layout.startxref == PdfLayout::BROKEN) pdf += "startxref" + eol + "999999999" + eol;
    if (layout.startxref == PdfLayout::WRONG)
        pdf += "startxref" + eol + std::to_string(offsets[static_cast<size_t>(objects[0].num)]) + eol;
    pdf += "%%EOF";
    if (layout.final_eol) pdf += eol;
    return pdf + layout.after_eof;
}

inline std::string page_content_stream(const std::string &text) {
    std::string content = "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET";
    return "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
           "\nendstream";
}

// Catalog 1, pages 2, then one page per text (3, 4, ...), their contents
// and a shared Helvetica font as the last object.
inline std::vector<PdfObject> document_objects(const std::vector<std::string> &page_texts,
                                               const std::string &catalog_extra = "") {
    int pages = static_cast<int>(page_texts.size());
    int font = 3 + 2 * pages;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
    std::vector<PdfObject> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + ">>"},
        {2, "<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(pages) + " >>"},
    };
    for (int i = 0; i < pages; ++i)
        objects.push_back({3 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] "
                                  "/Contents " + std::to_string(3 + pages + i) +
                                      " 0 R /Resources << /Font << /F1 " + std::to_string(font) +
                                      " 0 R >> >> >>"});
    for (int i = 0; i < pages; ++i)
        objects.push_back({3 + pages + i, page_content_stream(page_texts[static_cast<size_t>(i)])});
    objects.push_back({font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
    return objects;
}

/* ---- Reading a signed file back --------------------------------------------- */

// The last signature of a signed file: its /ByteRange, the SignedData DER
// (cut to its own length) and the bytes that the range covers.
struct SignatureBytes {
    std::vector<long long> range;
    bytes der;
    bytes covered;
    size_t contents_digits = 0;  // hexadecimal digits between < and >
};

inline bool last_signature(const bytes &pdf, SignatureBytes *out) {
    std::string text(pdf.begin(), pdf.end());
    size_t at = text.rfind("/ByteRange [");
    if (at == std::string::npos) return false;
    long long r[4];
    if (sscanf(text.c_str() + at, "/ByteRange [ %lld %lld %lld %lld ]", &r[0], &r[1], &r[2],
               &r[3]) != 4)
        return false;
    out->range.assign(r, r + 4);
    if (r[0] != 0 || r[1] < 0 || r[2] <= r[1] || r[3] < 0 ||
        static_cast<size_t>(r[2] + r[3]) > pdf.size() || text[static_cast<size_t>(r[1])] != '<' ||
        text[static_cast<size_t>(r[2] - 1)] != '>')
        return false;
    std::string hex = text.substr(static_cast<size_t>(r[1] + 1),
                                  static_cast<size_t>(r[2] - r[1] - 2));
    out->contents_digits = hex.size();
    bytes der = testing_support::from_hex(hex);
    // DER length: 30 then a short or long length.
    if (der.size() < 2 || der[0] != 0x30) return false;
    size_t len = der[1], head = 2;
    if (len & 0x80) {
        size_t n = len & 0x7f;
        if (n == 0 || n > 4 || der.size() < 2 + n) return false;
        len = 0;
        for (size_t i = 0; i < n; ++i) len = len << 8 | der[2 + i];
        head = 2 + n;
    }
    if (head + len > der.size()) return false;
    out->der.assign(der.begin(), der.begin() + static_cast<long>(head + len));
    out->covered.assign(pdf.begin(), pdf.begin() + r[1]);
    out->covered.insert(out->covered.end(), pdf.begin() + r[2], pdf.begin() + r[2] + r[3]);
    return true;
}

// The last cross-reference section of a file: where it is, its subsections
// (first number, count), its entries and its trailer dictionary.
struct XrefSection {
    long long offset = -1;
    std::vector<std::pair<long, long>> subsections;
    struct Entry {
        long num;
        long long offset;
        int gen;
        char type;
    };
    std::vector<Entry> entries;
    std::string trailer;
};

inline bool last_xref(const bytes &pdf, XrefSection *out) {
    std::string text(pdf.begin(), pdf.end());
    size_t sx = text.rfind("startxref");
    if (sx == std::string::npos) return false;
    out->offset = atoll(text.c_str() + sx + 9);
    if (out->offset < 0 || static_cast<size_t>(out->offset) + 5 > text.size() ||
        text.compare(static_cast<size_t>(out->offset), 5, "xref\n") != 0)
        return false;
    size_t pos = static_cast<size_t>(out->offset) + 5;
    while (text.compare(pos, 7, "trailer") != 0) {
        long first, count;
        int used = 0;
        if (sscanf(text.c_str() + pos, "%ld %ld\n%n", &first, &count, &used) != 2 || !used)
            return false;
        out->subsections.push_back({first, count});
        pos += static_cast<size_t>(used);
        for (long i = 0; i < count; ++i, pos += 20) {
            if (pos + 20 > text.size() || text[pos + 10] != ' ' || text[pos + 16] != ' ' ||
                text.compare(pos + 18, 2, " \n") != 0)
                return false;
            out->entries.push_back({first + i, atoll(text.substr(pos, 10).c_str()),
                                    atoi(text.substr(pos + 11, 5).c_str()), text[pos + 17]});
        }
    }
    size_t end = text.find(">>", pos);
    if (end == std::string::npos) return false;
    out->trailer = text.substr(pos, end + 2 - pos);
    return true;
}

/* ---- The tool ---------------------------------------------------------------- */

struct ToolRun {
    int status;
    std::string out, err;
};

// Runs the pdfsign tool with the arguments (quoted as the shell needs):
// its exit status and what it printed.
inline ToolRun tool(const std::string &args) {
    testing_support::TempDir dir;
    ToolRun r;
    r.status = testing_support::run("{ " + testing_support::shell_quote(testing_support::tool_file()) + " " + args +
                                    " >" + testing_support::shell_quote(dir.file("out")) + " 2>" +
                                    testing_support::shell_quote(dir.file("err")) + "; }");
    bytes out = testing_support::read_file(dir.file("out")), err = testing_support::read_file(dir.file("err"));
    r.out.assign(out.begin(), out.end());
    r.err.assign(err.begin(), err.end());
    return r;
}

/* ---- Peers ------------------------------------------------------------------- */

inline std::string peer(const std::string &command) {
    std::string output;
    testing_support::run(command, &output);
    return output;
}

// qpdf --check finds neither errors nor warnings.
inline bool qpdf_clean(const std::string &path, std::string *output) {
    return testing_support::run("qpdf --check " + testing_support::shell_quote(path), output) == 0;
}

// openssl cms accepts the last signature's SignedData over its byte range.
inline bool cms_verifies(const bytes &pdf, const std::string &work_dir, std::string *output) {
    SignatureBytes sig;
    if (!last_signature(pdf, &sig)) {
        *output = "no readable signature";
        return false;
    }
    std::string der = work_dir + "/sig.der", data = work_dir + "/signed.bin";
    testing_support::write_file(der, sig.der);
    testing_support::write_file(data, sig.covered);
    return testing_support::run("openssl cms -verify -binary -inform DER -noverify -in " +
                                    testing_support::shell_quote(der) + " -content " +
                                    testing_support::shell_quote(data) + " -out /dev/null",
                                output) == 0;
}

// The library's list of the file's fields, or "NULL: " and the error.
inline std::string listed(const std::string &path) {
    char *list = pdfsign_list_fields(path.c_str());
    if (!list) return std::string("NULL: ") + pdfsign_last_error();
    std::string text = list;
    pdfsign_free(list);
    return text;
}

// The text between `key` and the next comma of a report, per signature.
inline std::vector<std::string> members(const std::string &report, const std::string &key) {
    std::vector<std::string> found;
    for (size_t at = report.find(key); at != std::string::npos; at = report.find(key, at + 1)) {
        size_t from = at + key.size();
        found.push_back(report.substr(from, report.find_first_of(",}", from) - from));
    }
    return found;
}

// pdfsig's verdicts, one a signature, "unsigned" for an empty field.
inline std::vector<std::string> pdfsig_verdicts(const std::string &path) {
    std::string out = peer("pdfsig -nocert " + testing_support::shell_quote(path) + " 2>&1");
    std::vector<std::string> verdicts;
    for (size_t at = out.find("Signature #"); at != std::string::npos; at = out.find("Signature #", at + 1)) {
        size_t next = out.find("Signature #", at + 1);
        std::string part = out.substr(at, next == std::string::npos ? std::string::npos : next - at);
        verdicts.push_back(part.find("not signed") != std::string::npos        ? "unsigned"
                           : part.find("Signature is Valid") != std::string::npos ? "valid"
                                                                                  : "other");
    }
    return verdicts;
}

// Appends an incremental update defining the objects, chained to the file's
// last section, its trailer naming the catalog the last one named.
inline void append_update(const std::string &path, const std::vector<std::pair<int, std::string>> &objects) {
    bytes data = testing_support::read_file(path);
    std::string pdf(data.begin(), data.end());
    size_t sx = pdf.rfind("startxref");
    long prev = strtol(pdf.c_str() + sx + 9, nullptr, 10);
    size_t sz = pdf.rfind("/Size ");
    long size = strtol(pdf.c_str() + sz + 6, nullptr, 10);
    long root = strtol(pdf.c_str() + pdf.rfind("/Root ") + 6, nullptr, 10);
    std::string rows;
    for (const auto &o : objects) {
        char row[40];
        snprintf(row, sizeof row, "%d 1\n%010zu 00000 n \n", o.first, pdf.size());
        rows += row;
        pdf += std::to_string(o.first) + " 0 obj\n" + o.second + "\nendobj\n";
        if (o.first >= size) size = o.first + 1;
    }
    size_t xref = pdf.size();
    pdf += "xref\n" + rows + "trailer\n<< /Root " + std::to_string(root) + " 0 R /Size " + std::to_string(size) +
           " /Prev " + std::to_string(prev) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    testing_support::write_file(path, pdf);
}

}  // namespace sign_support
