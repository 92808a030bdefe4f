// RFC 3161 time-stamps: the request for a digest, the response's
// status and token, the token's checks (imprint, nonce, signature, the
// time-stamping certificate it carries), and the exchange with an authority
// over HTTP.  Structures are read by walking them (der.h).
#include "cms/timestamp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/message.h"
#include "base/random.h"
#include "cms/oids.h"
#include "cms/signing_key.h"
#include "crypto/sha2_hash.h"
#include "io/http_client.h"

// The largest TimeStampResp taken from an authority.
static constexpr size_t kMaxResponse = 262144;

/* ---- The request -------------------------------------------------------------- */

void build_timestamp_request(const timestamp_imprint &imprint, const uint8_t nonce[8], byte_buf *out) {
    static constexpr uint8_t kVersion[] = {0x02, 0x01, 0x01};
    // Asks the authority to put its certificate into the token. Without it check_timestamp_imprint
    // would find no signer certificate and refuse the token.
    static constexpr uint8_t kCertReq[] = {0x01, 0x01, 0xFF};
    // The length written below must equal what the next two calls append. For SHA-256 the
    // algorithm takes 2 + 2 + 9 + 2 = 15 bytes and the digest 2 + 32 = 34, so the header says 49.
    const size_t digest_len = static_cast<size_t>(rsa_hash_length(imprint.hash));
    buf_put(out, kVersion, sizeof kVersion);
    // MessageImprint { the hash's AlgorithmIdentifier, the digest }
    buf_put_header(out, 0x30, 2 + 2 + sizeof OID_SHA256 + 2 + 2 + digest_len);
    put_digest_algorithm(out, imprint.hash);
    buf_put_tlv(out, 0x04, imprint.digest, digest_len);
    // The nonce goes out as the raw content of an INTEGER, so its first byte must be nonzero with
    // the high bit clear; fetch_timestamp_imprint sees to that.
    buf_put_tlv(out, 0x02, nonce, 8);
    buf_put(out, kCertReq, sizeof kCertReq);
    buf_wrap_tlv(out, 0x30);
}

/* ---- The token ------------------------------------------------------------------ */

// The fields of a TSTInfo that are checked.
struct tst_info {
    // These elements point into the token's bytes and are valid only as long as the token is.
    der_elem imprint_alg, imprint, gen_time, nonce;  // nonce: tag 0 when absent
};

// Walks the TSTInfo in its fixed field order, so each take depends on the ones before it. Fields
// after the nonce are not read. On false, *t may be partly filled.
static bool read_tst_info(const der_elem &content, tst_info *t) {
    memset(t, 0, sizeof *t);
    der_elem info, e, imprint;
    if (!read_tagged(content.content, content.len, 0x30, &info)) return false;
    der_walk w = walk_inside(info);
    if (!walk_take(&w, 0x02, &e) || e.len != 1 || e.content[0] != 1) return false;  // version 1
    if (!walk_take(&w, 0x06, &e) || !walk_take(&w, 0x30, &imprint)) return false;  // policy
    der_walk iw = walk_inside(imprint);
    if (!walk_take(&iw, 0x30, &t->imprint_alg) || !walk_take(&iw, 0x04, &t->imprint)) return false;
    if (!walk_take(&w, 0x02, &e) || !walk_take(&w, 0x18, &t->gen_time)) return false;  // serial
    // Accuracy, ordering and nonce may each be absent, so a tag that does not match leaves the
    // walk where it is and is no failure.
    walk_take_if(&w, 0x30, &e);  // accuracy
    walk_take_if(&w, 0x01, &e);  // ordering
    // Clearing again makes tag 0 the sure sign of an absent nonce, whatever the attempt left in
    // the element.
    if (!walk_take_if(&w, 0x02, &t->nonce)) memset(&t->nonce, 0, sizeof t->nonce);
    return true;
}

