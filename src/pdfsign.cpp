// The signing and verification services: the exported pdfsign_ interface and
// its error text, the signing pipeline, signature detection, and verification
// with its JSON report.  Owns the library's two static texts.
#include "pdfsign_internal.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cms/asn1.h"
#include "cms/cades.h"
#include "pdf/changes.h"
#include "pdf/reader.h"
#include "pdf/syntax.h"
#include "io/prefix_hash.h"
#include "io/signing_copy.h"
#include "base/text.h"
#include "cms/timestamp.h"
#include "cms/trust_path.h"
#include "io/window_reader.h"

static char g_err_buf[1024];      // text of the last failure
static char g_verify_buf[32768];  // JSON report of the last verification

static const char kNoSignatureReport[] = "{\"signed\":false,\"signatures\":[]}";
static const char kOpenFailureReport[] =
    "{\"signed\":false,\"error\":\"Failed to open file\",\"signatures\":[]}";

/* ---- Interface and error text ------------------------------------------ */

void set_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(g_err_buf, sizeof g_err_buf, format, args);
    va_end(args);
}

int pdfsign_init(void) {
    g_err_buf[0] = 0;
    g_verify_buf[0] = 0;
    return 1;
}

void pdfsign_cleanup(void) {
    g_err_buf[0] = 0;
    g_verify_buf[0] = 0;
}

const char *pdfsign_last_error(void) { return g_err_buf; }

void pdfsign_options_init(pdfsign_options *options) {
    if (!options) return;
    memset(options, 0, sizeof *options);
    options->struct_size = sizeof *options;
    options->page = 1;
    options->tsa_timeout_seconds = 30;
}

int pdfsign_sign_with_options(const char *input_path, const char *output_path,
                              const char *cert_path, const char *password,
                              const pdfsign_options *options) {
    // The members the caller's record has are taken; those appended after
    // it was compiled keep their defaults.
    pdfsign_options o;
    pdfsign_options_init(&o);
    if (options) {
        if (options->struct_size < offsetof(pdfsign_options, visible)) {
            g_err_buf[0] = 0;
            set_error("Invalid options record (struct_size %zu): fill it with pdfsign_options_init",
                      options->struct_size);
            return 0;
        }
        size_t known = options->struct_size < sizeof o ? options->struct_size : sizeof o;
        memcpy(&o, options, known);
        o.struct_size = sizeof o;
    }
    return do_sign(input_path, output_path, cert_path, password, o);
}

int pdfsign_sign(const char *input_path, const char *output_path, const char *cert_path,
                 const char *password, const char *reason, const char *location) {
    pdfsign_options o;
    pdfsign_options_init(&o);
    o.reason = reason;
    o.location = location;
    return pdfsign_sign_with_options(input_path, output_path, cert_path, password, &o);
}

int pdfsign_sign_visible(const char *input_path, const char *output_path, const char *cert_path,
                         const char *password, int page, float x, float y, float width,
                         float height, const char *reason, const char *location) {
    pdfsign_options o;
    pdfsign_options_init(&o);
    o.visible = 1;
    o.page = page;
    o.x = x, o.y = y, o.width = width, o.height = height;
    o.reason = reason;
    o.location = location;
    return pdfsign_sign_with_options(input_path, output_path, cert_path, password, &o);
}

// White space as the C locale's isspace has it: of the texts that the
// pipeline copies, and of the numbers that verification reads.
static bool is_c_space(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
static bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

/* ---- Signing: texts of the rewritten dictionaries ------------------------- */

// Bytes that continue a name, so that /Annots does not match /AnnotsZ.
static bool continues_name(uint8_t c) {
    uint8_t lower = c | 0x20;
    return c == '_' || c == '-' || is_digit(c) || (lower >= 'a' && lower <= 'z');
}

static const char *skip_spaces(const char *p) {
    while (is_c_space(static_cast<uint8_t>(*p))) ++p;
    return p;
}

// Copies the inner bytes of a dictionary so that the copy stands on its own
// in any context: parentheses inside literal strings escaped, bytes outside
// printable ASCII inside them written in octal, NUL bytes outside strings
// made spaces and comments dropped (a "(" in a comment opens no string).
// Writes to dst when given; returns the length of the copy either way.
static size_t normalise_dict_text(const uint8_t *src, size_t n, char *dst) {
    size_t out = 0;
    auto put = [&](uint8_t c) {
        if (dst) dst[out] = static_cast<char>(c);
        ++out;
    };
    size_t depth = 0;  // nesting of the literal string being copied
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = src[i];
        if (depth == 0) {
            if (c == '%') {  // a comment runs to the end of its line
                while (i + 1 < n && src[i + 1] != '\n' && src[i + 1] != '\r') ++i;
                put(' ');
                continue;
            }
            if (c == '(') depth = 1;
            put(c == 0 ? ' ' : c);
        } else if (c == '\\' && i + 1 < n) {  // an escape sequence is kept as it is
            put(c);
            uint8_t escaped = src[++i];
            if (escaped == 0) {  // "\" NUL means NUL; say so in octal, the text stays a C string
                put('0'), put('0'), put('0');
            } else {
                put(escaped);
            }
        } else if (c == '(') {
            put('\\'), put(c);
            ++depth;
        } else if (c == ')') {
            if (depth > 1) put('\\');
            put(c);
            --depth;
        } else if (c >= 0x20 && c <= 0x7E) {
            put(c);
        } else {
            put('\\'), put('0' + (c >> 6)), put('0' + ((c >> 3) & 7)), put('0' + (c & 7));
        }
    }
    return out;
}

int copy_dict_inner(const uint8_t *text, int64_t len, char **out, size_t *cap) {
    if (!text || len <= 0) return -1;
    int64_t at = 0;
    for (;;) {  // white space and comments before the dictionary
        while (at < len && is_c_space(text[at])) ++at;
        if (at >= len || text[at] != '%') break;
        while (at < len && text[at] != '\n' && text[at] != '\r') ++at;
    }
    if (at + 1 >= len || text[at] != '<' || text[at + 1] != '<') return -1;
    int64_t close = pdf_dict_close(text, len, at, len);
    if (close < at + 2) return -1;
    const uint8_t *inner = text + at + 2;
    size_t inner_len = static_cast<size_t>(close - at - 2);
    // Strings rich in non-printable bytes grow fourfold: measure first.
    size_t size = 2 * inner_len + 64;
    size_t need = normalise_dict_text(inner, inner_len, nullptr) + 1;
    if (size < need) size = need;
    char *copy = static_cast<char *>(malloc(size));
    if (!copy) return -1;
    copy[normalise_dict_text(inner, inner_len, copy)] = 0;
    free(*out);
    *out = copy;
    *cap = size;
    return 0;
}

// Makes room for `need` bytes in a growable text: 256 bytes first, then
// doubling.  False, with the text unchanged, when that fails.
static bool grow_text(char **text, size_t *cap, size_t need) {
    size_t have = *text ? *cap : 0;
    if (have >= need) return true;
    size_t size = have ? have : 256;
    while (size < need) {
        if (size > SIZE_MAX / 2) return false;
        size *= 2;
    }
    char *grown = static_cast<char *>(realloc(*text, size));
    if (!grown) return false;
    *text = grown;
    *cap = size;
    return true;
}

void set_str(char **out, size_t *cap, const char *src) {
    size_t n = strlen(src) + 1;
    if (grow_text(out, cap, n)) memcpy(*out, src, n);
}

// The first occurrence of key in src that is a whole name, or NULL.
static const char *find_key(const char *src, const char *key) {
    size_t key_len = strlen(key);
    if (!key_len) return nullptr;
    for (const char *at = strstr(src, key); at; at = strstr(at + 1, key))
        if (!continues_name(static_cast<uint8_t>(at[key_len]))) return at;
    return nullptr;
}

// Position of the "]" that closes the "[" at `open`, nested brackets
// counted, or -1 when the text ends first.
static int64_t matching_bracket(const char *text, int64_t open, int64_t len) {
    int64_t depth = 0;
    for (int64_t i = open; i < len; ++i) {
        if (text[i] == '[') ++depth;
        else if (text[i] == ']' && --depth == 0) return i;
    }
    return -1;
}

// Past the literal string that opens at p, or at the end of the text.
static const char *past_string(const char *p) {
    size_t depth = 0;
    for (; *p; ++p) {
        if (*p == '\\') {
            if (!*++p) break;
        } else if (*p == '(') {
            ++depth;
        } else if (*p == ')' && --depth == 0) {
            return p + 1;
        }
    }
    return p;
}

// Past the dictionary that opens at p, or at the end of the text.
static const char *past_dict(const char *p) {
    size_t depth = 0;
    while (*p) {
        if (p[0] == '<' && p[1] == '<') {
            ++depth, p += 2;
        } else if (p[0] == '>' && p[1] == '>') {
            p += 2;
            if (--depth == 0) return p;
        } else if (*p == '(') {
            p = past_string(p);
        } else {
            ++p;
        }
    }
    return p;
}

// Past the value that follows a key (white space before it skipped).
static const char *value_end(const char *after_key) {
    const char *v = skip_spaces(after_key);
    if (*v == '[') {
        int64_t len = static_cast<int64_t>(strlen(v));
        int64_t close = matching_bracket(v, 0, len);
        return v + (close >= 0 ? close + 1 : len);
    }
    if (v[0] == '<' && v[1] == '<') return past_dict(v);
    if (*v == '(') return past_string(v);
    if (*v == '/') {
        for (++v; *v && !is_c_space(static_cast<uint8_t>(*v)) && !strchr("/<>[", *v); ++v) {}
        return v;
    }
    if (is_digit(static_cast<uint8_t>(*v)) || *v == '+' || *v == '-') {
        const char *first = v;
        while (is_digit(static_cast<uint8_t>(*first)) || *first == '+' || *first == '-') ++first;
        const char *r = skip_spaces(first);
        while (is_digit(static_cast<uint8_t>(*r))) ++r;
        r = skip_spaces(r);
        return *r == 'R' ? r + 1 : first;  // an indirect reference, or a number
    }
    if (*v == '<') {  // a hexadecimal string
        const char *close = strchr(v, '>');
        return close ? close + 1 : v + strlen(v);
    }
    // true, false, null: cut with the key, so that no value is left without one
    while (*v && !is_c_space(static_cast<uint8_t>(*v)) && !strchr("/<>[]()%", *v)) ++v;
    return v;
}

