// The signing pipeline: the input is copied into the new output file while
// it is hashed, the copy is indexed, and the update is written after it,
// sealed, and committed; nothing of the target changes before.  A call
// that signs a file in place holds it locked from reading to rename.
#include "sign/pipeline.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/output_file.h"
#include "base/bytes.h"
#include "base/message.h"
#include "base/text.h"
#include "io/prefix_hash.h"
#include "io/signing_copy.h"
#include "io/window_reader.h"
#include "pdf/reader.h"
#include "sign/box_image.h"
#include "sign/document.h"
#include "sign/font_appearance.h"
#include "sign/long_term.h"
#include "sign/seal.h"
#include "sign/signer.h"
#include "sign/update.h"
#include "sign/xref_section.h"

static constexpr long kMaxInputSize = 524288000;  // 500 MiB
// Room first allocated for the update, which for a usual document takes
// some 10 KiB; a larger update grows the buffer.
static constexpr size_t kUpdateRoom = 64 * 1024;
// Bytes the hash of the input reads at a time (a buffer that stays in cache).
static constexpr size_t kHashWindow = 64 * 1024;
// Times a signer in place finds, once it holds the lock, that another one
// replaced the file meanwhile, before it gives up.
static constexpr int kMaxTurns = 1000;

// Everything one signing call holds, released on every way out.
struct signing_call {
    signer *source;    // the certificate, chain and key, loaded before the call
    signer_key key;    // the key that signs, with its digest
    pdf_info info;
    int input = -1;
    int lock = -1;       // the input open for writing, when only that can hold its lock
    struct stat input_status;
    output_file out;     // the input's bytes copied, then the update
    const char *output_name;  // the output as messages name it
    mapped_copy copy;    // the copy, mapped for the index
    prefix_hash hash;    // the input's bytes hashed as they are copied
    byte_buf update;     // the update's bytes, written after the input's
    box_font font;       // the box's font, when the options name one for a visible box
    pdf_image image;     // the box's image, likewise
    char *why;           // the caller's buffer for the reason of a failure
    size_t why_size;
    ~signing_call() {
        pdf_info_free(&info);
        if (input >= 0) close(input);
        if (lock >= 0) close(lock);
        unmap_copy(&copy);
        prefix_hash_free(&hash);
        buf_free(&update);
        box_font_close(&font);
        pdf_image_free(&image);
    }
};

// One reading of the clock, broken down in UTC.
static struct tm utc_now() {
    struct tm broken = {};
    time_t now = time(nullptr);
    gmtime_r(&now, &broken);
    return broken;
}

static int fail_out_of_memory(signing_call *call, const char *input_path) {
    set_message(call->why, call->why_size,
                "Out of memory while signing %s — the document was not signed", input_path);
    return 0;
}

static int fail_input_changed(signing_call *call, const char *input_path) {
    set_message(call->why, call->why_size,
                "cannot read %s: it changed while it was read — the document was not signed",
                input_path);
    return 0;
}

// "Failed to ... output file ...: reason": what the system said (errno
// `error`) about the output.
static int fail_output(signing_call *call, const char *failed, int error) {
    char reason[128];
    set_message(call->why, call->why_size, "%s: %s: %s", failed, call->output_name,
                strerror_r(error, reason, sizeof reason));
    return 0;
}

static int fail_output_open(signing_call *call) {
    return fail_output(call, "Failed to open output file for writing", call->out.error);
}

static int fail_output_write(signing_call *call, int error) {
    return fail_output(call, "Failed to write output file", error);
}

// Opens the input and checks its size and header: its size, or 0 with the
// reason given.
static size_t open_input(signing_call *call, const char *input_path) {
    struct stat &st = call->input_status;
    call->input = open(input_path, O_RDONLY | O_CLOEXEC);
    int error = call->input < 0 || fstat(call->input, &st) != 0 ? errno
                : S_ISDIR(st.st_mode)                           ? EISDIR
                                                                : 0;
    if (error) {
        char text[128];
        set_message(call->why, call->why_size, "Failed to open input PDF: %s: %s", input_path,
                    strerror_r(error, text, sizeof text));
        return 0;
    }
    const char *size_fault = !S_ISREG(st.st_mode)         ? "is not a regular file"
                             : st.st_size < 1             ? "is empty"
                             : st.st_size > kMaxInputSize ? "is larger than the 500 MiB limit"
                                                          : nullptr;
    if (size_fault) {
        set_message(call->why, call->why_size, "Invalid input PDF file size: %s %s", input_path,
                    size_fault);
        return 0;
    }
    size_t n = static_cast<size_t>(st.st_size);
    uint8_t head[5];
    if (n < 32 || !file_pread(call->input, head, sizeof head, 0) || memcmp(head, "%PDF-", 5) != 0) {
        set_message(call->why, call->why_size, "Invalid PDF file (missing %%PDF header): %s",
                    input_path);
        return 0;
    }
    return n;
}

