// PDF object reader (placeholder until the reader lands).
#include "pdfobj.h"

int64_t pdf_skip_ws(const uint8_t *, int64_t pos, int64_t) { return pos; }
int64_t pdf_parse_int(const uint8_t *, int64_t, int64_t *) { return -1; }
int64_t pdf_find_name(const uint8_t *, int64_t, int64_t, int64_t, const char *) { return -1; }
int64_t pdf_dict_close(const uint8_t *, int64_t, int64_t, int64_t) { return -1; }
int pdf_doc_load(const uint8_t *, int64_t, pdf_doc *) { return -1; }
void pdf_doc_free(pdf_doc *) {}
const char *pdf_doc_error(void) { return "not available"; }
int64_t pdf_doc_root(const pdf_doc *) { return -1; }
const pdf_obj_entry *pdf_obj_find(const pdf_doc *, int64_t) { return nullptr; }
int pdf_obj_dict(const pdf_doc *, int64_t, const uint8_t **, int64_t *) { return -1; }
int pdf_obj_text(const pdf_doc *, int64_t, const uint8_t **, int64_t *) { return -1; }
int pdf_doc_pages(const pdf_doc *, int64_t **pages) { *pages = nullptr; return -1; }
