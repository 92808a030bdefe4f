// Signing credentials: a PEM file or a PKCS#12 container (RFC 7292, its
// parts encrypted with PBES2, RFC 8018) read into the exported qv_pfx
// record, the RSA private key (RFC 8017 A.1.2), and the other
// certificates of the file that a signature carries as its chain.
#pragma once
#include "cms/ec_key.h"
#include "cms/x509.h"
#include "pdfsign.h"

// Fills the certificate members of pfx (cert_der, serial_der, issuer_der,
// the subject's CN and O, the validity dates, the RSA public key) from the
// certificate at der.  0, or -1 when it does not read up to an RSA public
// key; members written before a failure stay for qv_pfx_free.  cert_der is
// a copy of all len bytes.
int pfx_read_certificate(const uint8_t *der, size_t len, qv_pfx *pfx);

// Fills the members of pfx that every signer's certificate gives, whatever
// its key, from the certificate at der read into cert: false when a field
// does not read.
bool read_certificate_fields(const uint8_t *der, size_t len, const x509_cert &cert, qv_pfx *pfx);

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

// Why credentials do not load.
enum credentials_error {
    CRED_OK = 0,
    CRED_CANNOT_OPEN,          // the file cannot be opened (or is a directory)
    CRED_BAD_SIZE,             // of unknown size: not a regular file
    CRED_NO_MEMORY,
    CRED_PEM_NO_CERTIFICATE,   // PEM text without a CERTIFICATE block
    CRED_PEM_NO_KEY,           // PEM text without a private key block
    CRED_PEM_BAD_CERTIFICATE,  // no CERTIFICATE block reads as an RSA certificate
    CRED_PEM_BAD_KEY,          // the key block does not read as an RSA key
    CRED_KEY_MISMATCH,         // no certificate holds the private key's public key
    CRED_PFX_NO_KEY_BAG,       // a container without a readable key bag
    CRED_PFX_DECRYPT_FAILED,   // the key bag does not decrypt (the password, most often)
    CRED_PFX_BAD_KEY,          // the decrypted key does not read as an RSA key
    CRED_PFX_NO_CERTIFICATE,   // a container without a certificate bag
    CRED_PFX_BAD_CERTIFICATE,  // no certificate bag reads as an RSA certificate
    CRED_EMPTY,                // the file is empty
    CRED_TOO_LARGE,            // above 10 MiB
    CRED_PFX_NEEDS_PASSWORD,   // a part does not decrypt with the empty password
    CRED_DER_CERTIFICATE,      // a DER certificate alone, no key
    CRED_NOT_CREDENTIALS,      // neither PEM text nor a PKCS#12 container
    CRED_PFX_LEGACY,           // a part protected by a legacy PKCS#12 scheme (3DES, RC2)
    CRED_EC_KEY,               // an EC key, and no record to keep it in (qv_pfx_load)
    CRED_PEM_ENCRYPTED_KEY,    // the PEM key is encrypted by a scheme not read (Proc-Type, PBES2 of another cipher)
    CRED_PEM_NEEDS_PASSWORD,   // an ENCRYPTED PRIVATE KEY block does not decrypt with the empty password
    CRED_EC_CURVE,             // an EC key on a curve not signed with here
    CRED_EC_BAD_KEY,           // an EC key whose fields do not read
    CRED_NOT_CERTIFICATES,     // a certificates file that holds no PEM or DER certificate
    CRED_CERTIFICATE_KEY,      // the signer's certificate holds a key neither RSA nor EC signed with here
};

// Loads a PEM or PKCS#12 credentials file into pfx (not null), and the
// other certificates of the file into chain (which may be null).  An EC
// private key goes into *ec, beside the record (whose key is then left
// empty), when ec is not null; without it an EC key is CRED_EC_KEY.  On
// failure the record and the EC key are wiped, the chain empty, and the
// message of qv_pfx_load formatted into (err, err_size) when err is given.
credentials_error load_credentials(const char *path, const char *password, qv_pfx *pfx,
                                   cert_chain *chain, ec_private_key *ec = nullptr, char *err = nullptr,
                                   size_t err_size = 0);

// Loads a file of certificates only, PEM CERTIFICATE blocks or DER
// certificates one after another: the first is the signer's, which fills
// the certificate members of pfx and whose public key goes into *key (an
// EC point a view into pfx->cert_der); the others go into chain.  On
// failure pfx and chain are empty and the message is in (err, err_size).
credentials_error load_certificates(const char *path, qv_pfx *pfx, cert_chain *chain, public_key *key,
                                    char *err, size_t err_size);

/* ---- The parts of credentials --------------------------------------------- */

// Decodes the Base64 body of the first PEM block of the zero-terminated text
// whose begin line contains marker.  A new allocation (the caller wipes and
// frees it) with *out_len bytes, or NULL when there is no such block.  With
// block_end, *block_end is set to the block's "-----END".
uint8_t *pem_decode(const char *text, const char *marker, size_t *out_len,
                    const char **block_end = nullptr);

// The begin line of a PEM certificate block.
inline constexpr char kPemCertificate[] = "-----BEGIN CERTIFICATE-----";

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

// Charges one part's iterations and ciphertext bytes to the budget, when
// one is given: false when the iterations are above PBES2_MAX_ITERATIONS
// or either is above what remains.
bool budget_charge(pbes2_budget *budget, uint32_t iterations, size_t ciphertext_len);

// Decrypts PBES2 data (RFC 8018: PBKDF2 with HMAC-SHA256 or, the default,
// HMAC-SHA1; AES-128/256-CBC).
// data points at the tag of the PBES2 identifier, size bytes readable.
// 0 with a new plaintext in *out (the caller wipes and frees it) and its
// length; -1 when the parameters do not read, ask for more than
// PBES2_MAX_ITERATIONS iterations or for more than what remains of the
// budget (when one is given, it is charged); -2 when decryption fails.
int decrypt_pbes2(const uint8_t *data, size_t size, const char *password, uint8_t **out,
                  size_t *out_len, pbes2_budget *budget = nullptr);
