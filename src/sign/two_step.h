// Two-step signing, for keys behind a remote service: the document is
// written with its signature field and a SignedData whose signature value
// is a placeholder, and the digest to sign is handed out; later, perhaps
// in another process, the signature is checked and put in.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pdfsign.h"
#include "sign/warnings.h"

// Writes the prepared document of input_path into prepared_path, signed
// as the options say but for the signature value, with the certificate
// and chain of cert_path (PEM or DER certificates); the hexadecimal digest
// of the signed attributes (lower case) into digest_hex (digest_hex_size
// bytes, room for the digits and a NUL).  1, or 0 with the reason in why
// and nothing written.
int do_prepare(const char *input_path, const char *prepared_path, const char *cert_path,
               const pdfsign_options &options, char *digest_hex, size_t digest_hex_size, char *why, size_t why_size, sign_warnings *warnings);

// Writes the prepared document with the signature (signature_len bytes:
// RSA's of the modulus's length, ECDSA's DER or r || s) put in, and the
// time-stamp that preparing asked for, into output_path.  1, or 0 with the
// reason in why and nothing written: a signature that does not verify with
// the certificate, a file that is not a prepared one or changed since.
int do_complete(const char *prepared_path, const char *output_path, const uint8_t *signature,
                size_t signature_len, char *why, size_t why_size);