static bool is_file(const struct stat &st, const struct stat &other) {
    return st.st_dev == other.st_dev && st.st_ino == other.st_ino;
}

// True when path names the file of status st.
static bool names_file(const char *path, const struct stat &st) {
    struct stat now;
    return stat(path, &now) == 0 && is_file(now, st);
}

// Finds where output_path leads: false with the reason given.
static bool resolve_output(signing_call *call, const char *output_path) {
    output_file &out = call->out;
    if (!output_resolve(&out, output_path)) return fail_output_open(call);
    if (out.kind == OUTPUT_REFUSED) {
        set_message(call->why, call->why_size,
                    "Failed to open output file for writing: %s: it is %s, not a regular file, "
                    "a FIFO or a character device",
                    output_path, out.refused_kind);
        return false;
    }
    return true;
}

static bool hold_lock(int fd) {
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return false;
    return true;
}

// Waits for the exclusive lock of the input: false with errno.  NFS
// emulates the lock by a write lock over the whole file, which needs a
// descriptor open for writing (EBADF otherwise): then the same file is
// opened again for writing (through /proc, whatever its name is now).
static bool lock_input(signing_call *call) {
    if (hold_lock(call->input)) return true;
    if (errno != EBADF) return false;
    char same_file[32];
    snprintf(same_file, sizeof same_file, "/proc/self/fd/%d", call->input);
    call->lock = open(same_file, O_WRONLY | O_CLOEXEC);
    return call->lock >= 0 && hold_lock(call->lock);
}

// Opens the input, and finds where output_path leads (unless the output
// is a caller's descriptor).  When the output is the input itself, takes the input's
// lock and waits for its turn: a signer before it may have replaced the
// file meanwhile, and then the file that the path now names is taken
// instead, so that each signer signs what the one before it left.  The
// input's size, or 0 with the reason given.
static size_t take_input(signing_call *call, const char *input_path, const char *output_path) {
    for (int turn = 0; turn < kMaxTurns; ++turn) {
        if (call->out.stream < 0 && !resolve_output(call, output_path)) return 0;
        size_t n = open_input(call, input_path);
        const output_file &out = call->out;
        if (n == 0 || out.kind != OUTPUT_FILE || !out.exists) return n;
        if (!is_file(out.existing, call->input_status)) {
            // Two files, unless a signer in place replaced the one file
            // between the look at the output and the opening of the input.
            if (names_file(input_path, call->input_status) && names_file(out.target, out.existing))
                return n;
            close(call->input);
            call->input = -1;
            continue;
        }
        if (!lock_input(call)) {
            call->out.error = errno;
            return fail_output_open(call);
        }
        if (names_file(input_path, call->input_status) && names_file(out.target, call->input_status)) {
            // The only copy of the document is replaced: durably.
            call->out.durable = true;
            return n;
        }
        close(call->input);
        call->input = -1;
        if (call->lock >= 0) close(call->lock);
        call->lock = -1;
    }
    set_message(call->why, call->why_size,
                "cannot sign %s in place: other writers kept replacing it — the document was not "
                "signed", input_path);
    return 0;
}

// Copies the n bytes of the input into the output while they are hashed,
// and indexes the copy: 0, or -1 with the reason given.
static int copy_and_index(signing_call *call, size_t n, const char *input_path, int page,
                          const char *field_name) {
    if (!prefix_hash_start(&call->hash, call->out.fd, kHashWindow, n, 0, true, call->key.key.hash))
        return fail_out_of_memory(call, input_path) - 1;
    switch (copy_input(call->input, call->out.fd, n, &call->hash)) {
    case COPY_OK: break;
    case COPY_READ_FAILED: return fail_input_changed(call, input_path) - 1;
    case COPY_WRITE_FAILED: return fail_output_write(call, errno) - 1;
    }
    if (!map_copy(&call->copy, call->out.fd, n)) return fail_out_of_memory(call, input_path) - 1;
    return read_document_info(&call->copy, input_path, page, field_name, &call->info, call->why,
                              call->why_size);
}

// Whether the signature shows a box: a visible one in a new field, or in
// an existing field whose widget has an area (the widget's rectangle then
// gives its size).
static bool draws_box(const pdf_info &info, const pdfsign_options &o) {
    return o.visible && (!info.target.field || info.target.has_area);
}

