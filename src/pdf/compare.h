// Whether two values of PDF syntax, each in its own text, mean the same:
// numbers by value, references by number and generation, names and strings
// by their decoded bytes (a literal equals a hexadecimal string of the same
// bytes), arrays element by element, dictionaries as maps of keys.
#pragma once
#include "pdf/syntax.h"

// The comparisons share one budget of bytes, so a hostile file cannot make
// them quadratic: every value compared spends its length, and when the
// budget runs out, values compare unequal.
struct pdf_budget {
    int64_t left;
};

// Whether a (in sa) and b (in sb) mean the same; `depth` is how deep they
// stand, and values deeper than kPdfMaxDepth compare unequal.
bool pdf_values_equal(pdf_span sa, const pdf_value &a, pdf_span sb, const pdf_value &b, pdf_budget *work, int depth);
// Whether the entries of two dictionary views agree, leaving out the keys
// of `skip` (a NULL-ended list, or NULL); false when a view is not ok.
bool pdf_dicts_equal_except(const pdf_dict_view &a, const pdf_dict_view &b, const char *const *skip, pdf_budget *work,
                            int depth);
