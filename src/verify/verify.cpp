// Verification: the signatures that the scan found are checked against
// the digest of their ranges (the file's leading bytes hashed once, on a
// second thread while the scan runs), their coverage and the later
// revisions judged, their certificates and chains judged at the signing time.
#include "verify/verify.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/bytes.h"
#include "base/message.h"
#include "base/time.h"
#include "cms/cades.h"
#include "cms/der.h"
#include "cms/signed_data.h"
#include "cms/timestamp.h"
#include "cms/x509.h"
#include "io/prefix_hash.h"
#include "pdf/changes.h"
#include "pdf/dss_reader.h"
#include "pdf/syntax.h"
#include "pdf/window_tokens.h"
#include "verify/certification.h"
#include "verify/pades_level.h"
#include "verify/revocation_check.h"
#include "verify/scan.h"

// The moment the call verifies as of: the caller's, else the clock's.
static int64_t call_now(const verify_call &call) {
    return call.now ? call.now : static_cast<int64_t>(time(nullptr));
}

// The date of the dictionary's /M when its first eight characters are
// digits (YYYYMMDD, as GeneralizedTime begins): true with it in *date.
static bool m_full_date(window_reader *r, size_t from, search_memo *m_key, civil_time *date) {
    char text[64];
    int len = m_date_text(r, from, m_key, text, sizeof text);
    return len >= 8 &&
           read_generalized_date(reinterpret_cast<const uint8_t *>(text), static_cast<size_t>(len), date);
}

// Judges the certificate's dates against the dictionary's /M date, or
// against the date of `now` in UTC when /M gives no full date.
static void judge_certificate(window_reader *r, size_t from, sig_report *rec, search_memo *m_key, int64_t now) {
    if (!rec->cert_not_before.known || !rec->cert_not_after.known) {
        rec->cert_status = CERT_UNKNOWN;
        return;
    }
    civil_time reference;
    if (!m_full_date(r, from, m_key, &reference)) reference = civil_from_seconds(now);
    rec->cert_status = compare_dates(reference, rec->cert_not_before.date) < 0   ? CERT_NOT_YET_VALID
                       : compare_dates(reference, rec->cert_not_after.date) <= 0 ? CERT_VALID
                                                                                 : CERT_EXPIRED;
}

// The validity dates of the certificate that the check names, each known
// when it reads.
static void read_validity(const signer_check &c, sig_report *rec) {
    rec->cert_not_before.known = rec->cert_not_after.known = false;
    if (!c.named.tag) return;
    x509_cert cert;
    x509_read(c.named.start, c.named.total, &cert);
    rec->cert_not_before.known = der_date_read(cert.not_before, &rec->cert_not_before.date);
    rec->cert_not_after.known = der_date_read(cert.not_after, &rec->cert_not_after.date);
}

// What the byte ranges cover: the whole file but the signature's own
// /Contents string, an earlier revision of it, or anything else.
static coverage_verdict coverage_of(window_reader *r, const sig_place &s, int64_t *revision_end) {
    const size_t *range = s.range;
    if (!s.closed || range[0] != 0 || range[1] != static_cast<size_t>(s.open) ||
        range[2] != static_cast<size_t>(s.close) + 1 || s.close - s.open < 2)
        return COVERAGE_PARTIAL;
    if (!window_all_hex(r, static_cast<size_t>(s.open) + 1, static_cast<size_t>(s.close)))
        return COVERAGE_PARTIAL;
    size_t end = range[2] + range[3];
    if (end == r->size) return COVERAGE_WHOLE;
    if (!window_closes_revision(r, end)) return COVERAGE_PARTIAL;
    *revision_end = static_cast<int64_t>(end);
    return COVERAGE_REVISION;
}

// The time at which the signer's certificates must have been valid: the
// SignedData's signingTime, else the dictionary's /M, else now.
static int64_t reference_time(window_reader *r, size_t marker, const signer_check &signer,
                              signature_scan *scan, int64_t now) {
    int64_t when;
    if (signer.signing_time.tag && der_time_seconds(signer.signing_time, &when)) return when;
    char m[64];
    int len = m_date_text(r, marker, &scan->m_key, m, sizeof m);
    if (len > 0 && pdf_date_seconds(reinterpret_cast<const uint8_t *>(m), static_cast<size_t>(len), &when))
        return when;
    return now;
}

