// The exported pdfsign_ interface: the signing entry points over one
// options record, detection, verification and its report, and the
// texts that each thread keeps (its last error, its last report and the
// warnings of its last signing call).
#include "api.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pdfsign.h"
#include "base/thread_texts.h"
#include "base/time.h"
#include "sign/pipeline.h"
#include "sign/two_step.h"
#include "verify/detect.h"
#include "verify/field_list.h"
#include "verify/report.h"
#include "verify/scan.h"
#include "verify/verify.h"

// Carries the exported calls over to the signing and verification modules and keeps what they say
// for the calling thread. A signing call lays the caller's record over the defaults, hands the
// worker buffers on the stack, then copies the message, and on success the warnings, into the
// thread's record. Verification loads a trust store when one is wanted, runs the checks and writes
// the JSON into the thread's report buffer, whose address is returned. The state shared between
// calls is that per-thread record, so a later call on the same thread overwrites the texts an
// earlier one returned.
static const char kNoSignatureReport[] = "{\"signed\":false,\"signatures\":[]}";
static const char kOpenFailureReport[] =
    "{\"signed\":false,\"error\":\"Failed to open file\",\"signatures\":[]}";
static const char kNotPdfReport[] = "{\"signed\":false,\"error\":\"Not a PDF file\",\"signatures\":[]}";
static const char kInvalidOptionsReport[] =
    "{\"signed\":false,\"error\":\"Invalid verification options\",\"signatures\":[]}";
// When memory runs out: for the thread's texts, or during a verification.
static const char kNoMemoryReport[] = "{\"signed\":false,\"error\":\"Out of memory\",\"signatures\":[]}";

// Text longer than the thread's buffer is cut, still with its NUL. Messages from other modules go
// through "%s", so a percent sign in one, from a path for example, is not read as a conversion. An
// empty message empties the error.
void set_error(const char *format, ...) {
    thread_texts *texts = thread_texts_get();
    if (!texts) return;  // the call's result still tells the failure
    va_list args;
    va_start(args, format);
    vsnprintf(texts->error, sizeof texts->error, format, args);
    va_end(args);
}

// Empties the calling thread's error text (there is none before its first failure).
static void clear_error(void) {
    thread_texts *texts = thread_texts_peek();
    if (texts) texts->error[0] = 0;
}

int pdfsign_init(void) {
    pdfsign_cleanup();
    return 1;
}

// Empties the texts in place and frees nothing, so pointers returned earlier on this thread now
// read "". Peeking avoids making a record just to empty it.
void pdfsign_cleanup(void) {
    thread_texts *texts = thread_texts_peek();
    if (!texts) return;
    texts->error[0] = 0;
    texts->report[0] = 0;
    texts->warnings[0] = 0;
}

// The same address on every call of a thread: its record is made here
// when the thread has none yet.
const char *pdfsign_last_error(void) {
    thread_texts *texts = thread_texts_get();
    return texts ? texts->error : "";
}

const char *pdfsign_last_warnings(void) {
    thread_texts *texts = thread_texts_get();
    return texts ? texts->warnings : "";
}

// Keeps the warnings of a signing call as the thread's ("" empties them).
static void set_warnings(const char *text) {
    // A record is made only when there is text to keep; emptying the warnings of a thread without
    // one needs no work.
    thread_texts *texts = text[0] ? thread_texts_get() : thread_texts_peek();
    if (texts) snprintf(texts->warnings, sizeof texts->warnings, "%s", text);
}

// Zeroed memory already gives the NULL and 0 defaults, so only members with another default are
// set by hand. An appended member whose default is not 0 needs its own line here.
void pdfsign_options_init(pdfsign_options *options) {
    if (!options) return;
    memset(options, 0, sizeof *options);
    options->struct_size = sizeof *options;
    options->page = 1;
    options->tsa_timeout_seconds = 30;
}

