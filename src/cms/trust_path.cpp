// Certificate paths (RFC 5280 section 6, in part): the trust store, a
// second certificate reader for what path checks need (the signed bytes,
// the signature and its algorithm, exact validity times, the extensions),
// and the bounded search for a path from a signer up to the store.
// Revocation is not checked.
#include "cms/trust_path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "crypto/rsa.h"

/* ---- Object identifiers ---------------------------------------------------- */

namespace {

// Signature algorithms (RFC 8017 appendix A.2.4 and A.2.3) and the hash
// and mask functions of RSASSA-PSS.
constexpr uint8_t OID_SHA256_RSA[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
constexpr uint8_t OID_SHA384_RSA[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C};
constexpr uint8_t OID_SHA512_RSA[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D};
constexpr uint8_t OID_RSA_PSS[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
constexpr uint8_t OID_MGF1[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x08};
constexpr uint8_t OID_SHA256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};

// Certificate extensions (RFC 5280 section 4.2.1).
constexpr uint8_t OID_SUBJECT_KEY_ID[] = {0x55, 0x1D, 0x0E};
constexpr uint8_t OID_KEY_USAGE[] = {0x55, 0x1D, 0x0F};
constexpr uint8_t OID_SUBJECT_ALT_NAME[] = {0x55, 0x1D, 0x11};
constexpr uint8_t OID_ISSUER_ALT_NAME[] = {0x55, 0x1D, 0x12};
constexpr uint8_t OID_BASIC_CONSTRAINTS[] = {0x55, 0x1D, 0x13};
constexpr uint8_t OID_AUTHORITY_KEY_ID[] = {0x55, 0x1D, 0x23};
constexpr uint8_t OID_EXT_KEY_USAGE[] = {0x55, 0x1D, 0x25};

// keyUsage bits (RFC 5280 section 4.2.1.3), in the first content byte.
constexpr uint8_t kDigitalSignature = 0x80, kNonRepudiation = 0x40, kKeyCertSign = 0x04;

bool oid_is(const der_elem &oid, const uint8_t *value, size_t len) {
    return oid.tag == 0x06 && oid.len == len && memcmp(oid.content, value, len) == 0;
}

bool same_bytes(const der_elem &a, const der_elem &b) {
    return a.total == b.total && memcmp(a.start, b.start, a.total) == 0;
}

}  // namespace

/* ---- Times ------------------------------------------------------------------ */

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The value of count decimal digits at p, or -1 when one is not a digit.
int digits_value(const uint8_t *p, int count) {
    int v = 0;
    for (int i = 0; i < count; i++) {
        if (p[i] < '0' || p[i] > '9') return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

bool civil_seconds(int year, int month, int day, int hour, int minute, int second, int64_t *out) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    *out = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

}  // namespace

bool der_time_seconds(const der_elem &time, int64_t *seconds) {
    const uint8_t *c = time.content;
    int year;
    if (time.tag == 0x17 && time.len == 13 && c[12] == 'Z') {
        int yy = digits_value(c, 2);
        if (yy < 0) return false;
        year = yy >= 50 ? 1900 + yy : 2000 + yy;
    } else if (time.tag == 0x18 && time.len == 15 && c[14] == 'Z') {
        year = digits_value(c, 4);
        if (year < 0) return false;
        c += 2;
    } else {
        return false;
    }
    int v[5];
    for (int i = 0; i < 5; i++)
        if ((v[i] = digits_value(c + 2 + 2 * i, 2)) < 0) return false;
    return civil_seconds(year, v[0], v[1], v[2], v[3], v[4], seconds);
}

bool pdf_date_seconds(const uint8_t *text, size_t len, int64_t *seconds) {
    int year = len >= 4 ? digits_value(text, 4) : -1;
    if (year < 0) return false;
    // Month and day default to 1, the time of day to 0, each part read
    // while its two digits are there.
    int parts[5] = {1, 1, 0, 0, 0};
    size_t at = 4;
    for (int i = 0; i < 5 && len - at >= 2; i++, at += 2) {
        int v = digits_value(text + at, 2);
        if (v < 0) break;
        parts[i] = v;
    }
    int64_t t;
    if (!civil_seconds(year, parts[0], parts[1], parts[2], parts[3], parts[4], &t)) return false;
    // A zone +HH'mm or -HH'mm: the local time is that far ahead of UTC.
    if (at < len && (text[at] == '+' || text[at] == '-') && len - at >= 3) {
        int hours = digits_value(text + at + 1, 2);
        int minutes = len - at >= 6 && text[at + 3] == '\'' ? digits_value(text + at + 4, 2) : 0;
        if (hours >= 0 && minutes >= 0) {
            int64_t offset = hours * 3600 + minutes * 60;
            t += text[at] == '+' ? -offset : offset;
        }
    }
    *seconds = t;
    return true;
}

/* ---- Certificate fields ------------------------------------------------------ */

namespace {

// basicConstraints: SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLenConstraint INTEGER OPTIONAL }.
bool read_basic_constraints(const der_elem &value, cert_fields *cert) {
    der_elem seq, e;
    if (!read_tagged(value.content, value.len, 0x30, &seq)) return false;
    der_walk w = walk_inside(seq);
    cert->has_basic_constraints = true;
    if (w.left && read_elem(w.p, w.left, &e) && e.tag == 0x01) {
        walk_take_any(&w, &e);
        if (e.len != 1) return false;
        cert->ca = e.content[0] != 0;
    }
    if (w.left) {
        if (!walk_take(&w, 0x02, &e) || e.len < 1 || e.len > 2 || (e.content[0] & 0x80)) return false;
        cert->path_len = e.len == 1 ? e.content[0] : e.content[0] << 8 | e.content[1];
    }
    return true;
}

// keyUsage: a BIT STRING.
bool read_key_usage(const der_elem &value, cert_fields *cert) {
    der_elem bits;
    if (!read_tagged(value.content, value.len, 0x03, &bits) || bits.len < 1) return false;
    cert->has_key_usage = true;
    cert->key_usage[0] = bits.len > 1 ? bits.content[1] : 0;
    cert->key_usage[1] = bits.len > 2 ? bits.content[2] : 0;
    return true;
}

// authorityKeyIdentifier: SEQUENCE { [0] keyIdentifier OPTIONAL, ... }.
bool read_authority_key_id(const der_elem &value, cert_fields *cert) {
    der_elem seq, e;
    if (!read_tagged(value.content, value.len, 0x30, &seq)) return false;
    der_walk w = walk_inside(seq);
    if (w.left && read_elem(w.p, w.left, &e) && e.tag == 0x80) {
        cert->has_authority_key_id = true;
        cert->authority_key_id = e;
    }
    return true;
}

// One Extension: SEQUENCE { extnID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }.
bool read_extension(const der_elem &extension, cert_fields *cert) {
    der_walk w = walk_inside(extension);
    der_elem id, value, flag;
    if (!walk_take(&w, 0x06, &id)) return false;
    bool critical = false;
    if (read_elem(w.p, w.left, &flag) && flag.tag == 0x01) {
        walk_take_any(&w, &flag);
        if (flag.len != 1) return false;
        critical = flag.content[0] != 0;
    }
    if (!walk_take(&w, 0x04, &value)) return false;
    if (oid_is(id, OID_BASIC_CONSTRAINTS, sizeof OID_BASIC_CONSTRAINTS)) return read_basic_constraints(value, cert);
    if (oid_is(id, OID_KEY_USAGE, sizeof OID_KEY_USAGE)) return read_key_usage(value, cert);
    if (oid_is(id, OID_AUTHORITY_KEY_ID, sizeof OID_AUTHORITY_KEY_ID)) return read_authority_key_id(value, cert);
    if (oid_is(id, OID_SUBJECT_KEY_ID, sizeof OID_SUBJECT_KEY_ID)) {
        der_elem octets;
        if (!read_tagged(value.content, value.len, 0x04, &octets)) return false;
        cert->has_subject_key_id = true;
        cert->subject_key_id = octets;
        return true;
    }
    // Understood without a check of their own: names, and the purposes of
    // the key, which a signature over a document does not narrow.
    const bool known = oid_is(id, OID_SUBJECT_ALT_NAME, sizeof OID_SUBJECT_ALT_NAME) ||
                       oid_is(id, OID_ISSUER_ALT_NAME, sizeof OID_ISSUER_ALT_NAME) ||
                       oid_is(id, OID_EXT_KEY_USAGE, sizeof OID_EXT_KEY_USAGE);
    if (critical && !known) cert->unknown_critical = true;
    return true;
}

bool read_extensions(const der_elem &explicit_tag, cert_fields *cert) {
    der_elem list, extension;
    if (!read_tagged(explicit_tag.content, explicit_tag.len, 0x30, &list)) return false;
    der_walk w = walk_inside(list);
    while (w.left) {
        if (!walk_take(&w, 0x30, &extension) || !read_extension(extension, cert)) return false;
    }
    return true;
}

}  // namespace

bool read_cert_fields(const uint8_t *der, size_t len, cert_fields *cert) {
    memset(cert, 0, sizeof *cert);
    cert->path_len = -1;
    der_elem e;
    if (!read_tagged(der, len, 0x30, &cert->whole)) return false;
    der_walk outer = walk_inside(cert->whole);
    if (!walk_take(&outer, 0x30, &cert->tbs) || !walk_take(&outer, 0x30, &cert->algorithm) ||
        !walk_take(&outer, 0x03, &cert->signature) || cert->signature.len < 1)
        return false;

    der_walk w = walk_inside(cert->tbs);
    if (read_elem(w.p, w.left, &e) && e.tag == 0xA0) walk_take_any(&w, &e);  // [0] version
    der_elem validity, begin, end;
    if (!walk_take(&w, 0x02, &e) || !walk_take(&w, 0x30, &cert->tbs_algorithm) ||
        !walk_take(&w, 0x30, &cert->issuer) || !walk_take(&w, 0x30, &validity) ||
        !walk_take(&w, 0x30, &cert->subject) || !walk_take(&w, 0x30, &cert->public_key))
        return false;
    der_walk dates = walk_inside(validity);
    cert->dates_read = walk_take_any(&dates, &begin) && walk_take_any(&dates, &end) &&
                       der_time_seconds(begin, &cert->not_before) && der_time_seconds(end, &cert->not_after);
    // [1] issuerUniqueID, [2] subjectUniqueID, [3] extensions.
    while (w.left) {
        if (!walk_take_any(&w, &e)) return false;
        if (e.tag == 0xA3 && !read_extensions(e, cert)) return false;
    }
    return true;
}

/* ---- Trust store ------------------------------------------------------------- */

namespace {

constexpr int kMaxStoreCerts = 4096;
constexpr int kMaxStoreFiles = 8192;        // directory entries looked at
constexpr long kMaxStoreFileSize = 16 << 20;  // one PEM bundle or DER file

// Takes the DER copy into the store when it reads as a certificate (the
// store then owns it); otherwise frees it.
void store_add(trust_store *store, uint8_t *der, size_t len) {
    cert_fields fields;
    if (store->count >= kMaxStoreCerts || !read_cert_fields(der, len, &fields)) {
        free(der);
        return;
    }
    if (store->count == store->cap) {
        int cap = store->cap ? 2 * store->cap : 64;
        uint8_t **blocks = static_cast<uint8_t **>(realloc(store->blocks, sizeof(uint8_t *) * (size_t)cap));
        if (blocks) store->blocks = blocks;
        cert_fields *certs = static_cast<cert_fields *>(realloc(store->certs, sizeof(cert_fields) * (size_t)cap));
        if (certs) store->certs = certs;
        if (!blocks || !certs) {
            free(der);
            return;
        }
        store->cap = cap;
    }
    store->blocks[store->count] = der;
    store->certs[store->count] = fields;
    store->count++;
}

// Adds the certificates of one file: every CERTIFICATE block of PEM text,
// or the file as one DER certificate.  False when it cannot be read.
bool store_add_file(trust_store *store, const char *path) {
    uint8_t *data = nullptr;
    size_t n = 0;
    if (read_whole_file(path, kMaxStoreFileSize, 1, &data, &n) != READ_OK) return false;
    data[n] = 0;
    const char *text = reinterpret_cast<const char *>(data);
    if (strstr(text, "-----BEGIN")) {
        const char *from = text;
        for (;;) {
            size_t len = 0;
            const char *block_end = nullptr;
            uint8_t *der = pem_decode(from, "-----BEGIN CERTIFICATE-----", &len, &block_end);
            if (!der) break;
            store_add(store, der, len);
            from = block_end;
        }
        free(data);
    } else {
        store_add(store, data, n);
    }
    return true;
}

// Adds the regular files of a directory (symbolic links followed), in
// the order the directory lists them; hidden files are left out.
bool store_add_directory(trust_store *store, const char *path) {
    DIR *dir = opendir(path);
    if (!dir) return false;
    size_t base = strlen(path);
    int seen = 0;
    for (struct dirent *entry; seen < kMaxStoreFiles && (entry = readdir(dir)) != nullptr; seen++) {
        if (entry->d_name[0] == '.') continue;
        size_t size = base + 1 + strlen(entry->d_name) + 1;
        char *file = static_cast<char *>(malloc(size));
        if (!file) break;
        snprintf(file, size, "%s/%s", path, entry->d_name);
        struct stat st;
        if (stat(file, &st) == 0 && S_ISREG(st.st_mode)) store_add_file(store, file);
        free(file);
    }
    closedir(dir);
    return true;
}

}  // namespace

int trust_store_load(const char *path, trust_store *store) {
    memset(store, 0, sizeof *store);
    if (!path) path = kSystemTrustBundle;
    struct stat st;
    bool read = stat(path, &st) == 0 &&
                (S_ISDIR(st.st_mode) ? store_add_directory(store, path) : store_add_file(store, path));
    if (!read) {
        snprintf(store->error, sizeof store->error, "Trust store cannot be read: %s", path);
        return -1;
    }
    if (store->count == 0) {
        snprintf(store->error, sizeof store->error, "Trust store holds no certificate: %s", path);
        return -1;
    }
    return 0;
}

void trust_store_free(trust_store *store) {
    for (int i = 0; i < store->count; i++) free(store->blocks[i]);
    free(store->blocks);
    free(store->certs);
    memset(store, 0, sizeof *store);
}

/* ---- Link checks -------------------------------------------------------------- */

namespace {

// RSASSA-PSS-params (RFC 8017 appendix A.2.3) that we verify: SHA-256,
// MGF1 with SHA-256, trailer 1; the salt length into *salt (default 20).
bool read_pss_sha256_params(const der_elem &algorithm, int32_t *salt) {
    der_walk w = walk_inside(algorithm);
    der_elem id, params, field, inner, oid;
    if (!walk_take(&w, 0x06, &id) || !walk_take(&w, 0x30, &params)) return false;
    bool hash_ok = false, mgf_ok = false;
    *salt = 20;
    der_walk p = walk_inside(params);
    while (p.left) {
        if (!walk_take_any(&p, &field)) return false;
        if (field.tag == 0xA0) {  // hashAlgorithm
            hash_ok = read_tagged(field.content, field.len, 0x30, &inner) &&
                      read_tagged(inner.content, inner.len, 0x06, &oid) && oid_is(oid, OID_SHA256, sizeof OID_SHA256);
        } else if (field.tag == 0xA1) {  // maskGenAlgorithm: MGF1 over SHA-256
            der_walk m;
            der_elem mgf_hash;
            if (!read_tagged(field.content, field.len, 0x30, &inner)) return false;
            m = walk_inside(inner);
            mgf_ok = walk_take(&m, 0x06, &oid) && oid_is(oid, OID_MGF1, sizeof OID_MGF1) &&
                     walk_take(&m, 0x30, &mgf_hash) && read_tagged(mgf_hash.content, mgf_hash.len, 0x06, &oid) &&
                     oid_is(oid, OID_SHA256, sizeof OID_SHA256);
        } else if (field.tag == 0xA2) {  // saltLength
            if (!read_tagged(field.content, field.len, 0x02, &inner) || inner.len < 1 || inner.len > 2 ||
                (inner.content[0] & 0x80))
                return false;
            *salt = inner.len == 1 ? inner.content[0] : inner.content[0] << 8 | inner.content[1];
        } else if (field.tag == 0xA3) {  // trailerField: only 1
            if (!read_tagged(field.content, field.len, 0x02, &inner) || inner.len != 1 || inner.content[0] != 1)
                return false;
        } else {
            return false;
        }
    }
    return hash_ok && mgf_ok;
}

// True when issuer's RSA key verifies child's signature, with one of the
// algorithms we know.
bool signature_by(const cert_fields &child, const cert_fields &issuer) {
    if (!same_bytes(child.algorithm, child.tbs_algorithm)) return false;
    der_elem id;
    if (!read_tagged(child.algorithm.content, child.algorithm.len, 0x06, &id)) return false;
    qv_bn n, e;
    if (read_rsa_public_key(issuer.public_key.content, issuer.public_key.len, &n, &e) != 0) return false;
    const uint8_t *sig = child.signature.content + 1;
    const size_t sig_len = child.signature.len - 1;
    if (child.signature.content[0] != 0 || sig_len > 512) return false;
    const uint8_t *tbs = child.tbs.start;
    const size_t tbs_len = child.tbs.total;
    uint8_t digest[64];
    if (oid_is(id, OID_SHA256_RSA, sizeof OID_SHA256_RSA)) {
        qv_sha256(tbs, tbs_len, digest);
        return rsa_verify_pkcs1_v15(&n, &e, sig, (int32_t)sig_len, RSA_HASH_SHA256, digest) == 1;
    }
    if (oid_is(id, OID_SHA384_RSA, sizeof OID_SHA384_RSA)) {
        qv_sha384(tbs, tbs_len, digest);
        return rsa_verify_pkcs1_v15(&n, &e, sig, (int32_t)sig_len, RSA_HASH_SHA384, digest) == 1;
    }
    if (oid_is(id, OID_SHA512_RSA, sizeof OID_SHA512_RSA)) {
        qv_sha512(tbs, tbs_len, digest);
        return rsa_verify_pkcs1_v15(&n, &e, sig, (int32_t)sig_len, RSA_HASH_SHA512, digest) == 1;
    }
    int32_t salt = 0;
    if (oid_is(id, OID_RSA_PSS, sizeof OID_RSA_PSS) && read_pss_sha256_params(child.algorithm, &salt)) {
        qv_sha256(tbs, tbs_len, digest);
        return rsa_verify_pss_sha256(&n, &e, sig, (int32_t)sig_len, digest, salt) == 1;
    }
    return false;
}

// May `candidate` have issued `child`: its subject is the child's issuer,
// and where both name a key identifier, they are the same.
bool may_have_issued(const cert_fields &candidate, const cert_fields &child) {
    if (!same_bytes(candidate.subject, child.issuer)) return false;
    if (child.has_authority_key_id && candidate.has_subject_key_id)
        return child.authority_key_id.len == candidate.subject_key_id.len &&
               memcmp(child.authority_key_id.content, candidate.subject_key_id.content, child.authority_key_id.len) ==
                   0;
    return true;
}

bool within_validity(const cert_fields &cert, int64_t when) {
    return cert.dates_read && cert.not_before <= when && when <= cert.not_after;
}

// The checks of a whole path, signer first and a store certificate last.
bool path_holds(const cert_fields *const *path, int length, int64_t when) {
    const cert_fields &signer = *path[0];
    if (signer.has_key_usage && !(signer.key_usage[0] & (kDigitalSignature | kNonRepudiation))) return false;
    for (int i = 0; i < length; i++) {
        const cert_fields &cert = *path[i];
        if (!within_validity(cert, when) || cert.unknown_critical) return false;
        if (i == 0) continue;
        // An issuer: a CA, allowed to sign certificates, with no more CA
        // certificates below it than its pathLenConstraint allows.
        if (!cert.has_basic_constraints || !cert.ca) return false;
        if (cert.path_len >= 0 && i - 1 > cert.path_len) return false;
        if (cert.has_key_usage && !(cert.key_usage[0] & kKeyCertSign)) return false;
        if (!signature_by(*path[i - 1], cert)) return false;
    }
    return true;
}

// The certificates a path may use: the store's, then the message's own
// that are not in the store.
struct cert_pool {
    cert_fields *certs;
    bool *anchor;
    int count;
};

// Paths examined from one signer, all together: each candidate issuer that
// matches by name counts, so that a message of many look-alike
// certificates stays fast.
constexpr int kMaxCandidates = 64;
constexpr int kMaxMessageCerts = 32;

struct path_search {
    const cert_pool *pool;
    int64_t when;
    int path[kMaxPathLength];
    int budget;
    int best_length;  // of the path kept in best
    int best[kMaxPathLength];
    chain_verdict verdict;
};

void keep_path(path_search *s, int length, chain_verdict verdict) {
    memcpy(s->best, s->path, sizeof(int) * (size_t)length);
    s->best_length = length;
    s->verdict = verdict;
}

bool in_path(const path_search *s, int length, int index) {
    for (int i = 0; i < length; i++)
        if (s->path[i] == index) return true;
    return false;
}

// Extends the path of `length` certificates; true once a trusted path is found.
bool extend_path(path_search *s, int length) {
    const cert_pool &pool = *s->pool;
    const int last = s->path[length - 1];
    if (pool.anchor[last]) {
        const cert_fields *path[kMaxPathLength] = {};
        for (int i = 0; i < length; i++) path[i] = &pool.certs[s->path[i]];
        if (path_holds(path, length, s->when)) {
            keep_path(s, length, CHAIN_TRUSTED);
            return true;
        }
        if (s->verdict != CHAIN_INVALID) keep_path(s, length, CHAIN_INVALID);
        return false;
    }
    if (s->verdict == CHAIN_UNTRUSTED && length > s->best_length) keep_path(s, length, CHAIN_UNTRUSTED);
    if (length == kMaxPathLength) return false;
    for (int c = 0; c < pool.count; c++) {
        if (!may_have_issued(pool.certs[c], pool.certs[last]) || in_path(s, length, c)) continue;
        if (s->budget-- <= 0) return false;
        s->path[length] = c;
        if (extend_path(s, length + 1)) return true;
    }
    return false;
}

// The index in the pool of a certificate with the same bytes, or -1.
int pool_find(const cert_pool &pool, int count, const der_elem &whole) {
    for (int i = 0; i < count; i++)
        if (same_bytes(pool.certs[i].whole, whole)) return i;
    return -1;
}

void subject_text(const cert_fields &cert, char out[128]) {
    char cn[256] = "";
    read_name_attribute(cert.subject, OID_COMMON_NAME, sizeof OID_COMMON_NAME, cn);
    snprintf(out, 128, "CN=%.*s", 124, cn);
}

}  // namespace

void judge_chain(const uint8_t *signer, size_t signer_len, const uint8_t *certs, size_t certs_len,
                 const trust_store *store, int64_t when, chain_result *result) {
    memset(result, 0, sizeof *result);
    result->verdict = CHAIN_UNTRUSTED;
    cert_fields signer_fields;
    if (!signer || !read_cert_fields(signer, signer_len, &signer_fields)) return;

    const int store_count = store ? store->count : 0;
    const int room = store_count + kMaxMessageCerts + 1;
    cert_pool pool = {static_cast<cert_fields *>(malloc(sizeof(cert_fields) * (size_t)room)),
                      static_cast<bool *>(malloc(sizeof(bool) * (size_t)room)), 0};
    if (!pool.certs || !pool.anchor) {
        free(pool.certs);
        free(pool.anchor);
        subject_text(signer_fields, result->subjects[0]);
        result->length = 1;
        return;
    }
    for (int i = 0; i < store_count; i++) {
        pool.certs[pool.count] = store->certs[i];
        pool.anchor[pool.count++] = true;
    }
    int start = pool_find(pool, pool.count, signer_fields.whole);
    if (start < 0) {
        start = pool.count;
        pool.certs[pool.count] = signer_fields;
        pool.anchor[pool.count++] = false;
    }
    der_walk w = {certs, certs ? certs_len : 0};
    der_elem e;
    for (int taken = 0; taken < kMaxMessageCerts && walk_take_any(&w, &e); taken++) {
        cert_fields fields;
        if (e.tag != 0x30 || !read_cert_fields(e.start, e.total, &fields) ||
            pool_find(pool, pool.count, fields.whole) >= 0)
            continue;
        pool.certs[pool.count] = fields;
        pool.anchor[pool.count++] = false;
    }

    path_search s;
    memset(&s, 0, sizeof s);
    s.pool = &pool;
    s.when = when;
    s.budget = kMaxCandidates;
    s.path[0] = start;
    s.verdict = CHAIN_UNTRUSTED;
    extend_path(&s, 1);

    result->verdict = s.verdict;
    result->length = s.best_length;
    for (int i = 0; i < s.best_length; i++) subject_text(pool.certs[s.best[i]], result->subjects[i]);
    free(pool.certs);
    free(pool.anchor);
}
