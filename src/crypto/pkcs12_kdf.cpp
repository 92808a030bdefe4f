// PKCS#12 key derivation (RFC 7292 appendix B.2) with SHA-1 (u = 20, v = 64):
// the password as a BMPString, the salt and the password each repeated to
// whole 64-byte blocks, and each 20 bytes of output the iterated hash of
// the purpose block and that input, which is then stirred by it.
#include "crypto/pkcs12_kdf.h"

#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "base/text.h"
#include "crypto/sha1.h"

namespace {

constexpr size_t kV = kSha1Block, kU = kSha1Length;

// The bytes of the BMPString of a UTF-8 text, its terminator included.
bool bmp_length(const char *text, size_t *len) {
    const size_t n = strlen(text);
    size_t units = 0;
    for (size_t at = 0; at < n;) {
        size_t used = 0;
        const uint32_t c = utf8_decode(reinterpret_cast<const uint8_t *>(text) + at, n - at, &used);
        if (c == kReplacementChar && (used != 3 || memcmp(text + at, "\xef\xbf\xbd", 3) != 0)) return false;
        units += c > 0xffff ? 2 : 1;
        at += used;
    }
    *len = 2 * units + 2;
    return true;
}

void put_unit(uint8_t *out, uint32_t unit) {
    out[0] = (uint8_t)(unit >> 8);
    out[1] = (uint8_t)unit;
}

// Writes the BMPString that bmp_length measured.
void write_bmp(const char *text, uint8_t *out) {
    const size_t n = strlen(text);
    for (size_t at = 0; at < n;) {
        size_t used = 0;
        const uint32_t c = utf8_decode(reinterpret_cast<const uint8_t *>(text) + at, n - at, &used);
        if (c > 0xffff) {
            put_unit(out, 0xd800 + ((c - 0x10000) >> 10));
            put_unit(out + 2, 0xdc00 + ((c - 0x10000) & 0x3ff));
            out += 4;
        } else {
            put_unit(out, c);
            out += 2;
        }
        at += used;
    }
    out[0] = out[1] = 0;
}

// dst[0, len) = src[0, src_len) repeated (len a multiple of 64, 0 when src_len is).
void fill_repeated(uint8_t *dst, size_t len, const uint8_t *src, size_t src_len) {
    for (size_t i = 0; i < len; ++i) dst[i] = src[i % src_len];
}

// I_j = (I_j + B + 1) mod 2^512 for the 64-byte block at block, B being a
// repeated to 64 bytes; carries ripple without a branch.
void add_block_plus_one(uint8_t *block, const uint8_t a[kU]) {
    unsigned carry = 1;
    for (size_t i = kV; i-- > 0;) {
        carry += (unsigned)block[i] + a[i % kU];
        block[i] = (uint8_t)carry;
        carry >>= 8;
    }
}

}  // namespace

bool pkcs12_kdf_sha1(const char *password, const uint8_t *salt, size_t salt_len, int32_t iterations,
                     pkcs12_kdf_id id, uint8_t *out, size_t out_len) {
    size_t p_len = 0;
    if (iterations < 1 || (password && !bmp_length(password, &p_len))) return false;
    if (salt_len > SIZE_MAX / 4 || p_len > SIZE_MAX / 4) return false;
    const size_t s_blocks = (salt_len + kV - 1) / kV * kV, p_blocks = (p_len + kV - 1) / kV * kV;
    const size_t i_len = s_blocks + p_blocks;
    // I = S || P, and in front of it the purpose block D, hashed with it.
    uint8_t *d_i = static_cast<uint8_t *>(malloc(kV + i_len + p_len + 1));
    if (!d_i) return false;
    uint8_t *input = d_i + kV, *bmp = input + i_len;
    memset(d_i, id, kV);
    if (password) write_bmp(password, bmp);
    fill_repeated(input, s_blocks, salt, salt_len);
    fill_repeated(input + s_blocks, p_blocks, bmp, p_len);
    explicit_bzero(bmp, p_len);

    uint8_t a[kU];
    for (;;) {
        sha1(d_i, kV + i_len, a);
        for (int32_t r = 1; r < iterations; ++r) sha1(a, kU, a);
        const size_t take = out_len < kU ? out_len : kU;
        memcpy(out, a, take);
        out += take;
        out_len -= take;
        if (out_len == 0) break;
        for (size_t at = 0; at < i_len; at += kV) add_block_plus_one(input + at, a);
    }
    explicit_bzero(a, sizeof a);
    wipe_free(d_i, kV + i_len + p_len + 1);
    return true;
}
