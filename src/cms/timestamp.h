// RFC 3161 time-stamps: the TimeStampReq for a digest by SHA-256, SHA-384
// or SHA-512, the checks of a TimeStampResp and of the token it carries,
// and the whole exchange with a time-stamp authority over HTTP.
#pragma once
#include "cms/der.h"
#include "cms/signed_data.h"

// What a token must stamp: a digest by one hash, and how a failure names it.
struct timestamp_imprint {
    rsa_hash hash;
    const uint8_t *digest;  // rsa_hash_length(hash) bytes
    const char *what;       // "the SHA-256 hash of the signature", ...
};

// A time-stamp request whose messageImprint is the imprint's hash and
// digest, with the nonce (8 bytes, the first below 0x80) and certReq true,
// into out (initialised by the caller).
void build_timestamp_request(const timestamp_imprint &imprint, const uint8_t nonce[8], byte_buf *out);

// What a token check learns.
struct timestamp_check {
    char gen_time[24];        // "YYYY-MM-DDTHH:MM:SSZ", or "" when the TSTInfo does not read
    der_elem gen_time_elem;   // the genTime element, tag 0 when the TSTInfo does not read
    der_elem tsa_cert;        // the certificate that signed the token, tag 0 when unknown
    der_elem certs;           // the token's certificates field, tag 0 when absent
};

// Checks a time-stamp token (a ContentInfo holding a SignedData over a
// TSTInfo): its imprint is the one given, its nonce is `nonce` (when not
// null), its signature verifies with the certificate it carries that the
// signer identifier names, that certificate is for time-stamping only
// (critical extendedKeyUsage timeStamping) and valid at genTime.  1 when
// all holds; 0 with the reason in why.  `check` is filled as far as the
// token reads.
int check_timestamp_imprint(const uint8_t *token, size_t len, const timestamp_imprint &imprint,
                            const uint8_t *nonce, size_t nonce_len, timestamp_check *check,
                            char *why, size_t why_size);

// The hash that the token's imprint names: true with it in *hash when its
// TSTInfo reads and names one that signatures use.
bool timestamp_imprint_hash(const uint8_t *token, size_t len, rsa_hash *hash);

// The token of the SignedData's signature time-stamp (the unsigned
// attribute id-aa-signatureTimeStampToken of its signer; v must have read
// whole): true with the element in *token.
bool signature_timestamp_token(const signed_data_view &v, der_elem *token);

// The signature time-stamp of the SignedData read into v (the unsigned
// attribute id-aa-signatureTimeStampToken of its signer; v must have read
// whole): 1 when the token is over the signature value, its imprint by
// SHA-256, SHA-384 or SHA-512 (the one it names), and checks out as
// check_timestamp_imprint says, else 0.  check->gen_time is filled whenever
// the token's TSTInfo reads.
int check_signature_timestamp(const signed_data_view &v, timestamp_check *check);

// Reads a TimeStampResp: 0 with the token's element when the status is
// granted and the token passes check_timestamp_imprint for the imprint and
// nonce; -1 with the reason in why.
int read_timestamp_response(const uint8_t *resp, size_t len, const timestamp_imprint &imprint,
                            const uint8_t nonce[8], der_elem *token, char *why, size_t why_size);

// Asks the authority at url (http:// only) for a token over the imprint,
// within timeout_seconds: 0 with a new copy of the checked token in *token
// (the caller frees it), or -1 with the reason in why.
int fetch_timestamp_imprint(const char *url, int timeout_seconds, const timestamp_imprint &imprint,
                            uint8_t **token, size_t *token_len, char *why, size_t why_size);

// fetch_timestamp_imprint for a SHA-256 hash.
int fetch_timestamp_token(const char *url, int timeout_seconds, const uint8_t hash[32],
                          uint8_t **token, size_t *token_len, char *why, size_t why_size);

// fetch_timestamp_imprint for the signature time-stamp of the signature
// value sig (sig_len bytes): its imprint by hash, the digest that the
// signature itself uses.
int fetch_signature_timestamp(const char *url, int timeout_seconds, rsa_hash hash, const uint8_t *sig,
                              size_t sig_len, uint8_t **token, size_t *token_len, char *why, size_t why_size);
