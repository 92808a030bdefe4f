// OCSP (RFC 6960): the request's CertID built from the certificate and its
// issuer, and the response walked, its responder found and authorised, its
// signature checked and the certificate's SingleResponse read.
#include "cms/ocsp.h"

#include <cstring>

#include "base/message.h"
#include "cms/oids.h"
#include "cms/signature_algorithm.h"
#include "cms/trust_path.h"
#include "crypto/sha1.h"
#include "crypto/sha2_hash.h"

/* ---- The request ---------------------------------------------------------------- */

void build_ocsp_request(const x509_cert &cert, const x509_cert &issuer, byte_buf *out) {
    uint8_t name_hash[kSha1Length], key_hash[kSha1Length];
    const uint8_t *bits = nullptr;
    size_t bits_len = 0;
    x509_key_bits(issuer, &bits, &bits_len);
    sha1(cert.issuer.start, cert.issuer.total, name_hash);
    sha1(bits, bits_len, key_hash);
    byte_buf id;
    if (!buf_init(&id, 128)) {
        buf_free(out);
        return;
    }
    // CertID { sha1, issuerNameHash, issuerKeyHash, serialNumber }
    buf_put_algorithm(&id, OID_SHA1, sizeof OID_SHA1);
    buf_put_tlv(&id, 0x04, name_hash, sizeof name_hash);
    buf_put_tlv(&id, 0x04, key_hash, sizeof key_hash);
    buf_put(&id, cert.serial.start, cert.serial.total);
    buf_wrap_tlv(&id, 0x30);  // CertID
    buf_wrap_tlv(&id, 0x30);  // Request
    buf_wrap_tlv(&id, 0x30);  // requestList
    buf_wrap_tlv(&id, 0x30);  // TBSRequest
    buf_put_wrapped(out, &id, 0x30);  // OCSPRequest
}

/* ---- The response --------------------------------------------------------------- */

