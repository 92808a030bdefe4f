/* pdfsign.h -- public interface of libpdfsign.
 *
 * Signs PDF files with an RSA key and its X.509 certificate (PEM or PKCS#12),
 * detects and verifies signatures, and exports the building blocks it is made
 * of: a PDF object reader, a zlib decoder, credential and PKCS#7 code, and the
 * cryptographic primitives.  Compiles as C99 and as C++.
 */
#ifndef PDFSIGN_H
#define PDFSIGN_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define PDFSIGN_API __attribute__((visibility("default")))
#else
#define PDFSIGN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Signing, detection and verification services.
 * Strings are NUL-terminated and owned by the caller.  Every function may
 * be called from many threads at once on different files.  The returned
 * texts (the error text and report here, pdf_doc_error below) belong to
 * the calling thread and stay valid until its next call into the library;
 * other threads' calls never change them.
 * ------------------------------------------------------------------------ */

/* Empties the calling thread's error text and report; returns 1. */
PDFSIGN_API int pdfsign_init(void);
/* Empties the calling thread's error text and report. */
PDFSIGN_API void pdfsign_cleanup(void);
/* Text of the calling thread's last failure, or "" (never NULL); the same
 * address on every call of a thread. */
PDFSIGN_API const char *pdfsign_last_error(void);

/* Writes a signed copy of input_path to output_path with an invisible
 * signature.  password, reason and location may be NULL; texts are UTF-8.
 * 1 on success, 0 on failure (see pdfsign_last_error). */
PDFSIGN_API int pdfsign_sign(const char *input_path, const char *output_path,
                             const char *cert_path, const char *password,
                             const char *reason, const char *location);
/* The same with a visible signature box at (x, y, width, height), in points
 * from the lower-left corner, on the 1-based page (clamped to the document). */
PDFSIGN_API int pdfsign_sign_visible(const char *input_path, const char *output_path,
                                     const char *cert_path, const char *password,
                                     int page, float x, float y, float width, float height,
                                     const char *reason, const char *location);
/* Options of pdfsign_sign_with_options.  Fill the record with
 * pdfsign_options_init, then change what differs from the defaults.  Later
 * versions of the library append members; struct_size tells the library
 * which members the caller's record has, and the missing ones keep their
 * defaults.  Texts are UTF-8 and stay the caller's. */
