// X.509 certificates (RFC 5280): the one walk of a certificate into views,
// its extensions (basicConstraints, keyUsage, key identifiers, extended key
// usage, critical ones not understood), its names and its RSA key.
#include "cms/x509.h"

#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "cms/oids.h"
#include "crypto/ecdsa.h"

/* ---- Extensions ------------------------------------------------------------- */

// A BOOLEAN's value: false unless it is one byte; *ok false when it is not.
static bool read_boolean(const der_elem &flag, bool *ok) {
    *ok = flag.len == 1;
    return *ok && flag.content[0] != 0;
}

// basicConstraints: SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLenConstraint INTEGER OPTIONAL }.
static bool read_basic_constraints(const der_elem &value, x509_cert *cert) {
    der_elem seq, e;
    if (!read_tagged(value.content, value.len, 0x30, &seq)) return false;
    der_walk w = walk_inside(seq);
    cert->has_basic_constraints = true;
    if (walk_take_if(&w, 0x01, &e)) {
        bool ok;
        cert->ca = read_boolean(e, &ok);
        if (!ok) return false;
    }
    if (w.left) {
        if (!walk_take(&w, 0x02, &e) || e.len < 1 || e.len > 2 || (e.content[0] & 0x80)) return false;
        cert->path_len = e.len == 1 ? e.content[0] : e.content[0] << 8 | e.content[1];
    }
    return true;
}

// keyUsage: a BIT STRING.
static bool read_key_usage(const der_elem &value, x509_cert *cert) {
    der_elem bits;
    if (!read_tagged(value.content, value.len, 0x03, &bits) || bits.len < 1) return false;
    cert->has_key_usage = true;
    cert->key_usage[0] = bits.len > 1 ? bits.content[1] : 0;
    cert->key_usage[1] = bits.len > 2 ? bits.content[2] : 0;
    return true;
}

// authorityKeyIdentifier: SEQUENCE { [0] keyIdentifier OPTIONAL, ... }.
static bool read_authority_key_id(const der_elem &value, x509_cert *cert) {
    der_elem seq, e;
    if (!read_tagged(value.content, value.len, 0x30, &seq)) return false;
    der_walk w = walk_inside(seq);
    if (read_elem(w.p, w.left, &e) && e.tag == 0x80) {
        cert->has_authority_key_id = true;
        cert->authority_key_id = e;
    }
    return true;
}

// subjectKeyIdentifier: an OCTET STRING.
static bool read_subject_key_id(const der_elem &value, x509_cert *cert) {
    der_elem octets;
    if (!read_tagged(value.content, value.len, 0x04, &octets)) return false;
    cert->has_subject_key_id = true;
    cert->subject_key_id = octets;
    return true;
}

// One Extension: SEQUENCE { extnID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }.
static bool read_extension(const der_elem &extension, x509_cert *cert) {
    der_walk w = walk_inside(extension);
    der_elem id, value, flag;
    if (!walk_take(&w, 0x06, &id)) return false;
    bool critical = false, der_true = false;
    if (walk_take_if(&w, 0x01, &flag)) {
        bool ok;
        critical = read_boolean(flag, &ok);
        if (!ok) return false;
        der_true = flag.content[0] == 0xFF;
    }
    if (!walk_take(&w, 0x04, &value)) return false;
    if (der_is_oid(id, OID_BASIC_CONSTRAINTS, sizeof OID_BASIC_CONSTRAINTS)) return read_basic_constraints(value, cert);
    if (der_is_oid(id, OID_KEY_USAGE, sizeof OID_KEY_USAGE)) return read_key_usage(value, cert);
    if (der_is_oid(id, OID_AUTHORITY_KEY_ID, sizeof OID_AUTHORITY_KEY_ID)) return read_authority_key_id(value, cert);
    if (der_is_oid(id, OID_SUBJECT_KEY_ID, sizeof OID_SUBJECT_KEY_ID)) return read_subject_key_id(value, cert);
    if (der_is_oid(id, OID_EXT_KEY_USAGE, sizeof OID_EXT_KEY_USAGE)) {
        // The purposes of the key, which a signature over a document does
        // not narrow; time-stamping certificates are told by them.
        if (!cert->ext_key_usage.tag) {
            cert->ext_key_usage = value;
            cert->ext_key_usage_critical = der_true;
        }
        return true;
    }
    // Where the status is told: kept, and a critical one still counts as
    // not understood, since a path check alone does not act on it.
    if (der_is_oid(id, OID_AUTHORITY_INFO_ACCESS, sizeof OID_AUTHORITY_INFO_ACCESS) && !cert->info_access.tag)
        cert->info_access = value;
    if (der_is_oid(id, OID_CRL_DISTRIBUTION_POINTS, sizeof OID_CRL_DISTRIBUTION_POINTS) && !cert->crl_points.tag)
        cert->crl_points = value;
    // Understood without a check of their own: names.
    const bool known = der_is_oid(id, OID_SUBJECT_ALT_NAME, sizeof OID_SUBJECT_ALT_NAME) ||
                       der_is_oid(id, OID_ISSUER_ALT_NAME, sizeof OID_ISSUER_ALT_NAME);
    if (critical && !known) cert->unknown_critical = true;
    return true;
}

