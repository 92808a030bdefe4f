// What signing reads of the document: the index of the input copy is made
// once, and the numbers and texts that the update needs are kept in a
// pdf_info before the index is freed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "io/signing_copy.h"
#include "sign/field_names.h"
#include "sign/form_target.h"
#include "sign/page_box.h"

// What the signing routine keeps of a document once its index is freed.
struct pdf_info {
    int32_t root_num;        // object number of the catalog
    int64_t prev_xref;       // the input's startxref when positive, else 0
    int32_t last_obj;        // highest object number in use (the new ones follow)
    int32_t page_num;        // object number of the page that gets the widget
    int32_t page_count;      // pages of the document
    int32_t page;            // 1-based number of that page
    page_box page_shown;     // that page's visible area
    char *annots;            // inner text of the page's /Annots array, or NULL
    char *fields;            // inner text of the AcroForm's /Fields array, or NULL
    char *acroform;          // inner text of an AcroForm given by reference, or NULL
    char *catalog;           // inner text of the catalog dictionary
    char *page_dict;         // inner text of the page dictionary
    int32_t full_xref;       // 1: the update lists every object (no usable startxref)
    int32_t nkept;           // entries of the two lists below
    int64_t *kept_nums;      // directly written input objects, for the complete table
    int64_t *kept_offsets;   // their header offsets
    taken_names taken;       // field names that the new field's must not repeat
    char *perms;             // inner text of the catalog's /Perms, or NULL
    form_target target;      // the existing field asked for, and whether the document is signed
};

// Frees the texts and lists and leaves the record empty.
void pdf_info_free(pdf_info *info);

// Indexes the mapped input copy and keeps in *info what the update needs
// for the given page (1-based; past the last page, the last), and the
// field named field_name (NULL: none asked for) when the document has one
// that can take the signature: 0, or -1 with the reason in why (why_size
// bytes), a field of that name that cannot take it included.
int read_document_info(mapped_copy *copy, const char *input_path, int page, const char *field_name,
                       pdf_info *info, char *why, size_t why_size);

// The same for the first n bytes of the output open at fd, which this
// call has written so far, for the next update after them (its objects
// on page 1); `name` names the output in messages.
int read_written_info(int fd, size_t n, const char *name, pdf_info *info, char *why, size_t why_size);