typedef struct pdfsign_options {
    size_t struct_size;        /* sizeof(pdfsign_options), set by pdfsign_options_init */
    int visible;               /* 1: a visible box; 0 (default): invisible */
    int page;                  /* 1-based page of the box (clamped); default 1 */
    float x, y, width, height; /* the box in points from the lower-left corner */
    const char *reason;        /* NULL (default): "Document Approval" */
    const char *location;      /* NULL or "" (default): no /Location, no box line */
    const char *contact_info;  /* NULL (default): no /ContactInfo */
    int pades;                 /* 1: PAdES baseline signature (/ETSI.CAdES.detached,
                                  signing-certificate-v2); 0 (default): adbe.pkcs7.detached */
    const char *tsa_url;       /* http:// URL of an RFC 3161 time-stamp authority: the
                                  signature gets its time-stamp token; NULL (default): none */
    int tsa_timeout_seconds;   /* limit on the whole exchange with the authority; default 30 */
    const char *digest;        /* "sha256", "sha384" or "sha512"; NULL (default): SHA-384 for
                                  P-384 keys, SHA-512 for P-521 keys, else SHA-256 */
    int rsa_pss;               /* 1: RSASSA-PSS (MGF1 with the same digest, salt of the
                                  digest's length), RSA keys only; 0 (default): PKCS#1 v1.5 */
    const char *field_name;    /* the fully qualified name of an empty signature field of the
                                  document to sign into (its widget, page and rectangle kept;
                                  visible: the box drawn in that rectangle, x, y, width, height
                                  and page not needed; the fields its /Lock names made
                                  read-only); signing fails when that field is signed already
                                  or is no signature field.  When no field has the name, the
                                  new field's name (at most 63 bytes, no period, no control
                                  character).  NULL or "" (default): a new field named
                                  "Signature_<seconds>", made unique */
    /* An external signer; NULL (default): the key of cert_path.  With one,
     * cert_path holds the signer's certificate and its chain only (PEM or
     * DER), and the call asks sign_callback for the signature: algorithm
     * is named as pdfsign_verify's report names it ("rsa-pkcs1-sha256",
     * "rsa-pss-sha256", "ecdsa-p256-sha256", ...: the certificate's key
     * with digest and rsa_pss), digest (digest_len bytes) is the hash of
     * the DER signed attributes.  The callback writes the raw signature
     * into signature (RSA: the modulus's length; ECDSA: DER or r || s),
     * sets *signature_len (given: the room) and returns 1, or returns 0 to
     * fail the call.  The signature is verified with the certificate
     * before anything is written.  It is called on the calling thread,
     * once per signature (twice when the first time-stamp token is larger
     * than its room), with sign_context as context. */
    int (*sign_callback)(void *context, const char *algorithm, const uint8_t *digest, size_t digest_len,
                         uint8_t *signature, size_t *signature_len);
    void *sign_context;
    /* Long-term validation.  ltv 1: after the signature, a second update
     * adds the document security store (/DSS: the certificates and their
     * revocation data); it needs tsa_url (the signature's time-stamp).
     * archive_timestamp 1 (with ltv): then a third update adds a document
     * time-stamp from tsa_url.  0 (default): neither. */
    int ltv;
    int archive_timestamp;
    /* 0 (default): an approval signature; a certification signature, the
     * document's first, permitting after it 1: no changes, 2: filling in
     * forms and signing, 3: also annotations.  Certifying a document that
     * holds a signature fails. */
    int certify;
    /* The visible box: image_path a PNG or JPEG drawn in it, font_path a
     * TrueType font for its texts, hide_text 1: the image only.  NULL and 0
     * (default): the texts in Helvetica.  The font is embedded as the
     * subset the texts use, one glyph per character, left to right (no
     * shaping); characters it lacks show as its .notdef, with a warning. */
    const char *image_path;
    const char *font_path;
    int hide_text;
} pdfsign_options;

/* Fills every member with its default. */
PDFSIGN_API void pdfsign_options_init(pdfsign_options *options);
/* Writes a signed copy of input_path to output_path as the options say
 * (NULL: the defaults, the same as pdfsign_sign).  password may be NULL.
 * 1 on success, 0 on failure (see pdfsign_last_error); no output file is
 * written on failure. */
PDFSIGN_API int pdfsign_sign_with_options(const char *input_path, const char *output_path,
                                          const char *cert_path, const char *password,
                                          const pdfsign_options *options);
/* The same, the signed copy written to the open descriptor output_fd (a
 * pipe, a socket, a terminal or a file, from its position on) once it is
 * complete; the descriptor stays open.  A reader of a pipe or socket that
 * goes away fails the call ("Broken pipe"), raising no SIGPIPE. */
PDFSIGN_API int pdfsign_sign_to_fd(const char *input_path, int output_fd,
                                   const char *cert_path, const char *password,
                                   const pdfsign_options *options);
/* Adds long-term validation data to the signed document at input_path and
 * writes the result to output_path (the same path: in place): with the
 * options' ltv, an update with the document security store (/DSS) holding
 * every signature's and time-stamp's certificates, their issuers up to a
 * root, and an OCSP response or CRL for each but the root, fetched over
 * http:// from the URLs the certificates name; with archive_timestamp
 * (which needs ltv), then a document time-stamp from tsa_url.  Issuers
 * missing from the document are looked up in the PEM file or directory
 * trust_path (NULL: the system's bundle).  tsa_timeout_seconds bounds each
 * exchange.  1 on success, 0 on failure (see pdfsign_last_error); nothing
 * is written on failure. */
PDFSIGN_API int pdfsign_extend(const char *input_path, const char *output_path,
                               const pdfsign_options *options, const char *trust_path);