// Appends the objects of the update to out: the widget (a new one, or the
// existing field written again) and appearance, the signature dictionary
// with its reservation, the form objects, the cross-reference section and
// trailer.  0, or -1 when memory runs out.  The signing time is kept in
// *signed_at.
static_assert(kFontObjects + 2 <= kMaxResourceObjects, "room for the font's objects and the image's");

static int write_update(byte_buf *out, sign_update *u, const char *subject_cn,
                        const pdf_info &info, const pdfsign_options &o, const box_font &font,
                        const pdf_image &image, struct tm *signed_at) {
    char field_name[kFieldNameSize], name_token[kShownTextSize];
    const form_target &target = info.target;
    float width = target.field ? target.rect[2] - target.rect[0] : o.width;
    float height = target.field ? target.rect[3] - target.rect[1] : o.height;
    if (u->appearance) {
        struct tm shown = utc_now();
        // The image's objects follow the font's.
        const box_picture picture = {&image, o.hide_text != 0, font.file ? kFontObjects : 0};
        const box_picture *shows = image.data.data ? &picture : nullptr;
        if (font.file)
            write_font_appearance(out, u, font, width, height, subject_cn, o.reason, o.location,
                                  &shown, shows);
        else
            write_appearance(out, u, width, height, subject_cn, o.reason, o.location, &shown, shows);
        if (shows) {
            write_box_image(out, u->base, image, resource_number(*u, picture.first), u->resource_at + picture.first);
            u->resource_count = picture.first + box_image_objects(image);
        }
    }
    if (target.field) {
        if (write_form_target(out, u, target) != 0) return -1;
    } else {
        field_name_for(info.taken, static_cast<long>(time(nullptr)), field_name);
        pdf_text_string(o.field_name && *o.field_name ? o.field_name : field_name, name_token);
        if (u->appearance) write_visible_widget(out, u, info.page_num, o.x, o.y, o.width, o.height, name_token);
        else write_invisible_widget(out, u, info.page_num, name_token);
    }
    *signed_at = utc_now();
    write_signature_dict(out, u, subject_cn, o.reason, o.location, signed_at,
                         {o.pades != 0, o.contact_info});
    if (write_form_objects(out, u, &info) != 0 || write_xref_trailer(out, u, &info) != 0 ||
        !out->data)
        return -1;
    return 0;
}

// Builds the update after the n input bytes, anew (a retry replaces the
// last one): 0, or -1 when memory ran out.
static int build_update(signing_call *call, sign_update *u, size_t n, const pdfsign_options &o,
                        struct tm *signed_at) {
    byte_buf &out = call->update;
    buf_free(&out);
    if (!buf_init(&out, kUpdateRoom)) return -1;
    u->base = n;
    if (call->copy.data[n - 1] != '\n') put_text(&out, "\n");
    return write_update(&out, u, call->source->pfx.subject_cn, call->info, o, call->font, call->image,
                        signed_at);
}

// The hash state after the n input bytes of the output, in the key's
// digest: the pass beside the copy, run on beside the update.  False when
// the output's bytes came short.
static bool hash_input(signing_call *call, size_t n, sha2_ctx *state) {
    prefix_hash_finish(&call->hash, false);
    *state = call->hash.state;
    return !call->hash.failed && call->hash.done == n;
}

// The seal, on the signer's token in its turn: 0, or -1 with the reason
// in why (and a time-stamp's size in *needed, as seal_signature says).
static int seal_in_turn(signing_call *call, const sign_update &u, const sha2_ctx &input_hash,
                        const struct tm &signed_at, const pdfsign_options &o, size_t *needed) {
    signer *s = call->source;
    bool turns = signer_takes_turns(*s);
    if (turns) signer_take_turn(s);
    int sealed = seal_signature(&call->update, &u, &input_hash, &signed_at, &s->pfx, &s->chain, call->key.key, o,
                                needed, call->why, call->why_size);
    if (turns) signer_end_turn(s);
    return sealed;
}

// True, with the reason in why, when the options ask for what cannot be
// signed with.
static bool options_refused(const pdfsign_options &o, char *why, size_t why_size) {
    if (o.tsa_url && o.tsa_timeout_seconds < 1) {
        set_message(why, why_size,
                    "Time-stamp authority %s: a time-out of %d seconds is not one — the document "
                    "was not signed", o.tsa_url, o.tsa_timeout_seconds);
        return true;
    }
    if (o.hide_text && !(o.image_path && *o.image_path)) {
        set_message(why, why_size, "hide_text asks for the image alone, but no image_path is given — "
                    "the document was not signed");
        return true;
    }
    const char *long_term = long_term_fault(o, true);
    if (long_term) {
        set_message(why, why_size, "Invalid options: %s — the document was not signed", long_term);
        return true;
    }
    if (o.certify < 0 || o.certify > 3) {
        set_message(why, why_size, "The certification level %d is none of 0 (an approval signature) to 3 "
                    "— the document was not signed", o.certify);
        return true;
    }
    return false;
}

