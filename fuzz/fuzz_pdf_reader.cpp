// The PDF object reader on arbitrary bytes: load, page walk and every
// accessor on every indexed object; also the scanning primitives.
#include <cstdlib>

#include "pdfsign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int64_t len = static_cast<int64_t>(size);
    pdf_doc doc;
    if (pdf_doc_load(data, len, &doc) == 0) {
        int64_t *pages = nullptr;
        int count = pdf_doc_pages(&doc, &pages);
        if (count > 0 && !pages) abort();
        free(pages);
        if (!pdf_obj_find(&doc, pdf_doc_root(&doc))) abort();
        for (int32_t i = 0; i < doc.nobjs; i++) {
            const uint8_t *text;
            int64_t text_len;
            if (pdf_obj_dict(&doc, doc.objs[i].num, &text, &text_len) == 0 &&
                (text_len < 0 || (!doc.objs[i].in_objstm && text + text_len > data + size)))
                abort();
            pdf_obj_text(&doc, doc.objs[i].num, &text, &text_len);
        }
    }
    pdf_doc_free(&doc);
    pdf_doc_free(&doc);  // a freed record may be freed again

    int64_t pos = 0;
    pdf_parse_int(data, len, &pos);
    pdf_find_name(data, len, 0, len, "Type");
    // Dictionary closes from the first few "<" (each scan may run to the end).
    int closes = 0;
    for (int64_t at = pdf_skip_ws(data, 0, len); at < len && closes < 16; at = pdf_skip_ws(data, at + 1, len))
        if (data[at] == '<') {
            pdf_dict_close(data, len, at, len);
            closes++;
        }
    return 0;
}