/* A signer handle, for servers and batches: the credentials are read (or
 * the PKCS#11 token logged in to) once by pdfsign_signer_open, as
 * pdfsign_sign_with_options reads cert_path and password; the options of
 * the open call give the external signer (sign_callback, sign_context), the
 * others are not kept.  pdfsign_signer_sign signs one document with the
 * handle and its own options (NULL: the defaults), whose sign_callback is
 * not looked at; it may be called from many threads at once with one
 * handle (calls on a token take turns for its one session; a callback is
 * called from the calling threads, at the same time on several).
 * pdfsign_signer_close wipes the key and logs out, once no call uses the
 * handle; NULL is ignored.  While a handle on a PKCS#11 module is open,
 * other calls on that module (in this process and others) wait for its
 * close.  pdfsign_signer_open returns NULL on failure, pdfsign_signer_sign
 * 1 or 0 (see pdfsign_last_error). */
typedef struct pdfsign_signer pdfsign_signer;
PDFSIGN_API pdfsign_signer *pdfsign_signer_open(const char *cert_path, const char *password,
                                                const pdfsign_options *options);
PDFSIGN_API int pdfsign_signer_sign(pdfsign_signer *signer, const char *input_path, const char *output_path,
                                    const pdfsign_options *options);
PDFSIGN_API void pdfsign_signer_close(pdfsign_signer *signer);
/* Two-step signing, for keys behind a remote signing service.
 * pdfsign_prepare writes prepared_path: input_path with its signature
 * field and everything of the signature but its value, as the options say
 * (tsa_url: the time-stamp is asked for when completing); cert_path holds
 * the signer's certificate and its chain (PEM or DER certificates).  The
 * digest to sign, the hash of the DER signed attributes by the options'
 * digest, goes into digest_hex in lower-case hexadecimal with a NUL
 * (digest_hex_size: at least 129 bytes for any digest).  The algorithm is
 * the one pdfsign_verify's report names for the prepared file.
 * pdfsign_complete writes output_path: the prepared file with the raw
 * signature of that digest (RSA: the modulus's length; ECDSA: DER or
 * r || s) put in.  The prepared file carries all that completing needs, so
 * another process may complete it later.  Both return 1, or 0 (see
 * pdfsign_last_error) with nothing written: completing fails for a
 * signature that does not verify with the certificate, and for a file
 * that is not a prepared one or changed since it was prepared. */
PDFSIGN_API int pdfsign_prepare(const char *input_path, const char *prepared_path, const char *cert_path,
                                const pdfsign_options *options, char *digest_hex, size_t digest_hex_size);
PDFSIGN_API int pdfsign_complete(const char *prepared_path, const char *output_path, const uint8_t *signature,
                                 size_t signature_len);
/* What the calling thread's last signing call did otherwise than it was
 * asked, or what verifiers will hold against the signature it made; the
 * document was signed all the same.  One warning per line, each ending in
 * "\n"; "" when there is none, after a failed call, and before any signing
 * call.  Never NULL; the text is the thread's own and changes with its next
 * signing call.  Told so: a page outside the document (the signature goes
 * on the first or the last page), a visible box without area or lying
 * wholly or partly off the page's visible area, a signing certificate not
 * valid at the signing time. */
PDFSIGN_API const char *pdfsign_last_warnings(void);
/* 1 when the file carries a signature dictionary, 0 when not, -1 when it
 * cannot be opened.  A quick scan of the raw bytes: it does not ask whether
 * the file is a PDF file at all. */
PDFSIGN_API int pdfsign_is_signed(const char *path);
/* Checks every signature of the file and returns a JSON report (never NULL).
 * A file that cannot be opened has {"signed":false,"error":"Failed to open
 * file","signatures":[]}; one without "%PDF-" within its first 1024 bytes
 * {"signed":false,"error":"Not a PDF file","signatures":[]}. */