// Judges the chain of the authority that signed a time-stamp token, with
// the token's other certificates and the store, at `when`.  A token that
// does not check out names no authority: its chain is not called trusted.
static void judge_timestamp_chain(const timestamp_check &stamp, bool token_valid,
                                  const trust_store *store, int64_t when, chain_result *result) {
    memset(result, 0, sizeof *result);
    if (!stamp.tsa_cert.tag) {
        result->verdict = CHAIN_INVALID;
        result->reason = REASON_BAD_SIGNATURE;
        return;
    }
    judge_chain(stamp.tsa_cert.start, stamp.tsa_cert.total, stamp.certs.tag ? stamp.certs.content : nullptr,
                stamp.certs.tag ? stamp.certs.len : 0, store, when, result);
    if (!token_valid && result->verdict == CHAIN_TRUSTED) {
        result->verdict = CHAIN_INVALID;
        result->reason = REASON_BAD_SIGNATURE;
    }
}

// The revocation of the chain's certificates at `when`, by the document's
// data, those the messages carry and, with online, the network; a
// certificate revoked by then makes the chain invalid.
static void judge_revocation(sig_report *rec, const dss_contents &dss, const signed_data_view *messages,
                             int message_count, const verify_call &call, int64_t when) {
    revocation_data data;
    data.count = 0;
    add_dss_revocation(&data, dss);
    for (int i = 0; i < message_count; i++) add_message_revocation(&data, messages[i]);
    rec->revocation = judge_path_revocation(rec->chain, data, call.online, when);
    if (rec->revocation != REVOCATION_REVOKED) return;
    if (rec->chain.verdict != CHAIN_INVALID) rec->chain.reason = REASON_REVOKED;
    rec->chain.verdict = CHAIN_INVALID;
}

// Marks a dictionary whose ranges or signature cannot be used at all: it
// is reported, and it proves nothing.
static void report_unusable(window_reader *r, size_t marker, sig_report *rec, signature_scan *scan,
                            const trust_store *store) {
    rec->valid = false;
    rec->chain_judged = store != nullptr;
    rec->chain.verdict = CHAIN_INVALID;
    rec->chain.reason = REASON_BAD_SIGNATURE;
    rec->coverage = COVERAGE_PARTIAL;
    rec->changes_after = CHANGES_OTHER;
    fallback_signer(r, marker, rec->signer, sizeof rec->signer, &scan->name);
    rec->cert_status = CERT_UNKNOWN;
    snprintf(rec->algorithm, sizeof rec->algorithm, "unknown");
}

// The passes over the file's leading bytes, one per digest that the
// signatures name (by rsa_hash): SHA-256's runs beside the scan, another's
// once the scan has found a signature that names it, and each is shared by
// every signature of its digest.
struct range_passes {
    prefix_hash pass[4];
    bool started[4];
};

// The pass of `hash`, or NULL when none ran.
static const prefix_hash *pass_of(const range_passes &p, rsa_hash hash) {
    return p.started[hash] ? &p.pass[hash] : nullptr;
}

static void free_passes(range_passes *p) {
    for (int k = 0; k < 4; k++)
        if (p->started[k]) prefix_hash_free(&p->pass[k]);
}

// The digest of a signature's two ranges by `hash`: the first range from
// the pass of that digest, or read again when no pass reached its end.
static void ranges_digest(window_reader *r, const range_passes &passes, const size_t range[4],
                          rsa_hash hash, uint8_t *digest) {
    const prefix_hash *h = pass_of(passes, hash);
    sha2_ctx ctx;
    if (!h || !prefix_hash_state_at(h, r, range[1], &ctx)) {
        sha2_init(&ctx, hash);
        window_digest(r, &ctx, 0, range[1]);
    }
    window_digest(r, &ctx, range[2], range[2] + range[3]);
    sha2_final(&ctx, digest);
}

// The digest of a signature's two ranges by the signer's digestAlgorithm
// (SHA-256 when it names none we know, which the check then refuses).
static void signer_range_digest(window_reader *r, const range_passes &passes, const size_t range[4],
                                const signed_data_view &message, document_digest *digest) {
    if (!read_digest_algorithm(message.digest_alg, &digest->hash)) digest->hash = RSA_HASH_SHA256;
    ranges_digest(r, passes, range, digest->hash, digest->value);
}