static bool read_extensions(const der_elem &explicit_tag, x509_cert *cert) {
    der_elem list, extension;
    if (!read_tagged(explicit_tag.content, explicit_tag.len, 0x30, &list)) return false;
    der_walk w = walk_inside(list);
    while (w.left) {
        if (!walk_take(&w, 0x30, &extension) || !read_extension(extension, cert)) return false;
    }
    return true;
}

/* ---- The certificate -------------------------------------------------------- */

// Validity: SEQUENCE { notBefore Time, notAfter Time }.  The times are kept
// whatever their form; their seconds only when both are UTCTime or
// GeneralizedTime.
static void read_validity(x509_cert *cert) {
    der_walk dates = walk_inside(cert->validity);
    if (!walk_take_field(&dates, 0, &cert->not_before) || !walk_take_field(&dates, 0, &cert->not_after)) return;
    cert->dates_read = der_time_seconds(cert->not_before, &cert->valid_from) &&
                       der_time_seconds(cert->not_after, &cert->valid_until);
}

// TBSCertificate: [0] version OPTIONAL, serialNumber, signature, issuer,
// validity, subject, subjectPublicKeyInfo, then [1] issuerUniqueID, [2]
// subjectUniqueID and [3] extensions, each optional.
static x509_error read_tbs(x509_cert *cert) {
    der_walk w = walk_inside(cert->tbs);
    der_elem e;
    walk_take_if(&w, 0xA0, &e);  // version
    if (!walk_take_field(&w, 0x02, &cert->serial) || !walk_take_field(&w, 0x30, &cert->tbs_algorithm) ||
        !walk_take_field(&w, 0x30, &cert->issuer) || !walk_take_field(&w, 0x30, &cert->validity))
        return X509_BAD_FIELD;
    read_validity(cert);
    if (!walk_take_field(&w, 0x30, &cert->subject) || !walk_take_field(&w, 0x30, &cert->public_key))
        return X509_BAD_FIELD;
    while (w.left) {
        if (!walk_take_any(&w, &e)) return X509_BAD_EXTENSIONS;
        if (e.tag == 0xA3 && !read_extensions(e, cert)) return X509_BAD_EXTENSIONS;
    }
    return X509_OK;
}

x509_error x509_read(const uint8_t *der, size_t len, x509_cert *cert) {
    memset(cert, 0, sizeof *cert);
    cert->path_len = -1;
    cert->error = X509_NOT_CERTIFICATE;
    if (!read_tagged(der, len, 0x30, &cert->whole)) return cert->error;
    der_walk outer = walk_inside(cert->whole);
    if (!walk_take_field(&outer, 0x30, &cert->tbs)) return cert->error;
    cert->error = read_tbs(cert);
    if (cert->error != X509_OK) return cert->error;
    if (!walk_take_field(&outer, 0x30, &cert->algorithm) || !walk_take_field(&outer, 0x03, &cert->signature) ||
        cert->signature.len < 1)
        cert->error = X509_BAD_SIGNATURE;
    return cert->error;
}

/* ---- The key ---------------------------------------------------------------- */

void load_integer(qv_bn *bn, const der_elem &integer) {
    const uint8_t *p = integer.content;
    size_t n = integer.len;
    if (n > 1 && p[0] == 0) {
        p++;
        n--;
    }
    constexpr size_t kMaxBytes = QV_BN_MAX_LIMBS * 8;
    if (n > kMaxBytes) {
        p += n - kMaxBytes;
        n = kMaxBytes;
    }
    qv_bn_from_bytes(bn, p, static_cast<int32_t>(n));
}

