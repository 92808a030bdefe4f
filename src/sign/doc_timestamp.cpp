// Document time-stamps: the update (an invisible signature field, its
// /DocTimeStamp dictionary, the form, catalog and page written again),
// the SHA-256 of its byte range stamped by the authority, and the token
// written into /Contents.
#include "sign/doc_timestamp.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/bytes.h"
#include "base/message.h"
#include "base/output_file.h"
#include "base/text.h"
#include "cms/timestamp.h"
#include "crypto/sha2_hash.h"
#include "io/file_hash.h"
#include "io/window_reader.h"
#include "sign/document.h"
#include "sign/seal.h"
#include "sign/update.h"
#include "sign/xref_section.h"

// Bytes the hash of the earlier bytes reads at a time.
static constexpr size_t kHashWindow = 64 * 1024;

// The update's objects after `base` bytes into out, anew: 0, or -1 when
// memory ran out.
static int write_timestamp_update(byte_buf *out, sign_update *u, const pdf_info &info, bool newline) {
    buf_free(out);
    if (!buf_init(out, 4096 + u->contents_digits)) return -1;
    if (newline) put_text(out, "\n");
    char field_name[kFieldNameSize], name_token[kShownTextSize];
    field_name_for(info.taken, static_cast<long>(time(nullptr)), field_name);
    pdf_text_string(field_name, name_token);
    write_invisible_widget(out, u, info.page_num, name_token);
    write_timestamp_dict(out, u);
    if (write_form_objects(out, u, &info) != 0 || write_xref_trailer(out, u, &info) != 0 || !out->data)
        return -1;
    return 0;
}

// The SHA-256 of the update's byte range: the earlier bytes' state, then
// the update but its /Contents string.
static void range_hash(const sha2_ctx &earlier, const byte_buf &update, const sign_update &u,
                       uint8_t hash[32]) {
    size_t contents = u.contents_start - u.base;
    size_t after = contents + u.contents_digits + 1;
    sha2_ctx ctx = earlier;
    sha2_update(&ctx, update.data, contents - 1);
    sha2_update(&ctx, update.data + after, update.len - after);
    sha2_final(&ctx, hash);
}

// A token fetched for the hash, written into the update's /Contents: 0,
// -1 with the reason in why, or the token's size when it does not fit.
static long stamp_update(byte_buf *update, const sign_update &u, const uint8_t hash[32],
                         const char *tsa_url, int timeout_seconds, char *why, size_t why_size) {
    uint8_t *token = nullptr;
    size_t token_len = 0;
    char authority_says[512];
    if (fetch_timestamp_token(tsa_url, timeout_seconds, hash, &token, &token_len, authority_says,
                              sizeof authority_says) != 0) {
        set_message(why, why_size, "Time-stamp authority %s: %s — the document was not signed", tsa_url,
                    authority_says);
        return -1;
    }
    int fits = put_contents_hex(update->data, u.contents_start - u.base, token, token_len, u.contents_digits);
    free(token);
    return fits == 0 ? 0 : static_cast<long>(token_len);
}

int append_document_timestamp(int fd, size_t *size, const char *name, const char *tsa_url,
                              int timeout_seconds, size_t token_size, char *why, size_t why_size) {
    pdf_info info = {};
    if (read_written_info(fd, *size, name, &info, why, why_size) != 0) return -1;
    sha2_ctx earlier;
    sha2_init(&earlier, RSA_HASH_SHA256);
    uint8_t last = 0;
    if (!hash_file_prefix(fd, *size, kHashWindow, &earlier) || !file_pread(fd, &last, 1, *size - 1)) {
        pdf_info_free(&info);
        set_message(why, why_size, "Failed to read output file: %s — the document was not signed", name);
        return -1;
    }
    byte_buf update = {};
    size_t digits = token_size ? 2 * (token_size + kTimestampSlack) : 2 * kTimestampRoom;
    long result = 0;
    for (int attempt = 0; attempt < 2; attempt++) {
        sign_update u = number_update(info.last_obj, false);
        u.contents_digits = digits;
        u.base = *size;
        uint8_t hash[32];
        if (write_timestamp_update(&update, &u, info, last != '\n') != 0 ||
            patch_update_byte_range(update.data, update.len, u.base, u.sig_at, u.contents_start, digits) != 0) {
            set_message(why, why_size, "Out of memory while time-stamping %s — the document was not signed", name);
            result = -1;
            break;
        }
        range_hash(earlier, update, u, hash);
        result = stamp_update(&update, u, hash, tsa_url, timeout_seconds, why, why_size);
        if (result <= 0) break;
        // A token larger than its room: once more, with room for it.
        if (attempt == 0) digits = 2 * (static_cast<size_t>(result) + kTimestampSlack);
        else
            set_message(why, why_size,
                        "The document time-stamp takes %ld bytes, more than the %zu bytes reserved for it "
                        "— the document was not signed", result, digits / 2);
    }
    pdf_info_free(&info);
    if (result == 0 && !file_pwrite(fd, update.data, update.len, *size)) {
        set_message(why, why_size, "Failed to write output file: %s — the document was not signed", name);
        result = -1;
    }
    if (result == 0) *size += update.len;
    buf_free(&update);
    return result == 0 ? 0 : -1;
}
