// The signing and verification services: the exported pdfsign_ interface and
// its error text, the signing pipeline, signature detection, and verification
// with its JSON report.  Owns the library's two static texts.
#include "pdfsign_internal.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "asn1.h"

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

int pdfsign_sign(const char *input_path, const char *output_path, const char *cert_path,
                 const char *password, const char *reason, const char *location) {
    return do_sign(input_path, output_path, cert_path, password, 0, 1, 0, 0, 0, 0, reason,
                   location);
}

int pdfsign_sign_visible(const char *input_path, const char *output_path, const char *cert_path,
                         const char *password, int page, float x, float y, float width,
                         float height, const char *reason, const char *location) {
    return do_sign(input_path, output_path, cert_path, password, 1, page, x, y, width, height,
                   reason, location);
}

/* ---- Files and byte searches --------------------------------------------- */

int64_t find_text(const uint8_t *data, size_t n, size_t from, const char *text) {
    if (from >= n) return -1;
    const void *hit = memmem(data + from, n - from, text, strlen(text));
    return hit ? static_cast<const uint8_t *>(hit) - data : -1;
}

int64_t find_sig_marker(const uint8_t *data, size_t n, size_t from) {
    int64_t at = find_text(data, n, from, "/Type /Sig");
    return at >= 0 ? at : find_text(data, n, from, "/Type/Sig");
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

void pdf_escape_string(const char *src, char *dst) {
    size_t out = 0;
    for (const char *p = src ? src : ""; *p && out < 126; ++p) {
        uint8_t c = static_cast<uint8_t>(*p);
        if (c == '(' || c == ')' || c == '\\') {
            dst[out++] = '\\';
            dst[out++] = static_cast<char>(c);
        } else if (c >= 0x20 && c <= 0x7E) {
            dst[out++] = static_cast<char>(c);
        }  // control bytes, DEL and everything from 0x80 up are dropped
    }
    dst[out] = 0;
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
static int read_document_info(const uint8_t *data, size_t n, const char *input_path, int page,
                              pdf_info *info) {
    loaded_doc loaded = {};
    pdf_doc &doc = loaded.doc;
    if (pdf_doc_load(data, static_cast<int64_t>(n), &doc) != 0) {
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
    u.widget = last_obj + 1;
    u.sig = last_obj + 2;
    u.appearance = visible ? last_obj + 3 : 0;
    u.acroform = last_obj + (visible ? 4 : 3);
    return u;
}

void write_invisible_widget(byte_buf *out, sign_update *u, int32_t page_num, long now) {
    u->widget_at = out->len;
    put_format(out,
               "%d 0 obj\n<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature_%ld) /V %d 0 R "
               "/P %d 0 R /Rect [ 0 0 0 0 ] /F 132 >>\nendobj\n",
               u->widget, now, u->sig, page_num);
}

// The signer, reason and location that a signature shows, escaped for
// literal strings; absent texts take their defaults.
struct shown_texts {
    char signer[128], reason[128], location[128];
};

static shown_texts escape_shown_texts(const char *subject_cn, const char *unnamed,
                                      const char *reason, const char *location) {
    shown_texts shown;
    pdf_escape_string(subject_cn && *subject_cn ? subject_cn : unnamed, shown.signer);
    pdf_escape_string(reason ? reason : "Document Approval", shown.reason);
    pdf_escape_string(location ? location : "Quenvale", shown.location);
    return shown;
}

void write_appearance(byte_buf *out, sign_update *u, float width, float height,
                      const char *subject_cn, const char *reason, const char *location,
                      const struct tm *date) {
    shown_texts shown = escape_shown_texts(subject_cn, "Digital Signer", reason, location);
    char when[64];
    snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d UTC", date->tm_year + 1900,
             date->tm_mon + 1, date->tm_mday, date->tm_hour, date->tm_min, date->tm_sec);
    float inner_width = width > 2 ? width - 2 : width;
    float inner_height = height > 2 ? height - 2 : height;
    float baseline = height > 15 ? height - 14 : 10;
    char content[2048];
    int len = snprintf(content, sizeof content,
                       "q\n0.96 0.96 0.98 rg 0 0 %.1f %.1f re f\n0.22 0.35 0.65 RG 1.5 w 1 1 %.1f "
                       "%.1f re s\n0.15 0.20 0.30 rg\nBT\n/F1 9 Tf\n8 %.1f Td\n(Digitally signed "
                       "by: %s) Tj\n0 -12 Td\n(Date: %s) Tj\n0 -12 Td\n(Reason: %s) Tj\n0 -12 "
                       "Td\n(Location: %s) Tj\nET\nQ\n",
                       static_cast<double>(width), static_cast<double>(height),
                       static_cast<double>(inner_width), static_cast<double>(inner_height),
                       static_cast<double>(baseline), shown.signer, when, shown.reason,
                       shown.location);
    if (len < 0 || static_cast<size_t>(len) >= sizeof content) {
        buf_free(out);
        return;
    }
    u->appearance_at = out->len;
    put_format(out,
               "%d 0 obj\n<< /Type /XObject /Subtype /Form /FormType 1 /BBox [ 0 0 %.1f %.1f ] "
               "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
               ">> >> /Length %zu >>\nstream\n",
               u->appearance, static_cast<double>(width), static_cast<double>(height),
               static_cast<size_t>(len));
    buf_put(out, content, static_cast<size_t>(len));
    put_text(out, "\nendstream\nendobj\n");
}

void write_visible_widget(byte_buf *out, sign_update *u, int32_t page_num, float x, float y,
                          float width, float height, long now) {
    float right = x + width, top = y + height;
    u->widget_at = out->len;
    put_format(out,
               "%d 0 obj\n<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature_%ld) /V %d 0 R "
               "/P %d 0 R /Rect [ %.2f %.2f %.2f %.2f ] /F 132 /AP << /N %d 0 R >> >>\nendobj\n",
               u->widget, now, u->sig, page_num, static_cast<double>(x), static_cast<double>(y),
               static_cast<double>(right), static_cast<double>(top), u->appearance);
}

void write_signature_dict(byte_buf *out, sign_update *u, const char *subject_cn,
                          const char *reason, const char *location, const struct tm *date) {
    shown_texts shown = escape_shown_texts(subject_cn, "Signer", reason, location);
    char when[64];
    snprintf(when, sizeof when, "D:%04d%02d%02d%02d%02d%02d+00'00'", date->tm_year + 1900,
             date->tm_mon + 1, date->tm_mday, date->tm_hour, date->tm_min, date->tm_sec);
    u->sig_at = out->len;
    put_format(out,
               "%d 0 obj\n<<\n/Type /Sig\n/Filter /Adobe.PPKLite\n/SubFilter "
               "/adbe.pkcs7.detached\n/ByteRange [ 0000000000 0000000000 0000000000 0000000000 "
               "]\n/Contents <",
               u->sig);
    u->contents_start = out->len;
    put_repeated(out, '0', kContentsDigits);
    put_format(out, ">\n/Name (%s)\n/M (%s)\n/Reason (%s)\n/Location (%s)\n>>\nendobj\n",
               shown.signer, when, shown.reason, shown.location);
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

    u->acroform_at = out->len;
    put_format(out, "%d 0 obj\n", u->acroform);
    put_text(out, "<<");
    put_text(out, form.text);
    put_text(out, " /Fields [ ");
    if (info->fields) put_text(out, info->fields);
    put_format(out, " %d 0 R ] /SigFlags 3 >>\nendobj\n", u->widget);

    u->catalog_at = out->len;
    put_format(out, "%d 0 obj\n<<", info->root_num);
    put_text(out, catalog.text);
    put_format(out, " /AcroForm %d 0 R >>\nendobj\n", u->acroform);

    u->page_at = out->len;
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
    u->xref_at = out->len;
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

int patch_byte_range(uint8_t *data, size_t len, size_t sig_at, size_t contents_start) {
    if (contents_start < 1 || contents_start > len || len - contents_start < kContentsDigits + 1)
        return -1;
    size_t len1 = contents_start - 1, start2 = contents_start + kContentsDigits + 1;
    size_t len2 = len - start2;
    for (size_t p = sig_at; p <= sig_at + 487 && p + kByteRangeText <= len; ++p) {
        if (memcmp(data + p, kByteRangeMark, sizeof kByteRangeMark - 1) != 0) continue;
        char text[kByteRangeText + 8];
        int n = snprintf(text, sizeof text, "/ByteRange [ %010zu %010zu %010zu %010zu ]",
                         static_cast<size_t>(0), len1, start2, len2);
        if (n != static_cast<int>(kByteRangeText)) return -1;
        memcpy(data + p, text, kByteRangeText);
        return 0;
    }
    return -1;
}

void byte_range_digest(const uint8_t *data, size_t len, size_t contents_start,
                       uint8_t digest[32]) {
    size_t start2 = contents_start + kContentsDigits + 1;
    qv_sha256_ctx ctx;
    qv_sha256_init(&ctx);
    qv_sha256_update(&ctx, data, contents_start - 1);
    qv_sha256_update(&ctx, data + start2, len - start2);
    qv_sha256_final(&ctx, digest);
}

int put_contents_hex(uint8_t *data, size_t contents_start, const uint8_t *der, size_t der_len) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (der_len > kContentsDigits / 2) return -1;
    uint8_t *digits = data + contents_start;
    for (size_t i = 0; i < der_len; ++i) {
        digits[2 * i] = static_cast<uint8_t>(kHex[der[i] >> 4]);
        digits[2 * i + 1] = static_cast<uint8_t>(kHex[der[i] & 15]);
    }
    return 0;
}

// Fills in the byte range, signs its digest and writes the SignedData into
// /Contents: 0, or -1 with the reason in the error text.
static int seal_signature(byte_buf *out, const sign_update *u, const struct tm *date,
                          const qv_pfx *pfx) {
    if (patch_byte_range(out->data, out->len, u->sig_at, u->contents_start) != 0) {
        set_error("Failed to find /ByteRange placeholder");
        return -1;
    }
    uint8_t digest[32];
    byte_range_digest(out->data, out->len, u->contents_start, digest);
    char signing_time[32];
    snprintf(signing_time, sizeof signing_time, "%02d%02d%02d%02d%02d%02dZ",
             (date->tm_year + 1900) % 100, date->tm_mon + 1, date->tm_mday, date->tm_hour,
             date->tm_min, date->tm_sec);
    uint8_t *der = nullptr;
    size_t der_len = 0;
    if (qv_pkcs7_build_signed_data(pfx, digest, signing_time, &der, &der_len, g_err_buf,
                                   sizeof g_err_buf) != 0)
        return -1;
    int fits = put_contents_hex(out->data, u->contents_start, der, der_len);
    free(der);
    if (fits != 0) {
        set_error("PKCS#7 signature too large for preallocated buffer");
        return -1;
    }
    return 0;
}

/* ---- Signing: the output file ----------------------------------------------- */

// Writes all n bytes to fd: true when every write succeeded.
static bool write_all(int fd, const uint8_t *data, size_t n) {
    while (n) {
        ssize_t written = write(fd, data, n < (1u << 30) ? n : (1u << 30));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        n -= static_cast<size_t>(written);
    }
    return true;
}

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
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *temp_path = path;
            return fd;
        }
        if (errno != EEXIST) break;
    }
    free(path);
    return -1;
}

