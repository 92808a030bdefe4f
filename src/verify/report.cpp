// The JSON report of a verification: one object a signature, its members
// in a fixed order (with a trust store, the chain's, the revocation's and
// why the chain is not trusted), then whether the document is proven
// intact and, with a trust store that gave no anchor, why.
#include "verify/report.h"

#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "base/bytes.h"
#include "verify/certification.h"
#include "verify/pades_level.h"

// The names that the report gives each verdict, by its value.
constexpr const char *kCoverageNames[] = {"partial", "whole", "revision"};
constexpr const char *kChangesNames[] = {"other", "none", "signatures"};
constexpr const char *kCertNames[] = {"unknown", "valid", "expired", "not_yet_valid"};
constexpr const char *kChainNames[] = {"untrusted", "trusted", "invalid"};
constexpr const char *kPadesLevelNames[] = {"", "B-B", "B-T", "B-LT", "B-LTA"};
// Pinning both ends means a level inserted before PADES_B_LTA moves it off 4 and stops the build,
// so the new name cannot be forgotten.
static_assert(PADES_NONE == 0 && PADES_B_LTA == 4, "a name for every level, in the order of its values");
constexpr const char *kRevocationNames[] = {"unknown", "good", "revoked"};
constexpr const char *kChainReasonNames[] = {"",        "no_path",       "bad_signature",      "not_ca",
                                             "path_length", "key_usage", "expired",            "not_yet_valid",
                                             "critical_extension", "revoked"};
constexpr const char *kCertificationNames[] = {"", "no-changes", "form-filling", "annotations"};
// The table of reasons is also checked for size: REASON_REVOKED is 9, so it must hold ten names,
// one for each index from 0.
static_assert(COVERAGE_REVISION == 2 && CHANGES_SIGNATURES == 2 && CERT_NOT_YET_VALID == 3 &&
                  CHAIN_UNTRUSTED == 0 && CHAIN_TRUSTED == 1 && CHAIN_INVALID == 2 &&
                  REVOCATION_UNKNOWN == 0 && REVOCATION_GOOD == 1 && REVOCATION_REVOKED == 2 &&
                  REASON_NONE == 0 && REASON_REVOKED == 9 &&
                  sizeof kChainReasonNames / sizeof *kChainReasonNames == REASON_REVOKED + 1 &&
                  CERTIFY_NONE == 0 && CERTIFY_ANNOTATIONS == 3,
              "a name for every verdict, in the order of its values");

// The result is built in a second buffer because escaping can lengthen the text: writing in place
// would overwrite bytes not yet read. Each text may pass through here only once, since a second
// pass would escape the backslashes of the first. A size of 0 is not allowed, as size - 1 would
// wrap.
void json_escape_member(char *text, size_t size) {
    char escaped[256];
    static_assert(sizeof escaped >= sizeof(sig_report::signer), "room for the longest member");
    // However large the caller's buffer is, the result is at most 255 bytes and the terminator.
    if (size > sizeof escaped) size = sizeof escaped;
    size_t len = 0;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
    for (size_t left = strlen(text), step; left; p += step, left -= step) {
        uint32_t c = utf8_decode(p, left, &step);  // ill-formed bytes become U+FFFD
        char piece[8];
        size_t piece_len;
        if (c == '"' || c == '\\') {
            piece[0] = '\\', piece[1] = static_cast<char>(c), piece_len = 2;
        } else if (c < 32 || c == 127) {
            piece_len = static_cast<size_t>(
                snprintf(piece, sizeof piece, "\\u%04x", static_cast<unsigned>(c)));
        } else {
            piece_len = utf8_encode(c, piece);
        }
        // One byte is kept for the terminator. With size 8 and 5 bytes written, a two-byte escape
        // still fits (7 is not above 7) but a six-byte one ends the loop, and all text after it is
        // dropped too.
        if (len + piece_len > size - 1) break;  // never split an escape or a character
        memcpy(escaped + len, piece, piece_len);
        len += piece_len;
    }
    memcpy(text, escaped, len);
    text[len] = 0;
}

