// Signing's edits of dictionary texts, read through the PDF lexer: the
// inner text of a dictionary copied so that it stands on its own, an entry
// cut out of it, and the inner text of an array that a key holds inline or
// by reference.
#include "sign/dict_text.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pdf/syntax.h"

// Writes the literal string [open, end) of src so that it stands on its own:
// the parentheses inside it escaped, bytes outside printable ASCII in
// octal, escape sequences kept ("\" NUL written as "\000", so that the
// copy stays a C string).
template <typename Put>
static void put_normalised_string(const uint8_t *src, size_t open, size_t end, Put put) {
    size_t depth = 0;  // nesting of the parentheses inside the string
    for (size_t i = open; i < end; ++i) {
        uint8_t c = src[i];
        if (i == open) {
            put(c);
            depth = 1;
        } else if (c == '\\' && i + 1 < end) {
            put(c);
            uint8_t escaped = src[++i];
            if (escaped == 0) {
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
}

// Copies the inner bytes of a dictionary so that the copy stands on its own
// in any context: literal strings (as the lexer delimits them) normalised,
// NUL bytes outside strings made spaces and comments dropped (a "(" in a
// comment opens no string).  Writes to dst when given; returns the length
// of the copy either way.
static size_t normalise_dict_text(const uint8_t *src, size_t n, char *dst) {
    size_t out = 0;
    auto put = [&](uint8_t c) {
        if (dst) dst[out] = static_cast<char>(c);
        ++out;
    };
    const pdf_span s = {src, static_cast<int64_t>(n)};
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = src[i];
        if (c == '%') {  // a comment runs to the end of its line
            while (i + 1 < n && src[i + 1] != '\n' && src[i + 1] != '\r') ++i;
            put(' ');
        } else if (c == '(') {
            int64_t end = pdf_literal_end(s, static_cast<int64_t>(i));
            size_t stop = end < 0 ? n : static_cast<size_t>(end);  // an open string runs to the end
            put_normalised_string(src, i, stop, put);
            i = stop - 1;
        } else {
            put(c == 0 ? ' ' : c);
        }
    }
    return out;
}

int copy_dict_inner(const uint8_t *text, int64_t len, char **out, size_t *cap) {
    if (!text || len <= 0) return -1;
    int64_t at = 0;
    for (;;) {  // white space and comments before the dictionary
        while (at < len && pdf_is_c_space(text[at])) ++at;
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

// One entry of an inner text: its key, and its value when that reads.
struct inner_entry {
    pdf_value key, value;
    bool value_read;
};

// The first entry of the inner text s whose key is the name `key` ("/" and
// its name), the entries before it read by the lexer.  False when no entry
// up to the first that does not read has that key.
static bool find_entry(pdf_span s, const char *key, inner_entry *e) {
    if (key[0] != '/') return false;
    for (int64_t at = 0;;) {
        at = pdf_read_value(s, at, &e->key, 1);
        if (at < 0 || e->key.kind != PDF_NAME) return false;
        int64_t end = pdf_read_value(s, at, &e->value, 1);
        e->value_read = end >= 0;
        if (pdf_name_is(s, e->key, key + 1)) return true;
        if (!e->value_read) return false;
        at = end;
    }
}

static pdf_span text_span(const char *text) {
    return {reinterpret_cast<const uint8_t *>(text), static_cast<int64_t>(strlen(text))};
}

int dict_remove_key(const char *src, const char *key, char **out, size_t *cap) {
    pdf_span s = text_span(src);
    inner_entry e;
    if (!find_entry(s, key, &e)) return -1;
    // A value that does not read runs to the end, so that no value is left without its key.
    size_t head = static_cast<size_t>(e.key.start);
    size_t end = e.value_read ? static_cast<size_t>(e.value.end) : static_cast<size_t>(s.len);
    size_t tail = static_cast<size_t>(s.len) - end;
    if (!grow_text(out, cap, head + tail + 2)) return -1;
    memcpy(*out, src, head);
    memcpy(*out + head, src + end, tail + 1);
    return 0;
}

int64_t dict_reference(const char *inner, const char *key) {
    inner_entry e;
    if (!find_entry(text_span(inner), key, &e) || !e.value_read || e.value.kind != PDF_REF) return -1;
    return e.value.num;
}

// *out becomes the inner text of the array v of s, NUL bytes made spaces.
static void set_array_text(char **out, size_t *cap, pdf_span s, const pdf_value &v) {
    size_t n = static_cast<size_t>(v.end - v.start - 2);
    if (!grow_text(out, cap, n + 2)) return;
    const uint8_t *inner = s.p + v.start + 1;
    for (size_t i = 0; i < n; ++i) (*out)[i] = inner[i] ? static_cast<char>(inner[i]) : ' ';
    (*out)[n] = 0;
}

void dict_array_inner_doc(const pdf_doc *doc, const char *inner, const char *key, char **out,
                          size_t *cap) {
    if (!inner) return;
    pdf_span s = text_span(inner);
    inner_entry e;
    if (!find_entry(s, key, &e) || !e.value_read) return;
    if (e.value.kind == PDF_ARRAY) {
        set_array_text(out, cap, s, e.value);
        return;
    }
    const uint8_t *text = nullptr;
    int64_t len = 0;
    if (e.value.kind != PDF_REF || e.value.num <= 0 || !doc ||
        pdf_obj_text(doc, e.value.num, &text, &len) != 0 || !text || len <= 0)
        return;
    pdf_span object = {text, len};
    pdf_value array;
    if (pdf_read_value(object, 0, &array) < 0 || array.kind != PDF_ARRAY) return;
    set_array_text(out, cap, object, array);
}

int dict_inline_dict_inner(const char *inner, const char *key, char **out, size_t *cap) {
    if (!inner) return -1;
    pdf_span s = text_span(inner);
    inner_entry e;
    if (!find_entry(s, key, &e) || !e.value_read || e.value.kind != PDF_DICT) return -1;
    return copy_dict_inner(s.p + e.value.start, e.value.end - e.value.start, out, cap);
}

int copy_object_dict(const pdf_doc *doc, int64_t num, char **out) {
    const uint8_t *text = nullptr;
    int64_t len = 0;
    size_t cap = 0;
    if (pdf_obj_dict(doc, num, &text, &len) != 0 || !text || len <= 3) return -1;
    return copy_dict_inner(text, len, out, &cap);
}

int text_without_key(const char *src, const char *key, scratch_text *out) {
    inner_entry e;
    if (find_entry(text_span(src), key, &e))  // the key is there: only memory can fail
        return dict_remove_key(src, key, &out->text, &out->cap);
    set_str(&out->text, &out->cap, src);
    return out->text && out->cap > strlen(src) ? 0 : -1;
}
