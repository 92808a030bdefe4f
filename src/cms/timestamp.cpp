// RFC 3161 time-stamps: the request for a SHA-256 hash, the response's
// status and token, the token's checks (imprint, nonce, signature, the
// time-stamping certificate it carries), and the exchange with an authority
// over HTTP.  Structures are read by walking them (der.h).
#include "cms/timestamp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>

#include "cms/cades.h"
#include "io/http_client.h"

// 1.2.840.113549.1.9.16.1.4, id-ct-TSTInfo
static constexpr uint8_t OID_TST_INFO[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                           0x01, 0x09, 0x10, 0x01, 0x04};
// 2.5.29.37, extendedKeyUsage
static constexpr uint8_t OID_EXT_KEY_USAGE[] = {0x55, 0x1D, 0x25};
// 1.3.6.1.5.5.7.3.8, id-kp-timeStamping
static constexpr uint8_t OID_KP_TIME_STAMPING[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x08};

// The largest TimeStampResp taken from an authority.
static constexpr size_t kMaxResponse = 262144;

/* ---- The request -------------------------------------------------------------- */

void build_timestamp_request(const uint8_t hash[32], const uint8_t nonce[8], byte_buf *out) {
    static constexpr uint8_t kVersion[] = {0x02, 0x01, 0x01};
    static constexpr uint8_t kImprintHead[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86,
                                               0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05,
                                               0x00, 0x04, 0x20};  // SHA-256, then the hash
    static constexpr uint8_t kNonceHead[] = {0x02, 0x08};
    static constexpr uint8_t kCertReq[] = {0x01, 0x01, 0xFF};
    buf_put(out, kVersion, sizeof kVersion);
    buf_put(out, kImprintHead, sizeof kImprintHead);
    buf_put(out, hash, 32);
    buf_put(out, kNonceHead, sizeof kNonceHead);
    buf_put(out, nonce, 8);
    buf_put(out, kCertReq, sizeof kCertReq);
    buf_wrap_tlv(out, 0x30);
}

/* ---- The token ------------------------------------------------------------------ */

// "YYYY-MM-DDTHH:MM:SSZ" from a GeneralizedTime YYYYMMDDHHMMSS[.fraction]Z:
// false when it is not one.
static bool format_gen_time(const der_elem &t, char out[24]) {
    if (t.tag != 0x18 || t.len < 15 || t.content[t.len - 1] != 'Z') return false;
    const uint8_t *c = t.content;
    for (int i = 0; i < 14; i++)
        if (c[i] < '0' || c[i] > '9') return false;
    if (t.len > 15 && c[14] != '.') return false;
    snprintf(out, 24, "%.4s-%.2s-%.2sT%.2s:%.2s:%.2sZ", c, c + 4, c + 6, c + 8, c + 10, c + 12);
    return true;
}

// The fields of a TSTInfo that are checked.
struct tst_info {
    der_elem imprint_alg, imprint, gen_time, nonce;  // nonce: tag 0 when absent
};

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
    walk_take_if(&w, 0x30, &e);  // accuracy
    walk_take_if(&w, 0x01, &e);  // ordering
    if (!walk_take_if(&w, 0x02, &t->nonce)) memset(&t->nonce, 0, sizeof t->nonce);
    return true;
}

// True when the AlgorithmIdentifier is SHA-256 with absent or NULL parameters.
static bool is_sha256(const der_elem &alg) {
    der_walk w = walk_inside(alg);
    der_elem id, params;
    if (!walk_take(&w, 0x06, &id) || !der_is_oid(id, OID_SHA256, sizeof OID_SHA256)) return false;
    return w.left == 0 || (walk_take(&w, 0x05, &params) && params.len == 0 && w.left == 0);
}

