/* json_reader -- a small reader of JSON text (RFC 8259) for the pdfsign
 * tool: a whole document is checked and laid out as a table of its values
 * in document order, which callers then walk or search by JSON Pointer
 * (RFC 6901).  Strings are decoded to UTF-8 on request. */
#ifndef PDFSIGN_JSON_READER_H
#define PDFSIGN_JSON_READER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Containers nest at most this deep: the reader recurses once a level. */
#define JSON_MAX_DEPTH 64
/* No value: what the searches return when they find nothing. */
#define JSON_NONE ((size_t)-1)

enum json_kind { JSON_NULL, JSON_FALSE, JSON_TRUE, JSON_NUMBER, JSON_STRING, JSON_ARRAY, JSON_OBJECT };

/* Why a text is not a JSON document: the first fault found. */
enum json_status {
    JSON_OK,
    JSON_TRUNCATED,      /* the text ends inside a value, or holds none */
    JSON_SYNTAX,         /* a character that cannot stand where it is */
    JSON_BAD_ESCAPE,     /* a backslash not followed by one of the nine escapes */
    JSON_LONE_SURROGATE, /* a \u escape of half a surrogate pair without its other half */
    JSON_CONTROL,        /* a control character (below U+0020) unescaped in a string */
    JSON_BAD_UTF8,       /* bytes in a string that are not well-formed UTF-8 */
    JSON_BAD_NUMBER,     /* a number against the grammar: a leading zero, no digits */
    JSON_TOO_DEEP,       /* containers nested deeper than JSON_MAX_DEPTH */
    JSON_TRAILING,       /* more than white space after the document's value */
    JSON_NO_MEMORY
};

/* One value of a document. */
struct json_value {
    enum json_kind kind;
    size_t start, end; /* its text, [start, end) of the document */
    size_t name;       /* a member's name: where its opening quote is; JSON_NONE in arrays and at the root */
    size_t next;       /* the next value of the same container, or JSON_NONE */
};

struct json_document {
    const char *text; /* not copied: it must outlive the document */
    size_t length;
    struct json_value *values; /* in document order; values[0] is the root */
    size_t count, capacity;
    size_t error_at; /* where reading stopped, for a status other than JSON_OK */
};

/* Reads text[0, length) as one JSON document into doc.  On JSON_OK the
 * values are ready; otherwise doc->error_at tells where the fault is and
 * doc holds no values.  Release doc either way. */
enum json_status json_parse(struct json_document *doc, const char *text, size_t length);
void json_release(struct json_document *doc);
/* A short English account of a status, such as "unterminated text". */
const char *json_status_text(enum json_status status);

/* 1 when value (possibly JSON_NONE) is of the given kind, else 0. */
int json_is(const struct json_document *doc, size_t value, enum json_kind kind);
/* The first member of an object or element of an array, then the one
 * after value in its container; JSON_NONE past the last or for a value
 * that is not a container. */
size_t json_first(const struct json_document *doc, size_t container);
size_t json_next(const struct json_document *doc, size_t value);
/* The first member of object named name, or JSON_NONE. */
size_t json_member(const struct json_document *doc, size_t object, const char *name);
/* The value that pointer (RFC 6901: "" for from itself, else "/" before
 * each member name or array index, "~0" for '~' and "~1" for '/' in names
 * of up to 255 bytes) names from value from, or JSON_NONE. */
size_t json_pointer(const struct json_document *doc, size_t from, const char *pointer);

/* Decodes a string value, or a member's name, into out as UTF-8: as many
 * whole characters as fit in size - 1 bytes, then a NUL (when size > 0).
 * Returns the bytes written before that NUL, among which NUL bytes (from
 * \u0000) may be; JSON_NONE when value is no string (for json_name: no
 * member). */
size_t json_string(const struct json_document *doc, size_t value, char *out, size_t size);
size_t json_name(const struct json_document *doc, size_t value, char *out, size_t size);
/* A number value as a double, by strtod in the C locale's notation: 0, or
 * -1 when value is no number. */
int json_number(const struct json_document *doc, size_t value, double *out);

#ifdef __cplusplus
}
#endif

#endif
