/* json_reader -- checks a JSON text against RFC 8259 by recursive descent,
 * bounded by JSON_MAX_DEPTH, recording each value as it goes; then answers
 * walks, member and pointer searches, and decodes strings. */
#include "json_reader.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

struct reader {
    struct json_document *doc;
    size_t at; /* the next byte to read */
};

/* ---- The table of values ----------------------------------------------- */

/* Appends a value of the given kind starting at start; its index, or
 * JSON_NONE when memory runs out. */
static size_t add_value(struct json_document *doc, enum json_kind kind, size_t start, size_t name) {
    if (doc->count == doc->capacity) {
        size_t capacity = doc->capacity ? 2 * doc->capacity : 64;
        if (capacity > SIZE_MAX / sizeof *doc->values) return JSON_NONE;
        struct json_value *grown = realloc(doc->values, capacity * sizeof *grown);
        if (!grown) return JSON_NONE;
        doc->values = grown;
        doc->capacity = capacity;
    }
    struct json_value *v = &doc->values[doc->count];
    v->kind = kind;
    v->start = start;
    v->end = start;
    v->name = name;
    v->next = JSON_NONE;
    return doc->count++;
}

/* ---- Checking the text ------------------------------------------------- */

/* The byte at the reader, or -1 at the end of the text. */
static int peek(const struct reader *r) {
    return r->at < r->doc->length ? (unsigned char)r->doc->text[r->at] : -1;
}

/* White space is space, tab, line feed and carriage return only. */
static void skip_space(struct reader *r) {
    for (int c = peek(r); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = peek(r)) r->at++;
}

static int hex_digit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* The four hex digits of a \u escape, the reader on the 'u': the code unit
 * (the reader after the digits), or -1 for a bad escape and -2 for a text
 * that ends. */
static long read_u_escape(struct reader *r) {
    long unit = 0;
    r->at++;
    for (int i = 0; i < 4; i++) {
        int c = peek(r);
        if (c < 0) return -2;
        int digit = hex_digit(c);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
        r->at++;
    }
    return unit;
}

/* One escape, the reader on its backslash. */
static enum json_status check_escape(struct reader *r) {
    r->at++;
    int c = peek(r);
    if (c < 0) return JSON_TRUNCATED;
    if (c != 'u') {
        if (!strchr("\"\\/bfnrt", c) || c == 0) return JSON_BAD_ESCAPE;
        r->at++;
        return JSON_OK;
    }
    long unit = read_u_escape(r);
    if (unit < 0) return unit == -2 ? JSON_TRUNCATED : JSON_BAD_ESCAPE;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return JSON_LONE_SURROGATE;
    if (unit < 0xD800 || unit > 0xDBFF) return JSON_OK;
    /* A high surrogate: a \u escape of a low one must follow. */
    if (peek(r) < 0 || (peek(r) == '\\' && r->at + 1 >= r->doc->length)) return JSON_TRUNCATED;
    if (peek(r) != '\\' || r->doc->text[r->at + 1] != 'u') return JSON_LONE_SURROGATE;
    r->at++;
    long low = read_u_escape(r);
    if (low < 0) return low == -2 ? JSON_TRUNCATED : JSON_BAD_ESCAPE;
    return low >= 0xDC00 && low <= 0xDFFF ? JSON_OK : JSON_LONE_SURROGATE;
}

/* The length of the well-formed UTF-8 sequence (RFC 3629) at the reader,
 * whose lead byte is 0x80 or above; 0 when it is ill-formed, -1 when the
 * text ends inside it. */
