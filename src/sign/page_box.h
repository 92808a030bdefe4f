// The part of a page that a reader shows: its crop box within its media
// box, either of them inherited from the page tree nodes above the page.
#pragma once
#include "pdfsign.h"

// A rectangle in default user space, its corners ordered.
struct page_box {
    bool known;  // false: the page names no box that reads
    double left, bottom, right, top;
};

// The visible area of the page whose dictionary's inner text is page_inner:
// its /CropBox clipped to its /MediaBox, or the /MediaBox alone, each
// looked for on the page and then on its /Parent nodes.
page_box read_page_box(const pdf_doc *doc, const char *page_inner);