// Appends the members of a judged chain to a signature object: the
// verdict, and the subjects of its path, signer first.
static void put_chain_members(byte_buf *out, const char *name, chain_result *chain) {
    char piece[160];
    int len = snprintf(piece, sizeof piece, ",\"%s\":\"%s\",\"%s_subjects\":[", name,
                       kChainNames[chain->verdict], name);
    buf_put(out, piece, static_cast<size_t>(len));
    for (int i = 0; i < chain->length; i++) {
        char *subject = chain->subjects[i];
        // This changes the record's own chain, which is why the chain is not const here.
        json_escape_member(subject, sizeof chain->subjects[i]);
        // snprintf returns the length that the text needs, and buf_put takes it as given, so piece
        // must have room for the longest escaped subject with its comma and quotes.
        len = snprintf(piece, sizeof piece, "%s\"%s\"", i ? "," : "", subject);
        buf_put(out, piece, static_cast<size_t>(len));
    }
    buf_put(out, "]", 1);
}

// Appends the members of the signature's time-stamp: its time and whether
// it checks out, and with a trust store, when it has a token, the verdict
// on the authority's chain.
static void put_timestamp_members(byte_buf *out, sig_report *r) {
    char piece[96];
    int len = snprintf(piece, sizeof piece, ",\"timestamp\":\"%s\",\"timestamp_valid\":%s",
                       r->timestamp, r->timestamp_valid ? "true" : "false");
    buf_put(out, piece, static_cast<size_t>(len));
    // The verdict alone: the authority's subjects would crowd out the
    // signers' paths in the report's 32768 bytes.
    if (r->chain_judged && r->timestamp[0]) {
        len = snprintf(piece, sizeof piece, ",\"timestamp_chain\":\"%s\"",
                       kChainNames[r->timestamp_chain.verdict]);
        buf_put(out, piece, static_cast<size_t>(len));
    }
}

// The top-level member that tells why a trust store gave no anchor, with
// its leading comma, into piece; its length, 0 when there is none.
static constexpr size_t kTrustErrorRoom = sizeof(trust_store::error) + 32;
// Both ways of reporting the error get their text here, so they spell it alike. The room always
// suffices: the escaped reason is cut to the size of store->error, and the 32 extra bytes cover
// the 17 characters of key and punctuation.
static size_t trust_error_member(const trust_store *store, char (&piece)[kTrustErrorRoom]) {
    if (!store || !store->error[0]) return 0;
    char reason[sizeof store->error];
    // The store's own text stays unescaped, so the same store can be reported again without
    // doubled backslashes.
    memcpy(reason, store->error, sizeof reason);
    json_escape_member(reason, sizeof reason);
    int len = snprintf(piece, sizeof piece, ",\"trust_error\":\"%s\"", reason);
    return len > 0 ? static_cast<size_t>(len) : 0;
}

static void put_trust_error(byte_buf *out, const trust_store *store) {
    char piece[kTrustErrorRoom];
    size_t len = trust_error_member(store, piece);
    if (len) buf_put(out, piece, len);
}

// Reopens a finished report by writing over its last brace, then closes it again. A report of 15
// characters and a member of 20 give 35 and a terminator, so size must be at least 36. A report
// that is empty or does not end in a brace is left as it is.
void report_add_trust_error(char *report, size_t size, const trust_store *store) {
    char piece[kTrustErrorRoom];
    size_t len = trust_error_member(store, piece);
    size_t used = strlen(report);
    if (!len || used == 0 || report[used - 1] != '}' || used + len >= size) return;
    memcpy(report + used - 1, piece, len);
    memcpy(report + used - 1 + len, "}", 2);
}

