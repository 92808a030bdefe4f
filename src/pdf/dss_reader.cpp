// The document security store: the file's image read (the data of large
// streams left in the file), indexed, the catalog's /DSS found and each
// stream of its three arrays read from the file and decoded.
#include "pdf/dss_reader.h"

#include <cstdlib>
#include <cstring>

#include "pdf/file_image.h"
#include "pdf/reader.h"
#include "pdf/syntax.h"

namespace {

// A document index over the image, and where its /DSS dictionary is.
struct dss_place {
    pdf_doc doc;
    pdf_span span;  // the text that holds the dictionary
    pdf_value dict;
    int64_t at;     // where its object's header is, -1 when not known
};

// The value that `value` of span names: itself, or the object it refers
// to (read whole); false when that does not read.
bool resolve(const pdf_doc &doc, pdf_span span, const pdf_value &value, pdf_span *out_span, pdf_value *out) {
    if (value.kind != PDF_REF) {
        *out_span = span;
        *out = value;
        return true;
    }
    const uint8_t *text;
    int64_t len;
    if (pdf_obj_text(&doc, value.num, &text, &len) != 0) return false;
    *out_span = {text, len};
    return pdf_read_value(*out_span, 0, out) >= 0;
}

// Finds the catalog's /DSS dictionary in the loaded index.
bool find_dss(dss_place *p) {
    const uint8_t *text;
    int64_t len;
    const int64_t root = pdf_doc_root(&p->doc);
    if (root < 0 || pdf_obj_dict(&p->doc, root, &text, &len) != 0) return false;
    pdf_span catalog = {text, len};
    pdf_value dict, dss;
    if (!(pdf_read_value(catalog, 0, &dict) >= 0 && dict.kind == PDF_DICT &&
          pdf_dict_find(catalog, dict, "DSS", &dss) && resolve(p->doc, catalog, dss, &p->span, &p->dict) &&
          p->dict.kind == PDF_DICT))
        return false;
    const pdf_obj_entry *holder = pdf_obj_find(&p->doc, dss.kind == PDF_REF ? dss.num : root);
    p->at = holder ? holder->hdr : -1;
    return true;
}

// Loads the image and finds the store; once more with every byte of the
// file when the first load does not reach it (an object stream whose data
// the image left out).  False when there is none; *io_ok false when a read
// of the file failed.
bool locate_dss(file_image *img, window_reader *r, dss_place *p, bool *io_ok) {
    *io_ok = true;
    if (pdf_doc_load(img->data, static_cast<int64_t>(img->size), &p->doc) == 0 && find_dss(p)) return true;
    pdf_doc_free(&p->doc);
    memset(&p->doc, 0, sizeof p->doc);
    if (img->nruns == 0) return false;
    for (int32_t i = 0; i < img->nruns; i++) img->runs[i].bring_in = true;
    if (!image_bring_in(img, r)) {
        *io_ok = false;
        return false;
    }
    return pdf_doc_load(img->data, static_cast<int64_t>(img->size), &p->doc) == 0 && find_dss(p);
}

// The filter of a stream dictionary: 0 none, 1 FlateDecode alone (as a
// name or a one-element array, without /DecodeParms), -1 anything else.
int stream_filter(const pdf_doc &doc, int64_t num) {
    const uint8_t *text;
    int64_t len;
    if (pdf_obj_dict(&doc, num, &text, &len) != 0) return -1;
    pdf_span s = {text, len};
    pdf_value dict, filter, parms, only;
    if (pdf_read_value(s, 0, &dict) < 0 || dict.kind != PDF_DICT) return -1;
    if (!pdf_dict_find(s, dict, "Filter", &filter)) return 0;
    if (pdf_dict_find(s, dict, "DecodeParms", &parms)) return -1;
    if (filter.kind == PDF_ARRAY) {
        int64_t at = filter.start + 1;
        if (!pdf_array_next(s, &at, &only) || pdf_array_next(s, &at, &parms) || at < 0) return -1;
        filter = only;
    }
    return pdf_name_is(s, filter, "FlateDecode") ? 1 : -1;
}

// The raw data of a stream, from the image where it holds them, else from
// the file: a new allocation, or null (*io_ok false when a read failed).
uint8_t *raw_stream(const file_image &img, window_reader *r, const pdf_obj_entry &e, bool *io_ok) {
    const size_t from = static_cast<size_t>(e.stream_start), len = static_cast<size_t>(e.stream_end - e.stream_start);
    uint8_t *raw = static_cast<uint8_t *>(malloc(len ? len : 1));
    if (!raw) return nullptr;
    if (image_holds(&img, from, from + len)) {
        memcpy(raw, img.data + from, len);
    } else if (!file_pread(r->fd, raw, len, from)) {
        r->failed = true;
        *io_ok = false;
        free(raw);
        return nullptr;
    }
    return raw;
}

// Appends the decoded data of stream object num to the list: false when
// memory runs out or a read fails; a stream that cannot be had (no stream,
// too large, another filter, data that do not inflate) is passed over.
bool take_stream(const pdf_doc &doc, const file_image &img, window_reader *r, int64_t num, dss_list *list) {
    const pdf_obj_entry *e = pdf_obj_find(&doc, num);
    if (!e || !e->has_stream || e->in_objstm || e->stream_start < 0 || e->stream_end < e->stream_start ||
        e->stream_end > static_cast<int64_t>(img.size) ||
        static_cast<size_t>(e->stream_end - e->stream_start) > kMaxDssItemBytes)
        return true;
    const int filter = stream_filter(doc, num);
    if (filter < 0) return true;
    bool io_ok = true;
    uint8_t *raw = raw_stream(img, r, *e, &io_ok);
    if (!raw) return false;
    size_t len = static_cast<size_t>(e->stream_end - e->stream_start);
    if (filter == 1) {
        size_t decoded_len = 0;
        if (inflate_decompress(raw, len, reinterpret_cast<uint8_t *>(-1), kMaxDssItemBytes, &decoded_len) != 0) {
            free(raw);
            return true;  // unusable, or larger than an item may be
        }
        uint8_t *decoded = static_cast<uint8_t *>(malloc(decoded_len ? decoded_len : 1));
        const bool inflated = decoded && inflate_decompress(raw, len, decoded, decoded_len, &decoded_len) == 0;
        free(raw);
        if (!decoded) return false;
        if (!inflated) {
            free(decoded);
            return true;
        }
        raw = decoded;
        len = decoded_len;
    }
    list->items[list->count] = raw;
    list->lens[list->count++] = len;
    return true;
}

// Reads the streams of the array under key into the list.
bool take_array(const dss_place &p, const file_image &img, window_reader *r, const char *key, dss_list *list) {
    pdf_value value, array, elem;
    pdf_span span;
    if (!pdf_dict_find(p.span, p.dict, key, &value) || !resolve(p.doc, p.span, value, &span, &array) ||
        array.kind != PDF_ARRAY)
        return true;
    int64_t at = array.start + 1;
    while (list->count < kMaxDssItems && pdf_array_next(span, &at, &elem))
        if (elem.kind == PDF_REF && !take_stream(p.doc, img, r, elem.num, list)) return false;
    return true;
}

}  // namespace

bool read_dss(window_reader *r, dss_contents *out) {
    memset(out, 0, sizeof *out);
    out->at = -1;
    if (window_find(r, 0, r->size, "/DSS") < 0) return !r->failed;
    file_image img = {};
    dss_place p = {};
    bool io_ok = image_read(&img, r, r->window);
    bool ok = io_ok;
    if (ok && locate_dss(&img, r, &p, &io_ok)) {
        ok = take_array(p, img, r, "Certs", &out->certs) && take_array(p, img, r, "OCSPs", &out->ocsps) &&
             take_array(p, img, r, "CRLs", &out->crls);
        out->at = p.at;
    }
    pdf_doc_free(&p.doc);
    image_free(&img);
    return ok && io_ok && !r->failed;
}

static void free_list(dss_list *list) {
    for (int i = 0; i < list->count; i++) free(list->items[i]);
    list->count = 0;
}

void dss_free(dss_contents *dss) {
    free_list(&dss->certs);
    free_list(&dss->ocsps);
    free_list(&dss->crls);
}
