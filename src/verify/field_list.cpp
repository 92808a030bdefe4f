// The list of a document's form fields as JSON: the whole file read into
// memory, indexed, its field tree listed, each field rendered as an object.
#include "verify/field_list.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "base/files.h"
#include "base/message.h"
#include "pdf/form_fields.h"
#include "verify/report.h"

namespace {

constexpr long kMaxFileSize = 0x7fffffffL;  // 2 GiB less one byte, read whole
constexpr size_t kHeaderReach = 1023 + 5;   // the last place "%PDF-" may begin, and its length

// Readers accept the header within the first 1024 bytes, after whatever a
// mail or print system put before it.
bool has_pdf_header(const uint8_t *data, size_t n) {
    return memmem(data, n < kHeaderReach ? n : kHeaderReach, "%PDF-", 5) != nullptr;
}

// A number of a rectangle as JSON: at most six decimals, no trailing zeros.
void put_number(byte_buf *out, double value) {
    char piece[48];
    int len = snprintf(piece, sizeof piece, "%.6f", value);
    while (len > 1 && piece[len - 1] == '0') --len;
    if (piece[len - 1] == '.') --len;
    if (len == 2 && memcmp(piece, "-0", 2) == 0) piece[0] = '0', len = 1;
    buf_put(out, piece, static_cast<size_t>(len));
}

void put_field(byte_buf *out, const form_field &field, bool first) {
    char name[kFieldNameRoom], type[sizeof field.type], piece[64];
    memcpy(name, field.name, sizeof name);
    memcpy(type, field.type, sizeof type);
    json_escape_member(name, sizeof name);
    json_escape_member(type, sizeof type);
    buf_put(out, first ? "{\"name\":\"" : ",{\"name\":\"", first ? 9 : 10);
    buf_put(out, name, strlen(name));
    int len = snprintf(piece, sizeof piece, "\",\"type\":\"%s\"", type);
    buf_put(out, piece, static_cast<size_t>(len));
    if (strcmp(field.type, "Sig") == 0) {
        len = snprintf(piece, sizeof piece, ",\"signed\":%s", field.is_signed ? "true" : "false");
        buf_put(out, piece, static_cast<size_t>(len));
    }
    len = field.page ? snprintf(piece, sizeof piece, ",\"page\":%d", field.page)
                     : snprintf(piece, sizeof piece, ",\"page\":null");
    buf_put(out, piece, static_cast<size_t>(len));
    if (!field.has_rect) {
        buf_put(out, ",\"rect\":null}", 13);
        return;
    }
    buf_put(out, ",\"rect\":[", 9);
    for (int i = 0; i < 4; ++i) {
        if (i) buf_put(out, ",", 1);
        put_number(out, field.rect[i]);
    }
    buf_put(out, "]}", 2);
}

// The list rendered: a zero-terminated allocation, or NULL.
char *render_fields(const form_field_list &list) {
    byte_buf out;
    if (!buf_init(&out, 256)) return nullptr;
    buf_put(&out, "[", 1);
    for (int32_t i = 0; i < list.n; ++i) put_field(&out, list.v[i], i == 0);
    buf_put(&out, "]", 2);  // with its terminator
    return reinterpret_cast<char *>(out.data);
}

}  // namespace

char *field_list_json(const char *path, char *why, size_t why_size) {
    uint8_t *data = nullptr;
    size_t n = 0;
    read_result got = read_whole_file(path, kMaxFileSize, 0, &data, &n);
    if (got == READ_NO_MEMORY) {
        set_message(why, why_size, "Out of memory while reading %s", path);
        return nullptr;
    }
    if (got != READ_OK && got != READ_EMPTY) {
        char reason[128];
        set_message(why, why_size, "Failed to open file: %s: %s", path,
                    got == READ_CANNOT_OPEN  ? strerror_r(errno, reason, sizeof reason)
                    : got == READ_TOO_LARGE ? "larger than 2 GiB"
                                            : "not a regular file");
        return nullptr;
    }
    if (got == READ_EMPTY || !has_pdf_header(data, n)) {
        free(data);
        set_message(why, why_size, "Not a PDF file: %s", path);
        return nullptr;
    }
    pdf_doc doc;
    char *json = nullptr;
    form_field_list list = {};
    if (pdf_doc_load(data, static_cast<int64_t>(n), &doc) != 0) {
        set_message(why, why_size, "Cannot read %s: %s", path, pdf_doc_error());
    } else {
        list_form_fields(&doc, &list);
        json = list.short_of_memory ? nullptr : render_fields(list);
        if (!json) set_message(why, why_size, "Out of memory while listing the fields of %s", path);
    }
    form_field_list_free(&list);
    pdf_doc_free(&doc);
    free(data);
    return json;
}