// Works in two passes, because all_certs_valid stands before the signatures and needs every record
// judged first. With no records both verdicts would keep their starting values, hence the need for
// at least one.
bool report_write(sig_report *records, int count, const trust_store *store, bool unchecked,
                  char *report, size_t size) {
    bool all_valid = true, intact = !unchecked;
    for (int i = 0; i < count; i++) {
        const sig_report &r = records[i];
        // The two verdicts are independent: an expired certificate clears all_certs_valid but not
        // document_intact, while a valid signature followed by other changes does the reverse.
        bool proven = r.coverage == COVERAGE_WHOLE || r.changes_after == CHANGES_SIGNATURES;
        if (!r.valid || !proven) intact = false;
        // r is a const view of the same record, so the second pass prints these texts already
        // escaped.
        json_escape_member(records[i].signer, sizeof records[i].signer);
        json_escape_member(records[i].date, sizeof records[i].date);
        if (r.cert_status != CERT_VALID) all_valid = false;
    }
    byte_buf out;
    if (!buf_init(&out, 16384)) return false;
    const char *head = all_valid ? "{\"signed\":true,\"all_certs_valid\":true,\"signatures\":["
                                 : "{\"signed\":true,\"all_certs_valid\":false,\"signatures\":[";
    buf_put(&out, head, strlen(head));
    for (int i = 0; i < count; i++) {
        const sig_report &r = records[i];
        char not_before[11] = "", not_after[11] = "";
        if (r.cert_not_before.known) format_date(r.cert_not_before.date, not_before);
        if (r.cert_not_after.known) format_date(r.cert_not_after.date, not_after);
        char object[8192];
        // The object stays open after changes_after; its closing brace comes with pades_level,
        // once the members in between are appended.
        int len = snprintf(object, sizeof object,
                           "%s{\"signer\":\"%s\",\"valid\":%s,\"date\":\"%s\",\"cert_not_before\":\"%s\","
                           "\"cert_not_after\":\"%s\",\"cert_status\":\"%s\",\"coverage\":\"%s\","
                           "\"changes_after\":\"%s\"",
                           i ? "," : "", r.signer, r.valid ? "true" : "false", r.date,
                           not_before, not_after, kCertNames[r.cert_status],
                           kCoverageNames[r.coverage], kChangesNames[r.changes_after]);
        buf_put(&out, object, static_cast<size_t>(len));
        if (r.chain_judged) put_chain_members(&out, "chain", &records[i].chain);
        put_timestamp_members(&out, &records[i]);
        len = snprintf(object, sizeof object, ",\"algorithm\":\"%s\"", r.algorithm);
        buf_put(&out, object, static_cast<size_t>(len));
        if (r.chain_judged) {
            len = snprintf(object, sizeof object, ",\"revocation\":\"%s\",\"chain_reason\":\"%s\"",
                           kRevocationNames[r.revocation], kChainReasonNames[r.chain.reason]);
            buf_put(&out, object, static_cast<size_t>(len));
        }
        // A certification above 3 is named as index 1, no-changes, and a level above PADES_B_LTA
        // as index 0, so neither lookup leaves its table.
        len = snprintf(object, sizeof object, ",\"kind\":\"%s\",\"certification\":\"%s\",\"pades_level\":\"%s\"}",
                       r.timestamp_kind ? "timestamp" : "signature",
                       kCertificationNames[r.certification < 4 ? r.certification : 1],
                       kPadesLevelNames[r.pades <= PADES_B_LTA ? r.pades : 0]);
        buf_put(&out, object, static_cast<size_t>(len));
    }
    // Closes the array but not the report, so that trust_error can still follow as a top-level
    // member.
    const char *tail = intact ? "],\"document_intact\":true" : "],\"document_intact\":false";
    buf_put(&out, tail, strlen(tail));
    put_trust_error(&out, store);
    buf_put(&out, "}", 1);
    // The appends are not checked one by one; a buffer lost on the way shows here, before report
    // is written.
    if (!out.data) return false;
    // The precision bounds the read, as nothing above appended a terminator. A report cut to size
    // may lose its last brace, and report_add_trust_error then adds nothing.
    snprintf(report, size, "%.*s", static_cast<int>(out.len),
             reinterpret_cast<const char *>(out.data));
    buf_free(&out);
    return true;
}