write_result write_output_file(const char *path, const uint8_t *data, size_t n) {
    if (!*path) return WRITE_CANNOT_CREATE;
    // Through a symbolic link, the file it names is replaced, as a direct
    // write would have done.  An existing file must be writable, and its
    // replacement keeps its permissions (and, where allowed, its owner).
    char *resolved = nullptr;
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) resolved = realpath(path, nullptr);
    const char *target = resolved ? resolved : path;
    bool existing = stat(target, &st) == 0;
    if (existing && (S_ISDIR(st.st_mode) || access(target, W_OK) != 0)) {
        free(resolved);
        return WRITE_CANNOT_CREATE;
    }
    char *temp = nullptr;
    int fd = create_temp_beside(target, &temp);
    if (fd < 0) {
        free(resolved);
        return WRITE_CANNOT_CREATE;
    }
    bool ok = true;
    if (existing && S_ISREG(st.st_mode)) {
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {}  // only the owner's own ids may be given
        ok = fchmod(fd, st.st_mode & 0777) == 0;
    }
    ok = ok && write_all(fd, data, n);
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp, target) == 0;
    if (!ok) unlink(temp);
    free(temp);
    free(resolved);
    return ok ? WRITE_OK : WRITE_FAILED;
}

/* ---- Signing: the pipeline -------------------------------------------------- */