int dict_remove_key(const char *src, const char *key, char **out, size_t *cap) {
    const char *at = find_key(src, key);
    if (!at) return -1;
    const char *end = value_end(at + strlen(key));
    size_t head = static_cast<size_t>(at - src);
    size_t tail = strlen(end);
    if (!grow_text(out, cap, head + tail + 2)) return -1;
    memcpy(*out, src, head);
    memcpy(*out + head, end, tail + 1);
    return 0;
}

// The object number of an indirect reference "N G R" (N above 0) that
// opens p, or -1.
static int64_t read_reference(const char *p) {
    const char *digits = p;
    int64_t num = 0;
    for (; is_digit(static_cast<uint8_t>(*p)); ++p) {
        if (num > INT32_MAX) return -1;  // far beyond any object number
        num = num * 10 + (*p - '0');
    }
    if (p == digits || num <= 0 || !is_c_space(static_cast<uint8_t>(*p))) return -1;
    p = skip_spaces(p);
    if (!is_digit(static_cast<uint8_t>(*p))) return -1;
    while (is_digit(static_cast<uint8_t>(*p))) ++p;
    return *skip_spaces(p) == 'R' ? num : -1;
}

// *out becomes the n bytes at src, NUL bytes made spaces, and a NUL.
static void set_array_text(char **out, size_t *cap, const char *src, size_t n, size_t need) {
    if (!grow_text(out, cap, need)) return;
    for (size_t i = 0; i < n; ++i) (*out)[i] = src[i] ? src[i] : ' ';
    (*out)[n] = 0;
}

void dict_array_inner_doc(const pdf_doc *doc, const char *inner, const char *key, char **out,
                          size_t *cap) {
    if (!inner) return;
    const char *at = find_key(inner, key);
    if (!at) return;
    const char *value = skip_spaces(at + strlen(key));
    if (*value == '[') {
        int64_t len = static_cast<int64_t>(strlen(value));
        int64_t close = matching_bracket(value, 0, len);
        if (close < 0) return;
        size_t n = static_cast<size_t>(close - 1);
        set_array_text(out, cap, value + 1, n, n + 2);
        return;
    }
    int64_t num = read_reference(value);
    const uint8_t *text = nullptr;
    int64_t len = 0;
    if (num <= 0 || !doc || pdf_obj_text(doc, num, &text, &len) != 0 || !text || len <= 0) return;
    int64_t open = pdf_skip_ws(text, 0, len);
    if (open >= len || text[open] != '[') return;
    const char *chars = reinterpret_cast<const char *>(text);
    int64_t close = matching_bracket(chars, open, len);
    if (close < 0) return;  // an array that never closes gives nothing
    set_array_text(out, cap, chars + open + 1, static_cast<size_t>(close - open - 1),
                   static_cast<size_t>(len - open - 1) + 2);
}

void pdf_info_free(pdf_info *info) {
    char **texts[] = {&info->annots, &info->fields, &info->acroform, &info->catalog,
                      &info->page_dict};
    for (char **text : texts) {
        free(*text);
        *text = nullptr;
    }
    free(info->kept_nums);
    free(info->kept_offsets);
    info->kept_nums = nullptr;
    info->kept_offsets = nullptr;
    info->nkept = 0;
}

/* ---- Signing: what the document index tells ------------------------------- */

// The index of one input and its page list, released together.
struct loaded_doc {
    pdf_doc doc;
    int64_t *pages;
    ~loaded_doc() {
        free(pages);
        pdf_doc_free(&doc);
    }
};

// *out becomes the inner text of object num's dictionary: 0 or -1.
static int copy_object_dict(const pdf_doc *doc, int64_t num, char **out) {
    const uint8_t *text = nullptr;
    int64_t len = 0;
    size_t cap = 0;
    if (pdf_obj_dict(doc, num, &text, &len) != 0 || !text || len <= 3) return -1;
    return copy_dict_inner(text, len, out, &cap);
}

// The AcroForm that the catalog refers to, and its fields.  Leaves both
// NULL when there is none that can be read (an inline AcroForm included).
static void read_existing_form(const pdf_doc *doc, pdf_info *info) {
    const char *at = strstr(info->catalog, "/AcroForm");
    if (!at) return;
    int64_t len = static_cast<int64_t>(strlen(info->catalog));
    int64_t pos = at - info->catalog + 9;
    if (pos >= len) return;
    int64_t num = pdf_parse_int(reinterpret_cast<const uint8_t *>(info->catalog), len, &pos);
    const uint8_t *text = nullptr;
    int64_t text_len = 0;
    size_t cap = 0;
    if (num <= 0 || pdf_obj_dict(doc, num, &text, &text_len) != 0 || text_len <= 3) return;
    if (copy_dict_inner(text, text_len, &info->acroform, &cap) != 0) return;
    cap = 0;
    dict_array_inner_doc(doc, info->acroform, "/Fields", &info->fields, &cap);
}

// The input objects that a complete cross-reference table lists: those
// written directly in the file.  Without memory for the lists the update
// falls back to the short table.
static void keep_direct_objects(const pdf_doc *doc, pdf_info *info) {
    size_t room = static_cast<size_t>(doc->nobjs) + 2;
    info->kept_nums = static_cast<int64_t *>(malloc(room * sizeof(int64_t)));
    info->kept_offsets = static_cast<int64_t *>(malloc(room * sizeof(int64_t)));
    if (!info->kept_nums || !info->kept_offsets) {
        free(info->kept_nums);
        free(info->kept_offsets);
        info->kept_nums = info->kept_offsets = nullptr;
        info->full_xref = 0;
        return;
    }
    for (int32_t i = 0; i < doc->nobjs; ++i) {
        const pdf_obj_entry &entry = doc->objs[i];
        if (entry.in_objstm || entry.hdr <= 0) continue;
        info->kept_nums[info->nkept] = entry.num;
        info->kept_offsets[info->nkept] = entry.hdr;
        ++info->nkept;
    }
}

// Indexes the input and keeps in *info what the update needs: 0, or -1
// with the reason in the error text.
static int read_document_info(mapped_copy *copy, const char *input_path, int page,
                              pdf_info *info) {
    loaded_doc loaded = {};
    pdf_doc &doc = loaded.doc;
    if (pj_doc_load_mapped(copy->data, static_cast<int64_t>(copy->len), &doc, true) != 0) {
        set_error("cannot read the objects of %s: %s — the document was not signed", input_path,
                  pdf_doc_error());
        return -1;
    }
    if (doc.encrypted) {
        set_error("cannot sign %s: the document is encrypted — the document was not signed",
                  input_path);
        return -1;
    }
    int npages = pdf_doc_pages(&doc, &loaded.pages);
    if (npages <= 0 || !loaded.pages) {
        set_error("cannot resolve page %d of %s: %s — the document was not signed", page,
                  input_path, pdf_doc_error());
        return -1;
    }
    if (page > npages) page = npages;
    int64_t page_obj = loaded.pages[page - 1];
    int64_t root = pdf_doc_root(&doc);
    if (root <= 0) {
        set_error("cannot resolve the catalog of %s: no /Root — the document was not signed",
                  input_path);
        return -1;
    }
    if (copy_object_dict(&doc, root, &info->catalog) != 0) {
        set_error("cannot resolve the catalog of %s (object %ld): its dictionary is unreadable "
                  "— the document was not signed",
                  input_path, static_cast<long>(root));
        return -1;
    }
    if (copy_object_dict(&doc, page_obj, &info->page_dict) != 0) {
        set_error("cannot resolve page %d of %s (object %ld): page objects are inside an object "
                  "stream this build cannot decode, or the page dictionary is unreadable — the "
                  "document was not signed",
                  page, input_path, static_cast<long>(page_obj));
        return -1;
    }
    info->root_num = static_cast<int32_t>(root);
    info->page_num = static_cast<int32_t>(page_obj);
    info->last_obj = static_cast<int32_t>(doc.max_obj);
    info->prev_xref = doc.startxref > 0 ? doc.startxref : 0;
    info->full_xref = doc.startxref <= 0;
    if (info->full_xref) keep_direct_objects(&doc, info);
    size_t cap = 0;
    dict_array_inner_doc(&doc, info->page_dict, "/Annots", &info->annots, &cap);
    read_existing_form(&doc, info);
    return 0;
}

/* ---- Signing: the objects of the update ----------------------------------- */

static void put_text(byte_buf *out, const char *text) { buf_put(out, text, strlen(text)); }

static void put_repeated(byte_buf *out, char c, size_t count) {
    char chunk[256];
    memset(chunk, c, sizeof chunk);
    for (size_t n; count; count -= n) {
        n = count < sizeof chunk ? count : sizeof chunk;
        buf_put(out, chunk, n);
    }
}

