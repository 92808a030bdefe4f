// Every object identifier the library reads or writes, once: the content
// bytes of the OBJECT IDENTIFIER element (no tag, no length), named by what
// they identify and grouped by the standard that assigns them.
#pragma once
#include <cstdint>

/* ---- X.520 attribute types (names in certificates) ---------------------------- */

inline constexpr uint8_t OID_COMMON_NAME[] = {0x55, 0x04, 0x03};  // 2.5.4.3
// The first byte packs the first two arcs as 40 * 2 + 5 = 85 = 0x55. Arcs below 128 then take one
// byte each, so 4 and 10 are 0x04 and 0x0A.
inline constexpr uint8_t OID_ORG_NAME[] = {0x55, 0x04, 0x0A};     // 2.5.4.10

/* ---- RFC 5280: certificate extensions and key purposes ---------------------- */

inline constexpr uint8_t OID_SUBJECT_KEY_ID[] = {0x55, 0x1D, 0x0E};     // 2.5.29.14
// The extension may be absent: is_delegated_responder tests the usage bits only when the
// certificate has them, and then wants digitalSignature or nonRepudiation.
inline constexpr uint8_t OID_KEY_USAGE[] = {0x55, 0x1D, 0x0F};          // 2.5.29.15
inline constexpr uint8_t OID_SUBJECT_ALT_NAME[] = {0x55, 0x1D, 0x11};   // 2.5.29.17
inline constexpr uint8_t OID_ISSUER_ALT_NAME[] = {0x55, 0x1D, 0x12};    // 2.5.29.18
inline constexpr uint8_t OID_BASIC_CONSTRAINTS[] = {0x55, 0x1D, 0x13};  // 2.5.29.19
// Marks an extension of a CRL entry. An OCSP response carries its reason as a plain field instead,
// which read_single_status reads without this identifier.
inline constexpr uint8_t OID_CRL_REASON[] = {0x55, 0x1D, 0x15};          // 2.5.29.21
inline constexpr uint8_t OID_CRL_DISTRIBUTION_POINTS[] = {0x55, 0x1D, 0x1F};  // 2.5.29.31
inline constexpr uint8_t OID_AUTHORITY_KEY_ID[] = {0x55, 0x1D, 0x23};   // 2.5.29.35
// The extension's value is a list of purpose identifiers, such as OID_KP_TIME_STAMPING and
// OID_KP_OCSP_SIGNING below.
inline constexpr uint8_t OID_EXT_KEY_USAGE[] = {0x55, 0x1D, 0x25};      // 2.5.29.37
// This extension lies under 1.3.6.1.5.5.7, not 2.5.29, so it is eight bytes long where the ones
// above are three. The lead byte is 40 * 1 + 3 = 43 = 0x2B.
inline constexpr uint8_t OID_AUTHORITY_INFO_ACCESS[] = {0x2B, 0x06, 0x01, 0x05,
                                                        0x05, 0x07, 0x01, 0x01};  // 1.3.6.1.5.5.7.1.1
inline constexpr uint8_t OID_KP_TIME_STAMPING[] = {0x2B, 0x06, 0x01, 0x05,
                                                   0x05, 0x07, 0x03, 0x08};  // 1.3.6.1.5.5.7.3.8
// Required of a delegated responder by is_delegated_responder. An issuer that signs its own
// responses needs no such purpose, because find_responder accepts it before that check.
inline constexpr uint8_t OID_KP_OCSP_SIGNING[] = {0x2B, 0x06, 0x01, 0x05,
                                                  0x05, 0x07, 0x03, 0x09};  // 1.3.6.1.5.5.7.3.9

/* ---- RFC 6960: OCSP ----------------------------------------------------------- */

inline constexpr uint8_t OID_AD_OCSP[] = {0x2B, 0x06, 0x01, 0x05,
                                          0x05, 0x07, 0x30, 0x01};  // id-ad-ocsp, 1.3.6.1.5.5.7.48.1
// The eight bytes of OID_AD_OCSP are a prefix of these nine, so a comparison must cover the length
// as well as the bytes. unwrap_response matches this type before it opens the OCTET STRING beside
// it.
inline constexpr uint8_t OID_OCSP_BASIC[] = {0x2B, 0x06, 0x01, 0x05, 0x05,
                                             0x07, 0x30, 0x01, 0x01};  // id-pkix-ocsp-basic, .48.1.1

/* ---- RFC 8017 (PKCS #1): RSA keys and signature algorithms -------------------- */

