// The signature value put into a SignedData built without it: the path from
// the ContentInfo down to the value is walked along each element's last
// child, and every element on it is written again, its length changed.
#include "cms/signature_fill.h"

#include <cstdlib>

#include "cms/cades.h"

// ContentInfo, [0] content, SignedData, SET signerInfos, SignerInfo: the
// elements around a signature value, each ending where the value ends.
static constexpr uint8_t kPathTags[] = {0x30, 0xA0, 0x30, 0x31, 0x30};
static constexpr int kDepth = sizeof kPathTags;

// The last element inside e: false when e's content does not read as
// elements to its end.
static bool last_child(const der_elem &e, der_elem *last) {
    der_walk w = walk_inside(e);
    bool any = false;
    while (w.left) {
        if (!walk_take_any(&w, last)) return false;
        any = true;
    }
    return any;
}

// Appends the value, and the time-stamp attribute when a token is given.
static void put_signature_tail(byte_buf *out, const uint8_t *sig, size_t sig_len, const uint8_t *token,
                               size_t token_len) {
    buf_put_tlv(out, 0x04, sig, sig_len);
    if (!token) return;
    byte_buf attrs;
    if (!buf_init(&attrs, token_len + 64)) {
        buf_free(out);
        return;
    }
    put_timestamp_attribute(&attrs, token, token_len);
    buf_put_wrapped(out, &attrs, 0xA1);
}

fill_result fill_signature_value(const uint8_t *der, size_t len, const der_elem &placeholder, const uint8_t *sig,
                                 size_t sig_len, const uint8_t *token, size_t token_len, uint8_t **out,
                                 size_t *out_len) {
    der_elem path[kDepth + 1];
    if (!read_elem(der, len, &path[0]) || path[0].total != len) return FILL_NOT_PREPARED_SHAPE;
    for (int i = 0; i < kDepth; i++)
        if (path[i].tag != kPathTags[i] || !last_child(path[i], &path[i + 1])) return FILL_NOT_PREPARED_SHAPE;
    if (path[kDepth].start != placeholder.start || path[kDepth].tag != 0x04) return FILL_NOT_PREPARED_SHAPE;

    byte_buf tail;
    if (!buf_init(&tail, len + sig_len + token_len + 64)) return FILL_NO_MEMORY;
    put_signature_tail(&tail, sig, sig_len, token, token_len);
    for (int i = kDepth - 1; i >= 0 && tail.data; i--) {
        // What the element holds before the child on the path, then the new child.
        byte_buf element;
        size_t before = static_cast<size_t>(path[i + 1].start - path[i].content);
        if (!buf_init(&element, before + tail.len + 8)) {
            buf_free(&tail);
            break;
        }
        buf_put(&element, path[i].content, before);
        buf_put(&element, tail.data, tail.len);
        buf_wrap_tlv(&element, kPathTags[i]);
        buf_free(&tail);
        tail = element;
    }
    if (!tail.data) return FILL_NO_MEMORY;
    *out = tail.data;
    *out_len = tail.len;
    return FILL_OK;
}