// The /Contents of the dictionary at `place`, decoded into a new buffer
// (the caller frees it), or NULL when no memory is left.
static uint8_t *read_contents(window_reader *r, const sig_place &place, size_t *len) {
    size_t digits = static_cast<size_t>(place.close - place.open - 1);
    uint8_t *der = static_cast<uint8_t *>(malloc(digits / 2 + 1));
    if (der) *len = window_hex_pairs(r, static_cast<size_t>(place.open) + 1, digits, der);
    return der;
}

// The digest that the signature or document time-stamp at `place` names
// for its ranges: SHA-256 when its /Contents name none we know (its check
// then refuses it) or no memory is left to read them.
static rsa_hash place_digest(window_reader *r, const sig_place &place) {
    size_t len = 0;
    uint8_t *der = read_contents(r, place, &len);
    rsa_hash hash = RSA_HASH_SHA256;
    signed_data_view message;
    if (!der) return hash;
    if (place.timestamp ? !timestamp_imprint_hash(der, len, &hash)
                        : !read_signed_data(der, len, &message) ||
                              !read_digest_algorithm(message.digest_alg, &hash))
        hash = RSA_HASH_SHA256;
    free(der);
    return hash;
}

// Starts the passes over the first ranges of the usable signatures, for
// each digest as far as the ranges of that digest reach (SHA-256's when
// it runs already is left as it is): false without memory.
static bool start_passes(window_reader *r, const sig_place *places, int count, bool thread,
                         range_passes *passes) {
    size_t reach[4] = {};
    for (int i = 0; i < count; i++) {
        if (!places[i].usable) continue;
        rsa_hash hash = place_digest(r, places[i]);
        if (places[i].range[1] > reach[hash]) reach[hash] = places[i].range[1];
    }
    for (int k = 0; k < 4; k++) {
        if (passes->started[k] || reach[k] == 0) continue;
        if (!prefix_hash_start(&passes->pass[k], r->fd, r->window, reach[k], reach[k], thread,
                               static_cast<rsa_hash>(k)))
            return false;
        passes->started[k] = true;
    }
    return true;
}

// What a document time-stamp's token tells as a signer's check: the
// authority's certificate named (found in the token when the check did not
// reach it), genTime as the signing time, the token signer's algorithm.
static signer_check timestamp_signer(const uint8_t *token, size_t len, const timestamp_check &stamp) {
    signer_check c = {};
    signed_data_view v;
    keyed_cert cert;
    if (!read_signed_data(token, len, &v)) return c;
    c.named = stamp.tsa_cert;
    if (!c.named.tag && find_signer_certificate(v, &c.named, &cert)) c.key = cert.key;
    else if (c.named.tag && read_keyed_cert(c.named.start, c.named.total, &cert)) c.key = cert.key;
    c.signer_cert = c.named;
    c.signing_time = stamp.gen_time_elem;
    c.algorithm = signer_algorithm(v);
    return c;
}

// Checks the document time-stamp found at `place`: valid when its token's
// imprint is the hash of its ranges and the token checks out as a
// signature time-stamp's does.  Its signer is the authority; with a trust
// store, the authority's chain is judged at genTime.  False when no memory
// is left for the token.
static bool check_document_timestamp(window_reader *r, const sig_place &place, const range_passes &hash,
                                     sig_report *rec, const verify_call &call, const dss_contents &dss) {
    const trust_store *store = call.store;
    size_t len = 0;
    uint8_t *token = read_contents(r, place, &len);
    if (!token) return false;
    rsa_hash imprint_hash;
    bool named = timestamp_imprint_hash(token, len, &imprint_hash);
    if (!named) imprint_hash = RSA_HASH_SHA256;  // the check then refuses it, and reads what it can
    uint8_t digest[kMaxDigestLength];
    ranges_digest(r, hash, place.range, imprint_hash, digest);
    timestamp_check stamp;
    char why[256];
    rec->valid = check_timestamp_imprint(token, len, {imprint_hash, digest, "the hash of the document's ranges"},
                                         nullptr, 0, &stamp, why, sizeof why) != 0 && named;
    rec->timestamp_valid = rec->valid;
    memcpy(rec->timestamp, stamp.gen_time, sizeof rec->timestamp);
    signer_check signer = timestamp_signer(token, len, stamp);
    signer_algorithm_name(signer, rec->algorithm);
    signer_check_texts(signer, rec->signer, rec->date, nullptr, nullptr);
    read_validity(signer, rec);
    int64_t when;
    if (!der_time_seconds(stamp.gen_time_elem, &when)) when = call_now(call);
    if (store) {
        rec->chain_judged = true;
        judge_timestamp_chain(stamp, rec->valid, store, when, &rec->chain);
        signed_data_view token_view;
        const bool token_read = read_signed_data(token, len, &token_view);
        judge_revocation(rec, dss, &token_view, token_read ? 1 : 0, call, rec->valid ? when : call_now(call));
        rec->timestamp_chain = rec->chain;
    }
    if (!rec->signer[0]) snprintf(rec->signer, sizeof rec->signer, "Unknown");
    rec->cert_status = CERT_UNKNOWN;
    if (rec->cert_not_before.known && rec->cert_not_after.known && rec->timestamp[0]) {
        civil_time at;
        if (der_date_read(stamp.gen_time_elem, &at))
            rec->cert_status = compare_dates(at, rec->cert_not_before.date) < 0   ? CERT_NOT_YET_VALID
                               : compare_dates(at, rec->cert_not_after.date) <= 0 ? CERT_VALID
                                                                                  : CERT_EXPIRED;
    }
    free(token);  // the views of stamp and signer point into it
    return true;
}

