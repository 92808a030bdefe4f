// CAdES signatures as PAdES uses them: reading the signer's part of a
// SignedData by its structure, the signing-certificate-v2 attribute
// (RFC 5035), signed attributes in DER order (X.690 11.6), and the
// signature time-stamp token carried as an unsigned attribute.
#include "cms/cades.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// 1.2.840.113549.1.7.2, signedData
static constexpr uint8_t OID_SIGNED_DATA[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
// 1.2.840.113549.1.1.11, sha256WithRSAEncryption
static constexpr uint8_t OID_SHA256_RSA[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};

static void clear_elem(der_elem *e) { memset(e, 0, sizeof *e); }

bool read_signed_data(const uint8_t *der, size_t len, signed_data_view *v) {
    memset(v, 0, sizeof *v);
    der_walk w = {der, len};
    der_elem e;
    if (!walk_take_ber(&w, 0x30, &e)) return false;  // ContentInfo
    w = walk_inside(e);
    if (!walk_take(&w, 0x06, &e) || !der_is_oid(e, OID_SIGNED_DATA, sizeof OID_SIGNED_DATA) ||
        !walk_take_ber(&w, 0xA0, &e))
        return false;
    w = walk_inside(e);
    if (!walk_take_ber(&w, 0x30, &e)) return false;  // SignedData
    w = walk_inside(e);
    der_elem encap;
    if (!walk_take(&w, 0x02, &e) || !walk_take_ber(&w, 0x31, &e) ||
        !walk_take_ber(&w, 0x30, &encap))
        return false;
    der_walk inner = walk_inside(encap);
    if (!walk_take(&inner, 0x06, &v->content_type)) return false;
    der_elem explicit_content;
    if (walk_take_ber(&inner, 0xA0, &explicit_content) &&
        !read_tagged(explicit_content.content, explicit_content.len, 0x04, &v->content))
        return false;
    if (w.left && w.p[0] == 0xA0 && !walk_take_ber(&w, 0xA0, &v->certs)) return false;
    if (w.left && w.p[0] == 0xA1 && !walk_take_ber(&w, 0xA1, &e)) return false;  // CRLs
    der_elem signer_infos, signer;
    if (!walk_take_ber(&w, 0x31, &signer_infos)) return false;
    w = walk_inside(signer_infos);
    if (!walk_take(&w, 0x30, &signer)) return false;
    w = walk_inside(signer);
    if (!walk_take(&w, 0x02, &e) || !walk_take_any(&w, &v->sid) ||
        (v->sid.tag != 0x30 && v->sid.tag != 0x80) || !walk_take(&w, 0x30, &v->digest_alg) ||
        !walk_take(&w, 0xA0, &v->signed_attrs) || !walk_take(&w, 0x30, &v->signature_alg) ||
        !walk_take(&w, 0x04, &v->signature))
        return false;
    if (!walk_take_if(&w, 0xA1, &v->unsigned_attrs)) clear_elem(&v->unsigned_attrs);
    return w.left == 0;
}

bool find_attribute(const der_elem &attrs, const uint8_t *oid, size_t oid_len, der_elem *value) {
    der_walk w = walk_inside(attrs);
    der_elem attr;
    while (walk_take(&w, 0x30, &attr)) {
        der_walk fields = walk_inside(attr);
        der_elem type, values;
        if (!walk_take(&fields, 0x06, &type) || !walk_take(&fields, 0x31, &values)) return false;
        if (der_is_oid(type, oid, oid_len)) return read_elem(values.content, values.len, value);
    }
    return false;
}

bool find_signer_certificate(const signed_data_view &v, der_elem *cert_elem, qv_pfx *cert) {
    memset(cert, 0, sizeof *cert);
    if (v.sid.tag != 0x30 || !v.certs.tag) return false;
    der_walk sid = walk_inside(v.sid);
    der_elem issuer, serial;
    if (!walk_take(&sid, 0x30, &issuer) || !walk_take(&sid, 0x02, &serial)) return false;
    der_walk w = walk_inside(v.certs);
    der_elem candidate;
    while (walk_take_any(&w, &candidate)) {
        if (candidate.tag != 0x30) continue;
        qv_pfx_free(cert);
        if (parse_x509_cert(candidate.start, candidate.total, cert) != 0) continue;
        if (cert->issuer_der_len == issuer.total && cert->serial_der_len == serial.total &&
            memcmp(cert->issuer_der, issuer.start, issuer.total) == 0 &&
            memcmp(cert->serial_der, serial.start, serial.total) == 0) {
            *cert_elem = candidate;
            return true;
        }
    }
    qv_pfx_free(cert);
    return false;
}

// True when the AlgorithmIdentifier names oid, with absent or NULL parameters.
static bool algorithm_is(const der_elem &alg, const uint8_t *oid, size_t oid_len) {
    der_walk w = walk_inside(alg);
    der_elem id, params;
    if (!walk_take(&w, 0x06, &id) || !der_is_oid(id, oid, oid_len)) return false;
    if (w.left == 0) return true;
    return walk_take(&w, 0x05, &params) && params.len == 0 && w.left == 0;
}

bool signer_signature_verifies(const signed_data_view &v, const qv_pfx &cert) {
    if (!algorithm_is(v.digest_alg, OID_SHA256, sizeof OID_SHA256)) return false;
    if (!algorithm_is(v.signature_alg, OID_RSA_ENC, sizeof OID_RSA_ENC) &&
        !algorithm_is(v.signature_alg, OID_SHA256_RSA, sizeof OID_SHA256_RSA))
        return false;
    if (v.signature.len > 512 || v.signed_attrs.total < 2) return false;
    // The signed attributes are signed as a SET: the same bytes but the tag.
    static constexpr uint8_t kSetTag = 0x31;
    uint8_t hash[32];
    qv_sha256_ctx ctx;
    qv_sha256_init(&ctx);
    qv_sha256_update(&ctx, &kSetTag, 1);
    qv_sha256_update(&ctx, v.signed_attrs.start + 1, v.signed_attrs.total - 1);
    qv_sha256_final(&ctx, hash);
    return qv_rsa_verify_pkcs1_v15_sha256(&cert.cert_n, &cert.cert_e, v.signature.content,
                                          static_cast<int32_t>(v.signature.len), hash) == 1;
}

bool signing_certificate_v2_matches(const signed_data_view &v, const der_elem &cert_elem) {
    der_elem value, certs, id, field;
    if (!find_attribute(v.signed_attrs, OID_SIGNING_CERT_V2, sizeof OID_SIGNING_CERT_V2, &value) ||
        value.tag != 0x30)
        return false;
    der_walk w = walk_inside(value);
    if (!walk_take(&w, 0x30, &certs)) return false;
    w = walk_inside(certs);
    if (!walk_take(&w, 0x30, &id)) return false;  // the first ESSCertIDv2: the signer's
    w = walk_inside(id);
    if (walk_take_if(&w, 0x30, &field) && !algorithm_is(field, OID_SHA256, sizeof OID_SHA256))
        return false;  // another hash than the default SHA-256
    if (!walk_take(&w, 0x04, &field) || field.len != 32) return false;
    uint8_t hash[32];
    qv_sha256(cert_elem.start, cert_elem.total, hash);
    return memcmp(hash, field.content, 32) == 0;
}

bool pades_signer_bound(const uint8_t *der, size_t len) {
    signed_data_view v;
    if (!read_signed_data(der, len, &v)) return false;
    qv_pfx cert;
    der_elem cert_elem;
    bool bound = find_signer_certificate(v, &cert_elem, &cert) &&
                 signer_signature_verifies(v, cert) && signing_certificate_v2_matches(v, cert_elem);
    qv_pfx_free(&cert);
    return bound;
}

/* ---- Building ------------------------------------------------------------- */

// DER order of SET OF elements: their encodings compared as octet strings,
// the shorter padded with zeros at its end.
static int compare_encodings(const void *a, const void *b) {
    const der_elem *x = static_cast<const der_elem *>(a), *y = static_cast<const der_elem *>(b);
    size_t common = x->total < y->total ? x->total : y->total;
    int order = memcmp(x->start, y->start, common);
    if (order) return order;
    return x->total < y->total ? -1 : x->total > y->total ? 1 : 0;
}

bool sort_set_of(byte_buf *content) {
    if (!content->data) return false;
    der_walk w = {content->data, content->len};
    der_elem e;
    size_t count = 0;
    while (walk_take_any(&w, &e)) count++;
    if (w.left || count == 0) return w.left == 0;
    der_elem *elems = static_cast<der_elem *>(malloc(count * sizeof *elems));
    uint8_t *sorted = static_cast<uint8_t *>(malloc(content->len));
    bool ok = elems && sorted;
    if (ok) {
        w = {content->data, content->len};
        for (size_t i = 0; i < count; i++) walk_take_any(&w, &elems[i]);
        qsort(elems, count, sizeof *elems, compare_encodings);
        size_t at = 0;
        for (size_t i = 0; i < count; i++) {
            memcpy(sorted + at, elems[i].start, elems[i].total);
            at += elems[i].total;
        }
        memcpy(content->data, sorted, content->len);
    }
    free(elems);
    free(sorted);
    return ok;
}

static void put_oid(byte_buf *out, const uint8_t *oid, size_t oid_len) {
    const uint8_t head[2] = {0x06, static_cast<uint8_t>(oid_len)};
    buf_put(out, head, 2);
    buf_put(out, oid, oid_len);
}

// Appends the child's bytes wrapped as one element, then releases it.
static void put_wrapped(byte_buf *out, byte_buf *child, uint8_t tag) {
    buf_wrap_tlv(child, tag);
    if (child->data) buf_put(out, child->data, child->len);
    else buf_free(out);
    buf_free(child);
}

// Appends the attribute SEQUENCE { type, SET { value } }.
static void put_attribute(byte_buf *out, const uint8_t *oid, size_t oid_len, const uint8_t *value,
                          size_t value_len) {
    byte_buf attr, values;
    if (!buf_init(&attr, 4096)) {
        buf_free(out);
        return;
    }
    if (!buf_init(&values, value_len + 16)) {
        buf_free(&attr);
        buf_free(out);
        return;
    }
    put_oid(&attr, oid, oid_len);
    buf_put(&values, value, value_len);
    put_wrapped(&attr, &values, 0x31);
    put_wrapped(out, &attr, 0x30);
}

// The signing-certificate-v2 attribute of the signer's certificate:
// SigningCertificateV2 { certs { ESSCertIDv2 { certHash, issuerSerial } } },
// the hash algorithm left at its default, SHA-256.
static void put_signing_certificate_v2(byte_buf *out, const qv_pfx *pfx) {
    byte_buf id, issuer_serial, names;
    bool ready = buf_init(&id, 4096);
    ready = buf_init(&issuer_serial, 4096) && ready;
    ready = buf_init(&names, 4096) && ready;
    uint8_t hash[32];
    qv_sha256(pfx->cert_der, pfx->cert_der_len, hash);
    static constexpr uint8_t kHashHead[2] = {0x04, 0x20};
    buf_put(&id, kHashHead, 2);
    buf_put(&id, hash, 32);
    buf_put(&names, pfx->issuer_der, pfx->issuer_der_len);
    buf_wrap_tlv(&names, 0xA4);  // directoryName [4]
    put_wrapped(&issuer_serial, &names, 0x30);  // GeneralNames
    buf_put(&issuer_serial, pfx->serial_der, pfx->serial_der_len);
    put_wrapped(&id, &issuer_serial, 0x30);
    buf_wrap_tlv(&id, 0x30);  // ESSCertIDv2
    buf_wrap_tlv(&id, 0x30);  // certs
    buf_wrap_tlv(&id, 0x30);  // SigningCertificateV2
    if (ready && id.data)
        put_attribute(out, OID_SIGNING_CERT_V2, sizeof OID_SIGNING_CERT_V2, id.data, id.len);
    else
        buf_free(out);
    buf_free(&id);
    buf_free(&issuer_serial);
    buf_free(&names);
}

int build_profiled_signed_data(const qv_pfx *pfx, const uint8_t digest[32],
                               const signature_profile &profile, uint8_t **out_der,
                               size_t *out_len, char *err, size_t err_size) {
    byte_buf attrs, unsigned_attrs = {};
    bool ready = buf_init(&attrs, 4096);
    put_digest_attrs(&attrs, digest);
    if (profile.pades) {
        put_signing_certificate_v2(&attrs, pfx);
        ready = sort_set_of(&attrs) && ready;
    } else {
        put_signing_time_attr(&attrs, profile.signing_time);
    }
    if (profile.token) {
        ready = buf_init(&unsigned_attrs, profile.token_len + 64) && ready;
        put_attribute(&unsigned_attrs, OID_SIGNATURE_TIMESTAMP, sizeof OID_SIGNATURE_TIMESTAMP,
                      profile.token, profile.token_len);
        ready = ready && unsigned_attrs.data;
    }
    int result = -1;
    if (ready && attrs.data)
        result = build_signed_data_from_attrs(pfx, profile.chain, attrs.data, attrs.len,
                                              unsigned_attrs.data, unsigned_attrs.len, out_der,
                                              out_len, err, err_size);
    else if (err && err_size)
        snprintf(err, err_size, "Out of memory");
    buf_free(&attrs);
    buf_free(&unsigned_attrs);
    return result;
}
