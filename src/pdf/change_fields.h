// What the change analysis asks of fields, widgets, annotations and the
// form: their kinds and signatures, and whether a field, the form, a page's
// /Annots or an annotation list changed only as the rules allow.
#pragma once
#include "pdf/change_analysis.h"

// The definition of num in a state, read; false when there is none or it
// does not read.
bool read_state(const judge &j, int64_t num, int64_t cut, definition *d);

// The dictionary a value is or refers to, in a state.
bool resolve_dict(const judge &j, pdf_span s, const pdf_value *v, int64_t cut, pdf_dict_view *out);

// A signature field, or a widget whose field (up its /Parent chain) is one.
bool is_signature_field(const judge &j, const pdf_dict_view &d, int64_t cut);

// Whether the signature field that d is or belongs to holds a value (a
// signature) in the state at cut.
bool field_is_signed(const judge &j, const pdf_dict_view &d, int64_t cut);

// Whether the dictionary says it is a signature or a document time-stamp.
bool is_signature_type(const pdf_dict_view &dict);

// Whether definition i is a document time-stamp's dictionary.
bool is_document_timestamp(const analysis &a, int32_t i);

// Whether definition i is a signature dictionary that the verification
// finds and checks: a direct object (its /Contents is written in place, so
// never one inside an object stream) whose bytes spell the type marker the
// verification scans for.
bool scanned_signature(const analysis &a, int32_t i);

// Whether object num, a signature field or widget, is signed after the
// end: in the file's last state its value refers to a signature dictionary
// (with `timestamp_only`, a document time-stamp) that the signed revision
// did not hold and that the verification checks (an older one would sign
// nothing of what came after).
bool field_signed_after(const judge &j, int64_t num, bool timestamp_only = false);

// Whether a field or widget dictionary shows and does nothing: no action
// (/A, /AA, which may run when the page opens), and not a widget, or a
// widget whose /Rect has no area.
bool inert_field(const pdf_dict_view &d);

// Whether a dictionary is an annotation other than a widget, and no field.
bool is_plain_annotation(const pdf_dict_view &d);

// Whether a field, before and now, only became read-only: nothing but
// /Ff differs, and /Ff is the flags it had with bit 1 set (a signature's
// /Lock marks the fields it names so).
bool only_made_read_only(const judge &j, const pdf_dict_view &old_dict, const pdf_dict_view &now);

// Whether a field that is no signature field, before and now, was only
// filled in: its value and appearance (/V, /AP, /AS) alone differ.
bool only_filled_in(const judge &j, const pdf_dict_view &old_dict, const pdf_dict_view &now);

// Whether a signature field, new after the end, is what a certification
// that permits no changes still lets a later revision add: the field or
// widget of a document time-stamp made after the end, showing and doing
// nothing.
bool timestamp_field_after(const judge &j, int64_t num, const pdf_dict_view &dict);

// The catalog, before and now.
bool read_catalogs(const judge &j, definition *old_def, pdf_dict_view *old_cat, definition *now_def,
                   pdf_dict_view *now_cat);

// Whether the form only gained signature fields: its other keys but
// /SigFlags, /DA and /DR as before, /DA and /DR at most added to, and
// /Fields grown by signature fields.
bool form_only_gained_signatures(judge *j);

// Whether a page, before (old, in the signed state) and now, differs only
// in /Annots, which grew only by signature widgets that may join it (under
// a certification that permits annotations, changed only by annotations
// other than widgets and such widgets).
bool page_only_gained_widgets(judge *j, const pdf_dict_view &old_page, const pdf_dict_view &now_page);

// The pages whose /Annots array is object num, among the pages that the
// new widgets name; whether each of them only gained widgets (false when
// there is none).
bool annots_object_only_grew(judge *j, int64_t num, const int64_t *pages, int32_t npages);