// Checks the signature found at `place` against the digest of its ranges
// and fills in its record but for what it covers: false when no memory is
// left for its SignedData.
static bool check_signature(window_reader *r, const sig_place &place, const range_passes &hash,
                            sig_report *rec, signature_scan *scan, const verify_call &call,
                            const dss_contents &dss) {
    const trust_store *store = call.store;
    size_t der_len = 0;
    uint8_t *der = read_contents(r, place, &der_len);
    if (!der) return false;

    char date[32];
    signed_data_view message;
    read_signed_data(der, der_len, &message);
    document_digest digest;
    signer_range_digest(r, hash, place.range, message, &digest);
    signer_check signer;
    rec->valid = check_signer(message, digest, &signer) == SIGNER_VERIFIED;
    signer_algorithm_name(signer, rec->algorithm);
    signer_check_texts(signer, rec->signer, date, nullptr, nullptr);
    read_validity(signer, rec);
    // A PAdES signature must name its signer's certificate by hash too.
    const bool pades = is_pades_dictionary(r, place);
    if (rec->valid && pades && !pades_signer_bound(message)) rec->valid = false;
    timestamp_check stamp;
    rec->timestamp_valid = check_signature_timestamp(message, &stamp) != 0;
    memcpy(rec->timestamp, stamp.gen_time, sizeof rec->timestamp);
    // Its level, of a valid one: B-LT when the store validates the signer
    // and the time-stamp's authority as of the time-stamp (where the store
    // lies and B-LTA are told once every entry is known).
    int64_t stamped_at;
    if (pades && rec->valid)
        rec->pades = !rec->timestamp_valid ? PADES_B_B
                     : der_time_seconds(stamp.gen_time_elem, &stamped_at) &&
                             store_validates(signer.signer_cert, message, dss, stamped_at) &&
                             store_validates_authority(message, stamp, dss, stamped_at)
                         ? PADES_B_LT
                         : PADES_B_T;
    if (store) {
        // A valid time-stamp proves when the signature existed: both chains
        // are judged at its time, else at the claimed signing time.
        int64_t when;
        const bool stamped = rec->timestamp_valid && der_time_seconds(stamp.gen_time_elem, &when);
        if (!stamped) when = reference_time(r, place.marker, signer, scan, call_now(call));
        rec->chain_judged = true;
        byte_buf certs;
        if (!path_certificates(message, dss, &certs)) {
            free(der);
            return false;
        }
        judge_chain(signer.signer_cert.tag ? signer.signer_cert.start : nullptr, signer.signer_cert.total,
                    certs.data, certs.len, store, when, &rec->chain);
        // A signature that does not verify with the signer certificate's
        // own key proves no signer: its chain is not called trusted,
        // whatever its certificates are.
        if (!(rec->valid && signer.signer_proven) && rec->chain.verdict == CHAIN_TRUSTED) {
            rec->chain.verdict = CHAIN_INVALID;
            rec->chain.reason = REASON_BAD_SIGNATURE;
        }
        judge_timestamp_chain(stamp, rec->timestamp_valid, store, when, &rec->timestamp_chain);
        // Revocation as of the time-stamp when one proves when the
        // signature existed, else as of now: the token's data count too.
        signed_data_view messages[2] = {message, {}};
        int message_count = 1;
        der_elem token;
        if (signature_timestamp_token(message, &token) && read_signed_data(token.start, token.total, &messages[1]))
            message_count = 2;
        judge_revocation(rec, dss, messages, message_count, call, stamped ? when : call_now(call));
        buf_free(&certs);
    }
    free(der);

    if (!rec->signer[0]) fallback_signer(r, place.marker, rec->signer, sizeof rec->signer, &scan->name);
    if (date[0]) {
        snprintf(rec->date, sizeof rec->date, "%s", date);
    } else {
        // The dictionary's date as it is written, its year checked.
        char m[64];
        const char *c = m;
        if (m_date_text(r, place.marker, &scan->m_key, m, sizeof m) >= 8 && pdf_is_digit(m[0]) &&
            pdf_is_digit(m[1]) && pdf_is_digit(m[2]) && pdf_is_digit(m[3]))
            snprintf(rec->date, sizeof rec->date, "%c%c%c%c-%c%c-%c%c", c[0], c[1], c[2], c[3],
                     c[4], c[5], c[6], c[7]);
    }
    judge_certificate(r, place.marker, rec, &scan->m_key, call_now(call));
    return true;
}