namespace {

// The parts of a BasicOCSPResponse.
struct basic_response {
    der_elem data;        // ResponseData, the signed part
    der_elem responder;   // [1] byName or [2] byKey
    der_elem produced_at;
    der_elem responses;   // SEQUENCE OF SingleResponse
    der_elem extensions;  // the SEQUENCE inside [1], tag 0 when absent
    der_elem algorithm, signature;
    der_elem certs;       // the SEQUENCE OF Certificate inside [0], tag 0 when absent
};

// The BasicOCSPResponse inside an OCSPResponse, or the reason it has none.
const char *unwrap_response(const uint8_t *resp, size_t len, der_elem *basic) {
    der_elem outer, status, bytes_tag, bytes, type, octets;
    der_walk w = {resp, len};
    if (!walk_take(&w, 0x30, &outer) || w.left) return "the answer is not an OCSP response";
    w = walk_inside(outer);
    if (!walk_take(&w, 0x0A, &status) || status.len != 1) return "the answer is not an OCSP response";
    if (status.content[0] != 0) return "the responder did not answer successfully";
    if (!walk_take(&w, 0xA0, &bytes_tag) || !read_tagged(bytes_tag.content, bytes_tag.len, 0x30, &bytes))
        return "the response carries no answer";
    der_walk b = walk_inside(bytes);
    if (!walk_take(&b, 0x06, &type) || !der_is_oid(type, OID_OCSP_BASIC, sizeof OID_OCSP_BASIC))
        return "the response is not a basic OCSP response";
    if (!walk_take(&b, 0x04, &octets) || !read_tagged(octets.content, octets.len, 0x30, basic) ||
        basic->total != octets.len)
        return "the basic OCSP response does not read";
    return nullptr;
}

bool read_basic_response(const der_elem &basic, basic_response *r) {
    memset(r, 0, sizeof *r);
    der_elem e;
    der_walk w = walk_inside(basic);
    if (!walk_take(&w, 0x30, &r->data) || !walk_take(&w, 0x30, &r->algorithm) ||
        !walk_take(&w, 0x03, &r->signature))
        return false;
    if (walk_take_if(&w, 0xA0, &e) && !read_tagged(e.content, e.len, 0x30, &r->certs)) return false;
    if (w.left) return false;
    der_walk d = walk_inside(r->data);
    if (walk_take_if(&d, 0xA0, &e) && (e.len != 3 || memcmp(e.content, "\x02\x01\x00", 3) != 0)) return false;
    if (!walk_take_any(&d, &r->responder) || (r->responder.tag != 0xA1 && r->responder.tag != 0xA2) ||
        !walk_take(&d, 0x18, &r->produced_at) || !walk_take(&d, 0x30, &r->responses))
        return false;
    if (walk_take_if(&d, 0xA1, &e) && !read_tagged(e.content, e.len, 0x30, &r->extensions)) return false;
    return d.left == 0;
}

// True when the responderID names the certificate: byName its subject,
// byKey the SHA-1 of its key's bits.
bool responder_is(const der_elem &responder, const x509_cert &cert) {
    if (responder.tag == 0xA1) {
        der_elem name;
        return read_tagged(responder.content, responder.len, 0x30, &name) && der_same(name, cert.subject);
    }
    der_elem hash;
    const uint8_t *bits;
    size_t bits_len;
    if (!read_tagged(responder.content, responder.len, 0x04, &hash) || hash.len != kSha1Length ||
        !x509_key_bits(cert, &bits, &bits_len))
        return false;
    uint8_t digest[kSha1Length];
    sha1(bits, bits_len, digest);
    return memcmp(digest, hash.content, kSha1Length) == 0;
}

// keyUsage digitalSignature or nonRepudiation (RFC 5280 4.2.1.3).
constexpr uint8_t kSigningUsages = 0x80 | 0x40;

// True when the certificate is a responder that the issuer delegated to
// at produced_at: issued and signed by it, for OCSP signing, valid then.
bool is_delegated_responder(const x509_cert &cert, const x509_cert &issuer, int64_t produced_at) {
    return der_same(cert.issuer, issuer.subject) && certificate_signed_by(cert, issuer) &&
           x509_has_purpose(cert, OID_KP_OCSP_SIGNING, sizeof OID_KP_OCSP_SIGNING) &&
           (!cert.has_key_usage || (cert.key_usage[0] & kSigningUsages)) && !cert.unknown_critical &&
           cert.dates_read && cert.valid_from <= produced_at && produced_at <= cert.valid_until;
}

// The certificate whose key signs the response: the issuer, or a delegated
// responder among the response's certificates.  False when there is none.
bool find_responder(const basic_response &r, const x509_cert &issuer, int64_t produced_at, x509_cert *out) {
    if (responder_is(r.responder, issuer)) {
        *out = issuer;
        return true;
    }
    der_walk w = walk_inside(r.certs);
    der_elem e;
    for (int looked = 0; looked < 16 && walk_take(&w, 0x30, &e); looked++) {
        x509_cert cert;
        if (x509_read(e.start, e.total, &cert) == X509_OK && responder_is(r.responder, cert) &&
            is_delegated_responder(cert, issuer, produced_at)) {
            *out = cert;
            return true;
        }
    }
    return false;
}

// True when the CertID names the certificate issued by `issuer`.
bool cert_id_names(const der_elem &id, const x509_cert &cert, const x509_cert &issuer) {
    der_elem algorithm, name_hash, key_hash, serial;
    der_walk w = walk_inside(id);
    rsa_hash hash;
    if (!walk_take(&w, 0x30, &algorithm) || !walk_take(&w, 0x04, &name_hash) || !walk_take(&w, 0x04, &key_hash) ||
        !walk_take(&w, 0x02, &serial) || w.left || !read_digest_algorithm(algorithm, &hash))
        return false;
    const size_t n = static_cast<size_t>(rsa_hash_length(hash));
    const uint8_t *bits;
    size_t bits_len;
    if (name_hash.len != n || key_hash.len != n || !der_same(serial, cert.serial) ||
        !x509_key_bits(issuer, &bits, &bits_len))
        return false;
    uint8_t digest[kMaxDigestLength];
    sha2_digest(hash, cert.issuer.start, cert.issuer.total, digest);
    if (memcmp(digest, name_hash.content, n) != 0) return false;
    sha2_digest(hash, bits, bits_len, digest);
    return memcmp(digest, key_hash.content, n) == 0;
}

// Reads certStatus and the times after it into *a: false when they do not
// read or an extension is critical.
bool read_single_status(der_walk *w, revocation_answer *a) {
    der_elem status, e;
    if (!walk_take_any(w, &status)) return false;
    if (status.tag == 0x80 && status.len == 0) {
        a->said = REVOCATION_GOOD;
    } else if (status.tag == 0x82 && status.len == 0) {
        a->said = REVOCATION_UNKNOWN;
    } else if (status.tag == 0xA1) {
        der_walk r = walk_inside(status);
        der_elem when, reason_tag, reason;
        if (!walk_take(&r, 0x18, &when) || !der_time_seconds(when, &a->revoked_at)) return false;
        if (walk_take_if(&r, 0xA0, &reason_tag)) {
            if (!read_tagged(reason_tag.content, reason_tag.len, 0x0A, &reason) || reason.len != 1) return false;
            a->on_hold = reason.content[0] == kReasonCertificateHold;
        }
        a->said = REVOCATION_REVOKED;
    } else {
        return false;
    }
    if (!walk_take(w, 0x18, &e) || !der_time_seconds(e, &a->this_update)) return false;
    a->next_update = -1;
    der_elem next, extensions;
    if (walk_take_if(w, 0xA0, &next) &&
        (!read_tagged(next.content, next.len, 0x18, &e) || !der_time_seconds(e, &a->next_update) ||
         a->next_update < a->this_update))
        return false;
    if (walk_take_if(w, 0xA1, &e) &&
        (!read_tagged(e.content, e.len, 0x30, &extensions) || has_critical_extension(extensions)))
        return false;
    return w->left == 0;
}

// The SingleResponse for the certificate: 1 read, 0 none names it, -1 the
// one that names it does not read.
int find_single_response(const der_elem &responses, const x509_cert &cert, const x509_cert &issuer,
                         revocation_answer *a) {
    der_walk w = walk_inside(responses);
    der_elem single, id;
    while (walk_take(&w, 0x30, &single)) {
        der_walk s = walk_inside(single);
        if (!walk_take(&s, 0x30, &id) || !cert_id_names(id, cert, issuer)) continue;
        return read_single_status(&s, a) ? 1 : -1;
    }
    return 0;
}

}  // namespace

