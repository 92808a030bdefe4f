// Certificates and signed messages: DER reading and writing, the X.509
// reader, signing credentials (PEM, PKCS#12 with PBES2) and PKCS#7
// SignedData.  Declares the internal routines that the services and the
// tests call; the exported ones are in pdfsign.h.
#pragma once
#include "cms/der.h"
#include "pdfsign.h"

/* ---- Growable byte buffer ------------------------------------------------ */

// A growable byte buffer.  An append that cannot grow the buffer releases it
// and leaves it empty with data == NULL; later appends then do nothing, so
// a builder appends freely and checks `data` once at the end.
struct byte_buf {
    uint8_t *data;
    size_t len;
    size_t cap;
};

// Allocates the first capacity (never 0).  False when that fails.
bool buf_init(byte_buf *buf, size_t cap);
// Appends len bytes, doubling the capacity until they fit.
void buf_put(byte_buf *buf, const void *bytes, size_t len);
// Releases the bytes and empties the buffer.
void buf_free(byte_buf *buf);

// Advises huge pages for a large buffer of n bytes (fewer page faults as
// it fills); only advice, which the kernel may ignore.
void advise_huge_pages(void *data, size_t n);

// Result of read_whole_file.
enum read_result { READ_OK = 0, READ_CANNOT_OPEN = -1, READ_BAD_SIZE = -2, READ_NO_MEMORY = -3 };

// Reads a whole file into one allocation with `spare` bytes of room after
// its contents.  READ_OK with *data (the caller frees it) and *n, the bytes
// actually read; READ_BAD_SIZE when the size is below 1, unknown or above
// max_size.
read_result read_whole_file(const char *path, long max_size, size_t spare, uint8_t **data,
                            size_t *n);

