// The update's cross-reference section and trailer, in the classic table
// form: entries of ten-digit offsets in runs of consecutive numbers.
#include "sign/xref_section.h"

#include <cstdlib>

#include "base/bytes.h"

// Writes the table that tells a reader where the update's objects lie, then the trailer that
// points to it. Both entry points record the offset of the word xref first, then write either a
// short section or, when full_xref is set, a complete table merged from the kept input objects and
// the update's. Entries given as pairs are sorted by number here and cut into runs. The object
// offsets must be final before either entry point is called, since they are printed as they stand.
static int compare_pairs(const void *a, const void *b) {
    const xref_pair &x = *static_cast<const xref_pair *>(a);
    const xref_pair &y = *static_cast<const xref_pair *>(b);
    if (x.num != y.num) return x.num < y.num ? -1 : 1;
    // qsort is not stable, so entries with equal numbers are ordered by this field.
    return x.order < y.order ? -1 : x.order > y.order;
}

// The entries, sorted by number, in runs of consecutive numbers.
static void put_runs(byte_buf *out, xref_pair *pairs, size_t count) {
    qsort(pairs, count, sizeof *pairs, compare_pairs);
    for (size_t first = 0, end; first < count; first = end) {
        // A run ends where the next number is not one higher: 3, 4, 5, 9 gives the headers "3 3"
        // and "9 1".
        for (end = first + 1; end < count && pairs[end].num == pairs[end - 1].num + 1; ++end) {}
        put_format(out, "%ld %ld\n", static_cast<long>(pairs[first].num), static_cast<long>(end - first));
        // Each entry must take exactly 20 bytes, since readers may seek by index; the space before
        // the newline fills the last one.
        for (size_t i = first; i < end; ++i)
            put_format(out, "%010ld 00000 n \n", static_cast<long>(pairs[i].offset));
    }
}

static bool is_updated(int64_t num, const xref_pair *updated, size_t count) {
    for (size_t i = 0; i < count; i++)
        if (updated[i].num == num) return true;
    return false;
}

// Lists every object of the output, for an input whose own table cannot be
// chained: the free head, the kept input objects not replaced by the
// update, and the update's objects, in runs of consecutive numbers.
static int write_complete_xref(byte_buf *out, const xref_pair *updated, size_t nupdated, const pdf_info *info) {
    // An upper bound: kept objects that the update replaces are skipped below and leave their room
    // unused.
    size_t room = static_cast<size_t>(info->nkept) + nupdated;
    xref_pair *pairs = static_cast<xref_pair *>(malloc(room * sizeof(xref_pair)));
    if (!pairs) return -1;
    size_t count = 0;
    for (int32_t i = 0; i < info->nkept; ++i) {
        int64_t num = info->kept_nums[i];
        // Without this skip the number would be listed twice, once with the offset of its old
        // content.
        if (is_updated(num, updated, nupdated)) continue;
        pairs[count] = {num, info->kept_offsets[i], static_cast<int64_t>(count)};
        ++count;
    }
    for (size_t i = 0; i < nupdated; i++, count++)
        pairs[count] = {updated[i].num, updated[i].offset, static_cast<int64_t>(count)};
    // Object 0 heads the list of free objects and has its own subsection, so the runs after it
    // hold only objects in use.
    put_format(out, "0 1\n%010d 65535 f \n", 0);
    put_runs(out, pairs, count);
    free(pairs);
    return 0;
}