// True when the certificate is for time-stamping only: a critical
// extendedKeyUsage whose only purpose is timeStamping (RFC 3161 2.3).
static bool is_time_stamping_certificate(const x509_cert &cert) {
    der_elem purposes, purpose;
    if (!cert.ext_key_usage.tag || !cert.ext_key_usage_critical ||
        !read_tagged(cert.ext_key_usage.content, cert.ext_key_usage.len, 0x30, &purposes))
        return false;
    der_walk list = walk_inside(purposes);
    // After one purpose is taken the list must be empty, so a certificate for both timeStamping
    // and serverAuth is turned down.
    return walk_take(&list, 0x06, &purpose) && list.left == 0 &&
           der_is_oid(purpose, OID_KP_TIME_STAMPING, sizeof OID_KP_TIME_STAMPING);
}

// True when the certificate's validity, read by its dates, holds the day
// of t.
static bool valid_on_date(const x509_cert &cert, const civil_time &t) {
    civil_time from, until;
    // Both end days count as valid, and a date that cannot be read makes the answer false.
    return der_date_read(cert.not_before, &from) && der_date_read(cert.not_after, &until) &&
           compare_dates(t, from) >= 0 && compare_dates(t, until) <= 0;
}

// True when the signed attributes say what the token signs: contentType
// TSTInfo and messageDigest the digest of the TSTInfo by the signer's
// digestAlgorithm.
static bool attributes_bind_content(const signed_data_view &v) {
    // The token's signature covers the signed attributes, not the TSTInfo itself. This digest is
    // what links the two, so a verified signature says something about the time and imprint only
    // when this holds as well.
    der_elem type, digest;
    rsa_hash hash;
    if (find_attribute(v.signed_attrs, OID_ATTR_CONTENT_TYPE, sizeof OID_ATTR_CONTENT_TYPE, &type) != ATTR_FOUND ||
        !der_is_oid(type, OID_TST_INFO, sizeof OID_TST_INFO) || !read_digest_algorithm(v.digest_alg, &hash))
        return false;
    const size_t len = static_cast<size_t>(rsa_hash_length(hash));
    // The length must match before the memcmp below, which reads len bytes of the attribute.
    if (find_attribute(v.signed_attrs, OID_ATTR_MD, sizeof OID_ATTR_MD, &digest) != ATTR_FOUND ||
        digest.tag != 0x04 || digest.len != len)
        return false;
    uint8_t value[kMaxDigestLength];
    // The digest runs over the content octets of the TSTInfo's wrapper, without its tag and
    // length, as RFC 5652 section 5.4 lays down.
    sha2_digest(hash, v.content.content, v.content.len, value);
    return memcmp(value, digest.content, len) == 0;
}

// Tells which hash a token's imprint uses, so that a caller can compute that hash before the full
// check. It only reads the structure: no signature, nonce or date is looked at here.
bool timestamp_imprint_hash(const uint8_t *token, size_t len, rsa_hash *hash) {
    signed_data_view v;
    tst_info info;
    if (!read_signed_data(token, len, &v) || !der_is_oid(v.content_type, OID_TST_INFO, sizeof OID_TST_INFO) ||
        !v.content.tag || !read_tst_info(v.content, &info))
        return false;
    return read_digest_algorithm(info.imprint_alg, hash);
}

