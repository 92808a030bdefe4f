// Two-step signing: preparing is signing with a deferred key (the
// SignedData written with a placeholder value, its note after it); completing
// finds the placeholder through the last /ByteRange, checks that the file
// is the one prepared and that the signature verifies, and writes the
// SignedData again with the signature in the same digits.
#include "sign/two_step.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/message.h"
#include "base/output_file.h"
#include "cms/oids.h"
#include "cms/signature_fill.h"
#include "cms/signed_data.h"
#include "cms/timestamp.h"
#include "io/prefix_hash.h"
#include "io/signing_copy.h"
#include "io/window_reader.h"
#include "pdf/syntax.h"
#include "sign/pipeline.h"
#include "sign/prepared_note.h"
#include "sign/update.h"

// The most /Contents digits a prepared file may reserve (a SignedData with
// a long chain and room for a time-stamp token takes some 40000).
static constexpr size_t kMaxPreparedDigits = 1u << 20;

static void put_hex(const uint8_t *bytes, size_t len, char *out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < len; i++) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    out[2 * len] = 0;
}

int do_prepare(const char *input_path, const char *prepared_path, const char *cert_path,
               const pdfsign_options &o, char *digest_hex, size_t digest_hex_size, char *why, size_t why_size,
               sign_warnings *warnings) {
    why[0] = 0;
    warnings->text[0] = 0;
    if (!input_path || !prepared_path || !cert_path || !digest_hex) {
        set_message(why, why_size, "Invalid NULL arguments");
        return 0;
    }
    signer s;
    if (signer_load(&s, cert_path, nullptr, o, true, why, why_size) != 0) return 0;
    signer_key k;
    signing_key_error chosen = signer_key_for(&s, o, &k);
    size_t needed = 2 * static_cast<size_t>(rsa_hash_length(k.key.hash)) + 1;
    int done = 0;
    if (chosen == SIGNING_KEY_OK && digest_hex_size < needed)
        set_message(why, why_size, "The digest takes %zu bytes in hexadecimal with its NUL, more than the %zu bytes "
                    "given for it — the document was not signed", needed, digest_hex_size);
    else
        done = sign_with_signer(&s, input_path, prepared_path, -1, o, why, why_size, warnings, &k.deferred);
    signer_release(&s);
    if (done) put_hex(k.deferred.digest, k.deferred.digest_len, digest_hex);
    return done;
}

/* ---- Completing --------------------------------------------------------- */

// The placeholder of a prepared file: the byte range and the SignedData
// with its note, decoded from the digits.
struct prepared_file {
    window_reader r;
    size_t gap_start, gap_end;  // the '<' and the byte after the '>'
    uint8_t *contents;          // the digits decoded, (gap_end - gap_start - 2) / 2 bytes
    size_t contents_len;
    size_t der_len;             // the SignedData's length at the head of contents
    signed_data_view view;
    prepared_note note;
    ~prepared_file() {
        free(contents);
        window_close(&r);
    }
};

static int fail_not_prepared(const char *path, const char *what, char *why, size_t why_size) {
    set_message(why, why_size, "%s is not a prepared document: %s — the document was not signed", path, what);
    return -1;
}

// Reads the four numbers of "/ByteRange [ a b c d ]" at pos: true with them.
static bool read_byte_range(window_reader *r, size_t pos, int64_t range[4]) {
    constexpr size_t kSpan = 160;
    size_t len = r->size - pos < kSpan ? r->size - pos : kSpan;
    const uint8_t *text = window_span(r, pos, len);
    int64_t at = pdf_skip_ws(text, 10, static_cast<int64_t>(len));  // after "/ByteRange"
    if (at >= static_cast<int64_t>(len) || text[at] != '[') return false;
    at++;
    for (int i = 0; i < 4; i++) {
        at = pdf_skip_ws(text, at, static_cast<int64_t>(len));
        if (at >= static_cast<int64_t>(len) || text[at] < '0' || text[at] > '9') return false;
        range[i] = pdf_parse_int(text, static_cast<int64_t>(len), &at);
        if (range[i] < 0) return false;
    }
    at = pdf_skip_ws(text, at, static_cast<int64_t>(len));
    return at < static_cast<int64_t>(len) && text[at] == ']' && !r->failed;
}

static int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decodes the digits of the gap into p->contents: false when they are not
// all hexadecimal digits, or memory runs out.
static bool decode_contents(prepared_file *p) {
    size_t digits = p->gap_end - p->gap_start - 2;
    uint8_t *text = static_cast<uint8_t *>(malloc(digits));
    p->contents_len = digits / 2;
    p->contents = static_cast<uint8_t *>(malloc(p->contents_len));
    bool read = text && p->contents && file_pread(p->r.fd, text, digits, p->gap_start + 1);
    for (size_t i = 0; read && i < p->contents_len; i++) {
        int high = hex_value(text[2 * i]), low = hex_value(text[2 * i + 1]);
        read = high >= 0 && low >= 0;
        if (read) p->contents[i] = static_cast<uint8_t>(high << 4 | low);
    }
    free(text);
    return read;
}

