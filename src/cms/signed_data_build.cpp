// Building a CMS SignedData of one signer: the signed attributes, the
// signature over them, and the layout of the whole message (RFC 5652
// section 5), written from the inside out.
#include <cstring>

#include "base/message.h"
#include "cms/oids.h"
#include "cms/signed_data.h"
#include "crypto/sha2_hash.h"

// CMSVersion 1: the signer is named by issuer and serial number.
static constexpr uint8_t kVersion1[] = {0x02, 0x01, 0x01};

// Writes everything of an Attribute up to its value: SEQUENCE header, type, SET header. The caller
// must then append exactly value_len bytes, or the lengths already written are wrong. Lengths go
// in before the content, so the SET header is measured first by der_header. With a 9-byte
// identifier and a 32-byte digest, value_len is 34, the SET takes 2 + 34 = 36 and the SEQUENCE
// holds 2 + 9 + 36 = 47.
void put_attribute_header(byte_buf *out, const uint8_t *oid, size_t oid_len, size_t value_len) {
    uint8_t head[6];
    size_t values = der_header(0x31, value_len, head) + value_len;
    buf_put_header(out, 0x30, 2 + oid_len + values);
    buf_put_oid(out, oid, oid_len);
    buf_put_header(out, 0x31, value_len);
}

void put_digest_attrs(byte_buf *attrs, const uint8_t *digest, size_t digest_len) {
    // The 2 added to each value length is the value's own tag and length byte, which holds while
    // the value stays under 128 bytes.
    put_attribute_header(attrs, OID_ATTR_CONTENT_TYPE, sizeof OID_ATTR_CONTENT_TYPE, 2 + sizeof OID_DATA);
    buf_put_oid(attrs, OID_DATA, sizeof OID_DATA);
    put_attribute_header(attrs, OID_ATTR_MD, sizeof OID_ATTR_MD, 2 + digest_len);
    buf_put_tlv(attrs, 0x04, digest, digest_len);
}

void put_signing_time_attr(byte_buf *attrs, const char *signing_time) {
    char now[14];
    const char *time13 = signing_time;
    // A UTCTime with seconds and Z is 13 characters. A null, shorter or longer string gives way to
    // the current time, and strnlen stops at 14, so a long string is not read further. The array
    // now has a 14th byte for the terminator, which is not written out.
    if (!time13 || strnlen(time13, 14) != 13) {
        format_utc_time(civil_now(), now);
        time13 = now;
    }
    put_attribute_header(attrs, OID_ATTR_ST, sizeof OID_ATTR_ST, 2 + 13);
    buf_put_tlv(attrs, 0x17, time13, 13);
}

const char *build_error_message(build_error reason) {
    switch (reason) {
    case BUILD_OK: break;
    case BUILD_NULL_ARGUMENTS: return "Invalid NULL arguments";
    case BUILD_NO_MEMORY: return "Out of memory";
    case BUILD_SIGNING_FAILED: return "RSA signing failed";
    case BUILD_EC_SIGNING_FAILED: return "ECDSA signing failed";
    }
    return "";
}

int qv_pkcs7_build_signed_data(const qv_pfx *pfx, const uint8_t digest[32],
                               const char *signing_time, uint8_t **out_der, size_t *out_len,
                               char *err, size_t err_size) {
    // No chain is passed, so the certificates field holds the signer's certificate alone. The err
    // buffer is written only on failure.
    build_error built = build_signed_data_with_chain(pfx, nullptr, digest, signing_time, out_der, out_len);
    if (built == BUILD_OK) return 0;
    set_message(err, err_size, "%s", build_error_message(built));
    return -1;
}

// The certificates field: the signer's certificate, then the chain's.
static void put_certificates(byte_buf *out, const qv_pfx *pfx, const cert_chain *chain) {
    // The header precedes the certificates, so their total must be known first. Both loops have to
    // run over the same entries, and a null chain counts as none.
    size_t total = pfx->cert_der_len;
    int extra = chain ? chain->count : 0;
    for (int i = 0; i < extra; i++) total += chain->len[i];
    buf_put_header(out, 0xA0, total);
    buf_put(out, pfx->cert_der, pfx->cert_der_len);
    for (int i = 0; i < extra; i++) buf_put(out, chain->der[i], chain->len[i]);
}

build_error build_signed_data_with_chain(const qv_pfx *pfx, const cert_chain *chain,
                                         const uint8_t digest[32], const char *signing_time,
                                         uint8_t **out_der, size_t *out_len) {
    // Only these four are required: a null chain adds no certificates and a null signing_time
    // means now.
    if (!pfx || !digest || !out_der || !out_len) return BUILD_NULL_ARGUMENTS;
    // The signed attributes, in this order: contentType, messageDigest, signingTime.
    byte_buf attrs;
    if (!buf_init(&attrs, 4096)) return BUILD_NO_MEMORY;
    put_digest_attrs(&attrs, digest);
    put_signing_time_attr(&attrs, signing_time);
    // A failed append shows as null data, so one check after both calls covers them. It must come
    // before the attributes are signed.
    if (!attrs.data) return BUILD_NO_MEMORY;
    // attrs.data holds the attributes without an outer header. It must stay allocated until this
    // call returns, since it is both hashed and copied into the message there.
    build_error result = build_signed_data_from_attrs(pfx, chain, attrs.data, attrs.len, nullptr, 0,
                                                      out_der, out_len);
    buf_free(&attrs);
    return result;
}