// The caller's options record into *o: the members the caller's record
// has are taken; those appended after it was compiled keep their defaults.
// False, with the error set, for a record that is not one.
static bool caller_options(const pdfsign_options *options, pdfsign_options *o) {
    pdfsign_options_init(o);
    if (!options) return true;
    // The smallest acceptable record holds struct_size alone, which is 8 bytes on a 64-bit system.
    // A record zeroed by hand has struct_size 0 and is refused here, before any other member is
    // read.
    if (options->struct_size < offsetof(pdfsign_options, visible)) {
        set_error("Invalid options record (struct_size %zu): fill it with pdfsign_options_init",
                  options->struct_size);
        return false;
    }
    // The shorter of the two sizes is copied, so neither record is overrun. With 8-byte pointers,
    // a struct_size of 40 ends after reason, and location and everything behind it keep their
    // defaults; a record longer than this library's loses its tail.
    size_t known = options->struct_size < sizeof *o ? options->struct_size : sizeof *o;
    memcpy(o, options, known);
    // The copy brought in the caller's size, but *o is a full record of this library's layout.
    o->struct_size = sizeof *o;
    return true;
}

int pdfsign_sign_with_options(const char *input_path, const char *output_path,
                              const char *cert_path, const char *password,
                              const pdfsign_options *options) {
    pdfsign_options o;
    // Emptied before anything can fail, so a refused record does not leave the previous call's
    // warnings standing.
    set_warnings("");
    if (!caller_options(options, &o)) return 0;
    // Both buffers have the size of the thread's own, so copying them over cuts nothing. They
    // start uninitialised: do_sign has to leave a terminated text in why on success too, because
    // it is copied whatever the result.
    char why[sizeof(thread_texts::error)], warned[sizeof(thread_texts::warnings)];
    sign_warnings warnings = {warned, sizeof warned};
    int signed_ok =
        do_sign(input_path, output_path, cert_path, password, o, why, sizeof why, &warnings);
    set_error("%s", why);
    set_warnings(signed_ok ? warned : "");  // they speak of a file that was written
    return signed_ok;
}

// Takes the same steps as pdfsign_sign_with_options, with the descriptor in place of the output
// path.
int pdfsign_sign_to_fd(const char *input_path, int output_fd, const char *cert_path,
                       const char *password, const pdfsign_options *options) {
    pdfsign_options o;
    set_warnings("");
    if (!caller_options(options, &o)) return 0;
    char why[sizeof(thread_texts::error)], warned[sizeof(thread_texts::warnings)];
    sign_warnings warnings = {warned, sizeof warned};
    int signed_ok = do_sign_to_descriptor(input_path, output_fd, cert_path, password, o, why,
                                          sizeof why, &warnings);
    set_error("%s", why);
    set_warnings(signed_ok ? warned : "");
    return signed_ok;
}

// Does not touch the thread's warnings, so those of the last signing call can still be read after
// it.
int pdfsign_extend(const char *input_path, const char *output_path, const pdfsign_options *options,
                   const char *trust_path) {
    pdfsign_options o;
    if (!caller_options(options, &o)) return 0;
    char why[sizeof(thread_texts::error)];
    int extended = do_extend(input_path, output_path, o, trust_path, why, sizeof why);
    set_error("%s", why);
    return extended;
}

// A signer handle: the loaded signer, shared by the calls that sign with it.
struct pdfsign_signer {
    signer loaded;
};

pdfsign_signer *pdfsign_signer_open(const char *cert_path, const char *password, const pdfsign_options *options) {
    pdfsign_options o;
    if (!caller_options(options, &o)) return nullptr;
    if (!cert_path) {
        set_error("Invalid NULL arguments");
        return nullptr;
    }
    pdfsign_signer *handle = static_cast<pdfsign_signer *>(malloc(sizeof *handle));
    if (!handle) {
        set_error("Out of memory while loading the signer");
        return nullptr;
    }
    char why[sizeof(thread_texts::error)];
    // On failure only the handle's own memory is freed, so signer_load must hold nothing more when
    // it reports one. It must also copy what it keeps from o, which ends with this call.
    if (signer_load(&handle->loaded, cert_path, password, o, false, why, sizeof why) != 0) {
        free(handle);
        set_error("%s", why);
        return nullptr;
    }
    // No message is copied on this path, so an earlier failure's text has to be emptied here.
    clear_error();
    return handle;
}