// Appends printf-formatted text.  The templates of the update format to far
// less than the buffer holds; a longer result fails the output like a
// failed append.
static void put_format(byte_buf *out, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
static void put_format(byte_buf *out, const char *format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    int len = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (len < 0 || static_cast<size_t>(len) >= sizeof text) {
        buf_free(out);
        return;
    }
    buf_put(out, text, static_cast<size_t>(len));
}

sign_update number_update(int32_t last_obj, bool visible) {
    sign_update u = {};
    u.contents_digits = kContentsDigits;
    u.widget = last_obj + 1;
    u.sig = last_obj + 2;
    u.appearance = visible ? last_obj + 3 : 0;
    u.acroform = last_obj + (visible ? 4 : 3);
    return u;
}

void write_invisible_widget(byte_buf *out, sign_update *u, int32_t page_num, long now) {
    u->widget_at = u->base + out->len;
    put_format(out,
               "%d 0 obj\n<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature_%ld) /V %d 0 R "
               "/P %d 0 R /Rect [ 0 0 0 0 ] /F 132 >>\nendobj\n",
               u->widget, now, u->sig, page_num);
}

// The signer, reason and location that a signature shows, in UTF-8;
// absent texts take their defaults.
struct shown_texts {
    const char *signer, *reason, *location;
};

static shown_texts choose_shown_texts(const char *subject_cn, const char *unnamed,
                                      const char *reason, const char *location) {
    return {subject_cn && *subject_cn ? subject_cn : unnamed, reason ? reason : "Document Approval",
            location ? location : "Quenvale"};
}

void write_appearance(byte_buf *out, sign_update *u, float width, float height,
                      const char *subject_cn, const char *reason, const char *location,
                      const struct tm *date) {
    shown_texts shown = choose_shown_texts(subject_cn, "Digital Signer", reason, location);
    // ASCII texts show in the font's own encoding, as they always have;
    // a text beyond ASCII needs the font to say which bytes mean what.
    bool winansi = !text_is_ascii(shown.signer) || !text_is_ascii(shown.reason) ||
                   !text_is_ascii(shown.location);
    char signer[kShownTextSize], why[kShownTextSize], where[kShownTextSize];
    pdf_winansi_string(shown.signer, signer);
    pdf_winansi_string(shown.reason, why);
    pdf_winansi_string(shown.location, where);
    char when[64];
    snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d UTC", date->tm_year + 1900,
             date->tm_mon + 1, date->tm_mday, date->tm_hour, date->tm_min, date->tm_sec);
    float inner_width = width > 2 ? width - 2 : width;
    float inner_height = height > 2 ? height - 2 : height;
    float baseline = height > 15 ? height - 14 : 10;
    char content[4096];
    int len = snprintf(content, sizeof content,
                       "q\n0.96 0.96 0.98 rg 0 0 %.1f %.1f re f\n0.22 0.35 0.65 RG 1.5 w 1 1 %.1f "
                       "%.1f re s\n0.15 0.20 0.30 rg\nBT\n/F1 9 Tf\n8 %.1f Td\n(Digitally signed "
                       "by: %s) Tj\n0 -12 Td\n(Date: %s) Tj\n0 -12 Td\n(Reason: %s) Tj\n0 -12 "
                       "Td\n(Location: %s) Tj\nET\nQ\n",
                       static_cast<double>(width), static_cast<double>(height),
                       static_cast<double>(inner_width), static_cast<double>(inner_height),
                       static_cast<double>(baseline), signer, when, why, where);
    if (len < 0 || static_cast<size_t>(len) >= sizeof content) {
        buf_free(out);
        return;
    }
    u->appearance_at = u->base + out->len;
    put_format(out,
               "%d 0 obj\n<< /Type /XObject /Subtype /Form /FormType 1 /BBox [ 0 0 %.1f %.1f ] "
               "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica%s >> "
               ">> >> /Length %zu >>\nstream\n",
               u->appearance, static_cast<double>(width), static_cast<double>(height),
               winansi ? " /Encoding /WinAnsiEncoding" : "", static_cast<size_t>(len));
    buf_put(out, content, static_cast<size_t>(len));
    put_text(out, "\nendstream\nendobj\n");
}

void write_visible_widget(byte_buf *out, sign_update *u, int32_t page_num, float x, float y,
                          float width, float height, long now) {
    float right = x + width, top = y + height;
    u->widget_at = u->base + out->len;
    put_format(out,
               "%d 0 obj\n<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature_%ld) /V %d 0 R "
               "/P %d 0 R /Rect [ %.2f %.2f %.2f %.2f ] /F 132 /AP << /N %d 0 R >> >>\nendobj\n",
               u->widget, now, u->sig, page_num, static_cast<double>(x), static_cast<double>(y),
               static_cast<double>(right), static_cast<double>(top), u->appearance);
}

void write_signature_dict(byte_buf *out, sign_update *u, const char *subject_cn,
                          const char *reason, const char *location, const struct tm *date,
                          const signature_dict_extras &extras) {
    shown_texts shown = choose_shown_texts(subject_cn, "Signer", reason, location);
    char name[kShownTextSize], why[kShownTextSize], where[kShownTextSize];
    pdf_text_string(shown.signer, name);
    pdf_text_string(shown.reason, why);
    pdf_text_string(shown.location, where);
    char when[64];
    snprintf(when, sizeof when, "D:%04d%02d%02d%02d%02d%02d+00'00'", date->tm_year + 1900,
             date->tm_mon + 1, date->tm_mday, date->tm_hour, date->tm_min, date->tm_sec);
    u->sig_at = u->base + out->len;
    put_format(out,
               "%d 0 obj\n<<\n/Type /Sig\n/Filter /Adobe.PPKLite\n/SubFilter "
               "/%s\n/ByteRange [ 0000000000 0000000000 0000000000 0000000000 "
               "]\n/Contents <",
               u->sig, extras.pades ? "ETSI.CAdES.detached" : "adbe.pkcs7.detached");
    u->contents_start = u->base + out->len;
    put_repeated(out, '0', u->contents_digits);
    put_format(out, ">\n/Name %s\n/M (%s)\n/Reason %s\n/Location %s\n", name, when, why, where);
    if (extras.contact_info) {
        char contact[kShownTextSize];
        pdf_text_string(extras.contact_info, contact);
        put_format(out, "/ContactInfo %s\n", contact);
    }
    put_text(out, ">>\nendobj\n");
}

// A growable text of one writing step, released with it.
struct scratch_text {
    char *text;
    size_t cap;
    ~scratch_text() { free(text); }
};

// *out becomes src without key and its value, or the whole of src when the
// key is not in it: 0, or -1 when the text cannot be built.
static int text_without_key(const char *src, const char *key, scratch_text *out) {
    if (dict_remove_key(src, key, &out->text, &out->cap) == 0) return 0;
    if (find_key(src, key)) return -1;  // the key is there: only memory failed
    set_str(&out->text, &out->cap, src);
    return out->text && out->cap > strlen(src) ? 0 : -1;
}

int write_form_objects(byte_buf *out, sign_update *u, const pdf_info *info) {
    scratch_text no_fields = {}, form = {}, catalog = {}, page = {};
    if (text_without_key(info->acroform ? info->acroform : "", "/Fields", &no_fields) != 0 ||
        text_without_key(no_fields.text, "/SigFlags", &form) != 0 ||
        text_without_key(info->catalog, "/AcroForm", &catalog) != 0 ||
        text_without_key(info->page_dict, "/Annots", &page) != 0)
        return -1;

    u->acroform_at = u->base + out->len;
    put_format(out, "%d 0 obj\n", u->acroform);
    put_text(out, "<<");
    put_text(out, form.text);
    put_text(out, " /Fields [ ");
    if (info->fields) put_text(out, info->fields);
    put_format(out, " %d 0 R ] /SigFlags 3 >>\nendobj\n", u->widget);

    u->catalog_at = u->base + out->len;
    put_format(out, "%d 0 obj\n<<", info->root_num);
    put_text(out, catalog.text);
    put_format(out, " /AcroForm %d 0 R >>\nendobj\n", u->acroform);

    u->page_at = u->base + out->len;
    put_format(out, "%d 0 obj\n<<", info->page_num);
    put_text(out, page.text);
    if (info->annots && *info->annots) {
        put_text(out, " /Annots [ ");
        put_text(out, info->annots);
        put_format(out, " %d 0 R ] >>\nendobj\n", u->widget);
    } else {
        put_format(out, " /Annots [ %d 0 R ] >>\nendobj\n", u->widget);
    }
    return 0;
}

/* ---- Signing: cross-reference section and trailer ------------------------- */

// One entry of a complete cross-reference table; `order` keeps the sort
// stable.
struct xref_pair {
    int64_t num, offset, order;
};

static int compare_pairs(const void *a, const void *b) {
    const xref_pair &x = *static_cast<const xref_pair *>(a);
    const xref_pair &y = *static_cast<const xref_pair *>(b);
    if (x.num != y.num) return x.num < y.num ? -1 : 1;
    return x.order < y.order ? -1 : x.order > y.order;
}

// Lists every object of the output, for an input whose own table cannot be
// chained: the free head, the kept input objects not replaced by the
// update, and the update's objects, in runs of consecutive numbers.
static int write_complete_xref(byte_buf *out, const sign_update *u, const pdf_info *info) {
    size_t room = static_cast<size_t>(info->nkept) + 8;
    xref_pair *pairs = static_cast<xref_pair *>(malloc(room * sizeof(xref_pair)));
    if (!pairs) return -1;
    size_t count = 0;
    auto add = [&](int64_t num, size_t offset) {
        pairs[count] = {num, static_cast<int64_t>(offset), static_cast<int64_t>(count)};
        ++count;
    };
    for (int32_t i = 0; i < info->nkept; ++i) {
        int64_t num = info->kept_nums[i];
        if (num == info->root_num || num == info->page_num || num == u->widget ||
            num == u->sig || num == u->acroform || (u->appearance && num == u->appearance))
            continue;
        add(num, static_cast<size_t>(info->kept_offsets[i]));
    }
    add(info->root_num, u->catalog_at);
    add(info->page_num, u->page_at);
    add(u->widget, u->widget_at);
    add(u->sig, u->sig_at);
    if (u->appearance) add(u->appearance, u->appearance_at);
    add(u->acroform, u->acroform_at);
    qsort(pairs, count, sizeof *pairs, compare_pairs);

    put_format(out, "0 1\n%010d 65535 f \n", 0);
    for (size_t first = 0, end; first < count; first = end) {
        for (end = first + 1; end < count && pairs[end].num == pairs[end - 1].num + 1; ++end) {}
        put_format(out, "%ld %ld\n", static_cast<long>(pairs[first].num),
                   static_cast<long>(end - first));
        for (size_t i = first; i < end; ++i)
            put_format(out, "%010ld 00000 n \n", static_cast<long>(pairs[i].offset));
    }
    free(pairs);
    return 0;
}

int write_xref_trailer(byte_buf *out, sign_update *u, const pdf_info *info) {
    u->xref_at = u->base + out->len;
    put_text(out, "xref\n");
    if (info->full_xref) {
        if (write_complete_xref(out, u, info) != 0) return -1;
    } else {
        put_format(out, "%d 1\n%010zu 00000 n \n", info->root_num, u->catalog_at);
        put_format(out, "%d 1\n%010zu 00000 n \n", info->page_num, u->page_at);
        put_format(out, "%d %d\n", u->widget, u->appearance ? 4 : 3);
        put_format(out, "%010zu 00000 n \n", u->widget_at);
        put_format(out, "%010zu 00000 n \n", u->sig_at);
        if (u->appearance) put_format(out, "%010zu 00000 n \n", u->appearance_at);
        put_format(out, "%010zu 00000 n \n", u->acroform_at);
    }
    int32_t size = u->acroform + 1;
    if (info->prev_xref)
        put_format(out, "trailer\n<< /Root %d 0 R /Size %d /Prev %zu >>\nstartxref\n%zu\n%%%%EOF\n",
                   info->root_num, size, static_cast<size_t>(info->prev_xref), u->xref_at);
    else
        put_format(out, "trailer\n<< /Root %d 0 R /Size %d >>\nstartxref\n%zu\n%%%%EOF\n",
                   info->root_num, size, u->xref_at);
    return 0;
}

/* ---- Signing: sealing ----------------------------------------------------- */

static constexpr char kByteRangeMark[] = "/ByteRange [ ";
static constexpr size_t kByteRangeText = 58;  // "/ByteRange [ " then four 10-digit numbers and " ]"