// SignerInfo { version, sid issuerAndSerialNumber, digestAlgorithm, [0]
// signedAttrs, signatureAlgorithm, signature, [1] unsignedAttrs }, as the
// only element of the SET signerInfos.
static void put_signer_infos(byte_buf *out, const qv_pfx *pfx, const signing_key &key, const uint8_t *attrs,
                             size_t attrs_len, const signature_value &signature, const uint8_t *unsigned_attrs,
                             size_t unsigned_len) {
    byte_buf signer_info;
    buf_init(&signer_info, 4096);
    buf_put(&signer_info, kVersion1, sizeof kVersion1);
    // Issuer and serial number are already complete DER elements, so the header's length is their
    // plain sum and no further tags are added.
    buf_put_header(&signer_info, 0x30, pfx->issuer_der_len + pfx->serial_der_len);
    buf_put(&signer_info, pfx->issuer_der, pfx->issuer_der_len);
    buf_put(&signer_info, pfx->serial_der, pfx->serial_der_len);
    put_digest_algorithm(&signer_info, key.hash);
    // The attributes are stored under the [0] tag, while the signature covers them as a SET OF
    // (RFC 5652 section 5.4). The bytes inside must be the same ones given to sign_attrs, in the
    // same order.
    buf_put_tlv(&signer_info, 0xA0, attrs, attrs_len);
    put_signature_algorithm(&signer_info, key);
    buf_put_tlv(&signer_info, 0x04, signature.bytes, signature.len);
    if (unsigned_attrs) buf_put_tlv(&signer_info, 0xA1, unsigned_attrs, unsigned_len);
    buf_wrap_tlv(&signer_info, 0x30);
    buf_put_wrapped(out, &signer_info, 0x31);
}

// The signature over the signed attributes, made into *value unless it
// holds one: false when the key does not sign.
static bool sign_attrs(const signing_key &key, const uint8_t *attrs, size_t attrs_len, signature_value *value) {
    // A nonzero length means the signature was made in an earlier call and is kept. PSS draws a
    // fresh salt each time, so signing again would give another value, and a time-stamp made over
    // the first would no longer match.
    if (value->len) return true;
    // The start and content pointers are equal because the attributes have no header of their own
    // in memory.
    der_elem attrs_view = {0xA0, attrs, attrs, attrs_len, attrs_len};
    uint8_t hash[kMaxDigestLength];
    hash_signed_attrs(attrs_view, hash, key.hash);
    return signing_key_sign(key, hash, value->bytes, &value->len);
}

// Signs first, then lays out the message, so a key that fails to sign leaves nothing allocated. A
// null key means the RSA key of pfx with SHA-256; pfx is needed in either case for the
// certificate, issuer and serial number. A caller that passes value receives the signature in it
// and can pass it again to build the message with unsigned attributes around the same signature.
build_error build_signed_data_from_attrs(const qv_pfx *pfx, const cert_chain *chain,
                                         const uint8_t *attrs, size_t attrs_len,
                                         const uint8_t *unsigned_attrs, size_t unsigned_len,
                                         uint8_t **out_der, size_t *out_len,
                                         const signing_key *key, signature_value *value) {
    const signing_key signer = key ? *key : rsa_sha256_key(pfx);
    signature_value made = {};
    signature_value *signature = value ? value : &made;
    if (!sign_attrs(signer, attrs, attrs_len, signature))
        return signing_key_is_ec(signer) ? BUILD_EC_SIGNING_FAILED : BUILD_SIGNING_FAILED;

    // SignedData { version, digestAlgorithms, encapContentInfo { id-data },
    // [0] certificates, signerInfos }, inside ContentInfo { signedData, [0] }.
    byte_buf signed_data, content_info, digests;
    buf_init(&signed_data, 4096);
    buf_put(&signed_data, kVersion1, sizeof kVersion1);
    buf_init(&digests, 64);
    put_digest_algorithm(&digests, signer.hash);
    buf_put_wrapped(&signed_data, &digests, 0x31);
    // Only the content type is written, with no content: the signature is detached, and a verifier
    // must get the signed data from elsewhere.
    buf_put_header(&signed_data, 0x30, 2 + sizeof OID_DATA);
    buf_put_oid(&signed_data, OID_DATA, sizeof OID_DATA);
    put_certificates(&signed_data, pfx, chain);
    put_signer_infos(&signed_data, pfx, signer, attrs, attrs_len, *signature, unsigned_attrs, unsigned_len);
    // The wrapping comes last because the SEQUENCE header needs the length of all fields above.
    buf_wrap_tlv(&signed_data, 0x30);

    buf_init(&content_info, 4096);
    buf_put_oid(&content_info, OID_SIGNED_DATA, sizeof OID_SIGNED_DATA);
    buf_put_wrapped(&content_info, &signed_data, 0xA0);
    buf_wrap_tlv(&content_info, 0x30);
    // The outermost buffer is where the outcome of the layout is read. The outputs are set only
    // past this point, and the buffer then belongs to the caller.
    if (!content_info.data) return BUILD_NO_MEMORY;
    *out_der = content_info.data;
    *out_len = content_info.len;
    return BUILD_OK;
}