// The objects that a signature's update defines, into a new list (the
// caller frees it): NULL when memory ran out.
static xref_pair *signature_entries(const sign_update &u, const pdf_info &info, size_t *count) {
    // The 6 are the catalog, page, widget, signature, appearance and form; raise it with any
    // further add below.
    size_t room = 6 + static_cast<size_t>(u.nrewritten) + static_cast<size_t>(u.resource_count);
    xref_pair *pairs = static_cast<xref_pair *>(malloc(room * sizeof(xref_pair)));
    if (!pairs) return nullptr;
    size_t n = 0;
    // The order stays 0 here because write_complete_xref gives its copies an order of their own.
    auto add = [&](int64_t num, size_t offset) { pairs[n++] = {num, static_cast<int64_t>(offset), 0}; };
    add(info.root_num, u.catalog_at);
    // The page is listed only together with a new widget; a signature into an existing field
    // leaves it out.
    if (u.widget) {
        add(info.page_num, u.page_at);
        add(u.widget, u.widget_at);
    }
    for (int32_t i = 0; i < u.nrewritten; ++i) add(u.rewritten[i].num, u.rewritten[i].at);
    add(u.sig, u.sig_at);
    if (u.appearance) add(u.appearance, u.appearance_at);
    add(u.acroform, u.acroform_at);
    for (int32_t i = 0; i < u.resource_count; ++i) add(resource_number(u, i), u.resource_at[i]);
    *count = n;
    return pairs;
}

// /Prev is written only for a nonzero prev_xref. The size passed in must be one above the highest
// object number.
static void put_trailer(byte_buf *out, const pdf_info *info, int32_t size, size_t xref_at) {
    if (info->prev_xref)
        put_format(out, "trailer\n<< /Root %d 0 R /Size %d /Prev %zu >>\nstartxref\n%zu\n%%%%EOF\n",
                   info->root_num, size, static_cast<size_t>(info->prev_xref), xref_at);
    else
        put_format(out, "trailer\n<< /Root %d 0 R /Size %d >>\nstartxref\n%zu\n%%%%EOF\n",
                   info->root_num, size, xref_at);
}

int write_xref_trailer(byte_buf *out, sign_update *u, const pdf_info *info) {
    // Taken before the word xref is appended, because startxref must name that word's offset in
    // the whole output: base 1000 and 250 bytes in the buffer give 1250.
    u->xref_at = u->base + out->len;
    put_text(out, "xref\n");
    if (info->full_xref) {
        size_t count = 0;
        xref_pair *updated = signature_entries(*u, *info, &count);
        int written = updated ? write_complete_xref(out, updated, count, info) : -1;
        // free accepts NULL, so the failed allocation takes the same path.
        free(updated);
        if (written != 0) return -1;
    } else {
        // Rewritten input objects may have any numbers, so each gets a subsection of one entry.
        put_format(out, "%d 1\n%010zu 00000 n \n", info->root_num, u->catalog_at);
        if (u->widget) put_format(out, "%d 1\n%010zu 00000 n \n", info->page_num, u->page_at);
        for (int32_t i = 0; i < u->nrewritten; ++i)
            put_format(out, "%d 1\n%010zu 00000 n \n", u->rewritten[i].num, u->rewritten[i].at);
        // The new objects, numbered one after the other.
        int32_t first_new = u->widget ? u->widget : u->sig;
        // A reader derives each number from the entry's position, so the lines below must follow
        // the numbering. Widget 11, signature 12, appearance 13, form 14 and two resources give
        // "11 6".
        put_format(out, "%d %d\n", first_new, u->acroform - first_new + 1 + u->resource_count);
        if (u->widget) put_format(out, "%010zu 00000 n \n", u->widget_at);
        put_format(out, "%010zu 00000 n \n", u->sig_at);
        if (u->appearance) put_format(out, "%010zu 00000 n \n", u->appearance_at);
        put_format(out, "%010zu 00000 n \n", u->acroform_at);
        for (int32_t i = 0; i < u->resource_count; ++i)
            put_format(out, "%010zu 00000 n \n", u->resource_at[i]);
    }
    // Resources are numbered after the form, so form 14 with two resources gives /Size 17.
    put_trailer(out, info, u->acroform + 1 + u->resource_count, u->xref_at);
    return 0;
}

int write_entries_xref(byte_buf *out, size_t base, xref_pair *entries, size_t count, const pdf_info *info,
                       int32_t size) {
    size_t xref_at = base + out->len;
    put_text(out, "xref\n");
    if (info->full_xref) {
        // This path copies the entries and leaves the caller's array in its order; the short one
        // sorts it in place.
        if (write_complete_xref(out, entries, count, info) != 0) return -1;
    } else {
        put_runs(out, entries, count);
    }
    put_trailer(out, info, size, xref_at);
    return 0;
}
