// The objects of one incremental update, written after the input's bytes:
// the widget, its appearance, the signature dictionary with the room for
// its SignedData, the new form, catalog and page; then the /ByteRange and
// /Contents patched in once the update is complete.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "sign/document.h"

struct byte_buf;
struct box_picture;

// Most objects an appearance's resources add.
constexpr int32_t kMaxResourceObjects = 8;

// An object of the input that the update writes again, and where.
struct rewritten_object {
    int32_t num;
    size_t at;
};

// Most input objects that one update writes again beside the catalog and
// the page: an existing field, its widget and the fields its lock names.
constexpr int32_t kMaxRewritten = 2 + 512;

// Numbers and output offsets of the objects of one incremental update.
// Offsets are those of the first digit of each object's header line.
struct sign_update {
    int32_t widget, sig, appearance, acroform;  // appearance is 0 when invisible; widget 0
                                                // when the signature goes into an existing field
    size_t widget_at, sig_at, appearance_at, acroform_at, catalog_at, page_at, xref_at;
    size_t contents_start;  // first of the reserved hexadecimal digits of /Contents
    size_t contents_digits; // how many digits are reserved (kContentsDigits unless enlarged)
    size_t base;  // output offset of the buffer's first byte: 0 when the buffer holds the
                  // whole output, the input's size when it holds the update alone
    int32_t certify;  // 0: an approval signature; 1, 2, 3: a certification permitting
                      // no changes, form filling and signing, and annotations too
    rewritten_object rewritten[kMaxRewritten];  // the input's objects written again
    int32_t nrewritten;
    int32_t resource_count;  // objects the appearance's resources add, numbered after the
                             // AcroForm (resource_number); 0 without an embedded font
    size_t resource_at[kMaxResourceObjects];
};

// The number of the i-th object of the appearance's resources.
inline int32_t resource_number(const sign_update &u, int32_t i) { return u.acroform + 1 + i; }

// Objects that an update numbers anew: widget, signature, appearance, form.
constexpr int32_t kMaxNewObjects = 4;

// Digits reserved in /Contents: room for a SignedData of 4096 bytes.
constexpr size_t kContentsDigits = 8192;

// Numbers the new objects above last_obj; a visible signature adds its
// appearance, and the AcroForm always takes the highest number.  The
// reservation for /Contents is kContentsDigits.  A signature into an
// existing field (new_field false) numbers no widget.
sign_update number_update(int32_t last_obj, bool visible, bool new_field = true);

// The signer, reason and location that a box shows, in UTF-8: an absent
// signer or reason takes its default; an absent or empty location stays
// NULL, since a signature states no place that the signer did not give.
struct shown_texts {
    const char *signer, *reason, *location;
};
shown_texts choose_shown_texts(const char *subject_cn, const char *unnamed, const char *reason,
                               const char *location);
// The date line's text: "YYYY-MM-DD HH:MM:SS UTC".
void box_date_text(const struct tm *date, char when[64]);
// The box's frame, as the appearance's content begins: the background, the
// border and the text colour, into out (size bytes): its length, or -1.
int box_frame_text(char *out, size_t size, float width, float height);

// Appends a zero-terminated text.
void put_text(byte_buf *out, const char *text);
// Appends printf-formatted text.  The templates of the update format to far
// less than the buffer holds; a longer result fails the output like a
// failed append.
void put_format(byte_buf *out, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The objects of the update, appended to `out` with their offsets recorded
// in u.  A failed append leaves out->data NULL.  The widget's name_token
// is its /T as a whole string token (pdf_text_string, base/text.h).
void write_invisible_widget(byte_buf *out, sign_update *u, int32_t page_num,
                            const char *name_token);
// The Helvetica box; with a picture (sign/box_image), the image beside the
// texts or alone.
void write_appearance(byte_buf *out, sign_update *u, float width, float height,
                      const char *subject_cn, const char *reason, const char *location,
                      const struct tm *date, const box_picture *picture = nullptr);
void write_visible_widget(byte_buf *out, sign_update *u, int32_t page_num, float x, float y,
                          float width, float height, const char *name_token);
// What the signature dictionary says beyond the texts shown: the profile
// (PAdES: /SubFilter /ETSI.CAdES.detached) and the signer's contact.
struct signature_dict_extras {
    bool pades;
    const char *contact_info;  // NULL: no /ContactInfo
};
void write_signature_dict(byte_buf *out, sign_update *u, const char *subject_cn,
                          const char *reason, const char *location, const struct tm *date,
                          const signature_dict_extras &extras = {false, nullptr});
// The dictionary of a document time-stamp (/Type /DocTimeStamp, /SubFilter
// /ETSI.RFC3161) in the signature's place: its /Contents takes the token.
void write_timestamp_dict(byte_buf *out, sign_update *u);
// The new AcroForm, catalog and page (the page only for a new field; a
// certification gives the catalog /Perms): 0, or -1 when a text cannot be built.
int write_form_objects(byte_buf *out, sign_update *u, const pdf_info *info);

// Writes the real /ByteRange over its placeholder in the signature object at
// sig_at: 0, or -1 when the placeholder is not there.  `digits` is the
// length of the reservation in /Contents.
int patch_byte_range(uint8_t *data, size_t len, size_t sig_at, size_t contents_start,
                     size_t digits = kContentsDigits);
// The same for an output whose first `base` bytes are elsewhere: data holds
// its bytes from offset base on (len of them); the offsets are the output's.
int patch_update_byte_range(uint8_t *data, size_t len, size_t base, size_t sig_at,
                            size_t contents_start, size_t digits = kContentsDigits);
// Writes der as uppercase hexadecimal into the reserved digits: 0, or -1
// when it does not fit.
int put_contents_hex(uint8_t *data, size_t contents_start, const uint8_t *der, size_t der_len,
                     size_t digits = kContentsDigits);