int patch_update_byte_range(uint8_t *data, size_t len, size_t base, size_t sig_at,
                            size_t contents_start, size_t digits) {
    size_t total = base + len;
    if (sig_at < base || contents_start < 1 || contents_start > total ||
        total - contents_start < digits + 1)
        return -1;
    size_t len1 = contents_start - 1, start2 = contents_start + digits + 1;
    size_t len2 = total - start2;
    for (size_t p = sig_at; p <= sig_at + 487 && p + kByteRangeText <= total; ++p) {
        if (memcmp(data + (p - base), kByteRangeMark, sizeof kByteRangeMark - 1) != 0) continue;
        char text[kByteRangeText + 8];
        int n = snprintf(text, sizeof text, "/ByteRange [ %010zu %010zu %010zu %010zu ]",
                         static_cast<size_t>(0), len1, start2, len2);
        if (n != static_cast<int>(kByteRangeText)) return -1;
        memcpy(data + (p - base), text, kByteRangeText);
        return 0;
    }
    return -1;
}

int patch_byte_range(uint8_t *data, size_t len, size_t sig_at, size_t contents_start,
                     size_t digits) {
    return patch_update_byte_range(data, len, 0, sig_at, contents_start, digits);
}

int put_contents_hex(uint8_t *data, size_t contents_start, const uint8_t *der, size_t der_len,
                     size_t digits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (der_len > digits / 2) return -1;
    uint8_t *hex = data + contents_start;
    for (size_t i = 0; i < der_len; ++i) {
        hex[2 * i] = static_cast<uint8_t>(kHex[der[i] >> 4]);
        hex[2 * i + 1] = static_cast<uint8_t>(kHex[der[i] & 15]);
    }
    return 0;
}

// Room for a time-stamp token beside the SignedData: tokens of public
// authorities, their certificates included, take 2 to 8 KiB.  A larger one
// is asked for once more with its size and some slack reserved (a second
// token may differ by a few bytes: its serial number, its time).
static constexpr size_t kTimestampRoom = 12288;
static constexpr size_t kTimestampSlack = 1024;

// The digits to reserve in /Contents: the fixed reservation for a plain
// signature; for PAdES or a time-stamp, the SignedData's measured size
// (with a dummy digest: RSA signatures have the modulus's length) and room
// for the token.  0 when the SignedData cannot be built.
static size_t contents_digits_for(const qv_pfx *pfx, const cert_chain *chain,
                                  const pdfsign_options &o) {
    bool timestamped = o.tsa_url != nullptr;
    if (!o.pades && !timestamped) return kContentsDigits;
    uint8_t dummy[32] = {0};
    uint8_t *der = nullptr;
    size_t der_len = 0;
    signature_profile profile = {chain, o.pades != 0, "000101000000Z", nullptr, 0};
    if (build_profiled_signed_data(pfx, dummy, profile, &der, &der_len, g_err_buf,
                                   sizeof g_err_buf) != 0)
        return 0;
    free(der);
    size_t bytes = der_len + (timestamped ? kTimestampRoom : 0);
    size_t digits = 2 * bytes;
    return digits < kContentsDigits ? kContentsDigits : digits;
}

// The time-stamp token over the signature value of the SignedData `der`:
// 0 with a new token, or -1 with the reason in the error text.
static int timestamp_signature(const uint8_t *der, size_t der_len, const pdfsign_options &o,
                               uint8_t **token, size_t *token_len) {
    signed_data_view view;
    if (!read_signed_data(der, der_len, &view)) {
        set_error("cannot read the signature to time-stamp — the document was not signed");
        return -1;
    }
    uint8_t hash[32];
    qv_sha256(view.signature.content, view.signature.len, hash);
    char why[512];
    if (fetch_timestamp_token(o.tsa_url, o.tsa_timeout_seconds, hash, token, token_len, why,
                              sizeof why) != 0) {
        set_error("Time-stamp authority %s: %s — the document was not signed", o.tsa_url, why);
        return -1;
    }
    return 0;
}

// Fills in the byte range of the update, completes the digest (`input`
// holds the state after the input's bytes, which precede the update), signs
// it and writes the SignedData into /Contents, time-stamped when the options
// name an authority: 0, or -1 with the reason in the error text.  A
// time-stamped SignedData that does not fit leaves its size in *needed
// (else 0).
static int seal_signature(byte_buf *update, const sign_update *u, const qv_sha256_ctx *input,
                          const struct tm *date, const qv_pfx *pfx, const cert_chain *chain,
                          const pdfsign_options &o, size_t *needed) {
    *needed = 0;
    size_t digits = u->contents_digits;
    if (patch_update_byte_range(update->data, update->len, u->base, u->sig_at, u->contents_start,
                                digits) != 0) {
        set_error("Failed to find /ByteRange placeholder");
        return -1;
    }
    size_t contents = u->contents_start - u->base;  // within the update
    size_t after = contents + digits + 1;
    qv_sha256_ctx ctx = *input;
    qv_sha256_update(&ctx, update->data, contents - 1);
    qv_sha256_update(&ctx, update->data + after, update->len - after);
    uint8_t digest[32];
    qv_sha256_final(&ctx, digest);
    char signing_time[32];
    snprintf(signing_time, sizeof signing_time, "%02d%02d%02d%02d%02d%02dZ",
             (date->tm_year + 1900) % 100, date->tm_mon + 1, date->tm_mday, date->tm_hour,
             date->tm_min, date->tm_sec);
    signature_profile profile = {chain, o.pades != 0, signing_time, nullptr, 0};
    uint8_t *der = nullptr, *token = nullptr;
    size_t der_len = 0;
    if (build_profiled_signed_data(pfx, digest, profile, &der, &der_len, g_err_buf,
                                   sizeof g_err_buf) != 0)
        return -1;
    if (o.tsa_url) {
        // The token is over the signature value; signing again with it as
        // an unsigned attribute gives the same signature (PKCS#1 v1.5 is
        // deterministic).
        int got = timestamp_signature(der, der_len, o, &token, &profile.token_len);
        free(der);
        der = nullptr;
        if (got != 0) return -1;
        profile.token = token;
        int built = build_profiled_signed_data(pfx, digest, profile, &der, &der_len, g_err_buf,
                                               sizeof g_err_buf);
        free(token);
        if (built != 0) return -1;
    }
    int fits = put_contents_hex(update->data, contents, der, der_len, digits);
    free(der);
    if (fits != 0) {
        if (o.tsa_url) *needed = der_len;
        set_error("The signature with %d certificate(s) takes %zu bytes, more than the %zu bytes "
                  "reserved for it — the document was not signed",
                  1 + (chain ? chain->count : 0), der_len, digits / 2);
        return -1;
    }
    return 0;
}

/* ---- Signing: the output file ----------------------------------------------- */

// Creates a new file beside `target` under a random name that no other file
// has (exclusive creation, so no link is followed): the descriptor, with
// the name in *temp_path (the caller frees it), or -1.
static int create_temp_beside(const char *target, char **temp_path) {
    const char *slash = strrchr(target, '/');
    size_t dir_len = slash ? static_cast<size_t>(slash - target) + 1 : 0;
    static constexpr char kPrefix[] = ".pdfsign-";
    size_t size = dir_len + sizeof kPrefix - 1 + 16 + sizeof ".tmp";
    char *path = static_cast<char *>(malloc(size));
    if (!path) return -1;
    for (int attempt = 0; attempt < 64; ++attempt) {
        uint8_t random[8];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) break;
        memcpy(path, target, dir_len);
        char *name = path + dir_len;
        memcpy(name, kPrefix, sizeof kPrefix - 1);
        for (size_t i = 0; i < sizeof random; ++i)
            snprintf(name + sizeof kPrefix - 1 + 2 * i, 3, "%02x", random[i]);
        memcpy(name + sizeof kPrefix - 1 + 16, ".tmp", sizeof ".tmp");
        // 0666 less the umask, as any new output file gets.
        int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *temp_path = path;
            return fd;
        }
        if (errno != EEXIST) break;
    }
    free(path);
    return -1;
}

// An output being made: a new temporary file beside its target, which
// replaces the target once complete, and is removed on every other way out.
struct output_file {
    int fd = -1;
    char *temp = nullptr;      // the temporary file's path
    char *resolved = nullptr;  // the target, when the path is a symbolic link
    const char *target = nullptr;
    ~output_file() {
        if (fd >= 0) close(fd);
        if (temp) unlink(temp);
        free(temp);
        free(resolved);
    }
};

// Creates the temporary file for path, readable and writable: false when
// the target cannot be written or no file can be made beside it.
static bool output_open(output_file *o, const char *path) {
    if (!*path) return false;
    // Through a symbolic link, the file it names is replaced, as a direct
    // write would have done.  An existing file must be writable, and its
    // replacement keeps its permissions (and, where allowed, its owner).
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) o->resolved = realpath(path, nullptr);
    o->target = o->resolved ? o->resolved : path;
    bool existing = stat(o->target, &st) == 0;
    if (existing && (S_ISDIR(st.st_mode) || access(o->target, W_OK) != 0)) return false;
    o->fd = create_temp_beside(o->target, &o->temp);
    if (o->fd < 0) return false;
    if (existing && S_ISREG(st.st_mode)) {
        if (fchown(o->fd, st.st_uid, st.st_gid) != 0) {}  // only the owner's own ids may be given
        if (fchmod(o->fd, st.st_mode & 0777) != 0) return false;  // the destructor removes it
    }
    return true;
}

// Closes the complete temporary file and renames it over the target: true
// when both succeeded (else the destructor removes it).
static bool output_commit(output_file *o) {
    int fd = o->fd;
    o->fd = -1;
    if (close(fd) != 0 || rename(o->temp, o->target) != 0) return false;
    free(o->temp);
    o->temp = nullptr;
    return true;
}

write_result write_output_file(const char *path, const uint8_t *data, size_t n) {
    output_file out;
    if (!output_open(&out, path)) return WRITE_CANNOT_CREATE;
    return file_pwrite(out.fd, data, n, 0) && output_commit(&out) ? WRITE_OK : WRITE_FAILED;
}

/* ---- Signing: the pipeline -------------------------------------------------- */

static constexpr long kMaxInputSize = 524288000;  // 500 MiB
// Room first allocated for the update, which for a usual document takes
// some 10 KiB; a larger update grows the buffer.
static constexpr size_t kUpdateRoom = 64 * 1024;
// Bytes the hash of the input reads at a time (a buffer that stays in cache).
static constexpr size_t kHashWindow = 64 * 1024;