// SubjectPublicKeyInfo: SEQUENCE { algorithm SEQUENCE { rsaEncryption,
// parameters }, subjectPublicKey BIT STRING holding RSAPublicKey SEQUENCE {
// modulus INTEGER, publicExponent INTEGER } }.  The parameters (a NULL, or
// nothing) are not looked at.
x509_key x509_rsa_public_key(const x509_cert &cert, qv_bn *n, qv_bn *e) {
    if (!cert.public_key.tag) return X509_KEY_NOT_RSA;
    der_walk w = walk_inside(cert.public_key);
    der_elem algorithm, id, bits, key, integer;
    if (!walk_take(&w, 0x30, &algorithm)) return X509_KEY_NOT_RSA;
    der_walk a = walk_inside(algorithm);
    if (!walk_take(&a, 0x06, &id) || !der_is_oid(id, OID_RSA_ENC, sizeof OID_RSA_ENC)) return X509_KEY_NOT_RSA;
    if (!walk_take(&w, 0x03, &bits) || bits.len < 1) return X509_KEY_MALFORMED;
    if (!read_tagged(bits.content + 1, bits.len - 1, 0x30, &key)) return X509_KEY_MALFORMED;
    der_walk k = walk_inside(key);
    if (!walk_take(&k, 0x02, &integer)) return X509_KEY_MALFORMED;
    load_integer(n, integer);
    if (!walk_take(&k, 0x02, &integer)) return X509_KEY_MALFORMED;
    load_integer(e, integer);
    return X509_KEY_RSA;
}

bool x509_named_curve(const der_elem &parameters, ec_curve *curve) {
    struct named { const uint8_t *oid; size_t len; ec_curve curve; };
    static constexpr named kCurves[] = {
        {OID_P256, sizeof OID_P256, EC_P256},
        {OID_P384, sizeof OID_P384, EC_P384},
        {OID_P521, sizeof OID_P521, EC_P521},
    };
    for (const named &c : kCurves)
        if (der_is_oid(parameters, c.oid, c.len)) {
            *curve = c.curve;
            return true;
        }
    return false;
}

// SubjectPublicKeyInfo of an EC key (RFC 5480): SEQUENCE { SEQUENCE {
// id-ecPublicKey, namedCurve OBJECT IDENTIFIER }, subjectPublicKey BIT
// STRING holding the point with no unused bits }.
static key_read read_ec_key(const der_elem &parameters, const der_elem &bits, public_key *key) {
    if (!x509_named_curve(parameters, &key->curve)) return KEY_UNSUPPORTED;
    if (bits.tag != 0x03 || bits.len < 2 || bits.content[0] != 0) return KEY_MALFORMED;
    const size_t n = static_cast<size_t>(ec_scalar_bytes(key->curve));
    key->point = bits.content + 1;
    key->point_len = bits.len - 1;
    const bool uncompressed = key->point[0] == 0x04 && key->point_len == 1 + 2 * n;
    const bool compressed = (key->point[0] == 0x02 || key->point[0] == 0x03) && key->point_len == 1 + n;
    if (!uncompressed && !compressed) return KEY_MALFORMED;
    key->kind = KEY_EC;
    return KEY_READ;
}

key_read x509_public_key(const x509_cert &cert, public_key *key) {
    memset(key, 0, sizeof *key);
    if (!cert.public_key.tag) return KEY_UNSUPPORTED;
    der_walk w = walk_inside(cert.public_key);
    der_elem algorithm, id, parameters = {}, bits = {};
    if (!walk_take(&w, 0x30, &algorithm)) return KEY_MALFORMED;
    der_walk a = walk_inside(algorithm);
    if (!walk_take(&a, 0x06, &id)) return KEY_MALFORMED;
    if (der_is_oid(id, OID_EC_PUBLIC_KEY, sizeof OID_EC_PUBLIC_KEY)) {
        if (!walk_take_any(&a, &parameters) || a.left || !walk_take(&w, 0x03, &bits)) return KEY_MALFORMED;
        return read_ec_key(parameters, bits, key);
    }
    switch (x509_rsa_public_key(cert, &key->n, &key->e)) {
    case X509_KEY_RSA: key->kind = KEY_RSA; return KEY_READ;
    case X509_KEY_MALFORMED: return KEY_MALFORMED;
    case X509_KEY_NOT_RSA: break;
    }
    return KEY_UNSUPPORTED;
}

bool read_rsa_cert(const uint8_t *der, size_t len, rsa_cert *out) {
    x509_read(der, len, &out->cert);
    return x509_rsa_public_key(out->cert, &out->n, &out->e) == X509_KEY_RSA;
}

bool read_keyed_cert(const uint8_t *der, size_t len, keyed_cert *out) {
    x509_read(der, len, &out->cert);
    return x509_public_key(out->cert, &out->key) == KEY_READ;
}

bool x509_key_bits(const x509_cert &cert, const uint8_t **bits, size_t *len) {
    der_walk w = walk_inside(cert.public_key);
    der_elem algorithm, key;
    if (!cert.public_key.tag || !walk_take(&w, 0x30, &algorithm) || !walk_take(&w, 0x03, &key) || key.len < 1)
        return false;
    *bits = key.content + 1;
    *len = key.len - 1;
    return true;
}

