// The interactive form's field tree (ISO 32000-1, 12.7.3): the one walk
// from the AcroForm's /Fields along /Kids, with each field's fully
// qualified name and inherited type, and the list of terminal fields with
// the page and rectangle of their first widget.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pdf/syntax.h"

// Room for a fully qualified name; longer ones are cut to it.
constexpr size_t kFieldNameRoom = 256;

// A field as the walk meets it.
struct form_node {
    pdf_span s;          // the text that holds its dictionary
    pdf_value dict;      // the dictionary
    int64_t num;         // its object number, or 0 when written inline
    const char *name;    // fully qualified name, UTF-8
    bool named;          // it has a partial name /T of its own
    bool terminal;       // no field below it has a partial name
    char type[8];        // /FT, its own or inherited ("Btn", "Tx", "Ch", "Sig"), or ""
    bool has_value;      // /V, its own or inherited, is there and not null
};

// Called for every field of the tree after the fields below it: the nodes
// with a /T, and the top-level ones.  Widgets without a /T are no fields.
typedef void (*form_visitor)(void *context, const form_node &node);

// Walks the field tree whose top-level fields are the elements of the
// array inner text `fields` (references to objects of doc, or dictionaries
// written inline).  Each object is visited once and the walk is bounded in
// depth and size, so a cycle or a huge tree ends it.  Without memory for
// the visited set the node bound alone ends it.
void walk_form_fields(const pdf_doc *doc, pdf_span fields, form_visitor visit, void *context);

// A terminal field of the list.
struct form_field {
    char name[kFieldNameRoom];
    char type[8];
    bool is_signed;     // a signature field with a value
    int32_t page;       // 1-based page of its first widget, or 0 when not found
    bool has_rect;
    double rect[4];     // that widget's /Rect as written: x1 y1 x2 y2
};

struct form_field_list {
    form_field *v;  // owned
    int32_t n;
    int32_t cap;
    bool short_of_memory;  // some fields could not be kept
};

void form_field_list_free(form_field_list *list);

// The terminal fields of the document's form, those with a type, in the
// order of the tree; each told by its first widget (the field itself when
// it has no kids): the page that its /P names or whose /Annots hold it,
// and its /Rect.  An empty list for a document without a form.
void list_form_fields(const pdf_doc *doc, form_field_list *out);
