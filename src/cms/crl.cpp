// Certificate revocation lists: the walk of a CertificateList, the checks
// of its issuer and signature, and the search of its entries for one
// serial number.
#include "cms/crl.h"

#include <cstring>

#include "base/message.h"
#include "cms/oids.h"
#include "cms/signature_algorithm.h"

// keyUsage cRLSign (RFC 5280 4.2.1.3), in the first content byte.
static constexpr uint8_t kCrlSign = 0x02;

namespace {

// The parts of a CertificateList.
struct crl_view {
    der_elem tbs, tbs_algorithm, issuer, this_update, next_update;  // next_update: tag 0 when absent
    der_elem revoked;     // the SEQUENCE of entries, tag 0 when absent
    der_elem extensions;  // the SEQUENCE inside [0], tag 0 when absent
    der_elem algorithm, signature;
};

bool is_time(const der_elem &e) { return e.tag == 0x17 || e.tag == 0x18; }

bool read_crl_view(const uint8_t *der, size_t len, crl_view *v) {
    memset(v, 0, sizeof *v);
    der_elem outer, e;
    der_walk w = {der, len};
    if (!walk_take(&w, 0x30, &outer) || w.left) return false;
    w = walk_inside(outer);
    if (!walk_take(&w, 0x30, &v->tbs) || !walk_take(&w, 0x30, &v->algorithm) ||
        !walk_take(&w, 0x03, &v->signature) || w.left)
        return false;
    der_walk t = walk_inside(v->tbs);
    if (walk_take_if(&t, 0x02, &e) && (e.len != 1 || e.content[0] != 1)) return false;  // v2
    if (!walk_take(&t, 0x30, &v->tbs_algorithm) || !walk_take(&t, 0x30, &v->issuer) ||
        !walk_take_any(&t, &v->this_update) || !is_time(v->this_update))
        return false;
    if (t.left && read_elem(t.p, t.left, &e) && is_time(e)) walk_take_any(&t, &v->next_update);
    walk_take_if(&t, 0x30, &v->revoked);
    if (walk_take_if(&t, 0xA0, &e) && !read_tagged(e.content, e.len, 0x30, &v->extensions)) return false;
    return t.left == 0;
}

// The CRLReason of an entry's extensions is certificateHold.
bool entry_on_hold(const der_elem &extensions) {
    der_walk w = walk_inside(extensions);
    der_elem extension, id, value, reason;
    while (walk_take(&w, 0x30, &extension)) {
        der_walk e = walk_inside(extension);
        if (!walk_take(&e, 0x06, &id) || !der_is_oid(id, OID_CRL_REASON, sizeof OID_CRL_REASON)) continue;
        der_elem flag;
        walk_take_if(&e, 0x01, &flag);
        return walk_take(&e, 0x04, &value) && read_tagged(value.content, value.len, 0x0A, &reason) &&
               reason.len == 1 && reason.content[0] == kReasonCertificateHold;
    }
    return false;
}

// Looks for the serial among the entries into *a: false when an entry does
// not read or has a critical extension.
bool search_entries(const der_elem &revoked, const der_elem &serial, revocation_answer *a) {
    a->said = REVOCATION_GOOD;
    if (!revoked.tag) return true;
    der_walk w = walk_inside(revoked);
    der_elem entry, number, date, extensions;
    while (w.left) {
        if (!walk_take(&w, 0x30, &entry)) return false;
        der_walk e = walk_inside(entry);
        if (!walk_take(&e, 0x02, &number) || !walk_take_any(&e, &date) || !is_time(date)) return false;
        if (!walk_take_if(&e, 0x30, &extensions)) memset(&extensions, 0, sizeof extensions);
        if (e.left || has_critical_extension(extensions)) return false;
        if (a->said == REVOCATION_GOOD && der_same(number, serial)) {
            if (!der_time_seconds(date, &a->revoked_at)) return false;
            a->said = REVOCATION_REVOKED;
            a->on_hold = extensions.tag && entry_on_hold(extensions);
        }
    }
    return true;
}

// Why the list cannot be taken for the certificate, or null.
const char *list_fault(const crl_view &v, const x509_cert &cert, const x509_cert &issuer) {
    if (!der_same(v.issuer, cert.issuer) || !der_same(cert.issuer, issuer.subject))
        return "the list is not issued by the certificate's issuer";
    if (issuer.has_key_usage && !(issuer.key_usage[0] & kCrlSign)) return "the issuer may not sign lists";
    if (!der_same(v.tbs_algorithm, v.algorithm) || !signed_element_verifies(v.tbs, v.algorithm, v.signature, issuer))
        return "the list's signature does not verify with the issuer's key";
    if (has_critical_extension(v.extensions)) return "the list has a critical extension (a partial or delta list)";
    return nullptr;
}

}  // namespace

int read_crl(const uint8_t *der, size_t len, const x509_cert &cert, const x509_cert &issuer,
             revocation_answer *answer, char *why, size_t why_size) {
    memset(answer, 0, sizeof *answer);
    crl_view v;
    if (!read_crl_view(der, len, &v) || !der_time_seconds(v.this_update, &answer->this_update)) {
        set_message(why, why_size, "the answer is not a certificate revocation list");
        memset(answer, 0, sizeof *answer);
        return 0;
    }
    answer->next_update = -1;
    if (v.next_update.tag &&
        (!der_time_seconds(v.next_update, &answer->next_update) || answer->next_update < answer->this_update)) {
        set_message(why, why_size, "the list's nextUpdate does not read or precedes its thisUpdate");
        memset(answer, 0, sizeof *answer);
        return 0;
    }
    const char *fault = list_fault(v, cert, issuer);
    if (!fault && !search_entries(v.revoked, cert.serial, answer))
        fault = "an entry of the list does not read or has a critical extension";
    if (fault) {
        set_message(why, why_size, "%s", fault);
        memset(answer, 0, sizeof *answer);
        return 0;
    }
    answer->after_expiry = !cert.dates_read || answer->this_update > cert.valid_until;
    return 1;
}
