// Comparing values by what they mean: numbers by value, names and strings
// by their decoded bytes, arrays element by element, dictionaries as maps
// of keys, all spending from one budget.
#include "pdf/compare.h"

#include <cstring>

namespace {

// Walks both arrays in step and stops at the first pair that differs. Equal means that both run
// out on the same turn; a position left negative also makes the answer false.
bool arrays_equal(pdf_span sa, const pdf_value &a, pdf_span sb, const pdf_value &b, pdf_budget *work, int depth) {
    int64_t at = a.start + 1, bt = b.start + 1;
    for (;;) {
        pdf_value x, y;
        bool more_a = pdf_array_next(sa, &at, &x, depth + 1), more_b = pdf_array_next(sb, &bt, &y, depth + 1);
        if (!more_a || !more_b) return !more_a && !more_b && at >= 0 && bt >= 0;
        if (!pdf_values_equal(sa, x, sb, y, work, depth + 1)) return false;
    }
}

}  // namespace

// Pairs the entries by position, so both views must hold their keys in the same order. Skipped
// keys are passed over on each side separately: with B skipped, /A 1 /B 2 equals /A 1. A null skip
// list leaves out nothing.
bool pdf_dicts_equal_except(const pdf_dict_view &a, const pdf_dict_view &b, const char *const *skip, pdf_budget *work,
                            int depth) {
    if (!a.ok || !b.ok) return false;
    auto skipped = [&](const pdf_dict_view &d, int32_t i) {
        for (const char *const *k = skip; k && *k; k++)
            if (pdf_name_is(d.s, d.entries[i].key, *k)) return true;
        return false;
    };
    int32_t i = 0, j = 0;
    for (;;) {
        while (i < a.n && skipped(a, i)) i++;
        while (j < b.n && skipped(b, j)) j++;
        if (i == a.n || j == b.n) return i == a.n && j == b.n;
        if (pdf_compare_names(a.s, a.entries[i].key, b.s, b.entries[j].key) != 0 ||
            !pdf_values_equal(a.s, a.entries[i].val, b.s, b.entries[j].val, work, depth + 1))
            return false;
        i++;
        j++;
    }
}

bool pdf_values_equal(pdf_span sa, const pdf_value &a, pdf_span sb, const pdf_value &b, pdf_budget *work, int depth) {
    // Both lengths are charged before any comparison, so 1.0 against 1 takes 4. Nested values are
    // charged again at each level. Once the budget is below zero, later comparisons that share it
    // fail too, so false can also mean that the work ran out.
    work->left -= (a.end - a.start) + (b.end - b.start);
    if (work->left < 0 || depth > kPdfMaxDepth) return false;
    switch (a.kind) {
    case PDF_NUMBER: return b.kind == PDF_NUMBER && a.number == b.number;
    // References are not followed: equal objects under different numbers count as different.
    case PDF_REF: return b.kind == PDF_REF && a.num == b.num && a.gen == b.gen;
    case PDF_NAME: return b.kind == PDF_NAME && pdf_compare_names(sa, a, sb, b) == 0;
    case PDF_LITERAL:
    case PDF_HEX:
        // The two string forms may match each other: (A) equals <41>.
        return (b.kind == PDF_LITERAL || b.kind == PDF_HEX) && pdf_decoded_equal(pdf_decoder_of(sa, a), pdf_decoder_of(sb, b));
    case PDF_WORD:
        return b.kind == PDF_WORD && a.end - a.start == b.end - b.start &&
               memcmp(sa.p + a.start, sb.p + b.start, static_cast<size_t>(a.end - a.start)) == 0;
    case PDF_ARRAY: return b.kind == PDF_ARRAY && arrays_equal(sa, a, sb, b, work, depth);
    case PDF_DICT: {
        if (b.kind != PDF_DICT) return false;
        pdf_dict_view x, y;
        return pdf_read_dict(sa, a, &x) && pdf_read_dict(sb, b, &y) && pdf_dicts_equal_except(x, y, nullptr, work, depth);
    }
    }
    return false;
}
