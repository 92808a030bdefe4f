// Signing and verification services: the internal routines behind the
// exported pdfsign_ interface, declared for the tests.
#pragma once
#include <ctime>

#include "pdfsign.h"

// Formats into the library's error text, replacing it; cut to 1023 bytes.
void set_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The one signing routine behind the signing entry points: 1 when the
// signed copy was written, 0 with an error text otherwise.
int do_sign(const char *input_path, const char *output_path, const char *cert_path,
            const char *password, const pdfsign_options &options);

// How verification reads the file: by windows of `window` bytes (0: the
// default), the hash on a second thread when `thread` is 1.  For the tests,
// which show that neither changes a report.
void verify_set_reading(size_t window, int thread);

// Escapes a text for a JSON string in place (quote, backslash, control
// characters and DEL), ill-formed UTF-8 made U+FFFD, cut to fit `size`
// bytes without splitting an escape or a character.
void json_escape_member(char *text, size_t size);

/* ---- Signing pipeline ------------------------------------------------------ */

struct byte_buf;

// What the signing routine keeps of a document once its index is freed.
struct pdf_info {
    int32_t root_num;        // object number of the catalog
    int64_t prev_xref;       // the input's startxref when positive, else 0
    int32_t last_obj;        // highest object number in use (the new ones follow)
    int32_t page_num;        // object number of the page that gets the widget
    char *annots;            // inner text of the page's /Annots array, or NULL
    char *fields;            // inner text of the AcroForm's /Fields array, or NULL
    char *acroform;          // inner text of an AcroForm given by reference, or NULL
    char *catalog;           // inner text of the catalog dictionary
    char *page_dict;         // inner text of the page dictionary
    int32_t full_xref;       // 1: the update lists every object (no usable startxref)
    int32_t nkept;           // entries of the two lists below
    int64_t *kept_nums;      // directly written input objects, for the complete table
    int64_t *kept_offsets;   // their header offsets
};

// Frees the texts and lists and leaves the record empty.
void pdf_info_free(pdf_info *info);

// Numbers and output offsets of the objects of one incremental update.
// Offsets are those of the first digit of each object's header line.
struct sign_update {
    int32_t widget, sig, appearance, acroform;  // appearance is 0 when invisible
    size_t widget_at, sig_at, appearance_at, acroform_at, catalog_at, page_at, xref_at;
    size_t contents_start;  // first of the reserved hexadecimal digits of /Contents
    size_t contents_digits; // how many digits are reserved (kContentsDigits unless enlarged)
    size_t base;  // output offset of the buffer's first byte: 0 when the buffer holds the
                  // whole output, the input's size when it holds the update alone
};

// Digits reserved in /Contents: room for a SignedData of 4096 bytes.
constexpr size_t kContentsDigits = 8192;

// Numbers the new objects above last_obj; a visible signature adds its
// appearance, and the AcroForm always takes the highest number.  The
// reservation for /Contents is kContentsDigits.
sign_update number_update(int32_t last_obj, bool visible);

// Replaces *out with the inner text of the dictionary that opens `text`
// (after white space and comments): literal strings normalised, NUL bytes
// outside them made spaces.  0, or -1 with *out untouched.
int copy_dict_inner(const uint8_t *text, int64_t len, char **out, size_t *cap);
// Copies src into *out, growing it; *out is left as it was when it cannot grow.
void set_str(char **out, size_t *cap, const char *src);
// *out becomes src without the first whole-name `key` and its value: 0, or
// -1 (key absent or no memory) with *out untouched.  src must not be *out.
int dict_remove_key(const char *src, const char *key, char **out, size_t *cap);
// *out becomes the inner text of the array that `key` holds in `inner`,
// written inline or as a reference to an array object of doc; unchanged when
// there is no such array.
void dict_array_inner_doc(const pdf_doc *doc, const char *inner, const char *key, char **out,
                          size_t *cap);

// The objects of the update, appended to `out` with their offsets recorded
// in u.  A failed append leaves out->data NULL.
void write_invisible_widget(byte_buf *out, sign_update *u, int32_t page_num, long now);
void write_appearance(byte_buf *out, sign_update *u, float width, float height,
                      const char *subject_cn, const char *reason, const char *location,
                      const struct tm *date);
void write_visible_widget(byte_buf *out, sign_update *u, int32_t page_num, float x, float y,
                          float width, float height, long now);
// What the signature dictionary says beyond the texts shown: the profile
// (PAdES: /SubFilter /ETSI.CAdES.detached) and the signer's contact.
struct signature_dict_extras {
    bool pades;
    const char *contact_info;  // NULL: no /ContactInfo
};
void write_signature_dict(byte_buf *out, sign_update *u, const char *subject_cn,
                          const char *reason, const char *location, const struct tm *date,
                          const signature_dict_extras &extras = {false, nullptr});
// The new AcroForm, catalog and page: 0, or -1 when a text cannot be built.
int write_form_objects(byte_buf *out, sign_update *u, const pdf_info *info);
// The cross-reference section and trailer: 0, or -1 when the complete
// table cannot be built.
int write_xref_trailer(byte_buf *out, sign_update *u, const pdf_info *info);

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

// Result of write_output_file.
enum write_result { WRITE_OK = 0, WRITE_CANNOT_CREATE = -1, WRITE_FAILED = -2 };

// Replaces the file at path with n bytes, all or nothing: they go to a new
// temporary file beside it, which is renamed over path once every byte is
// written and the file closed.  On failure path is untouched.
write_result write_output_file(const char *path, const uint8_t *data, size_t n);