// True when the certificate's extensions hold a critical extendedKeyUsage
// whose only purpose is timeStamping (RFC 3161 2.3).
static bool is_time_stamping_certificate(const der_elem &cert) {
    der_elem tbs, e;
    der_walk w = walk_inside(cert);
    if (!walk_take(&w, 0x30, &tbs)) return false;
    w = walk_inside(tbs);
    walk_take_if(&w, 0xA0, &e);  // version
    for (int field = 0; field < 6; field++)  // serial, signature, issuer, validity, subject, key
        if (!walk_take_any(&w, &e)) return false;
    walk_take_if(&w, 0x81, &e);  // issuerUniqueID
    walk_take_if(&w, 0x82, &e);  // subjectUniqueID
    der_elem extensions_field, extensions, ext;
    if (!walk_take(&w, 0xA3, &extensions_field) ||
        !read_tagged(extensions_field.content, extensions_field.len, 0x30, &extensions))
        return false;
    w = walk_inside(extensions);
    while (walk_take(&w, 0x30, &ext)) {
        der_walk fields = walk_inside(ext);
        der_elem id, critical, value, purposes, purpose;
        if (!walk_take(&fields, 0x06, &id)) return false;
        if (!der_is_oid(id, OID_EXT_KEY_USAGE, sizeof OID_EXT_KEY_USAGE)) continue;
        if (!walk_take_if(&fields, 0x01, &critical) || critical.len != 1 || critical.content[0] != 0xFF)
            return false;
        if (!walk_take(&fields, 0x04, &value) ||
            !read_tagged(value.content, value.len, 0x30, &purposes))
            return false;
        der_walk list = walk_inside(purposes);
        return walk_take(&list, 0x06, &purpose) && list.left == 0 &&
               der_is_oid(purpose, OID_KP_TIME_STAMPING, sizeof OID_KP_TIME_STAMPING);
    }
    return false;
}

// True when the signed attributes say what the token signs: contentType
// TSTInfo and messageDigest the SHA-256 of the TSTInfo.
static bool attributes_bind_content(const signed_data_view &v) {
    der_elem type, digest;
    if (!find_attribute(v.signed_attrs, OID_ATTR_CONTENT_TYPE, sizeof OID_ATTR_CONTENT_TYPE, &type) ||
        !der_is_oid(type, OID_TST_INFO, sizeof OID_TST_INFO))
        return false;
    if (!find_attribute(v.signed_attrs, OID_ATTR_MD, sizeof OID_ATTR_MD, &digest) ||
        digest.tag != 0x04 || digest.len != 32)
        return false;
    uint8_t hash[32];
    qv_sha256(v.content.content, v.content.len, hash);
    return memcmp(hash, digest.content, 32) == 0;
}

int check_timestamp_token(const uint8_t *token, size_t len, const uint8_t hash[32],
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
    if (v.certs.tag) check->certs = v.certs;
    check->gen_time_elem = info.gen_time;
    if (!format_gen_time(info.gen_time, check->gen_time)) {
        check->gen_time[0] = 0;
        set_message(why, why_size, "the token's genTime is not a GeneralizedTime in UTC");
        return 0;
    }
    if (!is_sha256(info.imprint_alg) || info.imprint.len != 32 ||
        memcmp(info.imprint.content, hash, 32) != 0) {
        set_message(why, why_size, "the token's imprint is not the SHA-256 hash of the signature");
        return 0;
    }
    if (nonce && (!info.nonce.tag || info.nonce.len != nonce_len ||
                  memcmp(info.nonce.content, nonce, nonce_len) != 0)) {
        set_message(why, why_size, "the token's nonce is not the request's");
        return 0;
    }
    if (!attributes_bind_content(v)) {
        set_message(why, why_size, "the token's signed attributes do not bind its TSTInfo");
        return 0;
    }
    qv_pfx cert;
    der_elem cert_elem;
    int result = 0;
    if (!find_signer_certificate(v, &cert_elem, &cert)) {
        set_message(why, why_size, "the token does not carry the certificate of its signer");
    } else {
        check->tsa_cert = cert_elem;
        char date[11];
        snprintf(date, sizeof date, "%.10s", check->gen_time);
        if (!signer_signature_verifies(v, cert)) {
            set_message(why, why_size, "the token's signature does not verify with its certificate");
        } else if (!is_time_stamping_certificate(cert_elem)) {
            set_message(why, why_size,
                    "the token's certificate is not for time-stamping (critical extendedKeyUsage "
                    "timeStamping)");
        } else if (!cert.not_before[0] || !cert.not_after[0] || strcmp(date, cert.not_before) < 0 ||
                   strcmp(date, cert.not_after) > 0) {
            set_message(why, why_size, "the token's certificate was not valid at the token's time");
        } else {
            result = 1;
        }
    }
    qv_pfx_free(&cert);
    return result;
}

