// The interactive form's field tree (ISO 32000-1, 12.7.3): the one walk
// from the AcroForm's /Fields along /Kids, into records of each field's
// fully qualified name, inherited type and first widget, and the list of
// terminal fields with their pages.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pdf/syntax.h"

// Room for a fully qualified name; longer ones are cut to it.
constexpr size_t kFieldNameRoom = 256;

// A field of the tree: a node with a partial name /T, or a top-level one
// (a node without /T below a field is one of its widgets).
struct form_field {
    char name[kFieldNameRoom];  // fully qualified name, UTF-8
    char type[8];       // /FT, its own or inherited ("Btn", "Tx", "Ch", "Sig"), or ""
    bool named;         // it has a /T of its own
    bool terminal;      // no node below it has a /T
    bool is_signed;     // a signature field whose /V (its own or inherited) is not null
    int64_t widget;     // object number of its first widget (the field itself when it has
                        // no kids, else its first kid), or 0 when written inline
    int64_t page_ref;   // the object that widget's /P names, or 0
    int32_t page;       // 1-based page of that widget, or 0 when not found (the list only)
    bool has_rect;
    double rect[4];     // that widget's /Rect as written: x1 y1 x2 y2
    int64_t num;        // object number of the field itself, or 0 when written inline
    int64_t flags;      // /Ff, its own or inherited, or 0
};

struct form_field_list {
    form_field *v;  // owned
    int32_t n;
    int32_t cap;
    bool short_of_memory;  // some fields could not be kept
};

void form_field_list_free(form_field_list *list);

// Every field of the tree whose top-level fields are the elements of the
// array inner text `fields` (references to objects of doc, or dictionaries
// written inline), along /Kids, each after the fields below it.  Each
// object is visited once and the walk is bounded in depth and size, so a
// cycle or a huge tree ends it.
void walk_form_fields(const pdf_doc *doc, pdf_span fields, form_field_list *out);

// The terminal fields of the document's form that have a type, in the
// order of the tree, each with the page of its first widget: the one its
// /P names, else the one whose /Annots refer to it.  An empty list for a
// document without a form.
void list_form_fields(const pdf_doc *doc, form_field_list *out);