// Formats one message into the caller's buffer (err, err_size), cut to
// fit; nothing when no buffer is given.
void set_message(char *err, size_t err_size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* ---- DER (X.690) --------------------------------------------------------- */

// Replaces the buffer's content C by the element tag, minimal DER length of
// C, C.  Content of 2^32 bytes or more cannot be wrapped: the buffer is then
// released like a failed append.
void buf_wrap_tlv(byte_buf *buf, uint8_t tag);

// Reads the one element whose tag byte is at data, with size bytes readable
// from there: 0 with the tag, a view of the content (inside data), the
// content length and the total length (header plus content); -1 when the
// header is malformed (indefinite or over-long length) or the element does
// not fit.  High tag numbers are not recognised.
int asn1_read_elem(const uint8_t *data, size_t size, uint8_t *tag_out,
                   const uint8_t **content_out, size_t *content_len_out, size_t *total_len_out);

// The tag byte (06) of the first OBJECT IDENTIFIER element in data[0, size)
// whose content is oid[0, oid_len), by a plain byte scan; NULL when none.
const uint8_t *find_oid(const uint8_t *data, size_t size, const uint8_t *oid, size_t oid_len);

// Object identifiers, content bytes only (no tag, no length).
inline constexpr uint8_t OID_COMMON_NAME[] = {0x55, 0x04, 0x03};  // 2.5.4.3
inline constexpr uint8_t OID_ORG_NAME[] = {0x55, 0x04, 0x0A};     // 2.5.4.10
inline constexpr uint8_t OID_RSA_ENC[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                          0x0D, 0x01, 0x01, 0x01};  // 1.2.840.113549.1.1.1
inline constexpr uint8_t OID_ATTR_MD[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                          0x0D, 0x01, 0x09, 0x04};  // messageDigest
inline constexpr uint8_t OID_ATTR_ST[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                          0x0D, 0x01, 0x09, 0x05};  // signingTime
inline constexpr uint8_t OID_X509_CERT[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                            0x0D, 0x01, 0x09, 0x16, 0x01};  // x509Certificate
inline constexpr uint8_t OID_KEY_BAG[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                          0x01, 0x0C, 0x0A, 0x01, 0x01};  // keyBag
inline constexpr uint8_t OID_SHROUDED_KEY[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                               0x01, 0x0C, 0x0A, 0x01, 0x02};  // pkcs8ShroudedKeyBag
inline constexpr uint8_t OID_CERT_BAG[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                           0x01, 0x0C, 0x0A, 0x01, 0x03};  // certBag
inline constexpr uint8_t OID_PBKDF2[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                         0x0D, 0x01, 0x05, 0x0C};  // 1.2.840.113549.1.5.12
inline constexpr uint8_t OID_PBES2[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                        0x0D, 0x01, 0x05, 0x0D};  // 1.2.840.113549.1.5.13
inline constexpr uint8_t OID_AES128_CBC[] = {0x60, 0x86, 0x48, 0x01, 0x65,
                                             0x03, 0x04, 0x01, 0x02};  // 2.16.840.1.101.3.4.1.2
inline constexpr uint8_t OID_AES256_CBC[] = {0x60, 0x86, 0x48, 0x01, 0x65,
                                             0x03, 0x04, 0x01, 0x2A};  // 2.16.840.1.101.3.4.1.42

/* ---- Certificates and credentials ---------------------------------------- */

// Reads one DER certificate into the certificate members of pfx (cert_der,
// serial_der, issuer_der, the subject's CN and O, the validity dates, the
// RSA public key).  0, or -1 when it does not read up to the public
// exponent; members written before a failure stay for qv_pfx_free.
int parse_x509_cert(const uint8_t *der, size_t len, qv_pfx *pfx);

// The RSA public key after the first rsaEncryption identifier in
// data[0, size): 0 with modulus and exponent loaded, 1 when no identifier
// occurs, -1 when the elements after it do not read.
int read_rsa_public_key(const uint8_t *data, size_t size, qv_bn *n, qv_bn *e);

// The value of the first attribute of the Name with the given type, as
// text into out (256 bytes); out is left as it is when there is none.
void read_name_attribute(const der_elem &name, const uint8_t *oid, size_t oid_len, char out[256]);

/* ---- Certificate chains of signing credentials ---------------------------- */

// The certificates of a credentials file besides the signer's, in the
// file's order: the chain that a signature carries after the signer's.
// Owned copies of each certificate element; further ones are not kept.
constexpr int kMaxChainCerts = 8;
struct cert_chain {
    int count;
    uint8_t *der[kMaxChainCerts];
    size_t len[kMaxChainCerts];
};

// Releases the copies and empties the record.
void cert_chain_free(cert_chain *chain);

// qv_pfx_load that also keeps the other certificates of the file in chain
// (which may be null).  On failure the chain is empty.
int pfx_load_with_chain(const char *path, const char *password, qv_pfx *pfx, cert_chain *chain,
                        char *err, size_t err_size);

// qv_pkcs7_build_signed_data with the chain's certificates after the
// signer's in the certificates field; a null or empty chain gives the same
// bytes as qv_pkcs7_build_signed_data.
int build_signed_data_with_chain(const qv_pfx *pfx, const cert_chain *chain, const uint8_t digest[32],
                                 const char *signing_time, uint8_t **out_der, size_t *out_len,
                                 char *err, size_t err_size);

/* ---- What a SignedData holds for the trust checks ------------------------ */

// Views into a checked SignedData: its certificates field, the signer's
// certificate (the one whose key verified the signature, else the first)
// and the signingTime value (read only once the digest matched).  Null
// where absent.
struct signed_data_parts {
    const uint8_t *certs;  // content of the certificates field
    size_t certs_len;
    const uint8_t *signer_cert;
    size_t signer_cert_len;
    const uint8_t *signing_time;  // the UTCTime or GeneralizedTime element
    size_t signing_time_len;
    bool signer_proven;  // the signature verified with signer_cert's own key
};

// qv_pkcs7_verify_signed_data that also tells where those parts are.
int verify_signed_data_parts(const uint8_t *der, size_t der_len, const uint8_t digest[32], char *signer,
                             char *signing_date, char *not_before, char *not_after, char *err,
                             size_t err_size, signed_data_parts *parts);

/* ---- PKCS#7 SignedData ---------------------------------------------------- */

// Appends the contentType (id-data) and messageDigest attributes.
void put_digest_attrs(byte_buf *attrs, const uint8_t digest[32]);
// Appends the signingTime attribute: the 13 characters YYMMDDHHMMSSZ given,
// or the current time when signing_time is null or of another length.
void put_signing_time_attr(byte_buf *attrs, const char *signing_time);

// The SignedData of one signer over the given signed attributes (the
// content of their SET, signed and written in the order given), with the
// chain's certificates after the signer's (chain may be null) and the
// unsigned attributes (the content of [1]) when unsigned_attrs is not null.
// Laid out as qv_pkcs7_build_signed_data lays it out.  0, or -1.
int build_signed_data_from_attrs(const qv_pfx *pfx, const cert_chain *chain, const uint8_t *attrs,
                                 size_t attrs_len, const uint8_t *unsigned_attrs,
                                 size_t unsigned_len, uint8_t **out_der, size_t *out_len,
                                 char *err, size_t err_size);

// Decodes the Base64 body of the first PEM block of the zero-terminated text
// whose begin line contains marker.  A new allocation (the caller wipes and
// frees it) with *out_len bytes, or NULL when there is no such block.  With
// block_end, *block_end is set to the block's "-----END".
uint8_t *pem_decode(const char *text, const char *marker, size_t *out_len,
                    const char **block_end = nullptr);

// Reads a PKCS#1 RSAPrivateKey (RFC 8017 A.1.2) into key.  0, or -1; on -1
// n_bytes is left as it was.
int parse_rsa_privkey(const uint8_t *der, size_t len, qv_rsa_key *key);

// Most PBKDF2 iterations one PBES2 part may ask for: far above what real
// containers use (OpenSSL writes 2048, other tools up to a few hundred
// thousand), far below the hours that a count of 2^31 would take.
constexpr uint32_t PBES2_MAX_ITERATIONS = 2000000;

// What the PBES2 parts of one container may cost all together: how many are
// tried, their PBKDF2 iterations and their ciphertext bytes.
struct pbes2_budget {
    int parts;
    int64_t iterations;
    size_t ciphertext;
};

// Decrypts PBES2 data (RFC 8018: PBKDF2 with HMAC-SHA256, AES-128/256-CBC).
// data points at the tag of the PBES2 identifier, size bytes readable.
// 0 with a new plaintext in *out (the caller wipes and frees it) and its
// length; -1 when the parameters do not read, ask for more than
// PBES2_MAX_ITERATIONS iterations or for more than what remains of the
// budget (when one is given, it is charged); -2 when decryption fails.
int decrypt_pbes2(const uint8_t *data, size_t size, const char *password, uint8_t **out,
                  size_t *out_len, pbes2_budget *budget = nullptr);