// ExtKeyUsageSyntax: SEQUENCE OF KeyPurposeId.
bool x509_has_purpose(const x509_cert &cert, const uint8_t *oid, size_t oid_len) {
    der_elem purposes, purpose;
    if (!cert.ext_key_usage.tag ||
        !read_tagged(cert.ext_key_usage.content, cert.ext_key_usage.len, 0x30, &purposes))
        return false;
    der_walk list = walk_inside(purposes);
    while (walk_take(&list, 0x06, &purpose))
        if (der_is_oid(purpose, oid, oid_len)) return true;
    return false;
}

/* ---- Where the status is told ------------------------------------------------ */

// A uniformResourceIdentifier GeneralName ([6] IA5String) that begins
// "http://", as text: true when it is one, is printable ASCII and fits.
static bool http_uri_text(const der_elem &name, char *out, size_t size) {
    static constexpr char kScheme[] = "http://";
    if (name.tag != 0x86 || name.len < sizeof kScheme - 1 || name.len >= size ||
        memcmp(name.content, kScheme, sizeof kScheme - 1) != 0)
        return false;
    for (size_t i = 0; i < name.len; i++)
        if (name.content[i] <= 0x20 || name.content[i] >= 0x7F) return false;
    memcpy(out, name.content, name.len);
    out[name.len] = 0;
    return true;
}

// AuthorityInfoAccessSyntax: SEQUENCE OF AccessDescription SEQUENCE {
// accessMethod OBJECT IDENTIFIER, accessLocation GeneralName }.
static bool ocsp_url(const der_elem &value, int index, char *out, size_t size) {
    der_elem list, description, method, location;
    if (!read_tagged(value.content, value.len, 0x30, &list)) return false;
    der_walk w = walk_inside(list);
    while (walk_take(&w, 0x30, &description)) {
        der_walk d = walk_inside(description);
        if (walk_take(&d, 0x06, &method) && der_is_oid(method, OID_AD_OCSP, sizeof OID_AD_OCSP) &&
            walk_take_any(&d, &location) && http_uri_text(location, out, size) && index-- == 0)
            return true;
    }
    return false;
}

// CRLDistributionPoints: SEQUENCE OF DistributionPoint SEQUENCE {
// distributionPoint [0] { fullName [0] GeneralNames, ... } OPTIONAL,
// reasons [1], cRLIssuer [2] }.  Points that name a cRLIssuer (indirect
// lists) or only some reasons are passed over.
static bool crl_url(const der_elem &value, int index, char *out, size_t size) {
    der_elem list, point, where, full, name;
    if (!read_tagged(value.content, value.len, 0x30, &list)) return false;
    der_walk w = walk_inside(list);
    while (walk_take(&w, 0x30, &point)) {
        der_walk p = walk_inside(point);
        if (!walk_take(&p, 0xA0, &where) || p.left || !read_tagged(where.content, where.len, 0xA0, &full))
            continue;
        der_walk names = walk_inside(full);
        while (walk_take_any(&names, &name))
            if (http_uri_text(name, out, size) && index-- == 0) return true;
    }
    return false;
}

bool x509_status_url(const x509_cert &cert, x509_status_source source, int index, char *out, size_t size) {
    if (source == X509_OCSP_URL) return cert.info_access.tag && ocsp_url(cert.info_access, index, out, size);
    return cert.crl_points.tag && crl_url(cert.crl_points, index, out, size);
}

/* ---- Names and dates -------------------------------------------------------- */

// Name: SEQUENCE OF RelativeDistinguishedName, each a SET OF
// AttributeTypeAndValue SEQUENCE { type, value }.
void read_name_attribute(const der_elem &name, const uint8_t *oid, size_t oid_len, char out[256]) {
    der_walk names = walk_inside(name);
    der_elem rdn, pair, type, value;
    while (walk_take(&names, 0x31, &rdn)) {
        der_walk pairs = walk_inside(rdn);
        while (walk_take(&pairs, 0x30, &pair)) {
            der_walk fields = walk_inside(pair);
            if (!walk_take(&fields, 0x06, &type) || !walk_take_any(&fields, &value)) return;
            if (der_is_oid(type, oid, oid_len)) {
                x509_string_to_utf8(value.tag, value.content, value.len, out, 256);
                return;
            }
        }
    }
}

static void format_validity_date(const der_elem &time, char out[32]) {
    civil_time t;
    if (der_date_read(time, &t)) format_date(t, out);
}

void x509_format_not_before(const x509_cert &cert, char out[32]) { format_validity_date(cert.not_before, out); }
void x509_format_not_after(const x509_cert &cert, char out[32]) { format_validity_date(cert.not_after, out); }