PDFSIGN_API const char *pdfsign_verify(const char *path);
/* The same report, in which each signature also tells whether its
 * certificate chains up to a certificate of the trust store: "chain" is
 * "trusted", "untrusted" or "invalid", "chain_subjects" the names along the
 * path, signer first.  trust_path is a PEM file of certificates or a
 * directory of PEM or DER certificate files; NULL is the system bundle
 * /etc/ssl/certs/ca-certificates.crt.  A store that cannot be read or holds
 * no certificate leaves every chain untrusted, and every report, signed or
 * not, ends with the member "trust_error" that says why.  Also the members
 * "revocation" and "chain_reason" of pdfsign_verify_with_options, with the
 * data the document carries (nothing is fetched). */
PDFSIGN_API const char *pdfsign_verify_trusted(const char *path, const char *trust_path);

/* What pdfsign_verify_with_options is asked.  Fill it with
 * pdfsign_verify_options_init, then set members; later versions only append
 * members, and a caller's shorter record gets their defaults. */
typedef struct pdfsign_verify_options {
    size_t struct_size;      /* sizeof(pdfsign_verify_options), set by pdfsign_verify_options_init */
    const char *trust_path;  /* the trust store, as pdfsign_verify_trusted takes it; NULL (default):
                                the system bundle */
    int online;              /* 1: revocation data fetched over http:// (OCSP, else the CRL) for
                                certificates whose data the document does not carry; 0 (default):
                                nothing is fetched */
    const char *at_time;     /* verify as of this ISO 8601 time (YYYY-MM-DD[THH:MM[:SS]][Z|+HH:MM]);
                                NULL (default): now */
} pdfsign_verify_options;

/* Sets every member to its default and struct_size. */
PDFSIGN_API void pdfsign_verify_options_init(pdfsign_verify_options *options);
/* pdfsign_verify_trusted's report as the options ask (NULL options: the
 * defaults, which make it pdfsign_verify_trusted(path, NULL)).  With the
 * trust store, each signature also has "revocation": "good" when every
 * certificate of its path but the anchor has revocation data that say good
 * at the reference time (the time-stamp's time when a valid one exists,
 * else at_time or now), "revoked" when one was revoked by then (its
 * "chain" is then "invalid"), else "unknown"; the data come from the
 * document's DSS, the signature's adbe-revocationInfoArchival attribute and
 * CRLs, its time-stamp token and, with online, the network.  Then
 * "chain_reason": "" when the chain is trusted, else the first reason found
 * on its path: "no_path", "bad_signature", "not_ca", "path_length",
 * "key_usage", "expired", "not_yet_valid", "critical_extension" or
 * "revoked".  A record that is not one, or an at_time that does not read,
 * gives {"signed":false,"error":"Invalid verification options",
 * "signatures":[]} with the reason in pdfsign_last_error(). */
PDFSIGN_API const char *pdfsign_verify_with_options(const char *path, const pdfsign_verify_options *options);

/* The form fields of the PDF file at path that hold a value (those with a
 * field type /FT, their own or inherited), as a JSON array in the order of
 * the field tree:
 *   [{"name":"form.sig","type":"Sig","signed":false,"page":2,
 *     "rect":[72,72,272,122]}, ...]
 * name is the fully qualified name (partial names joined by periods),
 * type "Btn", "Tx", "Ch" or "Sig"; "signed" (signature fields only) tells
 * whether the field holds a signature; page is 1-based and rect the /Rect
 * of the field's first widget as written (a field with widgets on several
 * pages is told by its first one), each null when it cannot be found.  A
 * document without a form has [].  The text is a new allocation, which
 * the caller releases with pdfsign_free: a list has no bound, and it stays
 * valid across the thread's later calls.  NULL when the file cannot be
 * opened ("Failed to open file: ..." in pdfsign_last_error), is not a PDF
 * file ("Not a PDF file: ..."), cannot be indexed, or memory is short. */
PDFSIGN_API char *pdfsign_list_fields(const char *path);
/* Releases what pdfsign_list_fields returned; NULL is ignored. */
PDFSIGN_API void pdfsign_free(void *memory);

/* ------------------------------------------------------------------------
 * PDF object reader.  Buffers carry explicit signed 64-bit lengths; -1 is
 * "none" for positions.
 * ------------------------------------------------------------------------ */

