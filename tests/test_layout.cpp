// The records of the public header have exactly the documented field order,
// types and layout on x86-64.
#include <cstddef>
#include <type_traits>

#include <gtest/gtest.h>

#include "pdfsign.h"

// Pins the memory layout of the public header's records at compile time. Each use of the macro
// makes two static assertions, one for a member's exact type and one for its byte offset, and a
// sizeof check closes each record, so a mismatch stops the build before the test at the end can
// run. decltype keeps array types whole, so uint64_t[68] also fixes the element count. A type
// containing commas works as one macro argument only while parentheses enclose them, as in the
// sign_callback signature. The second assertion has no semicolon because the use supplies it.
#define FIELD(record, field, type, offset)                                              \
    static_assert(std::is_same<decltype(record::field), type>::value, #record "." #field); \
    static_assert(offsetof(record, field) == (offset), #record "." #field " offset")

FIELD(qv_bn, len, int32_t, 0);
// The 4-byte len is followed by 4 bytes of padding, since a uint64_t needs 8-byte alignment. That
// gives 8 + 68 * 8 = 552, the stride used for the qv_rsa_key offsets below.
FIELD(qv_bn, limb, uint64_t[68], 8);
// The array length above is a literal, so changing the constant means updating both lines and
// every offset built on 552.
static_assert(QV_BN_MAX_LIMBS == 68, "capacity");
static_assert(sizeof(qv_bn) == 552, "qv_bn size");

FIELD(qv_rsa_key, n, qv_bn, 0 * 552);
FIELD(qv_rsa_key, e, qv_bn, 1 * 552);
FIELD(qv_rsa_key, d, qv_bn, 2 * 552);
FIELD(qv_rsa_key, p, qv_bn, 3 * 552);
FIELD(qv_rsa_key, q, qv_bn, 4 * 552);
FIELD(qv_rsa_key, dp, qv_bn, 5 * 552);
FIELD(qv_rsa_key, dq, qv_bn, 6 * 552);
FIELD(qv_rsa_key, qinv, qv_bn, 7 * 552);
FIELD(qv_rsa_key, n_bytes, int32_t, 8 * 552);
// n_bytes ends at 4416 + 4 = 4420, and the 8-byte alignment of the limbs rounds the size up to
// 4424.
static_assert(sizeof(qv_rsa_key) == 4424, "qv_rsa_key size");

FIELD(qv_sha256_ctx, state, uint32_t[8], 0);
FIELD(qv_sha256_ctx, total_len, uint64_t, 32);
FIELD(qv_sha256_ctx, block, uint8_t[64], 40);
static_assert(sizeof(qv_sha256_ctx) == 104, "qv_sha256_ctx size");

FIELD(qv_sha512_ctx, state, uint64_t[8], 0);
FIELD(qv_sha512_ctx, total_len, uint64_t, 64);
FIELD(qv_sha512_ctx, block, uint8_t[128], 72);
static_assert(sizeof(qv_sha512_ctx) == 200, "qv_sha512_ctx size");

FIELD(qv_aes_ctx, round_keys, uint32_t[60], 0);
FIELD(qv_aes_ctx, rounds, int32_t, 240);
// The widest member is 4 bytes, so 240 + 4 needs no tail padding.
static_assert(sizeof(qv_aes_ctx) == 244, "qv_aes_ctx size");

FIELD(qv_pfx, key, qv_rsa_key, 0);
// Starts at sizeof(qv_rsa_key), so any growth of the key moves every later member of this record.
FIELD(qv_pfx, cert_n, qv_bn, 4424);
FIELD(qv_pfx, cert_e, qv_bn, 4976);
FIELD(qv_pfx, cert_der, uint8_t *, 5528);
FIELD(qv_pfx, cert_der_len, size_t, 5536);
FIELD(qv_pfx, subject_cn, char[256], 5544);
FIELD(qv_pfx, subject_org, char[256], 5800);
FIELD(qv_pfx, serial_der, uint8_t *, 6056);
FIELD(qv_pfx, serial_der_len, size_t, 6064);
FIELD(qv_pfx, issuer_der, uint8_t *, 6072);
FIELD(qv_pfx, issuer_der_len, size_t, 6080);
FIELD(qv_pfx, not_before, char[32], 6088);
FIELD(qv_pfx, not_after, char[32], 6120);
static_assert(sizeof(qv_pfx) == 6152, "qv_pfx size");

// Members are only ever appended: the first version of the record.
FIELD(pdfsign_options, struct_size, size_t, 0);
FIELD(pdfsign_options, visible, int, 8);
FIELD(pdfsign_options, page, int, 12);
FIELD(pdfsign_options, x, float, 16);
FIELD(pdfsign_options, y, float, 20);
FIELD(pdfsign_options, width, float, 24);
FIELD(pdfsign_options, height, float, 28);
FIELD(pdfsign_options, reason, const char *, 32);
FIELD(pdfsign_options, location, const char *, 40);
FIELD(pdfsign_options, contact_info, const char *, 48);
FIELD(pdfsign_options, pades, int, 56);
// pades ends at 60, and the pointer has to wait for the next multiple of 8.
FIELD(pdfsign_options, tsa_url, const char *, 64);
FIELD(pdfsign_options, tsa_timeout_seconds, int, 72);
// Appended: the digest and the signature scheme.
FIELD(pdfsign_options, digest, const char *, 80);
FIELD(pdfsign_options, rsa_pss, int, 88);
// Appended: the new field's name.
FIELD(pdfsign_options, field_name, const char *, 96);
// Appended: the external signer.
FIELD(pdfsign_options, sign_callback, int (*)(void *, const char *, const uint8_t *, size_t, uint8_t *, size_t *), 104);
FIELD(pdfsign_options, sign_context, void *, 112);
// Appended: long-term validation, certification, the box's image and font.
FIELD(pdfsign_options, ltv, int, 120);
FIELD(pdfsign_options, archive_timestamp, int, 124);
FIELD(pdfsign_options, certify, int, 128);
FIELD(pdfsign_options, image_path, const char *, 136);
FIELD(pdfsign_options, font_path, const char *, 144);
FIELD(pdfsign_options, hide_text, int, 152);
// hide_text ends at 156 and the rest is tail padding. An int appended next would land at 156 and
// leave the size at 160, so only a FIELD line of its own would pin it, while a pointer would start
// at 160 and grow the record to 168.
static_assert(sizeof(pdfsign_options) == 160, "pdfsign_options size");

FIELD(pdf_obj_entry, num, int64_t, 0);
FIELD(pdf_obj_entry, gen, int64_t, 8);
FIELD(pdf_obj_entry, hdr, int64_t, 16);
FIELD(pdf_obj_entry, body, int64_t, 24);
FIELD(pdf_obj_entry, dict, int64_t, 32);
FIELD(pdf_obj_entry, stream_kw, int64_t, 40);
FIELD(pdf_obj_entry, stream_start, int64_t, 48);
FIELD(pdf_obj_entry, stream_end, int64_t, 56);
FIELD(pdf_obj_entry, endobj, int64_t, 64);
FIELD(pdf_obj_entry, has_stream, int32_t, 72);
FIELD(pdf_obj_entry, in_objstm, int32_t, 76);
FIELD(pdf_obj_entry, text, const uint8_t *, 80);
FIELD(pdf_obj_entry, text_len, int64_t, 88);
static_assert(sizeof(pdf_obj_entry) == 96, "pdf_obj_entry size");

FIELD(pdf_doc, data, const uint8_t *, 0);
FIELD(pdf_doc, len, int64_t, 8);
FIELD(pdf_doc, objs, pdf_obj_entry *, 16);
FIELD(pdf_doc, nobjs, int32_t, 24);
FIELD(pdf_doc, objs_cap, int32_t, 28);
FIELD(pdf_doc, blocks, uint8_t **, 32);
FIELD(pdf_doc, nblocks, int32_t, 40);
FIELD(pdf_doc, blocks_cap, int32_t, 44);
FIELD(pdf_doc, root, int64_t, 48);
FIELD(pdf_doc, max_obj, int64_t, 56);
FIELD(pdf_doc, startxref, int64_t, 64);
FIELD(pdf_doc, xref_stream, int32_t, 72);
FIELD(pdf_doc, has_size, int32_t, 76);
FIELD(pdf_doc, size, int64_t, 80);
FIELD(pdf_doc, encrypted, int32_t, 88);
// encrypted ends at 92, rounded up to 96 for the 8-byte members.
static_assert(sizeof(pdf_doc) == 96, "pdf_doc size");

// The checks above run at compile time; this keeps the program a test.
TEST(Layout, RecordsMatchTheDocumentedLayout) { SUCCEED(); }