// Opens the prepared file and reads its placeholder: 0, or -1 with the reason.
static int read_prepared(const char *path, prepared_file *p, char *why, size_t why_size) {
    if (!window_open(&p->r, path, kDefaultWindow)) {
        char reason[128];
        set_message(why, why_size, "Failed to open input PDF: %s: %s", path, strerror_r(errno, reason, sizeof reason));
        return -1;
    }
    int64_t at = window_find_last(&p->r, 0, p->r.size, "/ByteRange");
    int64_t range[4];
    if (at < 0 || !read_byte_range(&p->r, static_cast<size_t>(at), range))
        return fail_not_prepared(path, "it has no signature byte range", why, why_size);
    size_t size = p->r.size;
    bool whole = range[0] == 0 && range[1] > 0 && range[2] - range[1] > 2 &&
                 static_cast<uint64_t>(range[2]) + static_cast<uint64_t>(range[3]) == size;
    if (!whole) return fail_not_prepared(path, "its byte range does not end at its end (is it cut short?)", why,
                                         why_size);
    p->gap_start = static_cast<size_t>(range[1]);
    p->gap_end = static_cast<size_t>(range[2]);
    size_t digits = p->gap_end - p->gap_start - 2;
    if (window_byte(&p->r, p->gap_start) != '<' || window_byte(&p->r, p->gap_end - 1) != '>' || digits % 2 ||
        digits > kMaxPreparedDigits)
        return fail_not_prepared(path, "its byte range does not leave out a /Contents string", why, why_size);
    if (!decode_contents(p)) return fail_not_prepared(path, "its /Contents is not hexadecimal", why, why_size);
    der_elem whole_der;
    if (!read_elem(p->contents, p->contents_len, &whole_der) ||
        !read_signed_data(p->contents, whole_der.total, &p->view))
        return fail_not_prepared(path, "its /Contents holds no SignedData", why, why_size);
    p->der_len = whole_der.total;
    if (!read_prepared_note(p->contents + p->der_len, p->contents_len - p->der_len, &p->note))
        return fail_not_prepared(path, "its signature is not waiting for completion (completed already?)", why,
                                 why_size);
    return 0;
}

// Whether every byte of e's content is zero: the placeholder value.
static bool is_placeholder(const der_elem &e) {
    for (size_t i = 0; i < e.len; i++)
        if (e.content[i]) return false;
    return e.tag == 0x04 && e.len > 0;
}

// Whether the digest of the byte range, by hash, is the messageDigest the
// signed attributes carry: the file is the one that was prepared.
static bool range_digest_matches(prepared_file *p, rsa_hash hash) {
    der_elem value;
    if (find_attribute(p->view.signed_attrs, OID_ATTR_MD, sizeof OID_ATTR_MD, &value) != ATTR_FOUND ||
        value.tag != 0x04 || value.len != static_cast<size_t>(rsa_hash_length(hash)))
        return false;
    sha2_ctx ctx;
    sha2_init(&ctx, hash);
    window_digest(&p->r, &ctx, 0, p->gap_start);
    window_digest(&p->r, &ctx, p->gap_end, p->r.size);
    uint8_t digest[kMaxDigestLength];
    sha2_final(&ctx, digest);
    return !p->r.failed && memcmp(digest, value.content, value.len) == 0;
}

// The signature time-stamp token over the value, its imprint by the
// signature's digest hash: 0, or -1 with the reason.
static int completion_token(const prepared_note &note, rsa_hash hash, const uint8_t *sig, size_t sig_len,
                            uint8_t **token, size_t *token_len, char *why, size_t why_size) {
    char says[512];
    if (fetch_signature_timestamp(note.tsa_url, note.tsa_timeout_seconds, hash, sig, sig_len, token, token_len, says,
                                  sizeof says) == 0)
        return 0;
    set_message(why, why_size, "Time-stamp authority %s: %s — the document was not signed", note.tsa_url, says);
    return -1;
}

// The new digits of the gap: the completed SignedData in hexadecimal, the
// rest "0".  Null with the reason when it does not fit.
static uint8_t *completed_digits(const prepared_file &p, const uint8_t *der, size_t der_len, char *why,
                                 size_t why_size) {
    size_t digits = p.gap_end - p.gap_start - 2;
    if (der_len > digits / 2) {
        set_message(why, why_size, "The completed signature takes %zu bytes, more than the %zu bytes reserved for "
                    "it — the document was not signed", der_len, digits / 2);
        return nullptr;
    }
    uint8_t *text = static_cast<uint8_t *>(malloc(digits));
    if (!text) {
        set_message(why, why_size, "Out of memory while completing the signature — the document was not signed");
        return nullptr;
    }
    memset(text, '0', digits);
    put_contents_hex(text, 0, der, der_len, digits);
    return text;
}

