// Sealing an update: the SignedData over the byte range written into the
// reserved /Contents digits, with a signature time-stamp when asked for.
#include "sign/seal.h"

#include <cstdio>
#include <cstdlib>

#include "base/message.h"
#include "cms/cades.h"
#include "cms/timestamp.h"
#include "sign/prepared_note.h"

// The SignedData of the profile over digest: true with *der (the caller
// frees it), else false with the builder's reason in why (a token's own
// when a token did not sign).
static bool build_signature(const qv_pfx *pfx, const uint8_t *digest, const signature_profile &profile,
                            uint8_t **der, size_t *der_len, char *why, size_t why_size) {
    build_error built = build_profiled_signed_data(pfx, digest, profile, der, der_len);
    if (built == BUILD_OK) return true;
    bool unsigned_by_key = profile.key && (built == BUILD_SIGNING_FAILED || built == BUILD_EC_SIGNING_FAILED);
    if (unsigned_by_key && profile.key->kind == SIGNING_KEY_TOKEN)
        token_failure_message(*profile.key->token, why, why_size);
    else if (unsigned_by_key && profile.key->kind == SIGNING_KEY_CALLBACK)
        callback_failure_message(*profile.key->callback, why, why_size);
    else
        set_message(why, why_size, "%s", build_error_message(built));
    return false;
}

size_t contents_digits_for(const qv_pfx *pfx, const cert_chain *chain, const signing_key &key,
                           const pdfsign_options &o, char *why, size_t why_size) {
    bool timestamped = o.tsa_url != nullptr;
    bool prepared = key.kind == SIGNING_KEY_DEFERRED;
    if (!o.pades && !timestamped && !prepared) return kContentsDigits;
    uint8_t dummy[kMaxDigestLength] = {0};
    uint8_t *der = nullptr;
    size_t der_len = 0;
    // Measured with a value of the longest length the key makes (an
    // ECDSA value's DER length varies with its numbers' leading bytes), so
    // that a key held elsewhere is not asked to sign twice.
    signature_value value = {};
    value.len = signature_value_room(key);
    signature_profile profile = {chain, o.pades != 0, "000101000000Z", nullptr, 0, &key, &value};
    if (!build_signature(pfx, dummy, profile, &der, &der_len, why, why_size)) return 0;
    free(der);
    size_t bytes = der_len + (timestamped ? kTimestampRoom : 0) + (prepared ? kPreparedNoteRoom : 0);
    size_t digits = 2 * bytes;
    return digits < kContentsDigits ? kContentsDigits : digits;
}

// The time-stamp token over the signature value of the SignedData `der`,
// its imprint by the signature's own digest: 0 with a new token, or -1
// with the reason in why.
static int timestamp_signature(const uint8_t *der, size_t der_len, const pdfsign_options &o,
                               uint8_t **token, size_t *token_len, char *why, size_t why_size) {
    signed_data_view view;
    rsa_hash hash;
    if (!read_signed_data(der, der_len, &view) || !read_digest_algorithm(view.digest_alg, &hash)) {
        set_message(why, why_size,
                    "cannot read the signature to time-stamp — the document was not signed");
        return -1;
    }
    char authority_says[512];
    if (fetch_signature_timestamp(o.tsa_url, o.tsa_timeout_seconds, hash, view.signature.content,
                                  view.signature.len, token, token_len, authority_says,
                                  sizeof authority_says) != 0) {
        set_message(why, why_size, "Time-stamp authority %s: %s — the document was not signed",
                    o.tsa_url, authority_says);
        return -1;
    }
    return 0;
}

// The prepared SignedData der followed by its note: true with the bytes in
// *out, false with the reason in why.
static bool prepared_contents(const uint8_t *der, size_t der_len, const pdfsign_options &o, byte_buf *out,
                              char *why, size_t why_size) {
    if (!buf_init(out, der_len + kPreparedNoteRoom)) {
        set_message(why, why_size, "Out of memory while preparing the signature — the document was not signed");
        return false;
    }
    buf_put(out, der, der_len);
    if (put_prepared_note(out, o)) return true;
    buf_free(out);
    set_message(why, why_size,
                "Time-stamp authority %.200s: the URL cannot be kept for completing (at most %zu printable bytes, "
                "no space) — the document was not signed", o.tsa_url, kMaxNoteUrl);
    return false;
}

int seal_signature(byte_buf *update, const sign_update *u, const sha2_ctx *input,
                   const struct tm *date, const qv_pfx *pfx, const cert_chain *chain, const signing_key &key,
                   const pdfsign_options &o, size_t *needed, char *why, size_t why_size) {
    *needed = 0;
    size_t digits = u->contents_digits;
    if (patch_update_byte_range(update->data, update->len, u->base, u->sig_at, u->contents_start,
                                digits) != 0) {
        set_message(why, why_size, "Failed to find /ByteRange placeholder");
        return -1;
    }
    size_t contents = u->contents_start - u->base;  // within the update
    size_t after = contents + digits + 1;
    sha2_ctx ctx = *input;
    sha2_update(&ctx, update->data, contents - 1);
    sha2_update(&ctx, update->data + after, update->len - after);
    uint8_t digest[kMaxDigestLength];
    sha2_final(&ctx, digest);
    char signing_time[32];
    snprintf(signing_time, sizeof signing_time, "%02d%02d%02d%02d%02d%02dZ",
             (date->tm_year + 1900) % 100, date->tm_mon + 1, date->tm_mday, date->tm_hour,
             date->tm_min, date->tm_sec);
    signature_value value = {};  // made once: a PSS salt is random
    signature_profile profile = {chain, o.pades != 0, signing_time, nullptr, 0, &key, &value};
    uint8_t *der = nullptr, *token = nullptr;
    size_t der_len = 0;
    if (!build_signature(pfx, digest, profile, &der, &der_len, why, why_size)) return -1;
    if (key.kind == SIGNING_KEY_DEFERRED) {
        // Completing writes the signature and asks for the time-stamp.
        byte_buf note_after;
        bool kept = prepared_contents(der, der_len, o, &note_after, why, why_size);
        free(der);
        if (!kept) return -1;
        der = note_after.data;
        der_len = note_after.len;
    } else if (o.tsa_url) {
        // The token is over the signature value; the SignedData is built
        // again around the same value, with the token as an unsigned
        // attribute.
        int got = timestamp_signature(der, der_len, o, &token, &profile.token_len, why, why_size);
        free(der);
        der = nullptr;
        if (got != 0) return -1;
        profile.token = token;
        bool built = build_signature(pfx, digest, profile, &der, &der_len, why, why_size);
        free(token);
        if (!built) return -1;
    }
    int fits = put_contents_hex(update->data, contents, der, der_len, digits);
    free(der);
    if (fits != 0) {
        if (o.tsa_url) *needed = der_len;
        set_message(why, why_size,
                    "The signature with %d certificate(s) takes %zu bytes, more than the %zu bytes "
                    "reserved for it — the document was not signed",
                    1 + (chain ? chain->count : 0), der_len, digits / 2);
        return -1;
    }
    return 0;
}
