// Deferred keys: the digest to sign kept, a placeholder of zeros written
// where the signature value goes; the second step fills it in.
#include "cms/deferred_key.h"

#include <cstring>

void deferred_key_sign(deferred_key *key, const uint8_t *digest, size_t len, uint8_t *sig, size_t room) {
    memcpy(key->digest, digest, len);
    key->digest_len = len;
    memset(sig, 0, room);
}
