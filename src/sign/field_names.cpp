// The name of the new signature field, unique among the fully qualified
// names of the document's fields: the names of the field tree that it could
// repeat, and the choice of the first free one.
#include "sign/field_names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pdf/form_fields.h"

namespace {

constexpr char kPrefix[] = "Signature_";
constexpr size_t kPrefixLen = sizeof kPrefix - 1;

// Whether text is a name that field_name_for could write: the prefix, then
// digits and underscores only, and short enough.
bool could_be_taken(const char *text) {
    size_t len = strlen(text);
    if (len <= kPrefixLen || len >= kFieldNameSize || memcmp(text, kPrefix, kPrefixLen) != 0)
        return false;
    for (size_t i = kPrefixLen; i < len; ++i)
        if (!pdf_is_digit(static_cast<uint8_t>(text[i])) && text[i] != '_') return false;
    return true;
}

}  // namespace

bool is_taken(const taken_names &taken, const char *name) {
    for (size_t at = 0; at < taken.len; at += strlen(taken.text + at) + 1)
        if (strcmp(taken.text + at, name) == 0) return true;
    return false;
}

const char *field_name_fault(const char *name) {
    if (strlen(name) >= kWantedNameSize) return "is longer than 63 bytes";
    for (const char *c = name; *c; ++c) {
        if (*c == '.') return "has a period, which would make it a part of another field";
        if (static_cast<uint8_t>(*c) < 0x20 || *c == 0x7f) return "has a control character";
    }
    return nullptr;
}

void taken_names_free(taken_names *names) {
    free(names->text);
    names->text = nullptr;
    names->len = 0;
}

void read_taken_names(const pdf_doc *doc, const char *fields, const char *wanted, taken_names *out) {
    if (!fields) return;
    pdf_span s = {reinterpret_cast<const uint8_t *>(fields), static_cast<int64_t>(strlen(fields))};
    form_field_list list = {};
    walk_form_fields(doc, s, &list);
    for (int32_t i = 0; i < list.n; ++i) {
        const char *name = list.v[i].name;
        if (!list.v[i].named || (!could_be_taken(name) && !(wanted && strcmp(name, wanted) == 0))) continue;
        size_t n = strlen(name) + 1;
        char *grown = static_cast<char *>(realloc(out->text, out->len + n));
        if (!grown) break;
        memcpy(grown + out->len, name, n);
        out->text = grown;
        out->len += n;
    }
    form_field_list_free(&list);
}

void field_name_for(const taken_names &taken, long now, char out[kFieldNameSize]) {
    snprintf(out, kFieldNameSize, "%s%ld", kPrefix, now);
    // Each taken name rules out one candidate at most, so one past their
    // count is always free.
    size_t count = 0;
    for (size_t at = 0; at < taken.len; at += strlen(taken.text + at) + 1) ++count;
    for (size_t k = 2; is_taken(taken, out) && k <= count + 2; ++k)
        snprintf(out, kFieldNameSize, "%s%ld_%zu", kPrefix, now, k);
}