// True, with the reason in why, when the document read into call->info
// cannot take the signature the options ask for: a new field's name that
// no field can have, or a certification of a signed document.
static bool document_refused(const signing_call &call, const char *input_path, const char *field_name,
                             const pdfsign_options &o) {
    const form_target &target = call.info.target;
    const char *fault = field_name && !target.field ? field_name_fault(field_name) : nullptr;
    if (fault) {
        set_message(call.why, call.why_size, "The field name %s %s — the document was not signed", field_name,
                    fault);
        return true;
    }
    if (o.certify && target.document_signed) {
        set_message(call.why, call.why_size,
                    "cannot certify %s: the document is signed already, and a certification must "
                    "be its first signature — the document was not signed", input_path);
        return true;
    }
    return false;
}

int sign_with_signer(signer *s, const char *input_path, const char *output_path, int output_fd,
                     const pdfsign_options &o, char *why, size_t why_size, sign_warnings *warnings,
                     deferred_key *prepared) {
    why[0] = 0;
    warnings->text[0] = 0;
    if (!input_path || (output_fd < 0 && !output_path)) {
        set_message(why, why_size, "Invalid NULL arguments");
        return 0;
    }
    signing_call call = {};
    call.source = s;
    call.why = why;
    call.why_size = why_size;
    char descriptor_name[32];
    snprintf(descriptor_name, sizeof descriptor_name, "file descriptor %d", output_fd);
    call.output_name = output_fd < 0 ? output_path : descriptor_name;
    if (output_fd >= 0) output_use_descriptor(&call.out, output_fd);
    signing_key_error chosen = signer_key_for(s, o, &call.key);
    if (chosen != SIGNING_KEY_OK) {
        set_message(why, why_size, "%s — the document was not signed", signing_key_message(chosen));
        return 0;
    }
    if (options_refused(o, why, why_size)) return 0;
    if (prepared && (o.ltv || o.archive_timestamp)) {
        set_message(why, why_size, "Long-term validation data are added to the completed signature "
                    "(pdfsign_extend), not to a prepared one — nothing was written");
        return 0;
    }
    int page = o.page < 1 ? 1 : o.page;
    // The image alone needs no font.
    bool embeds_font = o.visible && o.font_path && *o.font_path && !o.hide_text;
    bool draws_image = o.visible && o.image_path && *o.image_path;
    if (draws_image && box_image_open(o.image_path, &call.image, why, why_size) != 0) return 0;
    if (embeds_font && (box_font_open(o.font_path, &call.font, why, why_size) != 0 ||
                        check_font_box(call.font, o.font_path, s->pfx.subject_cn, o.reason,
                                       o.location, warnings, why, why_size) != 0))
        return 0;
    const char *field_name = o.field_name && *o.field_name ? o.field_name : nullptr;
    size_t n = take_input(&call, input_path, output_path);
    if (n == 0) return 0;
    if (!output_open(&call.out)) return fail_output_open(&call);
    if (copy_and_index(&call, n, input_path, page, field_name) != 0) return 0;
    if (document_refused(call, input_path, field_name, o)) return 0;
    const int32_t resources = (embeds_font ? kFontObjects : 0) + (draws_image ? box_image_objects(call.image) : 0);
    if (resources && call.info.last_obj > PJ_MAX_OBJ_NUM - kMaxNewObjects - resources) {
        set_message(why, why_size,
                    "cannot sign %s: the document is damaged (its object numbers reach %ld) — "
                    "the document was not signed", input_path, static_cast<long>(call.info.last_obj));
        return 0;
    }
    const form_target &target = call.info.target;
    if (!target.field) warn_about_page(warnings, o.page, call.info.page_count);
    if (o.visible && !target.field) warn_about_box(warnings, o, call.info.page, call.info.page_shown);
    if (o.font_path && *o.font_path && !draws_box(call.info, o))
        add_warning(warnings, "the font %s is not used: the signature has no visible box",
                    o.font_path);
    else if (o.font_path && *o.font_path && o.hide_text)
        add_warning(warnings, "the font %s is not used: the box shows its image alone", o.font_path);
    if (o.image_path && *o.image_path && !draws_box(call.info, o))
        add_warning(warnings, "the image %s is not used: the signature has no visible box", o.image_path);

    size_t digits = contents_digits_for(&s->pfx, &s->chain, call.key.key, o, why, why_size);
    if (digits == 0) return 0;
    bool hashed = false;
    sha2_ctx input_hash;  // the state after the input's bytes
    struct tm signed_at;
    for (int attempt = 0;; attempt++) {
        sign_update u = number_update(call.info.last_obj, draws_box(call.info, o), !target.field);
        u.contents_digits = digits;
        u.certify = o.certify;
        if (build_update(&call, &u, n, o, &signed_at) != 0) return fail_out_of_memory(&call, input_path);
        if (!hashed) {
            if (!hash_input(&call, n, &input_hash)) return fail_input_changed(&call, input_path);
            hashed = true;
        }
        size_t needed;
        if (seal_in_turn(&call, u, input_hash, signed_at, o, &needed) == 0) break;
        // A time-stamp token larger than its room: once more, with room for it.
        if (needed == 0 || attempt > 0) return 0;
        why[0] = 0;
        digits = 2 * (needed + kTimestampSlack);
    }
    unmap_copy(&call.copy);
    warn_about_certificate(warnings, s->pfx, signed_at);

    if (!file_pwrite(call.out.fd, call.update.data, call.update.len, n))
        return fail_output_write(&call, errno);
    size_t written = n + call.update.len;
    if (add_long_term_updates(call.out.fd, &written, call.output_name, o, nullptr, n, why, why_size) != 0) return 0;
    if (!output_commit(&call.out)) return fail_output_write(&call, call.out.error);
    if (prepared) *prepared = call.key.deferred;
    return 1;
}