// Everything one signing call holds, released on every way out.
struct signing_call {
    qv_pfx pfx;
    cert_chain chain;  // the other certificates of the credentials file
    pdf_info info;
    int input = -1;
    output_file out;     // the input's bytes copied, then the update
    mapped_copy copy;    // the copy, mapped for the index
    prefix_hash hash;    // the input's bytes hashed as they are copied
    byte_buf update;     // the update's bytes, written after the input's
    ~signing_call() {
        qv_pfx_free(&pfx);
        cert_chain_free(&chain);
        pdf_info_free(&info);
        if (input >= 0) close(input);
        unmap_copy(&copy);
        prefix_hash_free(&hash);
        buf_free(&update);
    }
};

// One reading of the clock, broken down in UTC.
static struct tm utc_now() {
    struct tm broken = {};
    time_t now = time(nullptr);
    gmtime_r(&now, &broken);
    return broken;
}

static int fail_out_of_memory(const char *input_path) {
    set_error("Out of memory while signing %s — the document was not signed", input_path);
    return 0;
}

static int fail_input_changed(const char *input_path) {
    set_error("cannot read %s: it changed while it was read — the document was not signed",
              input_path);
    return 0;
}

// Opens the input and checks its size and header: its size, or 0 with the
// error text set.
static size_t open_input(signing_call *call, const char *input_path) {
    struct stat st;
    call->input = open(input_path, O_RDONLY | O_CLOEXEC);
    if (call->input < 0 || fstat(call->input, &st) != 0 || S_ISDIR(st.st_mode)) {
        set_error("Failed to open input PDF: %s", input_path);
        return 0;
    }
    if (!S_ISREG(st.st_mode) || st.st_size < 1 || st.st_size > kMaxInputSize) {
        set_error("Invalid input PDF file size");
        return 0;
    }
    size_t n = static_cast<size_t>(st.st_size);
    uint8_t head[5];
    if (n < 32 || !file_pread(call->input, head, sizeof head, 0) || memcmp(head, "%PDF-", 5) != 0) {
        set_error("Invalid PDF file (missing %%PDF header): %s", input_path);
        return 0;
    }
    return n;
}

// Copies the n bytes of the input into the output while they are hashed,
// and indexes the copy: 0, or -1 with the error text set.
static int copy_and_index(signing_call *call, size_t n, const char *input_path,
                          const char *output_path, int page) {
    if (!prefix_hash_start(&call->hash, call->out.fd, kHashWindow, n, 0, true))
        return fail_out_of_memory(input_path) - 1;
    switch (copy_input(call->input, call->out.fd, n, &call->hash)) {
    case COPY_OK: break;
    case COPY_READ_FAILED: return fail_input_changed(input_path) - 1;
    case COPY_WRITE_FAILED: set_error("Failed to write output file: %s", output_path); return -1;
    }
    if (!map_copy(&call->copy, call->out.fd, n)) return fail_out_of_memory(input_path) - 1;
    return read_document_info(&call->copy, input_path, page, &call->info);
}

// Appends the objects of the update to out: the
// widget (and appearance), the signature dictionary with its reservation,
// the form objects, the cross-reference section and trailer.  0, or -1
// when memory runs out.  The signing time is kept in *signed_at.
static int write_update(byte_buf *out, sign_update *u, const char *subject_cn,
                        const pdf_info &info, const pdfsign_options &o, struct tm *signed_at) {
    if (o.visible) {
        struct tm shown = utc_now();
        write_appearance(out, u, o.width, o.height, subject_cn, o.reason, o.location, &shown);
        write_visible_widget(out, u, info.page_num, o.x, o.y, o.width, o.height,
                             static_cast<long>(time(nullptr)));
    } else {
        write_invisible_widget(out, u, info.page_num, static_cast<long>(time(nullptr)));
    }
    *signed_at = utc_now();
    write_signature_dict(out, u, subject_cn, o.reason, o.location, signed_at,
                         {o.pades != 0, o.contact_info});
    if (write_form_objects(out, u, &info) != 0 || write_xref_trailer(out, u, &info) != 0 ||
        !out->data)
        return -1;
    return 0;
}

// Builds the update after the n input bytes, anew (a retry replaces the
// last one): 0, or -1 when memory ran out.
static int build_update(signing_call *call, sign_update *u, size_t n, const pdfsign_options &o,
                        struct tm *signed_at) {
    byte_buf &out = call->update;
    buf_free(&out);
    if (!buf_init(&out, kUpdateRoom)) return -1;
    u->base = n;
    if (call->copy.data[n - 1] != '\n') put_text(&out, "\n");
    return write_update(&out, u, call->pfx.subject_cn, call->info, o, signed_at);
}


int do_sign(const char *input_path, const char *output_path, const char *cert_path,
            const char *password, const pdfsign_options &o) {
    g_err_buf[0] = 0;
    if (!input_path || !output_path || !cert_path) {
        set_error("Invalid NULL arguments");
        return 0;
    }
    signing_call call = {};
    if (pfx_load_with_chain(cert_path, password, &call.pfx, &call.chain, g_err_buf, sizeof g_err_buf) != 0)
        return 0;
    int page = o.page < 1 ? 1 : o.page;
    if (o.tsa_url && o.tsa_timeout_seconds < 1) {
        set_error("Time-stamp authority %s: a time-out of %d seconds is not one — the document "
                  "was not signed", o.tsa_url, o.tsa_timeout_seconds);
        return 0;
    }
    size_t n = open_input(&call, input_path);
    if (n == 0) return 0;
    if (!output_open(&call.out, output_path)) {
        set_error("Failed to open output file for writing: %s", output_path);
        return 0;
    }
    if (copy_and_index(&call, n, input_path, output_path, page) != 0) return 0;

    size_t digits = contents_digits_for(&call.pfx, &call.chain, o);
    if (digits == 0) return 0;
    bool hashed = false;
    for (int attempt = 0;; attempt++) {
        sign_update u = number_update(call.info.last_obj, o.visible != 0);
        u.contents_digits = digits;
        struct tm signed_at;
        if (build_update(&call, &u, n, o, &signed_at) != 0) return fail_out_of_memory(input_path);
        if (!hashed) {  // the input's hash ran beside the copy and the update
            prefix_hash_finish(&call.hash, false);
            if (call.hash.failed || call.hash.done != n) return fail_input_changed(input_path);
            hashed = true;
        }
        size_t needed;
        if (seal_signature(&call.update, &u, &call.hash.state, &signed_at, &call.pfx, &call.chain, o,
                           &needed) == 0)
            break;
        // A time-stamp token larger than its room: once more, with room for it.
        if (needed == 0 || attempt > 0) return 0;
        g_err_buf[0] = 0;
        digits = 2 * (needed + kTimestampSlack);
    }
    unmap_copy(&call.copy);
    qv_pfx_free(&call.pfx);

    if (!file_pwrite(call.out.fd, call.update.data, call.update.len, n) || !output_commit(&call.out)) {
        set_error("Failed to write output file: %s", output_path);
        return 0;
    }
    return 1;
}

/* ---- Detection ----------------------------------------------------------- */

int pdfsign_is_signed(const char *path) {
    g_err_buf[0] = 0;
    if (!path) return 0;
    window_reader r;
    if (!window_open(&r, path, kDefaultWindow)) return -1;  // the bytes could not be looked at
    size_t n = r.size;
    int64_t marker = n >= 9 ? window_find(&r, 0, n, "/Type /Sig") : -1;
    if (marker < 0 && n >= 9) marker = window_find(&r, 0, n, "/Type/Sig");
    int result = 0;
    if (marker >= 0) {
        size_t from = static_cast<size_t>(marker);
        result = window_find(&r, from, n, "/ByteRange") >= 0 && window_find(&r, from, n, "/Contents") >= 0;
    }
    if (r.failed) result = -1;
    window_close(&r);
    return result;
}

/* ---- Verification -------------------------------------------------------- */

// How verification reads: the window and whether the hash runs on a
// thread of its own.  Changed only by the tests.
static size_t g_verify_window = kDefaultWindow;
static bool g_verify_thread = true;

void verify_set_reading(size_t window, int thread) {
    g_verify_window = window ? window : kDefaultWindow;
    g_verify_thread = thread != 0;
}

// What verification learns about one signature dictionary.
struct sig_report {
    char signer[256];          // "CN=" and a name, or "Unknown"
    int valid;                 // the SignedData verifier's answer
    char date[64];             // signing date YYYY-MM-DD, or ""
    char cert_not_before[32];  // YYYY-MM-DD, or ""
    char cert_not_after[32];
    char cert_status[16];      // "valid", "expired", "not_yet_valid" or "unknown"
    const char *coverage;      // "whole", "revision" or "partial"
    const char *changes_after; // "none", "signatures" or "other"
    int64_t revision_end;      // for revision coverage: where the signed revision ends
    bool chain_judged;         // a trust store was given: the chain members are written
    chain_result chain;
    char timestamp[24];        // the signature time-stamp's genTime, YYYY-MM-DDTHH:MM:SSZ, or ""
    int timestamp_valid;       // 1 when that token is over the signature value and checks out
    chain_result timestamp_chain;  // with a trust store and a token: the authority's chain
};

// Where one signature's parts lie, found by the scan and checked once the
// file has been hashed.
struct sig_place {
    size_t marker;
    bool usable;     // its ranges and its /Contents were read
    size_t range[4];
    bool closed;     // "]" follows the four numbers
    int64_t open, close;  // its /Contents string from "<" to ">"
    size_t from, to;      // its object: after the "obj" before the marker, to its "endobj"
};

static const int kMaxSignatures = 16;

// The scan passes over candidates one after another, and each candidate
// searches the rest of the file for its keys: in a hostile file of many
// markers (and no usable dictionary) the same search would run to the end
// once per marker.  A search remembers its last answer: the first
// occurrence at or after `from` is `hit` (-1: none), and so it is for every
// later start up to the hit.
struct search_memo {
    const char *text;
    int64_t from;  // -1 before the first search
    int64_t hit;
};

static int64_t find_text_memo(window_reader *r, size_t from, search_memo *m) {
    int64_t at = static_cast<int64_t>(from);
    if (m->from >= 0 && at >= m->from && (m->hit < 0 || at <= m->hit)) return m->hit;
    m->from = at;
    m->hit = window_find(r, from, r->size, m->text);
    return m->hit;
}

// The searches of one scan, and the numbers of the last /ByteRange read
// (a run of markers shares one).
struct signature_scan {
    search_memo spaced_marker, compact_marker, endobj, name, m_key;
    int64_t range_at;  // the "[" whose numbers are in range, or -1
    bool range_ok;
    bool range_closed;  // the four numbers are followed by "]"
    size_t range[4];
};