inline constexpr uint8_t OID_RSA_ENC[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                          0x0D, 0x01, 0x01, 0x01};  // 1.2.840.113549.1.1.1
// Arcs of 128 or more are written in base 128, high bit set on all but the last byte: 86 48 is 6 *
// 128 + 72 = 840, and 86 F7 0D is 6 * 16384 + 119 * 128 + 13 = 113549.
inline constexpr uint8_t OID_SHA1_RSA[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                           0x0D, 0x01, 0x01, 0x05};  // 1.2.840.113549.1.1.5
// Names a mask generation function, not a signature algorithm; it appears inside the parameters of
// RSA-PSS.
inline constexpr uint8_t OID_MGF1[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                       0x0D, 0x01, 0x01, 0x08};  // 1.2.840.113549.1.1.8
// One identifier serves every hash: the hash, mask function and salt length stand in the
// parameters. der_algorithm_is, which takes only absent or NULL parameters, therefore does not fit
// an element that spells them out.
inline constexpr uint8_t OID_RSA_PSS[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                          0x0D, 0x01, 0x01, 0x0A};  // 1.2.840.113549.1.1.10
// Here the identifier itself fixes the hash, and only the last byte separates SHA-256, SHA-384 and
// SHA-512 (0B, 0C, 0D).
inline constexpr uint8_t OID_SHA256_RSA[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                             0x0D, 0x01, 0x01, 0x0B};  // 1.2.840.113549.1.1.11
inline constexpr uint8_t OID_SHA384_RSA[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                             0x0D, 0x01, 0x01, 0x0C};  // 1.2.840.113549.1.1.12
inline constexpr uint8_t OID_SHA512_RSA[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                             0x0D, 0x01, 0x01, 0x0D};  // 1.2.840.113549.1.1.13

/* ---- OIW: SHA-1 ---------------------------------------------------------------- */

inline constexpr uint8_t OID_SHA1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};  // 1.3.14.3.2.26

/* ---- RFC 5480: elliptic curve keys ------------------------------------------- */

inline constexpr uint8_t OID_EC_PUBLIC_KEY[] = {0x2A, 0x86, 0x48, 0xCE,
                                                0x3D, 0x02, 0x01};  // id-ecPublicKey, 1.2.840.10045.2.1
inline constexpr uint8_t OID_P256[] = {0x2A, 0x86, 0x48, 0xCE,
                                       0x3D, 0x03, 0x01, 0x07};       // prime256v1, 1.2.840.10045.3.1.7
// The 00 is the arc 0, not a terminator, so these bytes must be handled with their sizeof and
// never as a C string. 81 04 is 1 * 128 + 4 = 132.
inline constexpr uint8_t OID_P384[] = {0x2B, 0x81, 0x04, 0x00, 0x22};  // secp384r1, 1.3.132.0.34
// 521 bits round up to 66 bytes, the largest scalar of the three curves, which sets the array
// sizes in ec_private_key.
inline constexpr uint8_t OID_P521[] = {0x2B, 0x81, 0x04, 0x00, 0x23};  // secp521r1, 1.3.132.0.35

/* ---- RFC 3279 and RFC 5758: ECDSA signature algorithms --------------------------- */

inline constexpr uint8_t OID_ECDSA_SHA1[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x01};  // 1.2.840.10045.4.1

// Fixes the hash but not the curve, which comes from the signer's public key.
inline constexpr uint8_t OID_ECDSA_SHA256[] = {0x2A, 0x86, 0x48, 0xCE,
                                               0x3D, 0x04, 0x03, 0x02};  // 1.2.840.10045.4.3.2
inline constexpr uint8_t OID_ECDSA_SHA384[] = {0x2A, 0x86, 0x48, 0xCE,
                                               0x3D, 0x04, 0x03, 0x03};  // 1.2.840.10045.4.3.3
inline constexpr uint8_t OID_ECDSA_SHA512[] = {0x2A, 0x86, 0x48, 0xCE,
                                               0x3D, 0x04, 0x03, 0x04};  // 1.2.840.10045.4.3.4

/* ---- NIST CSOR: hash functions and ciphers ------------------------------------ */

inline constexpr uint8_t OID_SHA256[] = {0x60, 0x86, 0x48, 0x01, 0x65,
                                         0x03, 0x04, 0x02, 0x01};  // 2.16.840.1.101.3.4.2.1
// In an OCSP CertID this makes both hashes 48 bytes long; cert_id_names refuses any other length
// before it compares them.
inline constexpr uint8_t OID_SHA384[] = {0x60, 0x86, 0x48, 0x01, 0x65,
                                         0x03, 0x04, 0x02, 0x02};  // 2.16.840.1.101.3.4.2.2
inline constexpr uint8_t OID_SHA512[] = {0x60, 0x86, 0x48, 0x01, 0x65,
                                         0x03, 0x04, 0x02, 0x03};  // 2.16.840.1.101.3.4.2.3
inline constexpr uint8_t OID_AES128_CBC[] = {0x60, 0x86, 0x48, 0x01, 0x65,
                                             0x03, 0x04, 0x01, 0x02};  // 2.16.840.1.101.3.4.1.2
