// Certificates and signed messages: DER reading and writing, the X.509
// reader, signing credentials from PEM or PKCS#12 (with PBES2 decryption),
// and building and checking PKCS#7 SignedData.  Owns the growable byte
// buffer that the builders share and the whole-file reader that the
// services use too.  Fields are found by walking DER elements
// one at a time and by searching the bytes for OBJECT IDENTIFIER elements.
#include "cms/asn1.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/mman.h>
#include <sys/stat.h>

#include "crypto/aes.h"
#include "crypto/bignum.h"
#include "cms/der.h"
#include "crypto/sha256.h"
#include "base/text.h"

/* ---- Growable byte buffer ------------------------------------------------ */

bool buf_init(byte_buf *buf, size_t cap) {
    buf->len = 0;
    buf->cap = cap ? cap : 1;
    buf->data = static_cast<uint8_t *>(malloc(buf->cap));
    if (!buf->data) buf->cap = 0;
    return buf->data != nullptr;
}

void buf_put(byte_buf *buf, const void *bytes, size_t len) {
    if (!buf->data) return;
    if (len > buf->cap - buf->len) {
        size_t cap = buf->cap;
        while (len > cap - buf->len) {
            if (cap > SIZE_MAX / 2) {
                buf_free(buf);
                return;
            }
            cap *= 2;
        }
        uint8_t *grown = static_cast<uint8_t *>(realloc(buf->data, cap));
        if (!grown) {
            buf_free(buf);
            return;
        }
        buf->data = grown;
        buf->cap = cap;
    }
    if (len) memcpy(buf->data + buf->len, bytes, len);
    buf->len += len;
}

void buf_free(byte_buf *buf) {
    free(buf->data);
    buf->data = nullptr;
    buf->len = 0;
    buf->cap = 0;
}

/* ---- Whole files -------------------------------------------------------- */

// A large buffer is better served by huge pages: far fewer page faults
// while the file is read into it and fewer TLB misses while it is hashed.
// Only advice: the kernel may ignore it.
void advise_huge_pages(void *data, size_t n) {
    constexpr size_t kPage = 4096, kWorthIt = 8u << 20;
    if (n < kWorthIt) return;
    uintptr_t from = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~uintptr_t(kPage - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(data) + n) & ~uintptr_t(kPage - 1);
    madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
}

read_result read_whole_file(const char *path, long max_size, size_t spare, uint8_t **data,
                            size_t *n) {
    FILE *file = fopen(path, "rb");
    if (!file) return READ_CANNOT_OPEN;
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) {  // a folder is no file to read
        fclose(file);
        return READ_CANNOT_OPEN;
    }
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
    if (size < 1 || size > max_size || fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        return READ_BAD_SIZE;
    }
    uint8_t *bytes = static_cast<uint8_t *>(malloc(static_cast<size_t>(size) + spare));
    if (!bytes) {
        fclose(file);
        return READ_NO_MEMORY;
    }
    advise_huge_pages(bytes, static_cast<size_t>(size) + spare);
    *n = fread(bytes, 1, static_cast<size_t>(size), file);
    fclose(file);
    *data = bytes;
    return READ_OK;
}

/* ---- DER writing --------------------------------------------------------- */

// Writes the identifier and minimal length octets of an element with len
// content bytes into head (room for 6); their count, or 0 when len needs
// more than four length bytes.
static size_t der_header(uint8_t tag, size_t len, uint8_t head[6]) {
    head[0] = tag;
    if (len < 0x80) {
        head[1] = static_cast<uint8_t>(len);
        return 2;
    }
    size_t k = len <= 0xFF ? 1 : len <= 0xFFFF ? 2 : len <= 0xFFFFFF ? 3 : len <= 0xFFFFFFFF ? 4 : 0;
    if (!k) return 0;
    head[1] = static_cast<uint8_t>(0x80 | k);
    for (size_t i = 0; i < k; i++) head[2 + i] = static_cast<uint8_t>(len >> (8 * (k - 1 - i)));
    return k + 2;
}

// Appends the header of an element with len content bytes.
static void buf_put_header(byte_buf *buf, uint8_t tag, size_t len) {
    uint8_t head[6];
    size_t n = der_header(tag, len, head);
    if (!n) buf_free(buf);
    buf_put(buf, head, n);
}

// Appends one whole element: header, then the content.
static void buf_put_tlv(byte_buf *buf, uint8_t tag, const void *content, size_t len) {
    buf_put_header(buf, tag, len);
    buf_put(buf, content, len);
}

void buf_wrap_tlv(byte_buf *buf, uint8_t tag) {
    if (!buf->data) return;
    size_t len = buf->len;
    uint8_t head[6];
    size_t n = der_header(tag, len, head);
    if (!n) {
        buf_free(buf);
        return;
    }
    buf_put(buf, head, n);  // grows the buffer by the header's size
    if (!buf->data) return;
    memmove(buf->data + n, buf->data, len);
    memcpy(buf->data, head, n);
}

/* ---- DER reading --------------------------------------------------------- */

int asn1_read_elem(const uint8_t *data, size_t size, uint8_t *tag_out,
                   const uint8_t **content_out, size_t *content_len_out, size_t *total_len_out) {
    if (size < 2) return -1;
    *tag_out = data[0];
    size_t header = 2;
    size_t len = data[1];
    if (len & 0x80) {
        size_t k = len & 0x7F;
        if (k < 1 || k > 4 || k + 2 > size) return -1;
        len = 0;
        for (size_t i = 0; i < k; i++) len = len << 8 | data[2 + i];
        header = k + 2;
    }
    if (len > size - header) return -1;
    *content_out = data + header;
    *content_len_out = len;
    *total_len_out = header + len;
    return 0;
}

