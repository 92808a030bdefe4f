// What signing reads of the document: the catalog, the page that gets the
// widget, the existing form and annotations, and the numbers and offsets
// that the update's cross-reference section needs.
#include "sign/document.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/message.h"
#include "pdf/reader.h"
#include "sign/dict_text.h"
#include "sign/intact_input.h"
#include "sign/update.h"

void pdf_info_free(pdf_info *info) {
    char **texts[] = {&info->annots, &info->fields, &info->acroform, &info->catalog,
                      &info->page_dict, &info->perms};
    for (char **text : texts) {
        free(*text);
        *text = nullptr;
    }
    free(info->kept_nums);
    free(info->kept_offsets);
    info->kept_nums = nullptr;
    info->kept_offsets = nullptr;
    info->nkept = 0;
    taken_names_free(&info->taken);
    form_target_free(&info->target);
}

// The index of one input and its page list, released together.
struct loaded_doc {
    pdf_doc doc;
    int64_t *pages;
    ~loaded_doc() {
        free(pages);
        pdf_doc_free(&doc);
    }
};

// The inner text of the dictionary that `key` of the inner text holds,
// inline or by reference: 0, or -1 (*out untouched) when there is none
// that can be read.
static int dict_of_key(const pdf_doc *doc, const char *inner, const char *key, char **out) {
    int64_t num = dict_reference(inner, key);
    size_t cap = 0;
    if (num <= 0) return dict_inline_dict_inner(inner, key, out, &cap);
    return copy_object_dict(doc, num, out);
}

// The AcroForm that the catalog refers to or holds inline, and its fields
// (both NULL when there is none that can be read); the catalog's /Perms;
// the field asked for: 0, or -1 with the reason in why.
static int read_existing_form(const pdf_doc *doc, const char *field_name, const char *input_path,
                              pdf_info *info, char *why, size_t why_size) {
    dict_of_key(doc, info->catalog, "/Perms", &info->perms);
    if (dict_of_key(doc, info->catalog, "/AcroForm", &info->acroform) == 0) {
        size_t cap = 0;
        dict_array_inner_doc(doc, info->acroform, "/Fields", &info->fields, &cap);
        read_taken_names(doc, info->fields, field_name, &info->taken);
    }
    target_fault fault = read_form_target(doc, info->fields, field_name, info->perms, &info->target);
    if (fault == TARGET_OK) return 0;
    set_message(why, why_size, "cannot sign %s: the field %s %s — the document was not signed", input_path,
                field_name, target_fault_text(fault));
    return -1;
}

// The input objects that a complete cross-reference table lists: those
// written directly in the file.  Without memory for the lists the update
// falls back to the short table.
static void keep_direct_objects(const pdf_doc *doc, pdf_info *info) {
    size_t room = static_cast<size_t>(doc->nobjs) + 2;
    info->kept_nums = static_cast<int64_t *>(malloc(room * sizeof(int64_t)));
    info->kept_offsets = static_cast<int64_t *>(malloc(room * sizeof(int64_t)));
    if (!info->kept_nums || !info->kept_offsets) {
        free(info->kept_nums);
        free(info->kept_offsets);
        info->kept_nums = info->kept_offsets = nullptr;
        info->full_xref = 0;
        return;
    }
    for (int32_t i = 0; i < doc->nobjs; ++i) {
        const pdf_obj_entry &entry = doc->objs[i];
        if (entry.in_objstm || entry.hdr <= 0) continue;
        info->kept_nums[info->nkept] = entry.num;
        info->kept_offsets[info->nkept] = entry.hdr;
        ++info->nkept;
    }
}

// Whether some object of the index comes from an object stream.
static bool has_packed_objects(const pdf_doc &doc) {
    for (int32_t i = 0; i < doc.nobjs; ++i)
        if (doc.objs[i].in_objstm) return true;
    return false;
}

// Whether the update's objects still get numbers the reader accepts: true,
// or false with the reason in why.
static bool numbers_left(const pj_load_notes &notes, char *why, size_t why_size) {
    if (notes.highest_named <= PJ_MAX_OBJ_NUM - kMaxNewObjects) return true;
    snprintf(why, why_size, "its object numbers reach %ld", static_cast<long>(notes.highest_named));
    return false;
}

