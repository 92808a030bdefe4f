// The list of a document's form fields as JSON: the file read, its field
// tree walked, one object per terminal field.
#pragma once
#include <cstddef>

// The JSON array of the terminal fields of the PDF file at path, each
// {"name":..,"type":..,"signed":..,"page":..,"rect":[x1,y1,x2,y2]}
// ("signed" for signature fields only; "page" and "rect" null when not
// found): a new allocation that the caller frees.  NULL with the reason in
// why when the file cannot be read, is not a PDF file, or memory is short.
char *field_list_json(const char *path, char *why, size_t why_size);