// Loads the signer, signs once, releases the signer.
static int sign_once(const char *input_path, const char *output_path, int output_fd, const char *cert_path,
                     const char *password, const pdfsign_options &o, char *why, size_t why_size,
                     sign_warnings *warnings) {
    why[0] = 0;
    warnings->text[0] = 0;
    if (!input_path || (output_fd < 0 && !output_path) || !cert_path) {
        set_message(why, why_size, "Invalid NULL arguments");
        return 0;
    }
    signer s;
    if (signer_load(&s, cert_path, password, o, false, why, why_size) != 0) return 0;
    int signed_ok = sign_with_signer(&s, input_path, output_path, output_fd, o, why, why_size, warnings, nullptr);
    signer_release(&s);
    return signed_ok;
}

int do_sign(const char *input_path, const char *output_path, const char *cert_path,
            const char *password, const pdfsign_options &o, char *why, size_t why_size,
            sign_warnings *warnings) {
    return sign_once(input_path, output_path, -1, cert_path, password, o, why, why_size, warnings);
}

int do_sign_to_descriptor(const char *input_path, int output_fd, const char *cert_path,
                          const char *password, const pdfsign_options &o, char *why,
                          size_t why_size, sign_warnings *warnings) {
    if (output_fd < 0) {
        why[0] = 0;
        warnings->text[0] = 0;
        set_message(why, why_size, "Invalid output file descriptor %d", output_fd);
        return 0;
    }
    return sign_once(input_path, nullptr, output_fd, cert_path, password, o, why, why_size, warnings);
}

int do_extend(const char *input_path, const char *output_path, const pdfsign_options &o,
              const char *trust_path, char *why, size_t why_size) {
    why[0] = 0;
    if (!input_path || !output_path) {
        set_message(why, why_size, "Invalid NULL arguments");
        return 0;
    }
    const char *fault = long_term_fault(o, false);
    if (!fault && o.tsa_url && o.tsa_timeout_seconds < 1) fault = "the time-stamp authority's time-out is not positive";
    if (fault) {
        set_message(why, why_size, "Invalid options: %s — nothing was written", fault);
        return 0;
    }
    signing_call call = {};
    call.why = why;
    call.why_size = why_size;
    call.output_name = output_path;
    size_t n = take_input(&call, input_path, output_path);
    if (n == 0) return 0;
    if (!output_open(&call.out)) return fail_output_open(&call);
    switch (copy_input(call.input, call.out.fd, n, nullptr)) {
    case COPY_OK: break;
    case COPY_READ_FAILED: return fail_input_changed(&call, input_path);
    case COPY_WRITE_FAILED: return fail_output_write(&call, errno);
    }
    size_t written = n;
    if (add_long_term_updates(call.out.fd, &written, input_path, o, trust_path, 0, why, why_size) != 0) return 0;
    if (!output_commit(&call.out)) return fail_output_write(&call, call.out.error);
    return 1;
}