const uint8_t *find_oid(const uint8_t *data, size_t size, const uint8_t *oid, size_t oid_len) {
    if (!data || size < oid_len + 2) return nullptr;
    const uint8_t *p = data;
    const uint8_t *last = data + (size - oid_len - 2);
    while (p <= last) {
        p = static_cast<const uint8_t *>(memchr(p, 0x06, static_cast<size_t>(last - p) + 1));
        if (!p) return nullptr;
        if (p[1] == oid_len && memcmp(p + 2, oid, oid_len) == 0) return p;
        p++;
    }
    return nullptr;
}

/* ---- Shared helpers ------------------------------------------------------ */

void set_message(char *err, size_t err_size, const char *format, ...) {
    if (!err || !err_size) return;
    va_list args;
    va_start(args, format);
    vsnprintf(err, err_size, format, args);
    va_end(args);
}

static constexpr char kOutOfMemory[] = "Out of memory";

static uint8_t *copy_bytes(const uint8_t *bytes, size_t len) {
    uint8_t *copy = static_cast<uint8_t *>(malloc(len ? len : 1));
    if (copy && len) memcpy(copy, bytes, len);
    return copy;
}

// Overwrites secret bytes, then releases them.
static void wipe_free(uint8_t *bytes, size_t len) {
    if (!bytes) return;
    explicit_bzero(bytes, len);
    free(bytes);
}