// Position of the first `c` in [from, from + reach), bounded by n; -1 when none.
static int64_t find_byte_within(window_reader *r, size_t n, size_t from, size_t reach, int c) {
    if (from >= n) return -1;
    size_t to = n - from < reach ? n : from + reach;
    return window_find_byte(r, from, to, static_cast<uint8_t>(c));
}

// Reads one unsigned decimal number as scanf's %zu does (leading white space,
// an optional sign, at least one digit; a minus sign negates modulo 2^64, an
// overflowing value saturates), without reading past the file's end.
static bool scan_size(window_reader *r, size_t *pos, size_t *value) {
    size_t n = r->size, at = *pos;
    while (at < n && is_c_space(window_byte(r, at))) at++;
    bool negative = false;
    if (at < n && (window_byte(r, at) == '+' || window_byte(r, at) == '-'))
        negative = window_byte(r, at++) == '-';
    if (at >= n || !is_digit(window_byte(r, at))) return false;
    size_t v = 0;
    bool saturated = false;
    for (uint8_t c; at < n && is_digit(c = window_byte(r, at)); at++) {
        unsigned digit = c - '0';
        if (v > (SIZE_MAX - digit) / 10) saturated = true;
        else v = v * 10 + digit;
    }
    if (saturated) v = SIZE_MAX;
    *value = negative ? 0 - v : v;
    *pos = at;
    return true;
}

// Decodes pairs of hexadecimal digits up to the first pair that is not one;
// an odd last digit is ignored.  Returns the bytes decoded into out.
static size_t decode_hex_pairs(const uint8_t *hex, size_t digits, uint8_t *out) {
    size_t count = 0;
    for (size_t i = 0; i + 1 < digits; i += 2) {
        int high = pdf_hex_value(hex[i]), low = pdf_hex_value(hex[i + 1]);
        if (high < 0 || low < 0) break;
        out[count++] = static_cast<uint8_t>(high << 4 | low);
    }
    return count;
}

// decode_hex_pairs over the file's `digits` bytes at `from`, window by window.
static size_t decode_hex_file(window_reader *r, size_t from, size_t digits, uint8_t *out) {
    size_t step = r->window < 2 ? 2 : r->window & ~size_t(1);  // whole pairs per window
    size_t count = 0;
    for (size_t done = 0; done + 1 < digits; done += step) {
        size_t n = digits - done < step ? digits - done : step;
        size_t got = decode_hex_pairs(window_span(r, from + done, n), n, out + count);
        count += got;
        if (got < n / 2) break;
    }
    return count;
}

// The eight characters of a PDF date written after "/M": finds "/M" at or
// after `from`, its "(" within 50 bytes, skips "D:", and returns the position
// of the first of the next eight characters when they all lie in the file
// and the first `digits` of them are decimal digits; -1 otherwise.
static int64_t find_m_date(window_reader *r, size_t from, int digits, search_memo *m_key) {
    size_t n = r->size;
    int64_t key = find_text_memo(r, from, m_key);
    if (key < 0) return -1;
    int64_t paren = find_byte_within(r, n, static_cast<size_t>(key), 50, '(');
    if (paren < 0) return -1;
    size_t at = static_cast<size_t>(paren) + 1;
    if (n - at >= 2 && window_byte(r, at) == 'D' && window_byte(r, at + 1) == ':') at += 2;
    if (n - at < 8) return -1;
    for (int i = 0; i < digits; i++)
        if (!is_digit(window_byte(r, at + i))) return -1;
    return static_cast<int64_t>(at);
}