static constexpr long kMaxInputSize = 524288000;  // 500 MiB
// Room read in after the input for the update, which for a usual document
// takes some 10 KiB; a larger update grows the buffer.
static constexpr size_t kUpdateRoom = 64 * 1024;

// Everything one signing call holds, released on every way out.
struct signing_call {
    qv_pfx pfx;
    pdf_info info;
    byte_buf out;  // the input's bytes, then the whole signed output
    ~signing_call() {
        qv_pfx_free(&pfx);
        pdf_info_free(&info);
        buf_free(&out);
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

int do_sign(const char *input_path, const char *output_path, const char *cert_path,
            const char *password, int visible, int page, float x, float y, float width,
            float height, const char *reason, const char *location) {
    g_err_buf[0] = 0;
    if (!input_path || !output_path || !cert_path) {
        set_error("Invalid NULL arguments");
        return 0;
    }
    signing_call call = {};
    if (qv_pfx_load(cert_path, password, &call.pfx, g_err_buf, sizeof g_err_buf) != 0) return 0;

    // The input goes straight into the buffer that becomes the output.
    uint8_t *data = nullptr;
    size_t n = 0;
    switch (read_whole_file(input_path, kMaxInputSize, kUpdateRoom, &data, &n)) {
    case READ_OK: break;
    case READ_CANNOT_OPEN: set_error("Failed to open input PDF: %s", input_path); return 0;
    case READ_BAD_SIZE: set_error("Invalid input PDF file size"); return 0;
    case READ_NO_MEMORY: return fail_out_of_memory(input_path);
    }
    call.out = {data, n, n + kUpdateRoom};
    if (page < 1) page = 1;
    if (n < 32 || memcmp(data, "%PDF-", 5) != 0) {
        set_error("Invalid PDF file (missing %%PDF header): %s", input_path);
        return 0;
    }
    pdf_info &info = call.info;
    if (read_document_info(data, n, input_path, page, &info) != 0) return 0;

    byte_buf &out = call.out;
    sign_update u = number_update(info.last_obj, visible != 0);
    if (out.data[n - 1] != '\n') put_text(&out, "\n");
    if (visible) {
        struct tm shown = utc_now();
        write_appearance(&out, &u, width, height, call.pfx.subject_cn, reason, location, &shown);
        write_visible_widget(&out, &u, info.page_num, x, y, width, height,
                             static_cast<long>(time(nullptr)));
    } else {
        write_invisible_widget(&out, &u, info.page_num, static_cast<long>(time(nullptr)));
    }
    struct tm signed_at = utc_now();
    write_signature_dict(&out, &u, call.pfx.subject_cn, reason, location, &signed_at);
    if (write_form_objects(&out, &u, &info) != 0 || write_xref_trailer(&out, &u, &info) != 0 ||
        !out.data)
        return fail_out_of_memory(input_path);
    if (seal_signature(&out, &u, &signed_at, &call.pfx) != 0) return 0;
    qv_pfx_free(&call.pfx);

    switch (write_output_file(output_path, out.data, out.len)) {
    case WRITE_OK: return 1;
    case WRITE_CANNOT_CREATE:
        set_error("Failed to open output file for writing: %s", output_path);
        return 0;
    case WRITE_FAILED: set_error("Failed to write output file: %s", output_path); return 0;
    }
    return 0;
}

/* ---- Detection ----------------------------------------------------------- */

int pdfsign_is_signed(const char *path) {
    g_err_buf[0] = 0;
    if (!path) return 0;
    uint8_t *data = nullptr;
    size_t n = 0;
    switch (read_whole_file(path, LONG_MAX, 0, &data, &n)) {
    case READ_OK: break;
    case READ_BAD_SIZE: return 0;
    case READ_CANNOT_OPEN:
    case READ_NO_MEMORY: return -1;  // the bytes could not be looked at
    }
    int result = 0;
    int64_t marker = n >= 9 ? find_sig_marker(data, n, 0) : -1;
    if (marker >= 0) {
        size_t from = static_cast<size_t>(marker);
        result = find_text(data, n, from, "/ByteRange") >= 0 &&
                 find_text(data, n, from, "/Contents") >= 0;
    }
    free(data);
    return result;
}

/* ---- Verification -------------------------------------------------------- */

// What verification learns about one signature dictionary.
struct sig_report {
    char signer[256];          // "CN=" and a name, or "Unknown"
    int valid;                 // the SignedData verifier's answer
    char date[64];             // signing date YYYY-MM-DD, or ""
    char cert_not_before[32];  // YYYY-MM-DD, or ""
    char cert_not_after[32];
    char cert_status[16];      // "valid", "expired", "not_yet_valid" or "unknown"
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

static int64_t find_text_memo(const uint8_t *data, size_t n, size_t from, search_memo *m) {
    int64_t at = static_cast<int64_t>(from);
    if (m->from >= 0 && at >= m->from && (m->hit < 0 || at <= m->hit)) return m->hit;
    m->from = at;
    m->hit = find_text(data, n, from, m->text);
    return m->hit;
}

// The searches of one scan, and the numbers of the last /ByteRange read
// (a run of markers shares one).
struct signature_scan {
    search_memo spaced_marker, compact_marker, byte_range, contents, name, m_key, close;
    int64_t range_at;  // the "[" whose numbers are in range, or -1
    bool range_ok;
    size_t range[4];
};

// Position of the first `c` in data[from, from + window), bounded by n; -1 when none.
static int64_t find_byte_within(const uint8_t *data, size_t n, size_t from, size_t window, int c) {
    if (from >= n) return -1;
    size_t span = n - from < window ? n - from : window;
    const void *hit = memchr(data + from, c, span);
    return hit ? static_cast<const uint8_t *>(hit) - data : -1;
}

// Reads one unsigned decimal number as scanf's %zu does (leading white space,
// an optional sign, at least one digit; a minus sign negates modulo 2^64, an
// overflowing value saturates), without reading past n.
static bool scan_size(const uint8_t *data, size_t n, size_t *pos, size_t *value) {
    size_t at = *pos;
    while (at < n && is_c_space(data[at])) at++;
    bool negative = false;
    if (at < n && (data[at] == '+' || data[at] == '-')) negative = data[at++] == '-';
    if (at >= n || !is_digit(data[at])) return false;
    size_t v = 0;
    bool saturated = false;
    for (; at < n && is_digit(data[at]); at++) {
        unsigned digit = data[at] - '0';
        if (v > (SIZE_MAX - digit) / 10) saturated = true;
        else v = v * 10 + digit;
    }
    if (saturated) v = SIZE_MAX;
    *value = negative ? 0 - v : v;
    *pos = at;
    return true;
}

static int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes pairs of hexadecimal digits up to the first pair that is not one;
// an odd last digit is ignored.  Returns the bytes decoded into out.
static size_t decode_hex_pairs(const uint8_t *hex, size_t digits, uint8_t *out) {
    size_t count = 0;
    for (size_t i = 0; i + 1 < digits; i += 2) {
        int high = hex_value(hex[i]), low = hex_value(hex[i + 1]);
        if (high < 0 || low < 0) break;
        out[count++] = static_cast<uint8_t>(high << 4 | low);
    }
    return count;
}

// The eight characters of a PDF date written after "/M": finds "/M" at or
// after `from`, its "(" within 50 bytes, skips "D:", and returns the position
// of the first of the next eight characters when they all lie in the file
// and the first `digits` of them are decimal digits; -1 otherwise.
static int64_t find_m_date(const uint8_t *data, size_t n, size_t from, int digits, search_memo *m_key) {
    int64_t key = find_text_memo(data, n, from, m_key);
    if (key < 0) return -1;
    int64_t paren = find_byte_within(data, n, static_cast<size_t>(key), 50, '(');
    if (paren < 0) return -1;
    size_t at = static_cast<size_t>(paren) + 1;
    if (n - at >= 2 && data[at] == 'D' && data[at + 1] == ':') at += 2;
    if (n - at < 8) return -1;
    for (int i = 0; i < digits; i++)
        if (!is_digit(data[at + i])) return -1;
    return static_cast<int64_t>(at);
}

// "YYYY-MM-DD" from eight characters YYYYMMDD.
static void format_pdf_date(const uint8_t *c, char *out, size_t size) {
    snprintf(out, size, "%c%c%c%c-%c%c-%c%c", c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
}

// The signer's name from the dictionary's /Name when the SignedData gave none.
static void fallback_signer(const uint8_t *data, size_t n, size_t from, char *out, size_t size,
                            search_memo *name) {
    int64_t key = find_text_memo(data, n, from, name);
    int64_t open = key < 0 ? -1 : find_byte_within(data, n, static_cast<size_t>(key), 50, '(');
    int64_t close = open < 0 ? -1 : find_byte_within(data, n, static_cast<size_t>(open) + 1, 128, ')');
    if (close < 0) {
        snprintf(out, size, "Unknown");
        return;
    }
    snprintf(out, size, "CN=%.*s", static_cast<int>(close - open - 1),
             reinterpret_cast<const char *>(data + open + 1));
}

// Judges the certificate's dates against the dictionary's /M date, or
// against today's date in UTC when /M gives no full date.
static void judge_certificate(const uint8_t *data, size_t n, size_t from, sig_report *r,
                              search_memo *m_key) {
    if (!r->cert_not_before[0] || !r->cert_not_after[0]) {
        snprintf(r->cert_status, sizeof r->cert_status, "unknown");
        return;
    }
    char reference[32];
    int64_t m = find_m_date(data, n, from, 8, m_key);
    if (m >= 0) {
        format_pdf_date(data + m, reference, sizeof reference);
    } else {
        time_t now = time(nullptr);
        struct tm utc;
        gmtime_r(&now, &utc);
        snprintf(reference, sizeof reference, "%04d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                 utc.tm_mday);
    }
    const char *status = strcmp(reference, r->cert_not_before) < 0 ? "not_yet_valid"
                         : strcmp(reference, r->cert_not_after) <= 0 ? "valid"
                                                                      : "expired";
    snprintf(r->cert_status, sizeof r->cert_status, "%s", status);
}

// Reads the signature dictionary whose type marker stands at `marker`.
// Returns the position after the ">" that closes its /Contents, or -1 when
// its /ByteRange or /Contents cannot be read (the candidate is passed over).
// Reads the four numbers after the "[" at bracket into scan; false when
// they do not read or do not lie within the file.
static bool read_byte_range(const uint8_t *data, size_t n, int64_t bracket, signature_scan *scan) {
    if (bracket == scan->range_at) return scan->range_ok;
    scan->range_at = bracket;
    size_t *range = scan->range;
    size_t at = static_cast<size_t>(bracket) + 1;
    scan->range_ok = false;
    for (int i = 0; i < 4; i++)
        if (!scan_size(data, n, &at, &range[i])) return false;
    scan->range_ok = range[0] == 0 && range[1] <= n && range[2] <= n && range[3] <= n - range[2];
    return scan->range_ok;
}

static int64_t check_signature(const uint8_t *data, size_t n, size_t marker, sig_report *r,
                               signature_scan *scan) {
    int64_t key = find_text_memo(data, n, marker, &scan->byte_range);
    int64_t bracket = key < 0 ? -1 : find_byte_within(data, n, static_cast<size_t>(key), 100, '[');
    if (bracket < 0 || !read_byte_range(data, n, bracket, scan)) return -1;
    const size_t *range = scan->range;

    // The /Contents string is found before the ranges are hashed: a
    // candidate without one is passed over, and only those that make a
    // record (16 at most) cost a digest.
    key = find_text_memo(data, n, marker, &scan->contents);
    int64_t open = key < 0 ? -1 : find_byte_within(data, n, static_cast<size_t>(key), 100, '<');
    int64_t close = open < 0 ? -1 : find_text_memo(data, n, static_cast<size_t>(open) + 1, &scan->close);
    if (close < 0) return -1;

    uint8_t digest[32];
    qv_sha256_ctx ctx;
    qv_sha256_init(&ctx);
    qv_sha256_update(&ctx, data, range[1]);
    qv_sha256_update(&ctx, data + range[2], range[3]);
    qv_sha256_final(&ctx, digest);
    size_t digits = static_cast<size_t>(close - open - 1);
    uint8_t *der = static_cast<uint8_t *>(malloc(digits / 2 + 1));
    if (!der) return -1;
    size_t der_len = decode_hex_pairs(data + open + 1, digits, der);

    char date[64] = "", message[256];
    r->valid = qv_pkcs7_verify_signed_data(der, der_len, digest, r->signer, date,
                                           r->cert_not_before, r->cert_not_after, message,
                                           sizeof message);
    free(der);

    if (!r->signer[0]) fallback_signer(data, n, marker, r->signer, sizeof r->signer, &scan->name);
    if (date[0]) {
        snprintf(r->date, sizeof r->date, "%s", date);
    } else {
        int64_t m = find_m_date(data, n, marker, 4, &scan->m_key);
        if (m >= 0) format_pdf_date(data + m, r->date, sizeof r->date);
    }
    judge_certificate(data, n, marker, r, &scan->m_key);
    return close + 1;
}

// Finds and checks up to 16 signature dictionaries; returns how many.
static int scan_signatures(const uint8_t *data, size_t n, sig_report *records) {
    int count = 0;
    size_t cursor = 0;
    signature_scan scan = {{"/Type /Sig", -1, -1}, {"/Type/Sig", -1, -1}, {"/ByteRange", -1, -1},
                           {"/Contents", -1, -1},  {"/Name", -1, -1},     {"/M", -1, -1},
                           {">", -1, -1},          -1,                    false, {}};
    while (n - cursor > 20 && count < kMaxSignatures) {
        int64_t marker = find_text_memo(data, n, cursor, &scan.spaced_marker);  // as find_sig_marker
        if (marker < 0) marker = find_text_memo(data, n, cursor, &scan.compact_marker);
        if (marker < 0) break;
        sig_report *r = &records[count];
        memset(r, 0, sizeof *r);
        int64_t next = check_signature(data, n, static_cast<size_t>(marker), r, &scan);
        if (next < 0) {
            cursor = static_cast<size_t>(marker) + 10;
            continue;
        }
        count++;
        cursor = static_cast<size_t>(next);
    }
    return count;
}

void json_escape_member(char *text, size_t size) {
    char escaped[256];
    static_assert(sizeof escaped >= sizeof(sig_report::signer), "room for the longest member");
    if (size > sizeof escaped) size = sizeof escaped;
    size_t len = 0;
    for (const char *c = text; *c; c++) {
        char piece[8];
        unsigned char byte = static_cast<unsigned char>(*c);
        if (byte == '"' || byte == '\\') snprintf(piece, sizeof piece, "\\%c", byte);
        else if (byte < 32 || byte == 127) snprintf(piece, sizeof piece, "\\u%04x", byte);
        else snprintf(piece, sizeof piece, "%c", byte);
        size_t piece_len = strlen(piece);
        if (len + piece_len > size - 1) break;  // never split an escape sequence
        memcpy(escaped + len, piece, piece_len);
        len += piece_len;
    }
    memcpy(text, escaped, len);
    text[len] = 0;
}

// Writes the report of one or more records into g_verify_buf.
static void write_report(sig_report *records, int count) {
    bool all_valid = true;
    for (int i = 0; i < count; i++) {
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
                           "\"cert_not_after\":\"%s\",\"cert_status\":\"%s\"}",
                           i ? "," : "", r.signer, r.valid ? "true" : "false", r.date,
                           r.cert_not_before, r.cert_not_after, r.cert_status);
        buf_put(&out, object, static_cast<size_t>(len));
    }
    buf_put(&out, "]}", 2);
    if (!out.data) {
        set_error("Out of memory writing the verification report");
        snprintf(g_verify_buf, sizeof g_verify_buf, "%s", kNoSignatureReport);
        return;
    }
    snprintf(g_verify_buf, sizeof g_verify_buf, "%.*s", static_cast<int>(out.len),
             reinterpret_cast<const char *>(out.data));
    buf_free(&out);
}

const char *pdfsign_verify(const char *path) {
    g_err_buf[0] = 0;
    g_verify_buf[0] = 0;
    uint8_t *data = nullptr;
    size_t n = 0;
    read_result read = path ? read_whole_file(path, LONG_MAX, 0, &data, &n) : READ_BAD_SIZE;
    if (read == READ_CANNOT_OPEN) {
        set_error("Failed to open file: %s", path);
        snprintf(g_verify_buf, sizeof g_verify_buf, "%s", kOpenFailureReport);
        return g_verify_buf;
    }
    if (read == READ_NO_MEMORY) {
        set_error("Not enough memory to read file: %s", path);
        snprintf(g_verify_buf, sizeof g_verify_buf, "%s", kOpenFailureReport);
        return g_verify_buf;
    }
    sig_report records[kMaxSignatures];
    int count = read == READ_OK && n > 20 ? scan_signatures(data, n, records) : 0;
    free(data);
    if (count == 0) snprintf(g_verify_buf, sizeof g_verify_buf, "%s", kNoSignatureReport);
    else write_report(records, count);
    return g_verify_buf;
}