int pdfsign_signer_sign(pdfsign_signer *handle, const char *input_path, const char *output_path,
                        const pdfsign_options *options) {
    pdfsign_options o;
    set_warnings("");
    if (!caller_options(options, &o)) return 0;
    if (!handle) {
        set_error("Invalid NULL arguments");
        return 0;
    }
    char why[sizeof(thread_texts::error)], warned[sizeof(thread_texts::warnings)];
    sign_warnings warnings = {warned, sizeof warned};
    int signed_ok = sign_with_signer(&handle->loaded, input_path, output_path, -1, o, why, sizeof why, &warnings,
                                     nullptr);
    set_error("%s", why);
    set_warnings(signed_ok ? warned : "");
    return signed_ok;
}

void pdfsign_signer_close(pdfsign_signer *handle) {
    if (!handle) return;
    // The signer lies inside the handle's memory, so it must be released before that memory is
    // freed.
    signer_release(&handle->loaded);
    free(handle);
}

int pdfsign_prepare(const char *input_path, const char *prepared_path, const char *cert_path,
                    const pdfsign_options *options, char *digest_hex, size_t digest_hex_size) {
    pdfsign_options o;
    set_warnings("");
    if (!caller_options(options, &o)) return 0;
    char why[sizeof(thread_texts::error)], warned[sizeof(thread_texts::warnings)];
    sign_warnings warnings = {warned, sizeof warned};
    int prepared = do_prepare(input_path, prepared_path, cert_path, o, digest_hex, digest_hex_size, why, sizeof why,
                              &warnings);
    set_error("%s", why);
    set_warnings(prepared ? warned : "");
    return prepared;
}

int pdfsign_complete(const char *prepared_path, const char *output_path, const uint8_t *signature,
                     size_t signature_len) {
    // Stays empty even when completing succeeds, since do_complete is given no place for warnings.
    set_warnings("");
    char why[sizeof(thread_texts::error)];
    int completed = do_complete(prepared_path, output_path, signature, signature_len, why, sizeof why);
    set_error("%s", why);
    return completed;
}

// A NULL reason or location equals the default already in the record, so both are passed on
// untested.
int pdfsign_sign(const char *input_path, const char *output_path, const char *cert_path,
                 const char *password, const char *reason, const char *location) {
    pdfsign_options o;
    pdfsign_options_init(&o);
    o.reason = reason;
    o.location = location;
    return pdfsign_sign_with_options(input_path, output_path, cert_path, password, &o);
}

int pdfsign_sign_visible(const char *input_path, const char *output_path, const char *cert_path,
                         const char *password, int page, float x, float y, float width,
                         float height, const char *reason, const char *location) {
    pdfsign_options o;
    pdfsign_options_init(&o);
    o.visible = 1;
    o.page = page;
    o.x = x, o.y = y, o.width = width, o.height = height;
    o.reason = reason;
    o.location = location;
    return pdfsign_sign_with_options(input_path, output_path, cert_path, password, &o);
}

int pdfsign_is_signed(const char *path) {
    // An answer of 0 or 1 must leave no error text, so one from an earlier call is emptied first.
    // A NULL path then counts as unsigned, not as a file that failed to open.
    clear_error();
    if (!path) return 0;
    return detect_signature(path);
}