static int utf8_sequence(const struct reader *r) {
    const unsigned char *p = (const unsigned char *)r->doc->text + r->at;
    size_t left = r->doc->length - r->at;
    unsigned char lead = p[0], low = 0x80, high = 0xBF;
    int length;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else return 0;
    if (lead == 0xE0) low = 0xA0;       /* no overlong forms */
    else if (lead == 0xED) high = 0x9F; /* no surrogates */
    else if (lead == 0xF0) low = 0x90;
    else if (lead == 0xF4) high = 0x8F; /* nothing above U+10FFFF */
    for (int i = 1; i < length; i++) {
        if ((size_t)i >= left) return -1;
        if (p[i] < (i == 1 ? low : 0x80) || p[i] > (i == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

/* A string, the reader on its opening quote; the reader ends after the
 * closing one. */
static enum json_status check_string(struct reader *r) {
    r->at++;
    for (;;) {
        int c = peek(r);
        if (c < 0) return JSON_TRUNCATED;
        if (c == '"') {
            r->at++;
            return JSON_OK;
        }
        if (c == '\\') {
            enum json_status status = check_escape(r);
            if (status != JSON_OK) return status;
        } else if (c < 0x20) {
            return JSON_CONTROL;
        } else if (c < 0x80) {
            r->at++;
        } else {
            int length = utf8_sequence(r);
            if (length <= 0) return length < 0 ? JSON_TRUNCATED : JSON_BAD_UTF8;
            r->at += (size_t)length;
        }
    }
}

/* One or more digits; JSON_TRUNCATED or JSON_BAD_NUMBER when there are none. */
static enum json_status check_digits(struct reader *r) {
    int c = peek(r);
    if (c < 0) return JSON_TRUNCATED;
    if (c < '0' || c > '9') return JSON_BAD_NUMBER;
    while (peek(r) >= '0' && peek(r) <= '9') r->at++;
    return JSON_OK;
}

/*   number = [ "-" ] ( "0" / digit1-9 *digit ) [ "." 1*digit ] [ ( "e" / "E" ) [ "+" / "-" ] 1*digit ] */
static enum json_status check_number(struct reader *r) {
    if (peek(r) == '-') r->at++;
    if (peek(r) == '0') {
        r->at++;
        if (peek(r) >= '0' && peek(r) <= '9') return JSON_BAD_NUMBER;
    } else {
        enum json_status status = check_digits(r);
        if (status != JSON_OK) return status;
    }
    if (peek(r) == '.') {
        r->at++;
        enum json_status status = check_digits(r);
        if (status != JSON_OK) return status;
    }
    if (peek(r) == 'e' || peek(r) == 'E') {
        r->at++;
        if (peek(r) == '+' || peek(r) == '-') r->at++;
        return check_digits(r);
    }
    return JSON_OK;
}

/* The literal word (true, false, null) at the reader. */
static enum json_status check_word(struct reader *r, const char *word) {
    for (; *word; word++, r->at++) {
        int c = peek(r);
        if (c < 0) return JSON_TRUNCATED;
        if (c != (unsigned char)*word) return JSON_SYNTAX;
    }
    return JSON_OK;
}

static enum json_status check_value(struct reader *r, size_t name, int depth);

/* The members or elements of a container, the reader on its opening
 * bracket, each recorded after the container's own value at index. */
static enum json_status check_container(struct reader *r, size_t index, int depth) {
    const int object = r->doc->values[index].kind == JSON_OBJECT;
    const int close = object ? '}' : ']';
    if (depth >= JSON_MAX_DEPTH) return JSON_TOO_DEEP;
    r->at++;
    skip_space(r);
    if (peek(r) == close) {
        r->at++;
        return JSON_OK;
    }
    size_t previous = JSON_NONE;
    for (;;) {
        size_t name = JSON_NONE;
        if (object) {
            if (peek(r) < 0) return JSON_TRUNCATED;
            if (peek(r) != '"') return JSON_SYNTAX;
            name = r->at;
            enum json_status status = check_string(r);
            if (status != JSON_OK) return status;
            skip_space(r);
            if (peek(r) < 0) return JSON_TRUNCATED;
            if (peek(r) != ':') return JSON_SYNTAX;
            r->at++;
            skip_space(r);
        }
        size_t child = r->doc->count;
        enum json_status status = check_value(r, name, depth + 1);
        if (status != JSON_OK) return status;
        if (previous != JSON_NONE) r->doc->values[previous].next = child;
        previous = child;
        skip_space(r);
        int c = peek(r);
        if (c < 0) return JSON_TRUNCATED;
        if (c != close && c != ',') return JSON_SYNTAX;
        r->at++;
        if (c == close) return JSON_OK;
        skip_space(r); /* and a value must follow: "[1,]" is no array */
    }
}

/* One value, the reader on its first byte; recorded with its name. */
static enum json_status check_value(struct reader *r, size_t name, int depth) {
    int c = peek(r);
    enum json_kind kind;
    if (c < 0) return JSON_TRUNCATED;
    if (c == '{') kind = JSON_OBJECT;
    else if (c == '[') kind = JSON_ARRAY;
    else if (c == '"') kind = JSON_STRING;
    else if (c == 't') kind = JSON_TRUE;
    else if (c == 'f') kind = JSON_FALSE;
    else if (c == 'n') kind = JSON_NULL;
    else if (c == '-' || (c >= '0' && c <= '9')) kind = JSON_NUMBER;
    else return JSON_SYNTAX;
    size_t index = add_value(r->doc, kind, r->at, name);
    if (index == JSON_NONE) return JSON_NO_MEMORY;
    enum json_status status;
    switch (kind) {
    case JSON_OBJECT:
    case JSON_ARRAY: status = check_container(r, index, depth); break;
    case JSON_STRING: status = check_string(r); break;
    case JSON_TRUE: status = check_word(r, "true"); break;
    case JSON_FALSE: status = check_word(r, "false"); break;
    case JSON_NULL: status = check_word(r, "null"); break;
    default: status = check_number(r); break;
    }
    r->doc->values[index].end = r->at;
    return status;
}

enum json_status json_parse(struct json_document *doc, const char *text, size_t length) {
    memset(doc, 0, sizeof *doc);
    doc->text = text;
    doc->length = length;
    struct reader r = {doc, 0};
    skip_space(&r);
    enum json_status status = check_value(&r, JSON_NONE, 0);
    if (status == JSON_OK) {
        skip_space(&r);
        if (r.at < length) status = JSON_TRAILING;
    }
    if (status != JSON_OK) {
        json_release(doc);
        doc->text = text;
        doc->length = length;
        doc->error_at = r.at;
    }
    return status;
}

void json_release(struct json_document *doc) {
    free(doc->values);
    memset(doc, 0, sizeof *doc);
}

const char *json_status_text(enum json_status status) {
    switch (status) {
    case JSON_OK: return "no fault";
    case JSON_TRUNCATED: return "unterminated text";
    case JSON_SYNTAX: return "unexpected character";
    case JSON_BAD_ESCAPE: return "bad escape";
    case JSON_LONE_SURROGATE: return "half a surrogate pair";
    case JSON_CONTROL: return "control character in a string";
    case JSON_BAD_UTF8: return "ill-formed UTF-8";
    case JSON_BAD_NUMBER: return "bad number";
    case JSON_TOO_DEEP: return "nested too deep";
    case JSON_TRAILING: return "text after the value";
    case JSON_NO_MEMORY: return "out of memory";
    }
    return "unknown fault";
}

/* ---- Walks and searches ------------------------------------------------ */

int json_is(const struct json_document *doc, size_t value, enum json_kind kind) {
    return value < doc->count && doc->values[value].kind == kind;
}

size_t json_first(const struct json_document *doc, size_t container) {
    if (!json_is(doc, container, JSON_OBJECT) && !json_is(doc, container, JSON_ARRAY)) return JSON_NONE;
    /* An empty container ends where the value after it, if any, begins. */
    size_t child = container + 1;
    if (child >= doc->count || doc->values[child].start >= doc->values[container].end) return JSON_NONE;
    return child;
}

size_t json_next(const struct json_document *doc, size_t value) {
    return value < doc->count ? doc->values[value].next : JSON_NONE;
}

/* Decodes the string whose opening quote is at start, one character at a
 * time: the next character's UTF-8 bytes into out (1 to 4), and 0 at the
 * closing quote.  The string was checked when it was read. */
static int next_character(const char *text, size_t *at, char out[4]) {
    const unsigned char *p = (const unsigned char *)text + *at;
    if (p[0] == '"') return 0;
    if (p[0] != '\\') {
        int length = p[0] < 0x80 ? 1 : p[0] < 0xE0 ? 2 : p[0] < 0xF0 ? 3 : 4;
        memcpy(out, p, (size_t)length);
        *at += (size_t)length;
        return length;
    }
    static const char escaped[] = "\"\\/bfnrt", meaning[] = "\"\\/\b\f\n\r\t";
    if (p[1] != 'u') {
        out[0] = meaning[strchr(escaped, p[1]) - escaped];
        *at += 2;
        return 1;
    }
    uint32_t c = 0;
    for (int i = 2; i < 6; i++) c = c * 16 + (uint32_t)hex_digit(p[i]);
    *at += 6;
    if (c >= 0xD800 && c <= 0xDBFF) { /* and the low surrogate after it */
        uint32_t low = 0;
        for (int i = 8; i < 12; i++) low = low * 16 + (uint32_t)hex_digit(p[i]);
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        *at += 6;
    }
    if (c < 0x80) {
        out[0] = (char)c;
        return 1;
    }
    if (c < 0x800) {
        out[0] = (char)(0xC0 | c >> 6);
        out[1] = (char)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = (char)(0xE0 | c >> 12);
        out[1] = (char)(0x80 | (c >> 6 & 0x3F));
        out[2] = (char)(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | c >> 18);
    out[1] = (char)(0x80 | (c >> 12 & 0x3F));
    out[2] = (char)(0x80 | (c >> 6 & 0x3F));
    out[3] = (char)(0x80 | (c & 0x3F));
    return 4;
}

/* Decodes the checked string whose opening quote is at quote: the bytes
 * written before the NUL. */
static size_t decode_string(const char *text, size_t quote, char *out, size_t size) {
    size_t at = quote + 1, kept = 0;
    char piece[4];
    for (int n; (n = next_character(text, &at, piece)) > 0 && kept + (size_t)n < size; kept += (size_t)n)
        memcpy(out + kept, piece, (size_t)n);
    if (size > 0) out[kept] = 0;
    return kept;
}

/* 1 when the checked string at quote decodes to name[0, length). */
static int string_equals(const char *text, size_t quote, const char *name, size_t length) {
    size_t at = quote + 1, matched = 0;
    char piece[4];
    for (int n; (n = next_character(text, &at, piece)) > 0; matched += (size_t)n)
        if (matched + (size_t)n > length || memcmp(name + matched, piece, (size_t)n) != 0) return 0;
    return matched == length;
}

/* The first member of object whose name is name[0, length). */
static size_t member_named(const struct json_document *doc, size_t object, const char *name, size_t length) {
    if (!json_is(doc, object, JSON_OBJECT)) return JSON_NONE;
    for (size_t v = json_first(doc, object); v != JSON_NONE; v = json_next(doc, v))
        if (string_equals(doc->text, doc->values[v].name, name, length)) return v;
    return JSON_NONE;
}

size_t json_member(const struct json_document *doc, size_t object, const char *name) {
    return member_named(doc, object, name, strlen(name));
}

/* The element of array at the index written in token[0, length): digits
 * without a leading zero. */
static size_t element_at(const struct json_document *doc, size_t array, const char *token, size_t length) {
    if (length == 0 || (token[0] == '0' && length > 1)) return JSON_NONE;
    size_t index = 0;
    for (size_t i = 0; i < length; i++) {
        if (token[i] < '0' || token[i] > '9' || index > (SIZE_MAX - 9) / 10) return JSON_NONE;
        index = index * 10 + (size_t)(token[i] - '0');
    }
    size_t v = json_first(doc, array);
    for (; v != JSON_NONE && index > 0; index--) v = json_next(doc, v);
    return v;
}

size_t json_pointer(const struct json_document *doc, size_t from, const char *pointer) {
    size_t value = from < doc->count ? from : JSON_NONE;
    while (value != JSON_NONE && *pointer) {
        if (*pointer != '/') return JSON_NONE;
        pointer++;
        char token[256];
        size_t length = 0;
        for (; *pointer && *pointer != '/'; pointer++) {
            char c = *pointer;
            if (c == '~') {
                pointer++;
                if (*pointer != '0' && *pointer != '1') return JSON_NONE;
                c = *pointer == '0' ? '~' : '/';
            }
            if (length == sizeof token) return JSON_NONE;
            token[length++] = c;
        }
        if (json_is(doc, value, JSON_ARRAY)) value = element_at(doc, value, token, length);
        else value = member_named(doc, value, token, length);
    }
    return value;
}

size_t json_string(const struct json_document *doc, size_t value, char *out, size_t size) {
    if (!json_is(doc, value, JSON_STRING)) return JSON_NONE;
    return decode_string(doc->text, doc->values[value].start, out, size);
}

size_t json_name(const struct json_document *doc, size_t value, char *out, size_t size) {
    if (value >= doc->count || doc->values[value].name == JSON_NONE) return JSON_NONE;
    return decode_string(doc->text, doc->values[value].name, out, size);
}

int json_number(const struct json_document *doc, size_t value, double *out) {
    if (!json_is(doc, value, JSON_NUMBER)) return -1;
    const struct json_value *v = &doc->values[value];
    size_t length = v->end - v->start;
    char *copy = malloc(length + 1);
    if (!copy) return -1;
    memcpy(copy, doc->text + v->start, length);
    copy[length] = 0;
    *out = strtod(copy, NULL);
    free(copy);
    return 0;
}
