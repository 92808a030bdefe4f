// Signing's edits of dictionary texts: the inner text of a dictionary
// copied so that it stands on its own, a key and its value removed, and
// the inner text of an array that a key holds inline or by reference.
#include "sign/dict_text.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "pdf/reader.h"

// White space as the C locale's isspace has it.
static bool is_c_space(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
static bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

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

int text_without_key(const char *src, const char *key, scratch_text *out) {
    if (dict_remove_key(src, key, &out->text, &out->cap) == 0) return 0;
    if (find_key(src, key)) return -1;  // the key is there: only memory failed
    set_str(&out->text, &out->cap, src);
    return out->text && out->cap > strlen(src) ? 0 : -1;
}

