// CAdES signatures as PAdES uses them: the signing-certificate-v2
// attribute (RFC 5035) written and checked, signed attributes in DER order
// (X.690 11.6), and the signature time-stamp token carried as an unsigned
// attribute.
#include "cms/cades.h"

#include <cstring>

#include "cms/oids.h"
#include "crypto/sha256.h"

bool signing_certificate_v2_matches(const signed_data_view &v, const der_elem &cert_elem) {
    der_elem value, certs, id, field;
    if (find_attribute(v.signed_attrs, OID_SIGNING_CERT_V2, sizeof OID_SIGNING_CERT_V2, &value) != ATTR_FOUND ||
        value.tag != 0x30)
        return false;
    der_walk w = walk_inside(value);
    if (!walk_take(&w, 0x30, &certs)) return false;
    w = walk_inside(certs);
    if (!walk_take(&w, 0x30, &id)) return false;  // the first ESSCertIDv2: the signer's
    w = walk_inside(id);
    rsa_hash hash = RSA_HASH_SHA256;  // the default
    // The algorithm is optional: an ESSCertIDv2 opening with tag 30 names its hash, one opening
    // directly with the 04 octet string keeps the default. An algorithm that does not read fails
    // the match instead of falling back.
    if (walk_take_if(&w, 0x30, &field) && !read_digest_algorithm(field, &hash)) return false;
    const size_t len = static_cast<size_t>(rsa_hash_length(hash));
    // The length is settled before memcmp reads len bytes: a 20-byte field under SHA-256 is
    // refused here, so the comparison stays inside the field.
    if (!walk_take(&w, 0x04, &field) || field.len != len) return false;
    uint8_t digest[kMaxDigestLength];
    sha2_digest(hash, cert_elem.start, cert_elem.total, digest);
    return memcmp(digest, field.content, len) == 0;
}

bool pades_signer_bound(const signed_data_view &v) {
    keyed_cert cert;
    der_elem cert_elem;
    // The order matters: find_signer_certificate fills cert_elem and cert, which the two later
    // checks read.
    return v.error == SD_OK && find_signer_certificate(v, &cert_elem, &cert) &&
           signer_signature_verifies(v, cert) && signing_certificate_v2_matches(v, cert_elem);
}

/* ---- Building ------------------------------------------------------------- */

// The signing-certificate-v2 attribute of the signer's certificate:
// SigningCertificateV2 { certs { ESSCertIDv2 { certHash, issuerSerial } } },
// the hash algorithm left at its default, SHA-256.
static void put_signing_certificate_v2(byte_buf *out, const qv_pfx *pfx) {
    byte_buf id, issuer_serial, names;
    bool ready = buf_init(&id, 4096);
    // The call stands left of && so that it runs even after an earlier failure: all three buffers
    // are released at the end and must be initialised by then.
    ready = buf_init(&issuer_serial, 4096) && ready;
    ready = buf_init(&names, 4096) && ready;
    uint8_t hash[32];
    qv_sha256(pfx->cert_der, pfx->cert_der_len, hash);
    buf_put_tlv(&id, 0x04, hash, 32);
    buf_put(&names, pfx->issuer_der, pfx->issuer_der_len);
    buf_wrap_tlv(&names, 0xA4);  // directoryName [4]
    buf_put_wrapped(&issuer_serial, &names, 0x30);  // GeneralNames
    buf_put(&issuer_serial, pfx->serial_der, pfx->serial_der_len);
    buf_put_wrapped(&id, &issuer_serial, 0x30);
    // Each wrap encloses everything so far, so the levels grow from the inside out. With 134
    // content bytes the headers take 3 bytes each (the first is 30 81 86), giving 137, 140 and
    // then 143 bytes.
    buf_wrap_tlv(&id, 0x30);  // ESSCertIDv2
    buf_wrap_tlv(&id, 0x30);  // certs
    buf_wrap_tlv(&id, 0x30);  // SigningCertificateV2
    if (ready && id.data) {
        put_attribute_header(out, OID_SIGNING_CERT_V2, sizeof OID_SIGNING_CERT_V2, id.len);
        buf_put(out, id.data, id.len);
    } else {
        // Releasing out reports the failure of this void function: data becomes NULL, later
        // appends do nothing, and the caller finds attrs.data null.
        buf_free(out);
    }
    buf_free(&id);
    buf_free(&issuer_serial);
    buf_free(&names);
}

void put_timestamp_attribute(byte_buf *out, const uint8_t *token, size_t token_len) {
    put_attribute_header(out, OID_SIGNATURE_TIMESTAMP, sizeof OID_SIGNATURE_TIMESTAMP, token_len);
    buf_put(out, token, token_len);
}

build_error build_profiled_signed_data(const qv_pfx *pfx, const uint8_t *digest,
                                       const signature_profile &profile, uint8_t **out_der,
                                       size_t *out_len) {
    // unsigned_attrs starts empty because only a token initialises it; without one, its null data
    // tells the builder to write no unsigned attributes, and buf_free still gets a valid record.
    byte_buf attrs, unsigned_attrs = {};
    bool ready = buf_init(&attrs, 4096);
    const size_t digest_len = profile.key ? static_cast<size_t>(rsa_hash_length(profile.key->hash)) : 32;
    put_digest_attrs(&attrs, digest, digest_len);
    if (profile.pades) {
        put_signing_certificate_v2(&attrs, pfx);
        // Sorting has to come after the last attribute and before the build, since the builder
        // signs and writes the attributes in the order given.
        ready = sort_set_of(&attrs) && ready;
    } else {
        put_signing_time_attr(&attrs, profile.signing_time);
    }
    if (profile.token) {
        ready = buf_init(&unsigned_attrs, profile.token_len + 64) && ready;
        put_timestamp_attribute(&unsigned_attrs, profile.token, profile.token_len);
        ready = ready && unsigned_attrs.data;
    }
    build_error result = BUILD_NO_MEMORY;
    if (ready && attrs.data)
        result = build_signed_data_from_attrs(pfx, profile.chain, attrs.data, attrs.len,
                                              unsigned_attrs.data, unsigned_attrs.len, out_der,
                                              out_len, profile.key, profile.value);
    buf_free(&attrs);
    buf_free(&unsigned_attrs);
    return result;
}
