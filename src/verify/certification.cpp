// Certification signatures: a signature dictionary's /Reference array read
// as tokens, its DocMDP entry found and its permission level taken.
#include "verify/certification.h"

#include "pdf/syntax.h"
#include "pdf/window_tokens.h"

// The level that the DocMDP entry `ref` (a dictionary of s) gives.
static certification_level docmdp_level(pdf_span s, const pdf_value &ref) {
    pdf_value params, p;
    if (!pdf_dict_find(s, ref, "TransformParams", &params) || params.kind != PDF_DICT ||
        !pdf_dict_find(s, params, "P", &p))
        return CERTIFY_FORM_FILLING;
    if (p.kind != PDF_NUMBER) return CERTIFY_NO_CHANGES;
    return p.number == 2   ? CERTIFY_FORM_FILLING
           : p.number == 3 ? CERTIFY_ANNOTATIONS
                           : CERTIFY_NO_CHANGES;
}

certification_level certification_of(window_reader *r, const sig_place &place) {
    window_text text;
    pdf_value refs, ref, method;
    if (!window_key_value(r, place.from, place.to, "Reference", &text, &refs) || refs.kind != PDF_ARRAY)
        return CERTIFY_NONE;
    for (int64_t at = refs.start + 1; pdf_array_next(text.s, &at, &ref);)
        if (ref.kind == PDF_DICT && pdf_dict_find(text.s, ref, "TransformMethod", &method) &&
            pdf_name_is(text.s, method, "DocMDP"))
            return docmdp_level(text.s, ref);
    return CERTIFY_NONE;
}