// Writes the prepared file with the new digits into output_path: 1, or 0
// with the reason.
static int write_completed(const prepared_file &p, const char *output_path, const uint8_t *digits, char *why,
                           size_t why_size) {
    output_file out;
    char reason[128];
    if (!output_resolve(&out, output_path) || out.kind == OUTPUT_REFUSED || !output_open(&out)) {
        set_message(why, why_size, "Failed to open output file for writing: %s: %s", output_path,
                    out.kind == OUTPUT_REFUSED ? "it is not a regular file" : strerror_r(out.error, reason, sizeof reason));
        return 0;
    }
    copy_result copied = copy_input(p.r.fd, out.fd, p.r.size, nullptr);
    int error = errno;
    if (copied == COPY_READ_FAILED) {
        set_message(why, why_size, "cannot read the prepared document: it changed while it was read — the document "
                    "was not signed");
        return 0;
    }
    bool written = copied == COPY_OK && file_pwrite(out.fd, digits, p.gap_end - p.gap_start - 2, p.gap_start + 1);
    if (!written) error = errno;
    if (written && output_commit(&out)) return 1;
    set_message(why, why_size, "Failed to write output file: %s: %s", output_path,
                strerror_r(written ? out.error : error, reason, sizeof reason));
    return 0;
}

// Checks the signature against the prepared file and writes the completed
// document: 1, or 0 with the reason.
static int complete_prepared(prepared_file *p, const char *prepared_path, const char *output_path,
                             const uint8_t *signature, size_t signature_len, char *why, size_t why_size) {
    const signed_data_view &v = p->view;
    signature_algorithm alg = signer_algorithm(v);
    der_elem cert_elem;
    keyed_cert cert;
    if (alg.scheme == SCHEME_UNKNOWN || !v.signed_attrs.tag || !is_placeholder(v.signature) ||
        !find_signer_certificate(v, &cert_elem, &cert)) {
        fail_not_prepared(prepared_path, "its SignedData is not one that preparing writes", why, why_size);
        return 0;
    }
    if (!range_digest_matches(p, alg.hash)) {
        set_message(why, why_size, "%s changed after it was prepared: its digest is not the one signed — the "
                    "document was not signed", prepared_path);
        return 0;
    }
    uint8_t attrs_digest[kMaxDigestLength];
    hash_signed_attrs(v.signed_attrs, attrs_digest, alg.hash);
    signature_value sig = {};
    sig.len = signature_len;
    memcpy(sig.bytes, signature, signature_len);
    if (!signature_value_accepted(alg, cert.key, attrs_digest, sig.bytes, &sig.len)) {
        set_message(why, why_size, "The signature does not verify with the signer's certificate of %s — the "
                    "document was not signed", prepared_path);
        return 0;
    }
    uint8_t *token = nullptr, *der = nullptr;
    size_t token_len = 0, der_len = 0;
    if (p->note.tsa_url[0] &&
        completion_token(p->note, alg.hash, sig.bytes, sig.len, &token, &token_len, why, why_size) != 0)
        return 0;
    fill_result filled = fill_signature_value(p->contents, p->der_len, v.signature, sig.bytes, sig.len, token,
                                              token_len, &der, &der_len);
    free(token);
    if (filled == FILL_NOT_PREPARED_SHAPE) {
        fail_not_prepared(prepared_path, "its SignedData is not one that preparing writes", why, why_size);
        return 0;
    }
    if (filled == FILL_NO_MEMORY) {
        set_message(why, why_size, "Out of memory while completing the signature — the document was not signed");
        return 0;
    }
    uint8_t *digits = completed_digits(*p, der, der_len, why, why_size);
    free(der);
    if (!digits) return 0;
    int written = write_completed(*p, output_path, digits, why, why_size);
    free(digits);
    return written;
}

int do_complete(const char *prepared_path, const char *output_path, const uint8_t *signature,
                size_t signature_len, char *why, size_t why_size) {
    why[0] = 0;
    if (!prepared_path || !output_path) {
        set_message(why, why_size, "Invalid NULL arguments");
        return 0;
    }
    if (signature_len == 0 || signature_len > kMaxSignatureValue || !signature) {
        set_message(why, why_size, "A signature of %zu bytes is not one (at most %zu) — the document was not signed",
                    signature_len, kMaxSignatureValue);
        return 0;
    }
    prepared_file p = {};
    if (read_prepared(prepared_path, &p, why, why_size) != 0) return 0;
    return complete_prepared(&p, prepared_path, output_path, signature, signature_len, why, why_size);
}