typedef struct pdf_obj_entry {
    int64_t num;          /* object number, 1 to 8388607 */
    int64_t gen;          /* generation as written (0 inside object streams) */
    int64_t hdr;          /* first digit of the header; -1 inside object streams */
    int64_t body;         /* first non-white byte after "obj"; 0 inside object streams */
    int64_t dict;         /* == body when a dictionary starts there, else -1 */
    int64_t stream_kw;    /* position of "stream", or -1 */
    int64_t stream_start; /* first byte of stream data, or -1 */
    int64_t stream_end;   /* just past the stream data, or -1 */
    int64_t endobj;       /* position of "endobj"; -1 inside object streams */
    int32_t has_stream;
    int32_t in_objstm;
    const uint8_t *text;  /* object text inside a decoded object stream, else NULL */
    int64_t text_len;
} pdf_obj_entry;

typedef struct pdf_doc {
    const uint8_t *data;  /* the caller's bytes, borrowed */
    int64_t len;
    pdf_obj_entry *objs;  /* owned index */
    int32_t nobjs;
    int32_t objs_cap;
    uint8_t **blocks;     /* owned blocks (decoded object streams) */
    int32_t nblocks;
    int32_t blocks_cap;
    int64_t root;         /* catalog object number, -1 while unknown */
    int64_t max_obj;      /* highest object number in use */
    int64_t startxref;    /* offset after the last "startxref", or -1 */
    int32_t xref_stream;  /* 1 when that offset leads to a cross-reference stream */
    int32_t has_size;     /* 1 when a /Size of 1 or more was read */
    int64_t size;         /* that /Size, or -1 */
    int32_t encrypted;    /* 1 when a trailer names /Encrypt */
} pdf_doc;

PDFSIGN_API int64_t pdf_skip_ws(const uint8_t *buf, int64_t pos, int64_t len);
PDFSIGN_API int64_t pdf_parse_int(const uint8_t *buf, int64_t len, int64_t *pos);
PDFSIGN_API int64_t pdf_find_name(const uint8_t *buf, int64_t len, int64_t from, int64_t to,
                                  const char *name);
PDFSIGN_API int64_t pdf_dict_close(const uint8_t *buf, int64_t len, int64_t start, int64_t limit);

/* Indexes len bytes at data (borrowed until pdf_doc_free).  0, or -1 with a
 * text in pdf_doc_error().  Call pdf_doc_free afterwards in either case. */
PDFSIGN_API int pdf_doc_load(const uint8_t *data, int64_t len, pdf_doc *doc);
PDFSIGN_API void pdf_doc_free(pdf_doc *doc);
PDFSIGN_API const char *pdf_doc_error(void);
PDFSIGN_API int64_t pdf_doc_root(const pdf_doc *doc);
PDFSIGN_API const pdf_obj_entry *pdf_obj_find(const pdf_doc *doc, int64_t num);
/* The object's dictionary, "<<" through ">>": 0, or -1 with the outputs unchanged. */
PDFSIGN_API int pdf_obj_dict(const pdf_doc *doc, int64_t num, const uint8_t **text, int64_t *len);
/* The object's whole text: 0, or -1 with the outputs unchanged. */
PDFSIGN_API int pdf_obj_text(const pdf_doc *doc, int64_t num, const uint8_t **text, int64_t *len);
/* Page object numbers in document order; the caller frees *pages.  The page
 * count, or -1 with *pages NULL and a text in pdf_doc_error(). */
PDFSIGN_API int pdf_doc_pages(const pdf_doc *doc, int64_t **pages);

/* ------------------------------------------------------------------------
 * Flate decoding.
 * ------------------------------------------------------------------------ */

/* Decodes a zlib stream into dst.  dst == (uint8_t *)-1 only measures.
 * 0 with *out_len bytes produced (a corrupt stream stops at the fault);
 * -1 when the input is unusable or truncated, or the output does not fit. */
PDFSIGN_API int inflate_decompress(const uint8_t *src, size_t src_len, uint8_t *dst,
                                   size_t dst_cap, size_t *out_len);