int check_signature_timestamp(const uint8_t *der, size_t len, timestamp_check *check) {
    memset(check, 0, sizeof *check);
    signed_data_view v;
    der_elem token;
    if (!read_signed_data(der, len, &v) || !v.unsigned_attrs.tag ||
        !find_attribute(v.unsigned_attrs, OID_SIGNATURE_TIMESTAMP, sizeof OID_SIGNATURE_TIMESTAMP,
                        &token))
        return 0;
    uint8_t hash[32];
    qv_sha256(v.signature.content, v.signature.len, hash);
    char why[256];
    return check_timestamp_token(token.start, token.total, hash, nullptr, 0, check, why, sizeof why);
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

int read_timestamp_response(const uint8_t *resp, size_t len, const uint8_t hash[32],
                            const uint8_t nonce[8], der_elem *token, char *why, size_t why_size) {
    der_elem outer, status_info, status;
    der_walk w = {resp, len};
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
    if (!walk_take(&sw, 0x02, &status) || status.len != 1) {
        set_message(why, why_size, "the answer is not a time-stamp response");
        return -1;
    }
    int code = status.content[0];
    if (code != 0 && code != 1) {  // granted, grantedWithMods
        der_elem texts, text;
        char said[128] = "";
        if (walk_take_if(&sw, 0x30, &texts) && read_tagged(texts.content, texts.len, 0x0C, &text)) {
            size_t n = 0;
            for (size_t i = 0; i < text.len && n + 1 < sizeof said; i++)
                if (text.content[i] >= 0x20 && text.content[i] < 0x7F) said[n++] = static_cast<char>(text.content[i]);
            said[n] = 0;
        }
        set_message(why, why_size, "the authority refused the request (status %d, %s%s%s)", code,
                status_name(code), said[0] ? ": " : "", said);
        return -1;
    }
    if (!walk_take(&w, 0x30, token) || w.left != 0) {
        set_message(why, why_size, "the response grants a time-stamp but carries no token");
        return -1;
    }
    timestamp_check check;
    return check_timestamp_token(token->start, token->total, hash, nonce, 8, &check, why, why_size)
               ? 0
               : -1;
}

int fetch_timestamp_token(const char *url, int timeout_seconds, const uint8_t hash[32],
                          uint8_t **token, size_t *token_len, char *why, size_t why_size) {
    uint8_t nonce[8];
    if (getrandom(nonce, sizeof nonce, 0) != static_cast<ssize_t>(sizeof nonce)) {
        set_message(why, why_size, "no random nonce could be drawn");
        return -1;
    }
    nonce[0] = static_cast<uint8_t>((nonce[0] & 0x7F) | 0x40);  // positive, eight bytes long
    byte_buf request;
    if (!buf_init(&request, 128)) {
        set_message(why, why_size, "out of memory");
        return -1;
    }
    build_timestamp_request(hash, nonce, &request);
    if (!request.data) {
        set_message(why, why_size, "out of memory");
        return -1;
    }
    uint8_t *resp = nullptr;
    size_t resp_len = 0;
    int posted = http_post(url, "application/timestamp-query", request.data, request.len,
                           timeout_seconds, kMaxResponse, &resp, &resp_len, why, why_size);
    buf_free(&request);
    if (posted != 0) return -1;
    der_elem found;
    int result = read_timestamp_response(resp, resp_len, hash, nonce, &found, why, why_size);
    if (result == 0) {
        *token = static_cast<uint8_t *>(malloc(found.total));
        if (*token) {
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
