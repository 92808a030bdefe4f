// The name of the new signature field: "Signature_" and the signing time
// in seconds, with "_2", "_3", ... appended when a field of the document
// already has that fully qualified name (ISO 32000-1, 12.7.3.2).
#pragma once
#include <cstddef>
#include <cstdint>

#include "pdfsign.h"

// The fully qualified names of a document's fields that the new field's
// name could repeat: those of "Signature_" followed by digits and
// underscores only, and the name asked for, each zero-terminated, one
// after the other.
struct taken_names {
    char *text;   // owned, or NULL when there is none
    size_t len;   // bytes in use, terminators included
};

void taken_names_free(taken_names *names);

// Walks the field tree whose top-level fields are the elements of the
// array inner text `fields` (references to objects of doc, or dictionaries
// written inline), along /Kids, and keeps the names that the new field's
// could repeat: the default ones, and `wanted` (NULL: none).  Each object is visited once and the walk is bounded in
// depth and size, so a cycle or a huge tree ends it.  Without memory some
// names may be missing; nothing fails.
void read_taken_names(const pdf_doc *doc, const char *fields, const char *wanted, taken_names *out);
// Whether name is among the taken names.
bool is_taken(const taken_names &taken, const char *name);

// Room for a field name asked for, its terminator included.
constexpr size_t kWantedNameSize = 64;
// Why a field name asked for cannot be the new field's (too long, a period,
// which would make it a kid of another field, or a control character), or
// NULL when it can.
const char *field_name_fault(const char *name);

// Room for the longest name field_name_for writes.
constexpr size_t kFieldNameSize = 48;
// Writes into out the first of "Signature_<now>", "Signature_<now>_2",
// "Signature_<now>_3", ... that is not among the taken names.
void field_name_for(const taken_names &taken, long now, char out[kFieldNameSize]);
