// The visible area of a page: the rectangles /CropBox and /MediaBox, found
// on the page or inherited through /Parent, read as four numbers each.
#include "sign/page_box.h"

#include <cstring>

#include "pdf/syntax.h"
#include "sign/dict_text.h"

// Page tree nodes looked at above the page, at most: more than any real
// tree has, and a bound for a /Parent loop.
static constexpr int kMaxInheritance = 32;

// The rectangle that `key` holds in the dictionary text `inner`, inline or
// by reference: true when it is an array of four numbers.
static bool read_rectangle(const pdf_doc *doc, const char *inner, const char *key, page_box *box) {
    scratch_text array = {};
    dict_array_inner_doc(doc, inner, key, &array.text, &array.cap);
    if (!array.text) return false;
    pdf_span s = {reinterpret_cast<const uint8_t *>(array.text), static_cast<int64_t>(strlen(array.text))};
    double v[4];
    int n = 0;
    for (int64_t at = pdf_token_start(s, 0); at < s.len; at = pdf_token_start(s, at)) {
        pdf_value value;
        at = pdf_read_value(s, at, &value, 1);
        if (at < 0 || value.kind != PDF_NUMBER || n == 4) return false;
        v[n++] = value.number;
    }
    if (n != 4) return false;
    *box = {true, v[0] < v[2] ? v[0] : v[2], v[1] < v[3] ? v[1] : v[3], v[0] < v[2] ? v[2] : v[0],
            v[1] < v[3] ? v[3] : v[1]};
    return true;
}

page_box read_page_box(const pdf_doc *doc, const char *page_inner) {
    page_box media = {}, crop = {};
    scratch_text node = {};
    const char *inner = page_inner;
    for (int depth = 0; inner && depth <= kMaxInheritance && !(media.known && crop.known); depth++) {
        if (!crop.known) read_rectangle(doc, inner, "/CropBox", &crop);
        if (!media.known) read_rectangle(doc, inner, "/MediaBox", &media);
        int64_t parent = dict_reference(inner, "/Parent");
        inner = parent > 0 && copy_object_dict(doc, parent, &node.text) == 0 ? node.text : nullptr;
    }
    if (!media.known || !crop.known) return media;
    page_box shown = {true, crop.left > media.left ? crop.left : media.left,
                      crop.bottom > media.bottom ? crop.bottom : media.bottom,
                      crop.right < media.right ? crop.right : media.right,
                      crop.top < media.top ? crop.top : media.top};
    return shown.left < shown.right && shown.bottom < shown.top ? shown : media;
}