/* Reverses PNG row filters in place (one byte per pixel), rows of width bytes. */
PDFSIGN_API int inflate_png_unfilter(uint8_t *buf, size_t len, int32_t width);

/* ------------------------------------------------------------------------
 * Cryptographic primitives.  No allocation, no shared state.
 * ------------------------------------------------------------------------ */

typedef struct qv_sha256_ctx {
    uint32_t state[8];
    uint64_t total_len;   /* bytes absorbed, modulo 2^64 */
    uint8_t block[64];    /* the first total_len % 64 bytes are buffered */
} qv_sha256_ctx;

PDFSIGN_API void qv_sha256_init(qv_sha256_ctx *ctx);
PDFSIGN_API void qv_sha256_update(qv_sha256_ctx *ctx, const void *data, size_t len);
PDFSIGN_API void qv_sha256_final(qv_sha256_ctx *ctx, uint8_t out[32]);
PDFSIGN_API void qv_sha256(const void *data, size_t len, uint8_t out[32]);
PDFSIGN_API void qv_hmac_sha256(const uint8_t *key, size_t key_len, const uint8_t *msg,
                                size_t msg_len, uint8_t out[32]);
PDFSIGN_API void qv_pbkdf2_sha256(const uint8_t *password, size_t password_len,
                                  const uint8_t *salt, size_t salt_len, int32_t iterations,
                                  uint8_t *out, size_t out_len);

/* SHA-512, and SHA-384 on the same context (another initial value, the
 * first 48 bytes of the state as the digest). */
typedef struct qv_sha512_ctx {
    uint64_t state[8];
    uint64_t total_len;   /* bytes absorbed, modulo 2^64 */
    uint8_t block[128];   /* the first total_len % 128 bytes are buffered */
} qv_sha512_ctx;

PDFSIGN_API void qv_sha384_init(qv_sha512_ctx *ctx);
PDFSIGN_API void qv_sha384_update(qv_sha512_ctx *ctx, const void *data, size_t len);
PDFSIGN_API void qv_sha384_final(qv_sha512_ctx *ctx, uint8_t out[48]);
PDFSIGN_API void qv_sha384(const void *data, size_t len, uint8_t out[48]);
PDFSIGN_API void qv_sha512_init(qv_sha512_ctx *ctx);
PDFSIGN_API void qv_sha512_update(qv_sha512_ctx *ctx, const void *data, size_t len);
PDFSIGN_API void qv_sha512_final(qv_sha512_ctx *ctx, uint8_t out[64]);
PDFSIGN_API void qv_sha512(const void *data, size_t len, uint8_t out[64]);

typedef struct qv_aes_ctx {
    uint32_t round_keys[60]; /* decryption schedule, 4 * (rounds + 1) words in use */
    int32_t rounds;          /* 10, 12 or 14 */
} qv_aes_ctx;

PDFSIGN_API int qv_aes_init_decrypt(qv_aes_ctx *ctx, const uint8_t *key, int32_t key_bits);
PDFSIGN_API void qv_aes_decrypt_block(const qv_aes_ctx *ctx, const uint8_t in[16],
                                      uint8_t out[16]);
/* 0; -1 bad length or key size; -2 last byte 0 or above 16; -3 bad padding. */
PDFSIGN_API int qv_aes_cbc_decrypt(const uint8_t *key, int32_t key_bits, const uint8_t iv[16],
                                   const uint8_t *ciphertext, size_t ciphertext_len,
                                   uint8_t *out, size_t *out_len);

#define QV_BN_MAX_LIMBS 68

typedef struct qv_bn {
    int32_t len;                     /* limbs in use; 0 is zero */
    uint64_t limb[QV_BN_MAX_LIMBS];  /* least significant first */
} qv_bn;

