// The protection of legacy PKCS#12 containers: the password-based
// encryption schemes of RFC 7292 appendix C over SHA-1, and the integrity
// MAC of the PFX (HMAC-SHA1, section 4 and appendix B).
#pragma once
#include <cstddef>
#include <cstdint>

#include "cms/credentials.h"
#include "cms/der.h"
#include "cms/oids.h"

// The length of a scheme's identifier: pkcs-12PbeIds and one arc.
constexpr size_t kPkcs12PbeOidLength = sizeof OID_PKCS12_PBE_IDS + 1;

// Decrypts data protected by pbeWithSHAAnd3-KeyTripleDES-CBC,
// pbeWithSHAAnd128BitRC2-CBC or pbeWithSHAAnd40BitRC2-CBC: data points at
// the tag of the scheme's identifier (size bytes readable), which its
// pkcs-12PbeParams and then the ciphertext (an OCTET STRING, or the [0]
// IMPLICIT content of an EncryptedContentInfo) follow.  The results of
// decrypt_pbes2: 0 with a new plaintext in *out (the caller wipes and frees
// it); -1 when the scheme is another or the parameters do not read, ask
// for more than PBES2_MAX_ITERATIONS iterations or for more than what
// remains of the budget (when one is given, it is charged); -2 when
// decryption fails.
int decrypt_pkcs12_pbe(const uint8_t *data, size_t size, const char *password, uint8_t **out, size_t *out_len,
                       pbes2_budget *budget = nullptr);

// True when oid (an OBJECT IDENTIFIER element) names one of the three
// schemes that decrypt_pkcs12_pbe reads.
bool pkcs12_pbe_supported(const der_elem &oid);
// The identifier of the index-th of those schemes (0 to 2) into oid;
// false past the last.
bool pkcs12_pbe_scheme_oid(int index, uint8_t oid[kPkcs12PbeOidLength]);

// What the MAC of a PFX says about the password.
enum pfx_mac {
    PFX_MAC_MATCHES,      // HMAC-SHA1 under the password matches
    PFX_MAC_DIFFERS,      // it does not: a wrong password, or a changed container
    PFX_MAC_NOT_CHECKED,  // no macData, another MAC algorithm, or a layout not read here
};

// Checks the macData of the PFX der[0, size) when it is HMAC-SHA1.  An
// absent or empty password is tried in both forms that producers use (the
// BMPString of "", and no password at all); *form (when not NULL) is then
// set to the one that matched, for the decryption of the bags.
pfx_mac pkcs12_check_mac(const uint8_t *der, size_t size, const char *password, const char **form);