// Shared by the verifying entry points; a null store means that no chains are judged. Each path
// returns a report, falling back on a constant when the thread has no record to write into.
const char *verify_with_reading(const char *path, const trust_store *store, const verify_reading &reading,
                                bool online, int64_t now) {
    thread_texts *texts = thread_texts_get();
    if (!texts) return kNoMemoryReport;
    char *report = texts->report;
    const size_t size = sizeof texts->report;
    texts->error[0] = 0;
    report[0] = 0;
    if (!path) {
        snprintf(report, size, "%s", kNoSignatureReport);
        return report;
    }
    sig_report records[kMaxSignatures];
    bool unchecked;
    // Starts empty so that set_error below clears the thread's text when verify_document has
    // nothing to say.
    char why[sizeof texts->error] = "";
    int count = verify_document(path, {store, reading, why, sizeof why, online, now}, records, &unchecked);
    set_error("%s", why);
    if (count <= 0) {
        // The named codes are compared before the general count < 0, which would otherwise take a
        // negative one for an open failure. What remains is 0, a file without signatures.
        const char *fixed = count == VERIFY_NOT_PDF     ? kNotPdfReport
                            : count == VERIFY_NO_MEMORY ? kNoMemoryReport
                            : count < 0                 ? kOpenFailureReport
                                                        : kNoSignatureReport;
        snprintf(report, size, "%s", fixed);
        report_add_trust_error(report, size, store);
    } else if (!report_write(records, count, store, unchecked, report, size)) {
        set_error("Out of memory writing the verification report");
        // Replaces whatever report_write left in the buffer, so the caller gets a complete JSON
        // text and not a part of one.
        snprintf(report, size, "%s", kNoMemoryReport);
    }
    return report;
}

const char *pdfsign_verify(const char *path) {
    return verify_with_reading(path, nullptr, kDefaultReading);
}

const char *pdfsign_verify_trusted(const char *path, const char *trust_path) {
    pdfsign_verify_options o;
    pdfsign_verify_options_init(&o);
    o.trust_path = trust_path;
    return pdfsign_verify_with_options(path, &o);
}

void pdfsign_verify_options_init(pdfsign_verify_options *options) {
    if (!options) return;
    memset(options, 0, sizeof *options);
    options->struct_size = sizeof *options;
}

// The caller's verification options into *o, as caller_options takes a
// signing record; false, with the error set, for a record that is not one
// or an at_time that does not read (*now its moment, 0 when none is named).
static bool caller_verify_options(const pdfsign_verify_options *options, pdfsign_verify_options *o,
                                  int64_t *now) {
    pdfsign_verify_options_init(o);
    *now = 0;
    if (options) {
        if (options->struct_size < offsetof(pdfsign_verify_options, trust_path)) {
            set_error("Invalid options record (struct_size %zu): fill it with pdfsign_verify_options_init",
                      options->struct_size);
            return false;
        }
        // Copies the shorter size, as caller_options does. With 8-byte pointers, a struct_size of
        // 16 brings trust_path only, leaving online 0 and at_time NULL.
        memcpy(o, options, options->struct_size < sizeof *o ? options->struct_size : sizeof *o);
        o->struct_size = sizeof *o;
    }
    // Without at_time the parser is not called and *now stays 0. The message quotes at most 64
    // bytes of a text that does not read.
    if (o->at_time && !iso8601_seconds(o->at_time, now)) {
        set_error("at_time is not an ISO 8601 time (YYYY-MM-DD, then THH:MM[:SS] and Z or +HH:MM): %.64s",
                  o->at_time);
        return false;
    }
    return true;
}

const char *pdfsign_verify_with_options(const char *path, const pdfsign_verify_options *options) {
    pdfsign_verify_options o;
    int64_t now;
    if (!caller_verify_options(options, &o, &now)) {
        // Written here and not through verify_with_reading, which begins by emptying the error
        // text that caller_verify_options has just set.
        thread_texts *texts = thread_texts_get();
        if (!texts) return kNoMemoryReport;
        snprintf(texts->report, sizeof texts->report, "%s", kInvalidOptionsReport);
        return texts->report;
    }
    // A store that cannot be read leaves no anchor: every chain is then
    // untrusted, and the report says why.
    trust_store store;
    trust_store_load(o.trust_path, &store);
    const char *report = verify_with_reading(path, &store, kDefaultReading, o.online != 0, now);
    // The report lies in the thread's buffer or is a constant, so it outlives the store.
    trust_store_free(&store);
    return report;
}

char *pdfsign_list_fields(const char *path) {
    // This first text serves a NULL path, for which field_list_json is not called. On success the
    // error is emptied whatever why holds.
    char why[sizeof(thread_texts::error)] = "No file named";
    char *json = path ? field_list_json(path, why, sizeof why) : nullptr;
    set_error("%s", json ? "" : why);
    return json;
}

void pdfsign_free(void *memory) { free(memory); }