int read_document_info(mapped_copy *copy, const char *input_path, int page, const char *field_name,
                       pdf_info *info, char *why, size_t why_size) {
    loaded_doc loaded = {};
    pdf_doc &doc = loaded.doc;
    pj_load_notes notes;
    const int64_t len = static_cast<int64_t>(copy->len);
    if (pj_doc_load_mapped(copy->data, len, &doc, true, &notes) != 0) {
        set_message(why, why_size,
                    "cannot read the objects of %s: %s — the document was not signed", input_path,
                    pdf_doc_error());
        return -1;
    }
    if (doc.encrypted) {
        set_message(why, why_size,
                    "cannot sign %s: the document is encrypted — the document was not signed",
                    input_path);
        return -1;
    }
    char damage[128];
    if (!file_end_is_whole(copy->data, len, damage, sizeof damage) ||
        !objects_close(notes, damage, sizeof damage) ||
        !numbers_left(notes, damage, sizeof damage)) {
        set_message(why, why_size,
                    "cannot sign %s: the document is damaged (%s) — the document was not signed",
                    input_path, damage);
        return -1;
    }
    int npages = pdf_doc_pages(&doc, &loaded.pages);
    if (npages <= 0 || !loaded.pages) {
        set_message(why, why_size,
                    "cannot resolve page %d of %s: %s — the document was not signed", page,
                    input_path, pdf_doc_error());
        return -1;
    }
    if (page > npages) page = npages;
    int64_t page_obj = loaded.pages[page - 1];
    int64_t root = pdf_doc_root(&doc);
    if (root <= 0) {
        set_message(why, why_size,
                    "cannot resolve the catalog of %s: no /Root — the document was not signed",
                    input_path);
        return -1;
    }
    if (copy_object_dict(&doc, root, &info->catalog) != 0) {
        set_message(why, why_size,
                    "cannot resolve the catalog of %s (object %ld): its dictionary is unreadable "
                    "— the document was not signed",
                    input_path, static_cast<long>(root));
        return -1;
    }
    if (copy_object_dict(&doc, page_obj, &info->page_dict) != 0) {
        set_message(why, why_size,
                    "cannot resolve page %d of %s (object %ld): page objects are inside an object "
                    "stream this build cannot decode, or the page dictionary is unreadable — the "
                    "document was not signed",
                    page, input_path, static_cast<long>(page_obj));
        return -1;
    }
    info->root_num = static_cast<int32_t>(root);
    info->page_num = static_cast<int32_t>(page_obj);
    info->page_count = npages;
    info->page = page;
    info->page_shown = read_page_box(&doc, info->page_dict);
    // The new objects take numbers that nothing in the file names yet.
    info->last_obj = static_cast<int32_t>(notes.highest_named > doc.max_obj ? notes.highest_named
                                                                            : doc.max_obj);
    bool chained = xref_position_is_usable(copy->data, len, doc.startxref);
    if (!chained && has_packed_objects(doc)) {
        set_message(why, why_size,
                    "cannot sign %s: the document is damaged (its startxref names no "
                    "cross-reference section, and a complete table cannot list the objects of its "
                    "object streams) — the document was not signed",
                    input_path);
        return -1;
    }
    info->prev_xref = chained ? doc.startxref : 0;
    info->full_xref = !chained;
    if (info->full_xref) keep_direct_objects(&doc, info);
    size_t cap = 0;
    dict_array_inner_doc(&doc, info->page_dict, "/Annots", &info->annots, &cap);
    return read_existing_form(&doc, field_name, input_path, info, why, why_size);
}

int read_written_info(int fd, size_t n, const char *name, pdf_info *info, char *why, size_t why_size) {
    mapped_copy copy = {};
    if (!map_copy(&copy, fd, n)) {
        set_message(why, why_size, "Out of memory while reading %s — the document was not signed", name);
        return -1;
    }
    int read = read_document_info(&copy, name, 1, nullptr, info, why, why_size);
    unmap_copy(&copy);
    return read;
}