// Loads an INTEGER's content, without a leading 00 sign byte, into a number.
// Only the low-order bytes that a qv_bn holds count.
static void load_integer(qv_bn *bn, const der_elem &integer) {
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

// The date of a UTCTime or GeneralizedTime as YYYY-MM-DD into out (32
// bytes); two-digit years are 1950 to 2049.  Other elements leave out as
// it is.  The digits are not checked and the time of day is ignored.
static void format_der_date(const der_elem &time, char out[32]) {
    const uint8_t *c = time.content;
    if (time.tag == 0x17 && time.len > 5) {
        int yy = 10 * (c[0] - '0') + (c[1] - '0');
        snprintf(out, 32, "%04d-%c%c-%c%c", yy >= 50 ? 1900 + yy : 2000 + yy, c[2], c[3], c[4],
                 c[5]);
    } else if (time.tag == 0x18 && time.len > 7) {
        snprintf(out, 32, "%c%c%c%c-%c%c-%c%c", c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    }
}

// The algorithm parameters are skipped by position: a NULL, or nothing.
int read_rsa_public_key(const uint8_t *data, size_t size, qv_bn *n, qv_bn *e) {
    const uint8_t *id = find_oid(data, size, OID_RSA_ENC, sizeof OID_RSA_ENC);
    if (!id) return 1;
    size_t at = static_cast<size_t>(id - data) + 2 + sizeof OID_RSA_ENC;
    if (at < size && data[at] == 0x05) at += 2;
    if (at > size) return -1;
    der_elem bits, key, integer;
    if (!read_tagged(data + at, size - at, 0x03, &bits) || bits.len < 1) return -1;
    if (!read_tagged(bits.content + 1, bits.len - 1, 0x30, &key)) return -1;
    der_walk w = walk_inside(key);
    if (!walk_take(&w, 0x02, &integer)) return -1;
    load_integer(n, integer);
    if (!walk_take(&w, 0x02, &integer)) return -1;
    load_integer(e, integer);
    return 0;
}

/* ---- X.509 certificates (RFC 5280) --------------------------------------- */

// The value of the first attribute of a Name with the given type, as UTF-8
// text decoded by its string type.
void read_name_attribute(const der_elem &name, const uint8_t *oid, size_t oid_len, char out[256]) {
    const uint8_t *id = find_oid(name.content, name.len, oid, oid_len);
    if (!id) return;
    size_t at = static_cast<size_t>(id - name.content) + 2 + oid_len;
    der_elem value;
    if (read_elem(name.content + at, name.len - at, &value))
        x509_string_to_utf8(value.tag, value.content, value.len, out, 256);
}

int parse_x509_cert(const uint8_t *der, size_t len, qv_pfx *pfx) {
    der_elem cert, e;
    if (!read_tagged(der, len, 0x30, &cert)) return -1;
    pfx->cert_der = copy_bytes(der, len);
    if (!pfx->cert_der) return -1;
    pfx->cert_der_len = len;

    der_walk w = walk_inside(cert);
    if (!walk_take(&w, 0x30, &e)) return -1;  // TBSCertificate
    w = walk_inside(e);
    if (read_elem(w.p, w.left, &e) && e.tag == 0xA0) walk_take_any(&w, &e);  // [0] version

    if (!walk_take(&w, 0x02, &e)) return -1;  // serialNumber
    pfx->serial_der = copy_bytes(e.start, e.total);
    if (!pfx->serial_der) return -1;
    pfx->serial_der_len = e.total;

    if (!walk_take_any(&w, &e)) return -1;    // signature algorithm
    if (!walk_take(&w, 0x30, &e)) return -1;  // issuer
    pfx->issuer_der = copy_bytes(e.start, e.total);
    if (!pfx->issuer_der) return -1;
    pfx->issuer_der_len = e.total;

    if (!walk_take(&w, 0x30, &e)) return -1;  // validity
    der_walk dates = walk_inside(e);
    der_elem time;
    if (walk_take_any(&dates, &time)) {
        format_der_date(time, pfx->not_before);
        if (walk_take_any(&dates, &time)) format_der_date(time, pfx->not_after);
    }

    if (!walk_take(&w, 0x30, &e)) return -1;  // subject
    if (e.len > 4) {
        read_name_attribute(e, OID_COMMON_NAME, sizeof OID_COMMON_NAME, pfx->subject_cn);
        read_name_attribute(e, OID_ORG_NAME, sizeof OID_ORG_NAME, pfx->subject_org);
    }

    if (!walk_take(&w, 0x30, &e) || e.len <= 10) return -1;  // subjectPublicKeyInfo
    return read_rsa_public_key(e.content, e.len, &pfx->cert_n, &pfx->cert_e) == 0 ? 0 : -1;
}

/* ---- Private keys and PEM ------------------------------------------------ */

int parse_rsa_privkey(const uint8_t *der, size_t len, qv_rsa_key *key) {
    der_elem seq, integer;
    if (!read_tagged(der, len, 0x30, &seq)) return -1;
    der_walk w = walk_inside(seq);
    if (!walk_take(&w, 0x02, &integer)) return -1;  // version, not kept
    qv_bn *const fields[] = {&key->n, &key->e, &key->d, &key->p,
                             &key->q, &key->dp, &key->dq, &key->qinv};
    for (qv_bn *field : fields) {
        if (!walk_take(&w, 0x02, &integer)) return -1;
        load_integer(field, integer);
    }
    key->n_bytes = (qv_bn_bit_length(&key->n) + 7) / 8;
    return 0;
}

// The 6-bit value of a Base64 character (RFC 4648), or -1.
static int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

uint8_t *pem_decode(const char *text, const char *marker, size_t *out_len, const char **block_end) {
    const char *begin = strstr(text, marker);
    if (!begin) return nullptr;
    const char *body = strchr(begin, '\n');
    if (!body) return nullptr;
    body++;
    const char *end = strstr(body, "-----END");
    if (!end) return nullptr;
    if (block_end) *block_end = end;
    size_t chars = static_cast<size_t>(end - body);
    uint8_t *out = static_cast<uint8_t *>(malloc(chars ? chars : 1));
    if (!out) return nullptr;
    size_t n = 0;
    uint32_t bits = 0;
    int pending = 0;
    for (const char *c = body; c < end && *c != '='; c++) {
        int v = base64_value(*c);
        if (v < 0) continue;  // white space, hyphens and anything else
        bits = (bits << 6 | static_cast<uint32_t>(v)) & 0xFFFFFF;
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out[n++] = static_cast<uint8_t>(bits >> pending);
        }
    }
    *out_len = n;
    return out;
}

static constexpr char kCertMarker[] = "-----BEGIN CERTIFICATE-----";
static constexpr char kRsaKeyMarker[] = "-----BEGIN RSA PRIVATE KEY-----";
static constexpr char kPkcs8KeyMarker[] = "-----BEGIN PRIVATE KEY-----";

// Reads a PEM key block: a PKCS#1 RSAPrivateKey, or one inside the OCTET
// STRING (two-byte length form) of a PKCS#8 PrivateKeyInfo.
static bool read_pem_key(const uint8_t *der, size_t len, qv_rsa_key *key) {
    if (parse_rsa_privkey(der, len, key) == 0) return key->n_bytes != 0;
    for (size_t p = 4; p < len; p++) {
        if (der[p - 4] != 0x04 || der[p - 3] != 0x82 || der[p] != 0x30) continue;
        size_t inner = static_cast<size_t>(der[p - 2]) * 256 + der[p - 1];
        if (inner > len - p) inner = len - p;
        if (parse_rsa_privkey(der + p, inner, key) == 0) break;
    }
    return key->n_bytes != 0;
}

/* ---- Choosing the signer's certificate ----------------------------------- */

// A credentials file may hold several certificates (a chain, in any order):
// the signer's is the first whose public key is the private key's.  When a
// chain is asked for, the search goes on to the end and every other
// certificate is kept in it.
struct cert_choice {
    const qv_rsa_key *key;  // null when the key did not read: the first readable certificate ends the search
    bool offered;           // a certificate was handed in
    bool read;              // one of them read
    bool chosen;            // one of them matched and now fills the record
    cert_chain *chain;      // null when only the signer's certificate is wanted
};

static bool key_matches_cert(const qv_rsa_key &key, const qv_pfx &cert) {
    return qv_bn_cmp(&key.n, &cert.cert_n) == 0 && qv_bn_cmp(&key.e, &cert.cert_e) == 0;
}

// Keeps a copy of the certificate element at der in the chain.  Any
// certificate counts, whatever its key: an issuer's key need not be RSA.
static void keep_chain_cert(cert_chain *chain, const uint8_t *der, size_t len) {
    der_elem cert;
    if (chain->count >= kMaxChainCerts || !read_tagged(der, len, 0x30, &cert)) return;
    uint8_t *copy = copy_bytes(cert.start, cert.total);
    if (!copy) return;
    chain->der[chain->count] = copy;
    chain->len[chain->count] = cert.total;
    chain->count++;
}

// Reads one candidate certificate; when it is the signer's, its members move
// into pfx next to the key, and otherwise it joins the chain.  True when the
// search is over.
static bool offer_cert(cert_choice *choice, const uint8_t *der, size_t len, qv_pfx *pfx) {
    choice->offered = true;
    qv_pfx candidate;
    memset(&candidate, 0, sizeof candidate);
    bool signer = false;
    if (parse_x509_cert(der, len, &candidate) == 0) {
        choice->read = true;
        if (!choice->chosen && choice->key && key_matches_cert(*choice->key, candidate)) {
            candidate.key = pfx->key;
            *pfx = candidate;
            explicit_bzero(&candidate, sizeof candidate);
            choice->chosen = signer = true;
        }
    }
    qv_pfx_free(&candidate);
    if (choice->chain && !signer) keep_chain_cert(choice->chain, der, len);
    if (!choice->key) return choice->read;
    return choice->chosen && !choice->chain;
}

void cert_chain_free(cert_chain *chain) {
    if (!chain) return;
    for (int i = 0; i < chain->count; i++) free(chain->der[i]);
    memset(chain, 0, sizeof *chain);
}

// Takes out of the chain the copies of the signer's own certificate.
static void drop_signer_copies(cert_chain *chain, const qv_pfx &pfx) {
    int kept = 0;
    for (int i = 0; i < chain->count; i++) {
        der_elem own;
        bool same = read_tagged(pfx.cert_der, pfx.cert_der_len, 0x30, &own) && own.total == chain->len[i] &&
                    memcmp(own.start, chain->der[i], own.total) == 0;
        if (same) {
            free(chain->der[i]);
            continue;
        }
        chain->der[kept] = chain->der[i];
        chain->len[kept] = chain->len[i];
        kept++;
    }
    chain->count = kept;
}

/* ---- Credentials from PEM ------------------------------------------------ */

static int load_pem(const char *text, qv_pfx *pfx, cert_chain *chain, char *err, size_t err_size) {
    size_t cert_len = 0;
    const char *block_end = nullptr;
    uint8_t *cert = pem_decode(text, kCertMarker, &cert_len, &block_end);
    if (!cert) {
        set_message(err, err_size, "No CERTIFICATE found in PEM");
        return -1;
    }
    size_t key_len = 0;
    uint8_t *key = pem_decode(text, kRsaKeyMarker, &key_len);
    if (!key) key = pem_decode(text, kPkcs8KeyMarker, &key_len);
    if (!key) {
        free(cert);
        set_message(err, err_size, "No PRIVATE KEY found in PEM");
        return -1;
    }
    bool key_read = read_pem_key(key, key_len, &pfx->key);
    wipe_free(key, key_len);

    cert_choice choice = {key_read ? &pfx->key : nullptr, false, false, false, chain};
    bool done = offer_cert(&choice, cert, cert_len, pfx);
    free(cert);
    // Blocks do not nest: the next one begins after this one's END line, so
    // that a marker inside a block is not decoded again as a block of its own.
    while (!done) {
        cert = pem_decode(block_end, kCertMarker, &cert_len, &block_end);
        if (!cert) break;
        done = offer_cert(&choice, cert, cert_len, pfx);
        free(cert);
    }

    if (!choice.read) set_message(err, err_size, "Failed to parse X.509 certificate");
    else if (!key_read) set_message(err, err_size, "Failed to parse RSA private key");
    else if (!choice.chosen) set_message(err, err_size, "Private key does not match the certificate");
    return choice.chosen ? 0 : -1;
}

/* ---- Credentials from PKCS#12 (RFC 7292) and PBES2 (RFC 8018) ------------ */

int decrypt_pbes2(const uint8_t *data, size_t size, const char *password, uint8_t **out,
                  size_t *out_len, pbes2_budget *budget) {
    if (size <= 10) return -1;
    if (budget && budget->parts-- <= 0) return -1;
    const uint8_t *end = data + size;
    const uint8_t *kdf = find_oid(data, size, OID_PBKDF2, sizeof OID_PBKDF2);
    if (!kdf) return -1;
    der_walk w = walk_range(kdf + 2 + sizeof OID_PBKDF2, end);
    der_elem salt, count, iv, ciphertext;
    if (read_elem(w.p, w.left, &salt) && salt.tag == 0x30) w = walk_inside(salt);  // PBKDF2-params
    if (!walk_take(&w, 0x04, &salt) || !walk_take(&w, 0x02, &count)) return -1;
    uint32_t iterations = 0;
    for (size_t i = 0; i < count.len; i++) iterations = iterations << 8 | count.content[i];

    int32_t key_bits = 256;
    const uint8_t *cipher = find_oid(data, size, OID_AES256_CBC, sizeof OID_AES256_CBC);
    if (!cipher) {
        key_bits = 128;
        cipher = find_oid(data, size, OID_AES128_CBC, sizeof OID_AES128_CBC);
    }
    if (!cipher) return -1;
    w = walk_range(cipher + 2 + sizeof OID_AES256_CBC, end);
    if (!walk_take(&w, 0x04, &iv) || iv.len != 16 || !walk_take_any(&w, &ciphertext)) return -1;
    if (iterations > PBES2_MAX_ITERATIONS) return -1;
    if (budget) {
        if (iterations > budget->iterations || ciphertext.len > budget->ciphertext) return -1;
        budget->iterations -= iterations;
        budget->ciphertext -= ciphertext.len;
    }

    const char *pw = password ? password : "";
    uint8_t key[32];
    qv_pbkdf2_sha256(reinterpret_cast<const uint8_t *>(pw), strlen(pw), salt.content, salt.len,
                     static_cast<int32_t>(iterations), key, static_cast<size_t>(key_bits / 8));
    uint8_t *plain = static_cast<uint8_t *>(malloc(ciphertext.len ? ciphertext.len : 1));
    if (!plain) {
        explicit_bzero(key, sizeof key);
        return -1;
    }
    size_t plain_len = 0;
    int r = qv_aes_cbc_decrypt(key, key_bits, iv.content, ciphertext.content, ciphertext.len,
                               plain, &plain_len);
    explicit_bzero(key, sizeof key);
    if (r != 0) {
        wipe_free(plain, ciphertext.len);
        return -2;
    }
    *out = plain;
    *out_len = plain_len;
    return 0;
}

// Reads the key of a key bag: a PKCS#1 RSAPrivateKey, or the first OCTET
// STRING inside that holds one (the PrivateKeyInfo form).
static bool read_pkcs12_key(const uint8_t *bytes, size_t len, qv_rsa_key *key) {
    if (parse_rsa_privkey(bytes, len, key) == 0) return true;
    for (size_t i = 0; i + 4 < len; i++) {
        der_elem octets;
        if (bytes[i] == 0x04 && bytes[i + 4] == 0x30 && read_tagged(bytes + i, len - i, 0x04, &octets) &&
            parse_rsa_privkey(octets.content, octets.len, key) == 0)
            return true;
    }
    return false;
}

// Offers the certificate of every certBag in data[0, size), in order, until
// the signer's is found.  True when the search is over.
static bool offer_cert_bags(cert_choice *choice, const uint8_t *data, size_t size, qv_pfx *pfx) {
    const uint8_t *end = data + size;
    constexpr size_t kBagId = 2 + sizeof OID_CERT_BAG;
    constexpr size_t kCertId = 2 + sizeof OID_X509_CERT;
    // The certificate of a bag is the first x509Certificate identifier after
    // it, so bags before one identifier share it: it is searched for once
    // and offered once.
    const uint8_t *id = nullptr, *offered = nullptr;
    for (const uint8_t *bag = find_oid(data, size, OID_CERT_BAG, sizeof OID_CERT_BAG); bag;
         bag = find_oid(bag + kBagId, static_cast<size_t>(end - bag) - kBagId, OID_CERT_BAG,
                        sizeof OID_CERT_BAG)) {
        if (!id || id < bag)
            id = find_oid(bag, static_cast<size_t>(end - bag), OID_X509_CERT, sizeof OID_X509_CERT);
        if (!id) break;  // none after this bag, so none after the later ones
        if (id == offered) continue;
        offered = id;
        der_elem value, octets;
        if (!read_tagged(id + kCertId, static_cast<size_t>(end - id) - kCertId, 0xA0, &value) ||
            !read_tagged(value.content, value.len, 0x04, &octets))
            continue;
        if (offer_cert(choice, octets.content, octets.len, pfx)) return true;
    }
    return false;
}

// The key bag's private key bytes, decrypted when shrouded: 0 with *key (the
// caller wipes and frees it) and *key_pbes2, the PBES2 identifier that
// protected it (null for a plain keyBag); -1 with a message.
static int pkcs12_key_bytes(const uint8_t *data, size_t size, const char *password,
                            pbes2_budget *budget, uint8_t **key, size_t *key_len,
                            const uint8_t **key_pbes2, char *err, size_t err_size) {
    const uint8_t *end = data + size;
    const uint8_t *bag = find_oid(data, size, OID_SHROUDED_KEY, sizeof OID_SHROUDED_KEY);
    if (bag) {
        const uint8_t *pbes2 = find_oid(bag, static_cast<size_t>(end - bag), OID_PBES2, sizeof OID_PBES2);
        if (!pbes2) {
            set_message(err, err_size, "No private key bag found in PFX");
            return -1;
        }
        if (decrypt_pbes2(pbes2, static_cast<size_t>(end - pbes2), password, key, key_len, budget) != 0) {
            set_message(err, err_size, "Failed to decrypt private key (check password)");
            return -1;
        }
        *key_pbes2 = pbes2;
        return 0;
    }
    bag = find_oid(data, size, OID_KEY_BAG, sizeof OID_KEY_BAG);
    der_elem value;
    constexpr size_t kBagId = 2 + sizeof OID_KEY_BAG;
    if (!bag || !read_tagged(bag + kBagId, static_cast<size_t>(end - bag) - kBagId, 0xA0, &value)) {
        set_message(err, err_size, "No private key bag found in PFX");
        return -1;
    }
    *key = copy_bytes(value.content, value.len);
    if (!*key) {
        set_message(err, err_size, kOutOfMemory);
        return -1;
    }
    *key_len = value.len;
    *key_pbes2 = nullptr;
    return 0;
}

// What one container may spend on its PBES2 parts: parts tried, and PBKDF2
// iterations over all of them (eight parts of the largest count).  Their
// ciphertexts may add up to the container's size.
static constexpr int kMaxPbes2Parts = 16;
static constexpr int64_t kMaxPbes2Iterations = int64_t{8} * PBES2_MAX_ITERATIONS;

// Reads the key, then the signer's certificate: first from the plain
// certBags, then from each PBES2-encrypted part in order.  The integrity MAC
// is not checked; the password serves decryption only.
static int load_pkcs12(const uint8_t *data, size_t size, const char *password, qv_pfx *pfx,
                       cert_chain *chain, char *err, size_t err_size) {
    if (size <= 12) {
        set_message(err, err_size, "No private key bag found in PFX");
        return -1;
    }
    // Real containers hold a few PBES2 parts that do not overlap; a hostile
    // one may hold thousands, each asking for costly iterations or with a
    // ciphertext that runs over all the later ones.
    pbes2_budget budget = {kMaxPbes2Parts, kMaxPbes2Iterations, size};
    uint8_t *key = nullptr;
    size_t key_len = 0;
    const uint8_t *key_pbes2 = nullptr;
    if (pkcs12_key_bytes(data, size, password, &budget, &key, &key_len, &key_pbes2, err, err_size) != 0)
        return -1;
    if (!read_pkcs12_key(key, key_len, &pfx->key)) {
        wipe_free(key, key_len);
        set_message(err, err_size, "Failed to parse decrypted RSA private key");
        return -1;
    }

    const uint8_t *end = data + size;
    constexpr size_t kPbes2Id = 2 + sizeof OID_PBES2;
    cert_choice choice = {&pfx->key, false, false, false, chain};
    bool done = offer_cert_bags(&choice, data, size, pfx);
    for (const uint8_t *p = find_oid(data, size, OID_PBES2, sizeof OID_PBES2); !done && p;
         p = find_oid(p + kPbes2Id, static_cast<size_t>(end - p) - kPbes2Id, OID_PBES2,
                      sizeof OID_PBES2)) {
        // The part that protected the key was decrypted already.
        uint8_t *plain = key;
        size_t plain_len = key_len;
        if (p != key_pbes2 &&
            decrypt_pbes2(p, static_cast<size_t>(end - p), password, &plain, &plain_len, &budget) != 0)
            continue;
        if (plain_len > 12) done = offer_cert_bags(&choice, plain, plain_len, pfx);
        if (plain != key) wipe_free(plain, plain_len);
    }
    wipe_free(key, key_len);

    if (!choice.offered) set_message(err, err_size, "No X.509 certificate found in PFX");
    else if (!choice.read) set_message(err, err_size, "Failed to parse X.509 certificate in PFX");
    else if (!choice.chosen) set_message(err, err_size, "Private key does not match the certificate");
    return choice.chosen ? 0 : -1;
}

/* ---- Loading credentials ------------------------------------------------- */

static constexpr long kMaxCredentialsSize = 10485760;

// Reads the whole credentials file, with a zero byte after what was read.
// 0 with *data (the caller wipes and frees size + 1 bytes) and *size, the
// bytes actually read; -1 with a message.
static int read_credentials(const char *path, uint8_t **data, size_t *size, char *err,
                            size_t err_size) {
    switch (path ? read_whole_file(path, kMaxCredentialsSize, 1, data, size) : READ_CANNOT_OPEN) {
    case READ_OK: break;
    case READ_CANNOT_OPEN:
        set_message(err, err_size, "Failed to open certificate file: %s", path ? path : "");
        return -1;
    case READ_BAD_SIZE: set_message(err, err_size, "Invalid certificate file size"); return -1;
    case READ_NO_MEMORY: set_message(err, err_size, kOutOfMemory); return -1;
    }
    (*data)[*size] = 0;
    return 0;
}

int qv_pfx_load(const char *path, const char *password, qv_pfx *pfx, char *err, size_t err_size) {
    return pfx_load_with_chain(path, password, pfx, nullptr, err, err_size);
}

int pfx_load_with_chain(const char *path, const char *password, qv_pfx *pfx, cert_chain *chain,
                        char *err, size_t err_size) {
    if (chain) memset(chain, 0, sizeof *chain);
    if (!pfx) return -1;
    memset(pfx, 0, sizeof *pfx);
    uint8_t *data = nullptr;
    size_t size = 0;
    if (read_credentials(path, &data, &size, err, err_size) != 0) return -1;
    const char *text = reinterpret_cast<const char *>(data);
    int r = strstr(text, "-----BEGIN") ? load_pem(text, pfx, chain, err, err_size)
                                       : load_pkcs12(data, size, password, pfx, chain, err, err_size);
    wipe_free(data, size + 1);
    if (r != 0) {
        qv_pfx_free(pfx);  // no key material outlives a failed load
        cert_chain_free(chain);
    } else if (chain) {
        drop_signer_copies(chain, *pfx);
    }
    return r;
}

void qv_pfx_free(qv_pfx *pfx) {
    if (!pfx) return;
    free(pfx->cert_der);
    free(pfx->serial_der);
    free(pfx->issuer_der);
    explicit_bzero(pfx, sizeof *pfx);
}

/* ---- PKCS#7 SignedData (RFC 2315, RFC 5652) ------------------------------ */

// Fixed fragments of the message, copied verbatim.
static constexpr uint8_t attr_content_type[26] = {
    0x30, 0x18, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03,
    0x31, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
static constexpr uint8_t attr_digest_hdr[17] = {0x30, 0x2F, 0x06, 0x09, 0x2A, 0x86,
                                                0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09,
                                                0x04, 0x31, 0x22, 0x04, 0x20};
static constexpr uint8_t attr_time_hdr[17] = {0x30, 0x1C, 0x06, 0x09, 0x2A, 0x86,
                                              0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09,
                                              0x05, 0x31, 0x0F, 0x17, 0x0D};
static constexpr uint8_t alg_sha256[15] = {0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                           0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00};
static constexpr uint8_t alg_rsa[15] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                        0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
static constexpr uint8_t encap[13] = {0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48,
                                      0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
static constexpr uint8_t version_1[3] = {0x02, 0x01, 0x01};
static constexpr uint8_t oid_signed_data[11] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                0xF7, 0x0D, 0x01, 0x07, 0x02};

// The current time as a 13-character UTCTime, YYMMDDHHMMSSZ.
static void format_utc_now(char out[32]) {
    time_t now = time(nullptr);
    struct tm t;
    if (!gmtime_r(&now, &t)) memset(&t, 0, sizeof t);
    snprintf(out, 32, "%02d%02d%02d%02d%02d%02dZ", t.tm_year % 100, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec);
}

// SHA-256 of the content of the signed attributes as a SET, the form in
// which they are signed.
static void hash_as_set(const uint8_t *content, size_t len, uint8_t out[32]) {
    uint8_t head[6];
    size_t n = der_header(0x31, len, head);
    qv_sha256_ctx ctx;
    qv_sha256_init(&ctx);
    qv_sha256_update(&ctx, head, n);
    qv_sha256_update(&ctx, content, len);
    qv_sha256_final(&ctx, out);
}

void put_digest_attrs(byte_buf *attrs, const uint8_t digest[32]) {
    buf_put(attrs, attr_content_type, sizeof attr_content_type);
    buf_put(attrs, attr_digest_hdr, sizeof attr_digest_hdr);
    buf_put(attrs, digest, 32);
}

void put_signing_time_attr(byte_buf *attrs, const char *signing_time) {
    char now[32];
    const char *time13 = signing_time;
    if (!time13 || strnlen(time13, 14) != 13) {
        format_utc_now(now);
        time13 = now;
    }
    buf_put(attrs, attr_time_hdr, sizeof attr_time_hdr);
    buf_put(attrs, time13, 13);
}

int qv_pkcs7_build_signed_data(const qv_pfx *pfx, const uint8_t digest[32],
                               const char *signing_time, uint8_t **out_der, size_t *out_len,
                               char *err, size_t err_size) {
    return build_signed_data_with_chain(pfx, nullptr, digest, signing_time, out_der, out_len, err, err_size);
}

// The certificates field: the signer's certificate, then the chain's.
static void put_certificates(byte_buf *out, const qv_pfx *pfx, const cert_chain *chain) {
    size_t total = pfx->cert_der_len;
    int extra = chain ? chain->count : 0;
    for (int i = 0; i < extra; i++) total += chain->len[i];
    buf_put_header(out, 0xA0, total);
    buf_put(out, pfx->cert_der, pfx->cert_der_len);
    for (int i = 0; i < extra; i++) buf_put(out, chain->der[i], chain->len[i]);
}

int build_signed_data_with_chain(const qv_pfx *pfx, const cert_chain *chain, const uint8_t digest[32],
                                 const char *signing_time, uint8_t **out_der, size_t *out_len,
                                 char *err, size_t err_size) {
    if (!pfx || !digest || !out_der || !out_len) {
        set_message(err, err_size, "Invalid NULL arguments");
        return -1;
    }
    // The signed attributes, in this order: contentType, messageDigest, signingTime.
    byte_buf attrs;
    if (!buf_init(&attrs, 4096)) {
        set_message(err, err_size, kOutOfMemory);
        return -1;
    }
    put_digest_attrs(&attrs, digest);
    put_signing_time_attr(&attrs, signing_time);
    if (!attrs.data) {
        set_message(err, err_size, kOutOfMemory);
        return -1;
    }
    int result = build_signed_data_from_attrs(pfx, chain, attrs.data, attrs.len, nullptr, 0,
                                              out_der, out_len, err, err_size);
    buf_free(&attrs);
    return result;
}

int build_signed_data_from_attrs(const qv_pfx *pfx, const cert_chain *chain, const uint8_t *attrs,
                                 size_t attrs_len, const uint8_t *unsigned_attrs,
                                 size_t unsigned_len, uint8_t **out_der, size_t *out_len,
                                 char *err, size_t err_size) {
    uint8_t hash[32];
    hash_as_set(attrs, attrs_len, hash);
    uint8_t signature[512];
    int32_t signature_len = 0;
    if (qv_rsa_sign_pkcs1_v15_sha256(&pfx->key, hash, signature, &signature_len) != 0) {
        set_message(err, err_size, "RSA signing failed");
        return -1;
    }

    byte_buf signer_info, signed_data, content_info;
    buf_init(&signer_info, 4096);
    buf_put(&signer_info, version_1, sizeof version_1);
    buf_put_header(&signer_info, 0x30, pfx->issuer_der_len + pfx->serial_der_len);
    buf_put(&signer_info, pfx->issuer_der, pfx->issuer_der_len);
    buf_put(&signer_info, pfx->serial_der, pfx->serial_der_len);
    buf_put(&signer_info, alg_sha256, sizeof alg_sha256);
    buf_put_tlv(&signer_info, 0xA0, attrs, attrs_len);
    buf_put(&signer_info, alg_rsa, sizeof alg_rsa);
    buf_put_tlv(&signer_info, 0x04, signature, static_cast<size_t>(signature_len));
    if (unsigned_attrs) buf_put_tlv(&signer_info, 0xA1, unsigned_attrs, unsigned_len);
    buf_wrap_tlv(&signer_info, 0x30);
    buf_wrap_tlv(&signer_info, 0x31);

    buf_init(&signed_data, 4096);
    buf_put(&signed_data, version_1, sizeof version_1);
    buf_put_tlv(&signed_data, 0x31, alg_sha256, sizeof alg_sha256);
    buf_put(&signed_data, encap, sizeof encap);
    put_certificates(&signed_data, pfx, chain);
    if (signer_info.data) buf_put(&signed_data, signer_info.data, signer_info.len);
    else buf_free(&signed_data);
    buf_free(&signer_info);
    buf_wrap_tlv(&signed_data, 0x30);
    buf_wrap_tlv(&signed_data, 0xA0);

    buf_init(&content_info, 4096);
    buf_put(&content_info, oid_signed_data, sizeof oid_signed_data);
    if (signed_data.data) buf_put(&content_info, signed_data.data, signed_data.len);
    else buf_free(&content_info);
    buf_free(&signed_data);
    buf_wrap_tlv(&content_info, 0x30);
    if (!content_info.data) {
        set_message(err, err_size, kOutOfMemory);
        return -1;
    }
    *out_der = content_info.data;
    *out_len = content_info.len;
    return 0;
}

// The certificates field ([0]) of a ContentInfo holding SignedData, found by
// walking the structure; false when the message is not laid out so.
static bool find_certificates(const uint8_t *der, size_t len, der_elem *certs) {
    der_walk w = {der, len};
    der_elem e;
    if (!walk_take_ber(&w, 0x30, &e)) return false;  // ContentInfo
    w = walk_inside(e);
    if (!walk_take(&w, 0x06, &e) || !walk_take_ber(&w, 0xA0, &e)) return false;
    w = walk_inside(e);
    if (!walk_take_ber(&w, 0x30, &e)) return false;  // SignedData
    w = walk_inside(e);
    return walk_take(&w, 0x02, &e) && walk_take_ber(&w, 0x31, &e) && walk_take_ber(&w, 0x30, &e) &&
           walk_take_ber(&w, 0xA0, certs);
}

// "CN=" and the common name into signer (256 bytes), or "" without a name.
static void format_signer(char *signer, const char *cn) {
    signer[0] = 0;
    int keep = static_cast<int>(utf8_cut_length(cn, strlen(cn), 252));  // whole characters
    if (cn[0]) snprintf(signer, 256, "CN=%.*s", keep, cn);
}

// The signer's names and dates into the caller's outputs (any may be null).
static void report_signer(const qv_pfx &cert, char *signer, char *not_before, char *not_after) {
    if (signer) format_signer(signer, cert.subject_cn);
    if (not_before) snprintf(not_before, 32, "%s", cert.not_before);
    if (not_after) snprintf(not_after, 32, "%s", cert.not_after);
}

static bool signature_verifies(const qv_bn &n, const qv_bn &e, const der_elem &signature,
                               const uint8_t hash[32]) {
    return signature.len <= 512 &&
           qv_rsa_verify_pkcs1_v15_sha256(&n, &e, signature.content,
                                          static_cast<int32_t>(signature.len), hash) == 1;
}

// With several certificates in the message, in any order: the first whose
// key verifies the signature is the signer's, and its names and dates are
// reported.  Null when none does.
static const uint8_t *some_certificate_verifies(const der_elem &certs, const der_elem &signature,
                                                const uint8_t hash[32], char *signer, char *not_before,
                                                char *not_after, size_t *cert_len) {
    der_walk w = walk_inside(certs);
    der_elem cert;
    const uint8_t *verified = nullptr;
    while (!verified && walk_take_any(&w, &cert)) {
        qv_pfx candidate;
        memset(&candidate, 0, sizeof candidate);
        if (cert.tag == 0x30 && parse_x509_cert(cert.start, cert.total, &candidate) == 0 &&
            signature_verifies(candidate.cert_n, candidate.cert_e, signature, hash)) {
            report_signer(candidate, signer, not_before, not_after);
            verified = cert.start;
            *cert_len = cert.total;
        }
        qv_pfx_free(&candidate);
    }
    return verified;
}

static size_t count_elements(const der_elem &e) {
    der_walk w = walk_inside(e);
    der_elem child;
    size_t n = 0;
    while (walk_take_any(&w, &child)) n++;
    return n;
}

int qv_pkcs7_verify_signed_data(const uint8_t *der, size_t der_len, const uint8_t digest[32],
                                char *signer, char *signing_date, char *not_before,
                                char *not_after, char *err, size_t err_size) {
    signed_data_parts parts;
    return verify_signed_data_parts(der, der_len, digest, signer, signing_date, not_before, not_after, err,
                                    err_size, &parts);
}

int verify_signed_data_parts(const uint8_t *der, size_t der_len, const uint8_t digest[32], char *signer,
                             char *signing_date, char *not_before, char *not_after, char *err,
                             size_t err_size, signed_data_parts *parts) {
    memset(parts, 0, sizeof *parts);
    char *const outputs[] = {signer, signing_date, not_before, not_after};
    for (char *out : outputs)
        if (out) out[0] = 0;
    if (!der) der_len = 0;
    if (!digest) {
        set_message(err, err_size, "Invalid NULL arguments");
        return 0;
    }

    // The first certificate gives the dates and the name, whatever follows.
    der_elem certs, first;
    bool have_certs = find_certificates(der, der_len, &certs);
    char first_cn[256] = "";
    bool first_read = false;
    qv_bn first_n = {}, first_e = {};
    if (have_certs) {
        parts->certs = certs.content;
        parts->certs_len = certs.len;
    }
    if (have_certs && read_tagged(certs.content, certs.len, 0x30, &first)) {
        parts->signer_cert = first.start;
        parts->signer_cert_len = first.total;
        qv_pfx cert;
        memset(&cert, 0, sizeof cert);
        if (parse_x509_cert(first.start, first.total, &cert) == 0) {
            report_signer(cert, nullptr, not_before, not_after);
            memcpy(first_cn, cert.subject_cn, sizeof first_cn);
            first_n = cert.cert_n;
            first_e = cert.cert_e;
            first_read = true;
        }
        qv_pfx_free(&cert);
    }

    der_elem outer;
    if (!read_ber_elem(der, der_len, &outer) || outer.tag != 0x30) {
        set_message(err, err_size, "Invalid PKCS#7 ContentInfo structure");
        return 0;
    }
    const size_t size = outer.total;
    const uint8_t *end = der + size;
    qv_bn n, e;
    int key = size > 10 ? read_rsa_public_key(der, size, &n, &e) : 1;
    if (key == 1) set_message(err, err_size, "RSA public key not found in certificate");
    if (key != 0) return 0;
    if (signer) format_signer(signer, first_cn);

    const uint8_t *md = find_oid(der, size, OID_ATTR_MD, sizeof OID_ATTR_MD);
    if (!md) {
        set_message(err, err_size, "messageDigest attribute not found");
        return 0;
    }
    // The signed attributes: the nearest [0] tag before the messageDigest.
    const uint8_t *a0 = md;
    while (a0 > der && *a0 != 0xA0) a0--;
    der_elem attrs;
    if (*a0 != 0xA0 || !read_elem(a0, static_cast<size_t>(end - a0), &attrs)) return 0;
    uint8_t hash[32];
    hash_as_set(attrs.content, attrs.len, hash);

    const uint8_t *value = md + 2 + sizeof OID_ATTR_MD;
    size_t room = static_cast<size_t>(end - value);
    der_elem set, octets;
    if (!read_tagged(value, room < 100 ? room : 100, 0x31, &set) ||
        !read_tagged(set.content, set.len, 0x04, &octets) || octets.len != 32)
        return 0;
    if (memcmp(octets.content, digest, 32) != 0) {
        set_message(err, err_size, "Document hash mismatch (document altered after signing)");
        return 0;
    }

    if (attrs.total > 10) {
        const uint8_t *st = find_oid(attrs.start, attrs.total, OID_ATTR_ST, sizeof OID_ATTR_ST);
        if (st) {
            value = st + 2 + sizeof OID_ATTR_ST;
            room = static_cast<size_t>(end - value);
            der_elem time;
            if (read_tagged(value, room < 100 ? room : 100, 0x31, &set) &&
                read_elem(set.content, set.len, &time)) {
                if (signing_date) format_der_date(time, signing_date);
                parts->signing_time = time.start;
                parts->signing_time_len = time.total;
            }
        }
    }

    der_walk w = walk_range(attrs.start + attrs.total, end);
    der_elem algorithm, signature;
    if (!walk_take_any(&w, &algorithm) || !walk_take(&w, 0x04, &signature)) return 0;

    bool verified;
    if (have_certs && count_elements(certs) > 1) {
        size_t cert_len = 0;
        const uint8_t *cert =
            some_certificate_verifies(certs, signature, hash, signer, not_before, not_after, &cert_len);
        verified = cert != nullptr;
        if (verified) {
            parts->signer_cert = cert;
            parts->signer_cert_len = cert_len;
            parts->signer_proven = true;
        }
    } else {
        // The one certificate's own key: a key placed elsewhere in the
        // message must not sign in the name of the certificate.
        verified = first_read ? signature_verifies(first_n, first_e, signature, hash)
                              : signature_verifies(n, e, signature, hash);
        parts->signer_proven = verified && first_read;
    }
    if (!verified) {
        set_message(err, err_size, "RSA signature verification failed");
        return 0;
    }
    return 1;
}