// Returns 1 when all checks pass, else 0 with the first failure in why. A null nonce skips the
// nonce check, as for a token read from a finished signature. *check is filled along the way, so
// after a 0 it may still hold the certificates, the time or the signer's certificate. Its elements
// point into token, which must outlive it.
int check_timestamp_imprint(const uint8_t *token, size_t len, const timestamp_imprint &imprint,
                            const uint8_t *nonce, size_t nonce_len, timestamp_check *check,
                            char *why, size_t why_size) {
    memset(check, 0, sizeof *check);
    signed_data_view v;
    tst_info info;
    if (!read_signed_data(token, len, &v) || !der_is_oid(v.content_type, OID_TST_INFO, sizeof OID_TST_INFO) ||
        !v.content.tag || !read_tst_info(v.content, &info)) {
        set_message(why, why_size, "the token is not a SignedData over a TSTInfo");
        return 0;
    }
    // Recorded before the checks that can fail, so a caller has the certificates even for a token
    // that is turned down.
    if (v.certs.tag) check->certs = v.certs;
    check->gen_time_elem = info.gen_time;
    civil_time gen_time;
    if (info.gen_time.tag != 0x18 || !read_generalized_time(info.gen_time.content, info.gen_time.len, &gen_time)) {
        set_message(why, why_size, "the token's genTime is not a GeneralizedTime in UTC");
        return 0;
    }
    format_date_time(gen_time, check->gen_time);
    rsa_hash imprint_hash;
    const size_t digest_len = static_cast<size_t>(rsa_hash_length(imprint.hash));
    // The order matters: the same hash, then the same length, and only then the memcmp over
    // digest_len bytes. A SHA-256 imprint checked against a SHA-384 one already fails on the
    // algorithm.
    if (!read_digest_algorithm(info.imprint_alg, &imprint_hash) || imprint_hash != imprint.hash ||
        info.imprint.len != digest_len || memcmp(info.imprint.content, imprint.digest, digest_len) != 0) {
        set_message(why, why_size, "the token's imprint is not %s", imprint.what);
        return 0;
    }
    // Compares raw INTEGER bytes, not numbers, so the request's nonce must already be in its
    // shortest DER form for an equal number to compare equal.
    if (nonce && (!info.nonce.tag || info.nonce.len != nonce_len ||
                  memcmp(info.nonce.content, nonce, nonce_len) != 0)) {
        set_message(why, why_size, "the token's nonce is not the request's");
        return 0;
    }
    if (!attributes_bind_content(v)) {
        set_message(why, why_size, "the token's signed attributes do not bind its TSTInfo");
        return 0;
    }
    keyed_cert cert;
    der_elem cert_elem;
    // The later checks all need this certificate: its key for the signature, its extensions for
    // the purpose and its dates for the validity.
    if (!find_signer_certificate(v, &cert_elem, &cert)) {
        set_message(why, why_size, "the token does not carry the certificate of its signer");
        return 0;
    }
    check->tsa_cert = cert_elem;
    // Together with the attribute check above this completes the link from the certificate's key
    // through the signed attributes to the TSTInfo.
    if (!signer_signature_verifies(v, cert)) {
        set_message(why, why_size, "the token's signature does not verify with its certificate");
        return 0;
    }
    if (!is_time_stamping_certificate(cert.cert)) {
        set_message(why, why_size,
                    "the token's certificate is not for time-stamping (critical extendedKeyUsage "
                    "timeStamping)");
        return 0;
    }
    // Validity is measured at the token's own time and not at the present, so a token does not
    // fail merely because its certificate has since expired.
    if (!valid_on_date(cert.cert, gen_time)) {
        set_message(why, why_size, "the token's certificate was not valid at the token's time");
        return 0;
    }
    return 1;
}

// How a failure names the imprint of a signature value by hash.
static const char *signature_imprint_name(rsa_hash hash) {
    // The strings have static storage, so an imprint can carry the pointer without owning it. The
    // text ends up after "the token's imprint is not".
    switch (hash) {
    case RSA_HASH_SHA384: return "the SHA-384 hash of the signature";
    case RSA_HASH_SHA512: return "the SHA-512 hash of the signature";
    default: return "the SHA-256 hash of the signature";
    }
}

// Tag 0 means there are no unsigned attributes, and the search is then skipped. On true, *token is
// a view into the message behind v.
bool signature_timestamp_token(const signed_data_view &v, der_elem *token) {
    return v.error == SD_OK && v.unsigned_attrs.tag &&
           find_attribute(v.unsigned_attrs, OID_SIGNATURE_TIMESTAMP, sizeof OID_SIGNATURE_TIMESTAMP, token) ==
               ATTR_FOUND;
}