// The last 0x2A is the single arc 42, not the packed 1.2 that the same byte means at the start of
// other arrays.
inline constexpr uint8_t OID_AES256_CBC[] = {0x60, 0x86, 0x48, 0x01, 0x65,
                                             0x03, 0x04, 0x01, 0x2A};  // 2.16.840.1.101.3.4.1.42

/* ---- RFC 5652 (CMS): content types and signed attributes ---------------------- */

inline constexpr uint8_t OID_DATA[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                       0x0D, 0x01, 0x07, 0x01};  // 1.2.840.113549.1.7.1
inline constexpr uint8_t OID_SIGNED_DATA[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                              0x0D, 0x01, 0x07, 0x02};  // 1.2.840.113549.1.7.2
inline constexpr uint8_t OID_ATTR_CONTENT_TYPE[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                    0x0D, 0x01, 0x09, 0x03};  // 1.2.840.113549.1.9.3
// The attribute holds the digest of the content, so a signature over the attributes covers the
// content only through this value.
inline constexpr uint8_t OID_ATTR_MD[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                          0x0D, 0x01, 0x09, 0x04};  // messageDigest, 1.2.840.113549.1.9.4
// The time is the signer's own claim, unlike that of a time-stamp token, which another party
// signs.
inline constexpr uint8_t OID_ATTR_ST[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                          0x0D, 0x01, 0x09, 0x05};  // signingTime, 1.2.840.113549.1.9.5

/* ---- RFC 5035, RFC 3161: the ESS and time-stamp identifiers -------------------- */

// 1.2.840.113549.1.9.16.1.4, id-ct-TSTInfo
inline constexpr uint8_t OID_TST_INFO[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                           0x01, 0x09, 0x10, 0x01, 0x04};
// 1.2.840.113549.1.9.16.2.14, id-aa-signatureTimeStampToken
inline constexpr uint8_t OID_SIGNATURE_TIMESTAMP[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                                      0x01, 0x09, 0x10, 0x02, 0x0E};
// 1.2.840.113549.1.9.16.2.47, id-aa-signingCertificateV2
inline constexpr uint8_t OID_SIGNING_CERT_V2[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                                  0x01, 0x09, 0x10, 0x02, 0x2F};

/* ---- Adobe: revocation data kept in a signer's attributes --------------------- */

// 1.2.840.113583.1.1.8, adbe-revocationInfoArchival
inline constexpr uint8_t OID_ADBE_REVOCATION_INFO[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                       0x2F, 0x01, 0x01, 0x08};

/* ---- RFC 7292 (PKCS #12) and RFC 8018 (PKCS #5) -------------------------------- */

inline constexpr uint8_t OID_X509_CERT[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                            0x0D, 0x01, 0x09, 0x16, 0x01};  // x509Certificate
// The bag holds a PrivateKeyInfo in the clear, the form that read_pkcs8 reads for EC keys.
inline constexpr uint8_t OID_KEY_BAG[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                          0x01, 0x0C, 0x0A, 0x01, 0x01};  // keyBag
// The same key information encrypted under a password, so it must be decrypted before it can be
// read as a PrivateKeyInfo.
inline constexpr uint8_t OID_SHROUDED_KEY[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                               0x01, 0x0C, 0x0A, 0x01, 0x02};  // pkcs8ShroudedKeyBag
inline constexpr uint8_t OID_CERT_BAG[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                           0x01, 0x0C, 0x0A, 0x01, 0x03};  // certBag
// 1.2.840.113549.1.12.1, pkcs-12PbeIds: the arc of the legacy SHA-1 schemes
// (.1 to .6: RC4, triple-DES, two-key triple-DES, RC2), not the OID of one.
inline constexpr uint8_t OID_PKCS12_PBE_IDS[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                 0x0D, 0x01, 0x0C, 0x01};
// PBKDF2's default function: DER omits a default value, so parameters that name no function mean
// this one.
inline constexpr uint8_t OID_HMAC_SHA1[] = {0x2A, 0x86, 0x48, 0x86,
                                            0xF7, 0x0D, 0x02, 0x07};  // hmacWithSHA1, 1.2.840.113549.2.7
inline constexpr uint8_t OID_HMAC_SHA256[] = {0x2A, 0x86, 0x48, 0x86,
                                              0xF7, 0x0D, 0x02, 0x09};  // hmacWithSHA256, 1.2.840.113549.2.9
inline constexpr uint8_t OID_PBKDF2[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                         0x0D, 0x01, 0x05, 0x0C};  // 1.2.840.113549.1.5.12
// Names only the framework: its parameters carry the key derivation, such as OID_PBKDF2, and the
// cipher, such as OID_AES256_CBC, each with parameters of its own.
inline constexpr uint8_t OID_PBES2[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                        0x0D, 0x01, 0x05, 0x0D};  // 1.2.840.113549.1.5.13