int read_ocsp_response(const uint8_t *resp, size_t len, const x509_cert &cert, const x509_cert &issuer,
                       revocation_answer *answer, char *why, size_t why_size) {
    memset(answer, 0, sizeof *answer);
    if (!der_same(cert.issuer, issuer.subject)) {
        set_message(why, why_size, "the issuer given is not the certificate's");
        return 0;
    }
    der_elem basic;
    const char *unwrapped = unwrap_response(resp, len, &basic);
    if (unwrapped) {
        set_message(why, why_size, "%s", unwrapped);
        return 0;
    }
    basic_response r;
    int64_t produced_at;
    if (!read_basic_response(basic, &r) || !der_time_seconds(r.produced_at, &produced_at)) {
        set_message(why, why_size, "the basic OCSP response does not read");
        return 0;
    }
    if (has_critical_extension(r.extensions)) {
        set_message(why, why_size, "the response has a critical extension");
        return 0;
    }
    // The answer first: a response about other certificates costs no
    // signature check.
    int found = find_single_response(r.responses, cert, issuer, answer);
    const char *fault = found < 0    ? "the response's answer for the certificate does not read"
                        : found == 0 ? "the response does not answer for the certificate"
                                     : nullptr;
    x509_cert responder;
    if (!fault && !find_responder(r, issuer, produced_at, &responder))
        fault = "the response is signed neither by the issuer nor by a responder it delegated to";
    if (!fault && !signed_element_verifies(r.data, r.algorithm, r.signature, responder))
        fault = "the response's signature does not verify with its responder's key";
    if (fault) {
        set_message(why, why_size, "%s", fault);
        memset(answer, 0, sizeof *answer);
        return 0;
    }
    answer->after_expiry = !cert.dates_read || answer->this_update > cert.valid_until;
    return 1;
}