// "YYYY-MM-DD" from the eight characters YYYYMMDD at `at`.
static void format_pdf_date(window_reader *r, int64_t at, char *out, size_t size) {
    const uint8_t *c = window_span(r, static_cast<size_t>(at), 8);
    snprintf(out, size, "%c%c%c%c-%c%c-%c%c", c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
}

// "CN=" and the text of the hexadecimal /Name string whose "<" is at
// `open`, as UTF-8; false when no ">" closes it within 520 bytes (room for
// the 126 code units that signing writes).
static bool hex_name_signer(window_reader *r, size_t open, char *out, size_t size) {
    int64_t close = find_byte_within(r, r->size, open + 1, 520, '>');
    if (close < 0 || size < 4) return false;
    uint8_t bytes[260];
    size_t digits = static_cast<size_t>(close) - open - 1;
    if (digits > 2 * sizeof bytes) digits = 2 * sizeof bytes;
    size_t len = decode_hex_pairs(window_span(r, open + 1, digits), digits, bytes);
    memcpy(out, "CN=", 3);
    pdf_text_bytes_to_utf8(bytes, len, out + 3, size - 3);
    return true;
}

// The signer's name from the dictionary's /Name when the SignedData gave none.
static void fallback_signer(window_reader *r, size_t from, char *out, size_t size,
                            search_memo *name) {
    size_t n = r->size;
    int64_t key = find_text_memo(r, from, name);
    size_t value = key < 0 ? n : static_cast<size_t>(key) + strlen(name->text);
    while (value < n && is_c_space(window_byte(r, value))) ++value;
    if (value < n && window_byte(r, value) == '<') {  // a text string in hexadecimal
        if (!hex_name_signer(r, value, out, size)) snprintf(out, size, "Unknown");
        return;
    }
    int64_t open = key < 0 ? -1 : find_byte_within(r, n, static_cast<size_t>(key), 50, '(');
    int64_t close = open < 0 ? -1 : find_byte_within(r, n, static_cast<size_t>(open) + 1, 128, ')');
    if (close < 0) {
        snprintf(out, size, "Unknown");
        return;
    }
    size_t len = static_cast<size_t>(close - open - 1);
    snprintf(out, size, "CN=%.*s", static_cast<int>(len),
             reinterpret_cast<const char *>(window_span(r, static_cast<size_t>(open) + 1, len)));
}

// Judges the certificate's dates against the dictionary's /M date, or
// against today's date in UTC when /M gives no full date.
static void judge_certificate(window_reader *r, size_t from, sig_report *rec, search_memo *m_key) {
    if (!rec->cert_not_before[0] || !rec->cert_not_after[0]) {
        snprintf(rec->cert_status, sizeof rec->cert_status, "unknown");
        return;
    }
    char reference[32];
    int64_t m = find_m_date(r, from, 8, m_key);
    if (m >= 0) {
        format_pdf_date(r, m, reference, sizeof reference);
    } else {
        time_t now = time(nullptr);
        struct tm utc;
        gmtime_r(&now, &utc);
        snprintf(reference, sizeof reference, "%04d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                 utc.tm_mday);
    }
    const char *status = strcmp(reference, rec->cert_not_before) < 0 ? "not_yet_valid"
                         : strcmp(reference, rec->cert_not_after) <= 0 ? "valid"
                                                                        : "expired";
    snprintf(rec->cert_status, sizeof rec->cert_status, "%s", status);
}

// 1 when c may continue a name: anything but white space and delimiters.
static bool is_name_char(uint8_t c) {
    return !is_c_space(c) && c != 0 && !strchr("()<>[]{}/%", c);
}

// Reads the four numbers after the "[" at bracket into scan; false when
// they do not read or do not lie within the file.  Whether "]" follows
// them is kept for the coverage.
static bool read_byte_range(window_reader *r, int64_t bracket, signature_scan *scan) {
    if (bracket == scan->range_at) return scan->range_ok;
    size_t n = r->size;
    scan->range_at = bracket;
    size_t *range = scan->range;
    size_t at = static_cast<size_t>(bracket) + 1;
    scan->range_ok = scan->range_closed = false;
    for (int i = 0; i < 4; i++)
        if (!scan_size(r, &at, &range[i])) return false;
    scan->range_ok = range[0] == 0 && range[1] <= n && range[2] <= n && range[3] <= n - range[2];
    while (at < n && is_c_space(window_byte(r, at))) at++;
    scan->range_closed = at < n && window_byte(r, at) == ']';
    return scan->range_ok;
}

// True when the file's bytes up to `end` close a revision (is_revision_end,
// which looks at the seven bytes before end at most).
static bool file_revision_end(window_reader *r, size_t end) {
    size_t from = end > 7 ? end - 7 : 0;
    return is_revision_end(window_span(r, from, end - from), end - from, end - from);
}

// What the byte ranges cover: the whole file but the signature's own
// /Contents string, an earlier revision of it, or anything else.
static const char *coverage_of(window_reader *r, const sig_place &s, int64_t *revision_end) {
    const size_t *range = s.range;
    if (!s.closed || range[0] != 0 || range[1] != static_cast<size_t>(s.open) ||
        range[2] != static_cast<size_t>(s.close) + 1 || s.close - s.open < 2)
        return "partial";
    for (int64_t i = s.open + 1; i < s.close; i++)
        if (pdf_hex_value(window_byte(r, static_cast<size_t>(i))) < 0) return "partial";
    size_t end = range[2] + range[3];
    if (end == r->size) return "whole";
    if (!file_revision_end(r, end)) return "partial";
    *revision_end = static_cast<int64_t>(end);
    return "revision";
}

// Where the object holding the marker begins: just past the "obj" keyword
// that precedes the marker within `reach` bytes, else the marker itself.
static size_t object_start_before(window_reader *r, size_t marker, size_t reach) {
    size_t floor = marker > reach ? marker - reach : 0;
    int64_t obj = window_find_last(r, floor, marker, "obj");
    if (obj < 0) return marker;
    size_t at = static_cast<size_t>(obj);
    bool endobj = at >= 3 && memcmp(window_span(r, at - 3, 3), "end", 3) == 0;
    return endobj ? marker : at + 3;
}

// The time at which the signer's certificates must have been valid: the
// SignedData's signingTime, else the dictionary's /M, else now.
static int64_t reference_time(window_reader *r, size_t marker, const signed_data_parts &parts,
                              signature_scan *scan) {
    int64_t when;
    der_elem signing_time;
    if (parts.signing_time && read_elem(parts.signing_time, parts.signing_time_len, &signing_time) &&
        der_time_seconds(signing_time, &when))
        return when;
    int64_t m = find_m_date(r, marker, 4, &scan->m_key);
    if (m >= 0) {
        int64_t close = find_byte_within(r, r->size, static_cast<size_t>(m), 32, ')');
        size_t len = close >= 0 ? static_cast<size_t>(close - m) : 8;
        if (pdf_date_seconds(window_span(r, static_cast<size_t>(m), len), len, &when)) return when;
    }
    return static_cast<int64_t>(time(nullptr));
}

// True when the signature's object has /SubFilter /ETSI.CAdES.detached.
static bool is_pades_dictionary(window_reader *r, const sig_place &place) {
    static constexpr char kPades[] = "/ETSI.CAdES.detached";
    int64_t key = window_find(r, place.from, place.to, "/SubFilter");
    if (key < 0) return false;
    size_t at = static_cast<size_t>(key) + strlen("/SubFilter"), to = place.to;
    while (at < to && is_c_space(window_byte(r, at))) at++;
    size_t n = sizeof kPades - 1;
    return to - at >= n && memcmp(window_span(r, at, n), kPades, n) == 0 &&
           (to - at == n || !is_name_char(window_byte(r, at + n)));
}

// Judges the chain of the authority that signed a time-stamp token, with
// the token's other certificates and the store, at `when`.  A token that
// does not check out names no authority: its chain is not called trusted.
static void judge_timestamp_chain(const timestamp_check &stamp, bool token_valid,
                                  const trust_store *store, int64_t when, chain_result *result) {
    memset(result, 0, sizeof *result);
    if (!stamp.tsa_cert.tag) {
        result->verdict = CHAIN_INVALID;
        return;
    }
    judge_chain(stamp.tsa_cert.start, stamp.tsa_cert.total, stamp.certs.tag ? stamp.certs.content : nullptr,
                stamp.certs.tag ? stamp.certs.len : 0, store, when, result);
    if (!token_valid && result->verdict == CHAIN_TRUSTED) result->verdict = CHAIN_INVALID;
}

// Marks a dictionary whose ranges or signature cannot be used at all: it
// is reported, and it proves nothing.
static void report_unusable(window_reader *r, size_t marker, sig_report *rec, signature_scan *scan,
                            const trust_store *store) {
    rec->valid = 0;
    rec->chain_judged = store != nullptr;
    rec->chain.verdict = CHAIN_INVALID;
    rec->coverage = "partial";
    rec->changes_after = "other";
    fallback_signer(r, marker, rec->signer, sizeof rec->signer, &scan->name);
    snprintf(rec->cert_status, sizeof rec->cert_status, "unknown");
}

// Finds the /ByteRange and /Contents of the signature dictionary whose type
// marker stands at `marker`, in its own object only.  Returns the position
// after the ">" that closes its /Contents, or -1 when its ranges or its
// signature cannot be read (the place says so).
static int64_t locate_signature(window_reader *r, size_t marker, sig_place *place,
                                signature_scan *scan) {
    size_t n = r->size;
    place->marker = marker;
    place->usable = false;
    int64_t endobj = find_text_memo(r, marker, &scan->endobj);
    size_t from = object_start_before(r, marker, 1 << 20);
    size_t to = endobj < 0 ? n : static_cast<size_t>(endobj);
    int64_t key = window_find(r, from, to, "/ByteRange");
    int64_t bracket = key < 0 ? -1 : find_byte_within(r, to, static_cast<size_t>(key), 100, '[');
    key = window_find(r, from, to, "/Contents");
    int64_t open = key < 0 ? -1 : find_byte_within(r, to, static_cast<size_t>(key), 100, '<');
    int64_t close = open < 0 ? -1 : window_find_byte(r, static_cast<size_t>(open) + 1, to, '>');
    if (bracket < 0 || close < 0 || close == open + 1 || !read_byte_range(r, bracket, scan))
        return -1;
    place->usable = true;
    place->from = from;
    place->to = to;
    memcpy(place->range, scan->range, sizeof place->range);
    place->closed = scan->range_closed;
    place->open = open;
    place->close = close;
    return close + 1;
}

// Checks the signature found at `place` against the digest of its ranges
// and fills in its record but for what it covers: false when no memory is
// left for its SignedData.
static bool check_signature(window_reader *r, const sig_place &place, const uint8_t digest[32],
                            sig_report *rec, signature_scan *scan, const trust_store *store) {
    size_t digits = static_cast<size_t>(place.close - place.open - 1);
    uint8_t *der = static_cast<uint8_t *>(malloc(digits / 2 + 1));
    if (!der) return false;
    size_t der_len = decode_hex_file(r, static_cast<size_t>(place.open) + 1, digits, der);

    char date[64] = "", message[256];
    signed_data_parts parts;
    rec->valid = verify_signed_data_parts(der, der_len, digest, rec->signer, date, rec->cert_not_before,
                                          rec->cert_not_after, message, sizeof message, &parts);
    // A PAdES signature must name its signer's certificate by hash too.
    if (rec->valid && is_pades_dictionary(r, place) && !pades_signer_bound(der, der_len)) rec->valid = 0;
    timestamp_check stamp;
    rec->timestamp_valid = check_signature_timestamp(der, der_len, &stamp);
    memcpy(rec->timestamp, stamp.gen_time, sizeof rec->timestamp);
    if (store) {
        // A valid time-stamp proves when the signature existed: both chains
        // are judged at its time, else at the claimed signing time.
        int64_t when;
        if (!rec->timestamp_valid || !der_time_seconds(stamp.gen_time_elem, &when))
            when = reference_time(r, place.marker, parts, scan);
        rec->chain_judged = true;
        judge_chain(parts.signer_cert, parts.signer_cert_len, parts.certs, parts.certs_len, store,
                    when, &rec->chain);
        // A signature that does not verify with the signer certificate's
        // own key proves no signer: its chain is not called trusted,
        // whatever its certificates are.
        if (!(rec->valid && parts.signer_proven) && rec->chain.verdict == CHAIN_TRUSTED)
            rec->chain.verdict = CHAIN_INVALID;
        judge_timestamp_chain(stamp, rec->timestamp_valid != 0, store, when, &rec->timestamp_chain);
    }
    free(der);

    if (!rec->signer[0]) fallback_signer(r, place.marker, rec->signer, sizeof rec->signer, &scan->name);
    if (date[0]) {
        snprintf(rec->date, sizeof rec->date, "%s", date);
    } else {
        int64_t m = find_m_date(r, place.marker, 4, &scan->m_key);
        if (m >= 0) format_pdf_date(r, m, rec->date, sizeof rec->date);
    }
    judge_certificate(r, place.marker, rec, &scan->m_key);
    return true;
}

// The next signature type marker at or after `from`, either form, and only
// where the name ends after "Sig"; *len is its length.  -1 when none.
static int64_t next_sig_marker(window_reader *r, size_t from, signature_scan *scan, size_t *len) {
    size_t n = r->size;
    while (from < n) {
        int64_t spaced = find_text_memo(r, from, &scan->spaced_marker);
        int64_t compact = find_text_memo(r, from, &scan->compact_marker);
        if (spaced < 0 && compact < 0) return -1;
        bool take_spaced = compact < 0 || (spaced >= 0 && spaced < compact);
        int64_t at = take_spaced ? spaced : compact;
        *len = take_spaced ? 10 : 9;
        size_t after = static_cast<size_t>(at) + *len;
        if (after >= n || !is_name_char(window_byte(r, after))) return at;
        from = static_cast<size_t>(at) + 1;
    }
    return -1;
}

// Finds up to 16 signature dictionaries, in the order of the file: their
// places; returns how many.  *more tells whether another one follows them,
// which the report then leaves unchecked.
static int scan_signatures(window_reader *r, sig_place *places, signature_scan *scan, bool *more) {
    int count = 0;
    size_t n = r->size, cursor = 0, len;
    *more = false;
    while (n - cursor > 20) {
        int64_t marker = next_sig_marker(r, cursor, scan, &len);
        if (marker < 0) break;
        if (count == kMaxSignatures) {
            *more = true;
            break;
        }
        int64_t next = locate_signature(r, static_cast<size_t>(marker), &places[count++], scan);
        cursor = next < 0 ? static_cast<size_t>(marker) + len : static_cast<size_t>(next);
    }
    return count;
}

// The digest of a signature's two ranges: the first from the shared pass.
static void range_digest(window_reader *r, const prefix_hash *h, const size_t range[4],
                         uint8_t digest[32]) {
    qv_sha256_ctx ctx;
    if (!prefix_hash_state_at(h, r, range[1], &ctx)) {  // not reached: the pass failed
        qv_sha256_init(&ctx);
        window_hash(r, &ctx, 0, range[1]);
    }
    window_hash(r, &ctx, range[2], range[2] + range[3]);
    qv_sha256_final(&ctx, digest);
}

// The change analysis over the whole file as one span of memory: a mapping
// of a private copy (the kernel copies the file into a nameless temporary
// file), whose pages are released behind the analysis's scan of all bytes,
// so that memory stays bounded.  False when no copy can be made there;
// r->failed when the file ended early.
static bool analyse_private_copy(window_reader *r, const int64_t *ends, int count,
                                 bool *only_signatures) {
    int fd = open_private_file();
    if (fd < 0) return false;
    copy_result copied = copy_input(r->fd, fd, r->size, nullptr);
    if (copied == COPY_READ_FAILED) r->failed = true;
    mapped_copy copy = {};
    bool mapped = copied == COPY_OK && map_copy(&copy, fd, r->size);
    if (mapped) {
        later_revisions_only_sign(copy.data, r->size, ends, count, only_signatures,
                                  true);
        unmap_copy(&copy);
    }
    close(fd);
    return mapped;
}

// The same over the file read into memory, where no private copy can be made.
static bool analyse_in_memory(window_reader *r, const int64_t *ends, int count,
                              bool *only_signatures) {
    uint8_t *data = static_cast<uint8_t *>(malloc(r->size));
    if (!data) return false;
    advise_huge_pages(data, r->size);
    bool read = file_pread(r->fd, data, r->size, 0);
    if (read) later_revisions_only_sign(data, r->size, ends, count, only_signatures);
    else r->failed = true;
    free(data);
    return read;
}

// For each of the records with revision coverage, whether only signatures
// follow the revision (only_signatures[i], by record).  The file is read
// again through the same descriptor, so that it is the file being hashed.
// False when it cannot be read or no memory is left.
static bool judge_later_revisions(window_reader *r, const sig_report *records, int count,
                                  bool *only_signatures) {
    int64_t ends[kMaxSignatures];
    bool answers[kMaxSignatures];
    int judged = 0;
    for (int i = 0; i < count; i++)
        if (strcmp(records[i].coverage, "revision") == 0) ends[judged++] = records[i].revision_end;
    if (judged == 0) return true;
    if (!analyse_private_copy(r, ends, judged, answers) &&
        (r->failed || !analyse_in_memory(r, ends, judged, answers)))
        return false;
    for (int i = 0, j = 0; i < count; i++)
        only_signatures[i] = strcmp(records[i].coverage, "revision") == 0 && answers[j++];
    return true;
}

// Finds and checks the signatures of the open file into records; returns
// how many, or -1 with the error text set when the file could not be read
// whole (it changed while it was read) or memory ran out; *unchecked tells
// whether signature dictionaries beyond the records remain.  The file's
// leading bytes are hashed once, on a second thread while the scan runs,
// and every signature's first range takes its digest from there.
static int verify_file(window_reader *r, const char *path, sig_report *records, const trust_store *store,
                       bool *unchecked) {
    auto fail = [&](bool no_memory) {
        if (no_memory) set_error("Not enough memory to read file: %s", path);
        else set_error("Failed to read file: %s: it changed while it was read", path);
        return -1;
    };
    prefix_hash hash;
    bool hashing = g_verify_thread && r->size > 20 &&
                   prefix_hash_start(&hash, r->fd, r->window, r->size, r->size, true);
    sig_place places[kMaxSignatures];
    signature_scan scan = {{"/Type /Sig", -1, -1}, {"/Type/Sig", -1, -1}, {"endobj", -1, -1},
                           {"/Name", -1, -1},      {"/M", -1, -1},        -1,
                           false,                  false,                 {}};
    *unchecked = false;
    int count = r->size > 20 ? scan_signatures(r, places, &scan, unchecked) : 0;
    if (count == 0) {
        if (hashing) prefix_hash_free(&hash);
        return r->failed ? fail(false) : 0;
    }
    // What each signature covers follows from its place alone, and so does
    // the change analysis: both run while the hash pass goes on.
    for (int i = 0; i < count; i++) {
        memset(&records[i], 0, sizeof records[i]);
        records[i].coverage =
            places[i].usable ? coverage_of(r, places[i], &records[i].revision_end) : "partial";
    }
    bool only_signatures[kMaxSignatures] = {};
    bool judged = judge_later_revisions(r, records, count, only_signatures);
    bool no_memory = !judged && !r->failed;
    if (!hashing) {  // no thread: the pass now, as far as the first ranges reach
        size_t reach = 0;
        for (int i = 0; i < count; i++)
            if (places[i].usable && places[i].range[1] > reach) reach = places[i].range[1];
        if (!prefix_hash_start(&hash, r->fd, r->window, reach, reach, false)) return fail(true);
    }
    prefix_hash_finish(&hash, false);
    bool failed = hash.failed || !judged;
    for (int i = 0; i < count && !failed; i++) {
        sig_report *rec = &records[i];
        const char *coverage = rec->coverage;
        uint8_t digest[32];
        if (places[i].usable) range_digest(r, &hash, places[i].range, digest);
        if (!places[i].usable || !check_signature(r, places[i], digest, rec, &scan, store)) {
            report_unusable(r, places[i].marker, rec, &scan, store);
            continue;
        }
        rec->changes_after = strcmp(coverage, "whole") == 0 ? "none"
                             : only_signatures[i]          ? "signatures"
                                                           : "other";
    }
    prefix_hash_free(&hash);
    if (failed || r->failed) return fail(no_memory);
    return count;
}

void json_escape_member(char *text, size_t size) {
    char escaped[256];
    static_assert(sizeof escaped >= sizeof(sig_report::signer), "room for the longest member");
    if (size > sizeof escaped) size = sizeof escaped;
    size_t len = 0;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
    for (size_t left = strlen(text), step; left; p += step, left -= step) {
        uint32_t c = utf8_decode(p, left, &step);  // ill-formed bytes become U+FFFD
        char piece[8];
        size_t piece_len;
        if (c == '"' || c == '\\') {
            piece[0] = '\\', piece[1] = static_cast<char>(c), piece_len = 2;
        } else if (c < 32 || c == 127) {
            piece_len = static_cast<size_t>(
                snprintf(piece, sizeof piece, "\\u%04x", static_cast<unsigned>(c)));
        } else {
            piece_len = utf8_encode(c, piece);
        }
        if (len + piece_len > size - 1) break;  // never split an escape or a character
        memcpy(escaped + len, piece, piece_len);
        len += piece_len;
    }
    memcpy(text, escaped, len);
    text[len] = 0;
}

// Appends the members of a judged chain to a signature object: the
// verdict, and the subjects of its path, signer first.
static void put_chain_members(byte_buf *out, const char *name, chain_result *chain) {
    char piece[160];
    int len = snprintf(piece, sizeof piece, ",\"%s\":\"%s\",\"%s_subjects\":[", name,
                       chain_verdict_name(chain->verdict), name);
    buf_put(out, piece, static_cast<size_t>(len));
    for (int i = 0; i < chain->length; i++) {
        char *subject = chain->subjects[i];
        json_escape_member(subject, sizeof chain->subjects[i]);
        len = snprintf(piece, sizeof piece, "%s\"%s\"", i ? "," : "", subject);
        buf_put(out, piece, static_cast<size_t>(len));
    }
    buf_put(out, "]", 1);
}

// Appends the members of the signature's time-stamp: its time and whether
// it checks out, and with a trust store, when it has a token, the verdict
// on the authority's chain.
static void put_timestamp_members(byte_buf *out, sig_report *r) {
    char piece[96];
    int len = snprintf(piece, sizeof piece, ",\"timestamp\":\"%s\",\"timestamp_valid\":%s",
                       r->timestamp, r->timestamp_valid ? "true" : "false");
    buf_put(out, piece, static_cast<size_t>(len));
    // The verdict alone: the authority's subjects would crowd out the
    // signers' paths in the report's 32768 bytes.
    if (r->chain_judged && r->timestamp[0]) {
        len = snprintf(piece, sizeof piece, ",\"timestamp_chain\":\"%s\"",
                       chain_verdict_name(r->timestamp_chain.verdict));
        buf_put(out, piece, static_cast<size_t>(len));
    }
}

// Appends the top-level member that tells why a trust store gave no anchor.
static void put_trust_error(byte_buf *out, const trust_store *store) {
    if (!store || !store->error[0]) return;
    char reason[sizeof store->error];
    memcpy(reason, store->error, sizeof reason);
    json_escape_member(reason, sizeof reason);
    char piece[sizeof reason + 32];
    int len = snprintf(piece, sizeof piece, ",\"trust_error\":\"%s\"", reason);
    buf_put(out, piece, static_cast<size_t>(len));
}

// Writes the report of one or more records into g_verify_buf; with a trust
// store, each signature also tells its chain.  A document with signatures
// left unchecked is not proven intact.
static void write_report(sig_report *records, int count, const trust_store *store, bool unchecked) {
    bool all_valid = true, intact = !unchecked;
    for (int i = 0; i < count; i++) {
        const sig_report &r = records[i];
        bool proven = strcmp(r.coverage, "whole") == 0 || strcmp(r.changes_after, "signatures") == 0;
        if (!r.valid || !proven) intact = false;
        json_escape_member(records[i].signer, sizeof records[i].signer);
        json_escape_member(records[i].date, sizeof records[i].date);
        if (strcmp(records[i].cert_status, "valid") != 0) all_valid = false;
    }
    byte_buf out;
    if (!buf_init(&out, 16384)) {
        set_error("Out of memory writing the verification report");
        snprintf(g_verify_buf, sizeof g_verify_buf, "%s", kNoSignatureReport);
        return;
    }
    const char *head = all_valid ? "{\"signed\":true,\"all_certs_valid\":true,\"signatures\":["
                                 : "{\"signed\":true,\"all_certs_valid\":false,\"signatures\":[";
    buf_put(&out, head, strlen(head));
    for (int i = 0; i < count; i++) {
        const sig_report &r = records[i];
        char object[8192];
        int len = snprintf(object, sizeof object,
                           "%s{\"signer\":\"%s\",\"valid\":%s,\"date\":\"%s\",\"cert_not_before\":\"%s\","
                           "\"cert_not_after\":\"%s\",\"cert_status\":\"%s\",\"coverage\":\"%s\","
                           "\"changes_after\":\"%s\"",
                           i ? "," : "", r.signer, r.valid ? "true" : "false", r.date,
                           r.cert_not_before, r.cert_not_after, r.cert_status, r.coverage,
                           r.changes_after);
        buf_put(&out, object, static_cast<size_t>(len));
        if (r.chain_judged) put_chain_members(&out, "chain", &records[i].chain);
        put_timestamp_members(&out, &records[i]);
        buf_put(&out, "}", 1);
    }
    const char *tail = intact ? "],\"document_intact\":true" : "],\"document_intact\":false";
    buf_put(&out, tail, strlen(tail));
    put_trust_error(&out, store);
    buf_put(&out, "}", 1);
    if (!out.data) {
        set_error("Out of memory writing the verification report");
        snprintf(g_verify_buf, sizeof g_verify_buf, "%s", kNoSignatureReport);
        return;
    }
    snprintf(g_verify_buf, sizeof g_verify_buf, "%.*s", static_cast<int>(out.len),
             reinterpret_cast<const char *>(out.data));
    buf_free(&out);
}

// The report of one file; with a trust store, the chains are judged too.
static const char *verify_path(const char *path, const trust_store *store) {
    g_err_buf[0] = 0;
    g_verify_buf[0] = 0;
    if (!path) {
        snprintf(g_verify_buf, sizeof g_verify_buf, "%s", kNoSignatureReport);
        return g_verify_buf;
    }
    window_reader r;
    if (!window_open(&r, path, g_verify_window)) {
        if (errno == ENOMEM) set_error("Not enough memory to read file: %s", path);
        else set_error("Failed to open file: %s", path);
        snprintf(g_verify_buf, sizeof g_verify_buf, "%s", kOpenFailureReport);
        return g_verify_buf;
    }
    sig_report records[kMaxSignatures];
    bool unchecked;
    int count = verify_file(&r, path, records, store, &unchecked);
    window_close(&r);
    if (count < 0) snprintf(g_verify_buf, sizeof g_verify_buf, "%s", kOpenFailureReport);
    else if (count == 0) snprintf(g_verify_buf, sizeof g_verify_buf, "%s", kNoSignatureReport);
    else write_report(records, count, store, unchecked);
    return g_verify_buf;
}

const char *pdfsign_verify(const char *path) { return verify_path(path, nullptr); }

const char *pdfsign_verify_trusted(const char *path, const char *trust_path) {
    // A store that cannot be read leaves no anchor: every chain is then
    // untrusted, and the report says why.
    trust_store store;
    trust_store_load(trust_path, &store);
    const char *report = verify_path(path, &store);
    trust_store_free(&store);
    return report;
}
