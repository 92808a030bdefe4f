// The existing signature field that a signature goes into: the field and
// widget objects the update writes again with the new /V and appearance,
// the fields that the field's /Lock makes read-only, and whether the
// document holds a signature already (a certification must come first).
#pragma once
#include <cstddef>
#include <cstdint>

#include "pdfsign.h"

struct byte_buf;
struct sign_update;

// A field object that the update writes again: its number, its /Ff (own
// or inherited) and the inner text of its dictionary as the input has it.
struct kept_field {
    int32_t num;
    int64_t flags;
    char *dict;
};

// Most fields that one /Lock makes read-only in an update, and most names
// its /Fields may hold.
constexpr int32_t kMaxLockedFields = 512;
constexpr int32_t kMaxLockNames = 4096;

// What signing knows of the form beyond the names of its fields.
struct form_target {
    int32_t field;         // object number of the existing field signed, or 0: a new field
    char *field_dict;      // its dictionary's inner text
    int32_t widget;        // its first widget's object: the field itself when both are one
    char *widget_dict;     // that widget's inner text when it is an object of its own, else NULL
    bool has_area;         // the widget's /Rect has an area
    float rect[4];         // that /Rect, lower left corner first
    kept_field *locked;    // the fields its /Lock makes read-only (those not yet)
    int32_t nlocked;
    bool document_signed;  // a signature field holds a value, or the catalog names a certification
};

void form_target_free(form_target *t);

// Why a field of the name asked for cannot take the signature.
enum target_fault {
    TARGET_OK,             // signed into, or (field 0) no field has the name
    TARGET_NOT_SIGNATURE,  // the field is of another type, or a group of fields
    TARGET_SIGNED,         // the field holds a signature already
    TARGET_READ_ONLY,      // the field is read-only (/Ff bit 1): another signature's lock
    TARGET_INLINE,         // the field or its widget is written inside another object
    TARGET_LOCKS_TOO_MANY, // its /Lock makes more than kMaxLockedFields fields read-only,
                           // or names more than kMaxLockNames
    TARGET_NO_MEMORY,
};

// The words of a fault after "the field NAME ", for a message.
const char *target_fault_text(target_fault fault);

// Reads the form whose /Fields array has the inner text `fields` (NULL:
// no form) into *out: whether some signature field holds a value, and,
// when `name` (NULL: none asked for) is the fully qualified name of a
// field, that field, its first widget and the fields its /Lock names.
// `perms` is the inner text of the catalog's /Perms, or NULL.
target_fault read_form_target(const pdf_doc *doc, const char *fields, const char *name,
                              const char *perms, form_target *out);

// Writes the existing field again with /V referring to the signature
// (u->sig), its widget with the appearance u->appearance when that is not
// 0, and each locked field with the read-only flag (/Ff bit 1): each
// object's offset is recorded in u.  0, or -1 when a text cannot be built.
int write_form_target(byte_buf *out, sign_update *u, const form_target &t);
