// Certificate paths (RFC 5280 section 6, in part): the trust store, and
// the bounded search for a path from a signer up to the store, each link
// checked by the issuer's signature, the validity at a given time and the
// constraints of the issuer's extensions, and the reason a path fails.
// Revocation is judged above, by the verifier (verify/revocation_check).
#include "cms/trust_path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "base/files.h"
#include "cms/credentials.h"
#include "cms/oids.h"
#include "cms/signature_algorithm.h"

// keyUsage bits (RFC 5280 section 4.2.1.3), in the first content byte.
static constexpr uint8_t kDigitalSignature = 0x80, kNonRepudiation = 0x40, kKeyCertSign = 0x04;

/* ---- Trust store ------------------------------------------------------------- */

namespace {

constexpr int kMaxStoreCerts = 4096;
constexpr int kMaxStoreFiles = 8192;        // directory entries looked at
constexpr long kMaxStoreFileSize = 16 << 20;  // one PEM bundle or DER file

// Takes the DER copy into the store when it reads as a certificate (the
// store then owns it); otherwise frees it.
void store_add(trust_store *store, uint8_t *der, size_t len) {
    x509_cert fields;
    if (store->count >= kMaxStoreCerts || x509_read(der, len, &fields) != X509_OK) {
        free(der);
        return;
    }
    if (store->count == store->cap) {
        int cap = store->cap ? 2 * store->cap : 64;
        uint8_t **blocks = static_cast<uint8_t **>(realloc(store->blocks, sizeof(uint8_t *) * (size_t)cap));
        if (blocks) store->blocks = blocks;
        x509_cert *certs = static_cast<x509_cert *>(realloc(store->certs, sizeof(x509_cert) * (size_t)cap));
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
// or the file as one DER certificate.  READ_OK (an empty file adds
// nothing), or why it cannot be read.
read_result store_add_file(trust_store *store, const char *path) {
    uint8_t *data = nullptr;
    size_t n = 0;
    read_result r = read_whole_file(path, kMaxStoreFileSize, 1, &data, &n);
    if (r == READ_EMPTY) return READ_OK;
    if (r != READ_OK) return r;
    data[n] = 0;
    const char *text = reinterpret_cast<const char *>(data);
    if (strstr(text, "-----BEGIN")) {
        const char *from = text;
        for (;;) {
            size_t len = 0;
            const char *block_end = nullptr;
            uint8_t *der = pem_decode(from, kPemCertificate, &len, &block_end);
            if (!der) break;
            store_add(store, der, len);
            from = block_end;
        }
        free(data);
    } else {
        store_add(store, data, n);
    }
    return READ_OK;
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

// Why the store at path cannot be read, or null when it was: the system's
// reason (errno as the failed call left it) or the file's.
const char *store_fault(trust_store *store, const char *path, char *text, size_t size) {
    struct stat st;
    if (stat(path, &st) != 0) return strerror_r(errno, text, size);
    if (S_ISDIR(st.st_mode)) return store_add_directory(store, path) ? nullptr : strerror_r(errno, text, size);
    switch (store_add_file(store, path)) {
    case READ_OK:
    case READ_EMPTY: return nullptr;
    case READ_CANNOT_OPEN: return strerror_r(errno, text, size);
    case READ_BAD_SIZE: return "it is not a regular file";
    case READ_TOO_LARGE: return "it is larger than the 16 MiB limit";
    case READ_NO_MEMORY: return "Out of memory";
    }
    return nullptr;
}

}  // namespace

bool trust_store_add_copy(trust_store *store, const uint8_t *der, size_t len) {
    uint8_t *copy = static_cast<uint8_t *>(malloc(len ? len : 1));
    if (!copy) return false;
    memcpy(copy, der, len);
    int before = store->count;
    store_add(store, copy, len);  // frees the copy when it does not take it
    return store->count > before;
}

int trust_store_load(const char *path, trust_store *store) {
    memset(store, 0, sizeof *store);
    if (!path) path = kSystemTrustBundle;
    char text[128];
    const char *fault = store_fault(store, path, text, sizeof text);
    if (fault) {
        snprintf(store->error, sizeof store->error, "Trust store cannot be read: %s: %s", path, fault);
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

bool certificate_signed_by(const x509_cert &child, const x509_cert &issuer) {
    return der_same(child.algorithm, child.tbs_algorithm) &&
           signed_element_verifies(child.tbs, child.algorithm, child.signature, issuer);
}

namespace {

// May `candidate` have issued `child`: its subject is the child's issuer,
// and where both name a key identifier, they are the same.
bool may_have_issued(const x509_cert &candidate, const x509_cert &child) {
    if (!der_same(candidate.subject, child.issuer)) return false;
    if (child.has_authority_key_id && candidate.has_subject_key_id)
        return child.authority_key_id.len == candidate.subject_key_id.len &&
               memcmp(child.authority_key_id.content, candidate.subject_key_id.content, child.authority_key_id.len) ==
                   0;
    return true;
}

// Why the certificate's validity does not hold `when`, or REASON_NONE.
chain_reason validity_fault(const x509_cert &cert, int64_t when) {
    if (!cert.dates_read || when > cert.valid_until) return REASON_EXPIRED;
    return when < cert.valid_from ? REASON_NOT_YET_VALID : REASON_NONE;
}

// The checks of a whole path, signer first and a store certificate last:
// REASON_NONE when it holds, else the first check that fails.
chain_reason path_fault(const x509_cert *const *path, int length, int64_t when) {
    const x509_cert &signer = *path[0];
    if (signer.has_key_usage && !(signer.key_usage[0] & (kDigitalSignature | kNonRepudiation)))
        return REASON_KEY_USAGE;
    for (int i = 0; i < length; i++) {
        const x509_cert &cert = *path[i];
        if (chain_reason fault = validity_fault(cert, when)) return fault;
        if (cert.unknown_critical) return REASON_CRITICAL_EXTENSION;
        if (i == 0) continue;
        // An issuer: a CA, allowed to sign certificates, with no more CA
        // certificates below it than its pathLenConstraint allows.
        if (!cert.has_basic_constraints || !cert.ca) return REASON_NOT_CA;
        if (cert.path_len >= 0 && i - 1 > cert.path_len) return REASON_PATH_LENGTH;
        if (cert.has_key_usage && !(cert.key_usage[0] & kKeyCertSign)) return REASON_KEY_USAGE;
        if (!certificate_signed_by(*path[i - 1], cert)) return REASON_BAD_SIGNATURE;
    }
    return REASON_NONE;
}

// The certificates a path may use: the store's, then the message's own
// that are not in the store.
struct cert_pool {
    x509_cert *certs;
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
    chain_reason reason;  // of the path kept
};

void keep_path(path_search *s, int length, chain_verdict verdict, chain_reason reason) {
    memcpy(s->best, s->path, sizeof(int) * (size_t)length);
    s->best_length = length;
    s->verdict = verdict;
    s->reason = reason;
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
        const x509_cert *path[kMaxPathLength] = {};
        for (int i = 0; i < length; i++) path[i] = &pool.certs[s->path[i]];
        chain_reason fault = path_fault(path, length, s->when);
        if (fault == REASON_NONE) {
            keep_path(s, length, CHAIN_TRUSTED, REASON_NONE);
            return true;
        }
        if (s->verdict != CHAIN_INVALID) keep_path(s, length, CHAIN_INVALID, fault);
        return false;
    }
    if (s->verdict == CHAIN_UNTRUSTED && length > s->best_length)
        keep_path(s, length, CHAIN_UNTRUSTED, REASON_NO_PATH);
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
        if (der_same(pool.certs[i].whole, whole)) return i;
    return -1;
}

void subject_text(const x509_cert &cert, char out[128]) {
    char cn[256] = "";
    read_name_attribute(cert.subject, OID_COMMON_NAME, sizeof OID_COMMON_NAME, cn);
    snprintf(out, 128, "CN=%.*s", 124, cn);
}

}  // namespace

void judge_chain(const uint8_t *signer, size_t signer_len, const uint8_t *certs, size_t certs_len,
                 const trust_store *store, int64_t when, chain_result *result) {
    memset(result, 0, sizeof *result);
    result->verdict = CHAIN_UNTRUSTED;
    result->reason = REASON_NO_PATH;
    x509_cert signer_fields;
    if (!signer || x509_read(signer, signer_len, &signer_fields) != X509_OK) return;

    const int store_count = store ? store->count : 0;
    const int room = store_count + kMaxMessageCerts + 1;
    cert_pool pool = {static_cast<x509_cert *>(malloc(sizeof(x509_cert) * (size_t)room)),
                      static_cast<bool *>(malloc(sizeof(bool) * (size_t)room)), 0};
    if (!pool.certs || !pool.anchor) {
        free(pool.certs);
        free(pool.anchor);
        subject_text(signer_fields, result->subjects[0]);
        result->certs[0] = signer_fields.whole;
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
        x509_cert fields;
        if (e.tag != 0x30 || x509_read(e.start, e.total, &fields) != X509_OK ||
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
    s.reason = REASON_NO_PATH;
    extend_path(&s, 1);

    result->verdict = s.verdict;
    result->reason = s.reason;
    result->length = s.best_length;
    for (int i = 0; i < s.best_length; i++) {
        subject_text(pool.certs[s.best[i]], result->subjects[i]);
        result->certs[i] = pool.certs[s.best[i]].whole;
    }
    free(pool.certs);
    free(pool.anchor);
}