// The certification level that the change analysis applies after record
// i: its own for the file's first signature; a later one that claims to
// certify is none (a certification comes first), and permits nothing more
// than an approval signature, nor less when it permits no changes.
static uint8_t permits_of(const sig_report *records, int i) {
    uint8_t claimed = records[i].certification;
    return i == 0 || claimed == CERTIFY_NO_CHANGES ? claimed : static_cast<uint8_t>(CERTIFY_NONE);
}

// For each of the records with revision coverage, whether only signatures
// follow the revision, or under a certification only the changes it
// permits (only_signatures[i], by record).  The file is read
// again through the same descriptor, so that it is the file being hashed.
// False when it cannot be read or no memory is left.
static bool judge_later_revisions(window_reader *r, const sig_report *records, int count,
                                  bool *only_signatures) {
    int64_t ends[kMaxSignatures];
    uint8_t permits[kMaxSignatures];
    bool answers[kMaxSignatures];
    int judged = 0;
    for (int i = 0; i < count; i++) {
        if (records[i].coverage != COVERAGE_REVISION) continue;
        permits[judged] = permits_of(records, i);
        ends[judged++] = records[i].revision_end;
    }
    if (judged == 0) return true;
    if (!file_revisions_only_sign(r, ends, judged, answers, permits)) return false;
    for (int i = 0, j = 0; i < count; i++)
        only_signatures[i] = records[i].coverage == COVERAGE_REVISION && answers[j++];
    return true;
}