// Returns 0 both when there is no time-stamp and when one fails. A caller that must tell these
// apart can ask signature_timestamp_token first.
int check_signature_timestamp(const signed_data_view &v, timestamp_check *check) {
    memset(check, 0, sizeof *check);
    der_elem token;
    if (!signature_timestamp_token(v, &token)) return 0;
    // The hash the imprint names; SHA-1, or one not read, fails as SHA-256.
    rsa_hash named, hash = RSA_HASH_SHA256;
    // A token that names SHA-384 has the signature hashed with SHA-384. For SHA-1 the hash stays
    // SHA-256, and the algorithm comparison in check_timestamp_imprint then refuses the token.
    if (timestamp_imprint_hash(token.start, token.total, &named) && named != RSA_HASH_SHA1) hash = named;
    uint8_t digest[kMaxDigestLength];
    // The imprint is taken over the signature's content bytes alone, the same bytes
    // fetch_signature_timestamp hashes when it asks for the token.
    sha2_digest(hash, v.signature.content, v.signature.len, digest);
    char why[256];
    // No nonce is passed, since the request's is not kept in the message. The reason in why is
    // dropped; only the verdict and *check go back.
    return check_timestamp_imprint(token.start, token.total, {hash, digest, signature_imprint_name(hash)},
                                   nullptr, 0, check, why, sizeof why);
}

/* ---- The response --------------------------------------------------------------- */

static const char *status_name(int status) {
    switch (status) {
    case 2: return "rejection";
    case 3: return "waiting";
    case 4: return "revocation warning";
    case 5: return "revocation notification";
    default: return "unknown status";
    }
}

// Returns 0 for a granted response whose token passes every check, else -1 with the reason in why.
// *token points into resp, so resp must be kept until the token has been copied. It may be set
// even when the result is -1, and counts only with a 0.
int read_timestamp_response(const uint8_t *resp, size_t len, const timestamp_imprint &imprint,
                            const uint8_t nonce[8], der_elem *token, char *why, size_t why_size) {
    der_elem outer, status_info, status;
    der_walk w = {resp, len};
    // The response must fill the answer exactly: bytes after the outer SEQUENCE make it invalid.
    if (!walk_take(&w, 0x30, &outer) || w.left != 0) {
        set_message(why, why_size, "the answer is not a time-stamp response");
        return -1;
    }
    w = walk_inside(outer);
    if (!walk_take(&w, 0x30, &status_info)) {
        set_message(why, why_size, "the answer is not a time-stamp response");
        return -1;
    }
    der_walk sw = walk_inside(status_info);
    // One byte holds every status named here, and the length check makes reading content[0] valid.
    if (!walk_take(&sw, 0x02, &status) || status.len != 1) {
        set_message(why, why_size, "the answer is not a time-stamp response");
        return -1;
    }
    int code = status.content[0];
    if (code != 0 && code != 1) {  // granted, grantedWithMods
        der_elem texts, text;
        char said[128] = "";
        // The status text is optional, and only its first UTF8String is used. Without one, said
        // stays empty and the message ends after the status name.
        if (walk_take_if(&sw, 0x30, &texts) && read_tagged(texts.content, texts.len, 0x0C, &text)) {
            size_t n = 0;
            // The text comes from the server, so only printable ASCII is kept; control characters
            // and the bytes of accented letters are left out. The bound on n keeps one byte for
            // the terminator, so at most 127 characters are stored.
            for (size_t i = 0; i < text.len && n + 1 < sizeof said; i++)
                if (text.content[i] >= 0x20 && text.content[i] < 0x7F) said[n++] = static_cast<char>(text.content[i]);
            said[n] = 0;
        }
        set_message(why, why_size, "the authority refused the request (status %d, %s%s%s)", code,
                status_name(code), said[0] ? ": " : "", said);
        return -1;
    }
    // The token must be the last element, with nothing after it.
    if (!walk_take(&w, 0x30, token) || w.left != 0) {
        set_message(why, why_size, "the response grants a time-stamp but carries no token");
        return -1;
    }
    // The details of the check are not needed here; its 1 or 0 is turned into this function's 0 or
    // -1.
    timestamp_check check;
    return check_timestamp_imprint(token->start, token->total, imprint, nonce, 8, &check, why, why_size) ? 0 : -1;
}