PDFSIGN_API void qv_bn_zero(qv_bn *a);
PDFSIGN_API void qv_bn_from_bytes(qv_bn *dst, const uint8_t *bytes, int32_t count);
PDFSIGN_API int32_t qv_bn_to_bytes(const qv_bn *a, uint8_t *out, int32_t out_len);
PDFSIGN_API int qv_bn_cmp(const qv_bn *a, const qv_bn *b);
PDFSIGN_API void qv_bn_add(qv_bn *dst, const qv_bn *a, const qv_bn *b);
PDFSIGN_API int qv_bn_sub(qv_bn *dst, const qv_bn *a, const qv_bn *b);
PDFSIGN_API void qv_bn_mul(qv_bn *dst, const qv_bn *a, const qv_bn *b);
PDFSIGN_API int32_t qv_bn_bit_length(const qv_bn *a);
PDFSIGN_API void qv_bn_mod(qv_bn *dst, const qv_bn *a, const qv_bn *m);

typedef struct qv_rsa_key {
    qv_bn n, e, d, p, q, dp, dq, qinv;
    int32_t n_bytes;                 /* modulus length in bytes; 0 = no key */
} qv_rsa_key;

PDFSIGN_API void qv_mont_exp(qv_bn *dst, const qv_bn *base, const qv_bn *exponent,
                             const qv_bn *modulus);
PDFSIGN_API void qv_rsa_sign_crt(const qv_rsa_key *key, const qv_bn *m, qv_bn *dst);
PDFSIGN_API void qv_rsa_verify_raw(const qv_bn *n, const qv_bn *e, const qv_bn *s, qv_bn *dst);
/* 0, or -1 when key->n_bytes is outside 54..512. */
PDFSIGN_API int qv_rsa_sign_pkcs1_v15_sha256(const qv_rsa_key *key, const uint8_t digest[32],
                                             uint8_t *sig, int32_t *sig_len);
/* 1 when sig is the PKCS#1 v1.5 SHA-256 signature of digest, else 0. */
PDFSIGN_API int qv_rsa_verify_pkcs1_v15_sha256(const qv_bn *n, const qv_bn *e,
                                               const uint8_t *sig, int32_t sig_len,
                                               const uint8_t digest[32]);

/* ------------------------------------------------------------------------
 * Credentials and PKCS#7 SignedData.  Messages go into (err, err_size).
 * ------------------------------------------------------------------------ */

typedef struct qv_pfx {
    qv_rsa_key key;           /* the private key; n_bytes != 0 once read */
    qv_bn cert_n;             /* certificate public modulus */
    qv_bn cert_e;             /* certificate public exponent */
    uint8_t *cert_der;        /* owned copy of the certificate */
    size_t cert_der_len;
    char subject_cn[256];
    char subject_org[256];
    uint8_t *serial_der;      /* owned serialNumber INTEGER element */
    size_t serial_der_len;
    uint8_t *issuer_der;      /* owned issuer Name element */
    size_t issuer_der_len;
    char not_before[32];      /* YYYY-MM-DD or "" */
    char not_after[32];
} qv_pfx;

/* Loads a PEM or PKCS#12 credentials file.  0, or -1 with a message. */
PDFSIGN_API int qv_pfx_load(const char *path, const char *password, qv_pfx *pfx, char *err,
                            size_t err_size);
/* Releases the copies and wipes the whole record. */
PDFSIGN_API void qv_pfx_free(qv_pfx *pfx);
/* Builds a detached SignedData over a SHA-256 digest; *out_der is the
 * caller's to free.  signing_time is YYMMDDHHMMSSZ or NULL.  0 or -1. */
PDFSIGN_API int qv_pkcs7_build_signed_data(const qv_pfx *pfx, const uint8_t digest[32],
                                           const char *signing_time, uint8_t **out_der,
                                           size_t *out_len, char *err, size_t err_size);
/* 1 when the SignedData signs digest.  signer has 256 bytes, the three dates
 * 32 each; every output may be NULL. */
PDFSIGN_API int qv_pkcs7_verify_signed_data(const uint8_t *der, size_t der_len,
                                            const uint8_t digest[32], char *signer,
                                            char *signing_date, char *not_before,
                                            char *not_after, char *err, size_t err_size);

#ifdef __cplusplus
}
#endif

#endif /* PDFSIGN_H */