// Finds and checks the signatures of the open file into records; returns
// how many, or a verify_failure with the reason in why when the file could
// not be read whole (it changed while it was read) or memory ran out; *unchecked tells
// whether signature dictionaries beyond the records remain.  The file's
// leading bytes are hashed once by each digest the signatures name
// (SHA-256's on a second thread while the scan runs), and every
// signature's first range takes its digest from there.
static int verify_file(window_reader *r, const char *path, const verify_call &call,
                       sig_report *records, bool *unchecked) {
    auto fail = [&](bool no_memory) {
        if (no_memory) {
            set_message(call.why, call.why_size, "Out of memory while verifying %s", path);
            return VERIFY_NO_MEMORY;
        }
        set_message(call.why, call.why_size, "Failed to read file: %s: it changed while it was read",
                    path);
        return VERIFY_UNREADABLE;
    };
    const trust_store *store = call.store;
    range_passes hash = {};
    hash.started[RSA_HASH_SHA256] =
        call.reading.thread && r->size > 20 &&
        prefix_hash_start(&hash.pass[RSA_HASH_SHA256], r->fd, r->window, r->size, r->size, true, RSA_HASH_SHA256);
    sig_place places[kMaxSignatures];
    signature_scan scan = new_signature_scan();
    *unchecked = false;
    int count = r->size > 20 ? scan_signatures(r, places, &scan, unchecked) : 0;
    if (count == 0) {
        free_passes(&hash);
        return r->failed ? fail(false) : 0;
    }
    // What each signature covers follows from its place alone, and so does
    // the change analysis: both run while the hash pass goes on.
    for (int i = 0; i < count; i++) {
        memset(&records[i], 0, sizeof records[i]);
        records[i].coverage =
            places[i].usable ? coverage_of(r, places[i], &records[i].revision_end) : COVERAGE_PARTIAL;
        // An unusable dictionary's place has no object to read, and proves nothing.
        records[i].certification = places[i].usable ? certification_of(r, places[i]) : CERTIFY_NONE;
    }
    bool only_signatures[kMaxSignatures] = {};
    bool judged = judge_later_revisions(r, records, count, only_signatures);
    bool no_memory = !judged;
    if (!start_passes(r, places, count, call.reading.thread, &hash)) {
        free_passes(&hash);
        return fail(true);
    }
    // With a trust store, the document's security store is read for the
    // revocation data it keeps; for a PAdES signature, for its level.
    bool wants_dss = store != nullptr;
    for (int i = 0; i < count && !wants_dss; i++)
        wants_dss = places[i].usable && !places[i].timestamp && is_pades_dictionary(r, places[i]);
    dss_contents dss;
    bool dss_read = !wants_dss || read_dss(r, &dss);
    if (!wants_dss) {
        memset(&dss, 0, sizeof dss);
        dss.at = -1;
    }
    no_memory = no_memory || (!dss_read && !r->failed);
    bool passes_failed = false;
    for (int k = 0; k < 4; k++) {
        if (!hash.started[k]) continue;
        prefix_hash_finish(&hash.pass[k], false);
        passes_failed = passes_failed || hash.pass[k].failed;
    }
    bool failed = passes_failed || !judged || !dss_read;
    for (int i = 0; i < count && !failed; i++) {
        sig_report *rec = &records[i];
        coverage_verdict coverage = rec->coverage;
        rec->timestamp_kind = places[i].timestamp;
        if (!places[i].usable) {
            report_unusable(r, places[i].marker, rec, &scan, store);
            continue;
        }
        bool checked = places[i].timestamp ? check_document_timestamp(r, places[i], hash, rec, call, dss)
                                           : check_signature(r, places[i], hash, rec, &scan, call, dss);
        if (!checked) {
            failed = no_memory = true;  // an unchecked signature is no invalid one
            break;
        }
        rec->changes_after = coverage == COVERAGE_WHOLE ? CHANGES_NONE
                             : only_signatures[i]       ? CHANGES_SIGNATURES
                                                        : CHANGES_OTHER;
    }
    if (!failed) settle_pades_levels(records, count, dss.at);
    free_passes(&hash);
    dss_free(&dss);
    // A file that changed makes any other failure moot.
    if (failed || r->failed) return fail(no_memory && !r->failed);
    return count;
}

// True when "%PDF-" begins within the file's first 1024 bytes: readers
// accept the header there, after whatever a mail or print system put
// before it.
static bool has_pdf_header(window_reader *r) {
    constexpr size_t kHeaderReach = 1023 + 5;  // the last place "%PDF-" may begin, and its length
    return window_find(r, 0, r->size < kHeaderReach ? r->size : kHeaderReach, "%PDF-") >= 0;
}

int verify_document(const char *path, const verify_call &call, sig_report *records,
                    bool *unchecked) {
    window_reader r;
    size_t window = call.reading.window ? call.reading.window : kDefaultWindow;
    if (!window_open(&r, path, window)) {
        if (errno == ENOMEM) {
            set_message(call.why, call.why_size, "Out of memory while verifying %s", path);
            return VERIFY_NO_MEMORY;
        }
        char reason[128];
        set_message(call.why, call.why_size, "Failed to open file: %s: %s", path,
                    strerror_r(errno, reason, sizeof reason));
        return VERIFY_UNREADABLE;
    }
    int count;
    if (!has_pdf_header(&r) && !r.failed) {  // a read that failed is told by verify_file
        *unchecked = false;
        set_message(call.why, call.why_size, "Not a PDF file: %s", path);
        count = VERIFY_NOT_PDF;
    } else {
        count = verify_file(&r, path, call, records, unchecked);
    }
    window_close(&r);
    return count;
}