// Sends one request and gives back the checked token in memory from malloc, which the caller
// frees. Returns 0 on success, else -1 with a reason in why. *token and *token_len are to be used
// only after a 0.
int fetch_timestamp_imprint(const char *url, int timeout_seconds, const timestamp_imprint &imprint,
                            uint8_t **token, size_t *token_len, char *why, size_t why_size) {
    uint8_t nonce[8];
    if (!fill_random(nonce, sizeof nonce)) {
        set_message(why, why_size, "no random nonce could be drawn");
        return -1;
    }
    // A set high bit would make the INTEGER negative, and a zero first byte could come back
    // shortened, so that the byte comparison fails. A first byte of 0x9C becomes 0x1C and then
    // 0x5C; 0x00 becomes 0x40.
    nonce[0] = static_cast<uint8_t>((nonce[0] & 0x7F) | 0x40);  // positive, eight bytes long
    byte_buf request;
    if (!buf_init(&request, 128)) {
        set_message(why, why_size, "out of memory");
        return -1;
    }
    build_timestamp_request(imprint, nonce, &request);
    // The builder returns nothing, so running out of memory while appending shows only as null
    // data.
    if (!request.data) {
        set_message(why, why_size, "out of memory");
        return -1;
    }
    uint8_t *resp = nullptr;
    size_t resp_len = 0;
    int posted = http_post(url, "application/timestamp-query", request.data, request.len,
                           timeout_seconds, kMaxResponse, &resp, &resp_len, why, why_size);
    // Released before the result is looked at, so success and failure both free the request.
    buf_free(&request);
    if (posted != 0) return -1;
    der_elem found;
    int result = read_timestamp_response(resp, resp_len, imprint, nonce, &found, why, why_size);
    if (result == 0) {
        *token = static_cast<uint8_t *>(malloc(found.total));
        if (*token) {
            // The token found is a view into resp, so it has to be copied before resp is freed
            // below. The total length includes the token's own header, which makes the copy a
            // complete ContentInfo.
            memcpy(*token, found.start, found.total);
            *token_len = found.total;
        } else {
            set_message(why, why_size, "out of memory");
            result = -1;
        }
    }
    free(resp);
    return result;
}

// The caller has hashed its data already: these 32 bytes are sent as they are and not hashed
// again.
int fetch_timestamp_token(const char *url, int timeout_seconds, const uint8_t hash[32],
                          uint8_t **token, size_t *token_len, char *why, size_t why_size) {
    return fetch_timestamp_imprint(url, timeout_seconds, {RSA_HASH_SHA256, hash, "the SHA-256 hash asked for"},
                                   token, token_len, why, why_size);
}

int fetch_signature_timestamp(const char *url, int timeout_seconds, rsa_hash hash, const uint8_t *sig,
                              size_t sig_len, uint8_t **token, size_t *token_len, char *why, size_t why_size) {
    uint8_t digest[kMaxDigestLength];
    // The signature value is hashed here, and the imprint borrows the local digest, which lives
    // until the exchange below has returned.
    sha2_digest(hash, sig, sig_len, digest);
    return fetch_timestamp_imprint(url, timeout_seconds, {hash, digest, signature_imprint_name(hash)}, token,
                                   token_len, why, why_size);
}
