// The objects of one incremental update and the patching of its byte range
// and SignedData: every byte of them is written here, from templates.
#include "sign/update.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "base/text.h"
#include "sign/box_image.h"
#include "sign/dict_text.h"

// Has no length limit, unlike put_format, so texts of unknown size such as the document's own
// dictionaries go through here.
void put_text(byte_buf *out, const char *text) { buf_put(out, text, strlen(text)); }

// Appends in chunks of at most 256 bytes: a count of 600 goes out as 256, 256 and 88, and a count
// of 0 writes nothing.
static void put_repeated(byte_buf *out, char c, size_t count) {
    char chunk[256];
    memset(chunk, c, sizeof chunk);
    for (size_t n; count; count -= n) {
        n = count < sizeof chunk ? count : sizeof chunk;
        buf_put(out, chunk, n);
    }
}

// A text of 2048 bytes or more frees the whole buffer instead of appending an object cut short.
// Nothing is returned, so the failure shows only in the state of out.
void put_format(byte_buf *out, const char *format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    int len = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (len < 0 || static_cast<size_t>(len) >= sizeof text) {
        buf_free(out);
        return;
    }
    buf_put(out, text, static_cast<size_t>(len));
}

// Numbers run on from last_obj without gaps, and 0 marks an object this update does not write.
// With last_obj 10, a new visible field gets widget 11, signature 12, appearance 13 and form 14;
// an invisible signature in an existing field gets signature 11 and form 12.
sign_update number_update(int32_t last_obj, bool visible, bool new_field) {
    sign_update u = {};
    u.contents_digits = kContentsDigits;
    int32_t next = last_obj + 1;
    u.widget = new_field ? next++ : 0;
    u.sig = next++;
    u.appearance = visible ? next++ : 0;
    u.acroform = next;
    return u;
}

void write_invisible_widget(byte_buf *out, sign_update *u, int32_t page_num,
                            const char *name_token) {
    // Taken before the object is appended: base is where the update begins in the file, so this is
    // the object's absolute offset. The other *_at fields are set in the same way.
    u->widget_at = u->base + out->len;
    put_format(out,
               "%d 0 obj\n<< /Type /Annot /Subtype /Widget /FT /Sig /T %s /V %d 0 R "
               "/P %d 0 R /Rect [ 0 0 0 0 ] /F 132 >>\nendobj\n",
               u->widget, name_token, u->sig, page_num);
}

// An empty name counts as missing, but an empty reason is kept as given and only a null one gets
// the default. An empty location becomes null, which is what the writers test to leave it out. The
// result points into the arguments, so they must outlive it.
shown_texts choose_shown_texts(const char *subject_cn, const char *unnamed, const char *reason,
                               const char *location) {
    return {subject_cn && *subject_cn ? subject_cn : unnamed, reason ? reason : "Document Approval",
            location && *location ? location : nullptr};
}

// Prints the fields as they stand and converts no time zone, so date must already be in UTC.
void box_date_text(const struct tm *date, char when[64]) {
    snprintf(when, 64, "%04d-%02d-%02d %02d:%02d:%02d UTC", date->tm_year + 1900,
             date->tm_mon + 1, date->tm_mday, date->tm_hour, date->tm_min, date->tm_sec);
}

// Returns the length written, or -1 when it does not fit in size. The graphics state opened by q
// stays open: the caller's text must end with Q.
int box_frame_text(char *out, size_t size, float width, float height) {
    // The border is inset by one unit on each side, so a box of 100 by 50 gets a rectangle at 1 1
    // of 98 by 48. A side of 2 or less keeps its full length, since subtracting would leave
    // nothing or a negative size.
    float inner_width = width > 2 ? width - 2 : width;
    float inner_height = height > 2 ? height - 2 : height;
    int len = snprintf(out, size,
                       "q\n0.96 0.96 0.98 rg 0 0 %.1f %.1f re f\n0.22 0.35 0.65 RG 1.5 w 1 1 %.1f "
                       "%.1f re s\n0.15 0.20 0.30 rg\n",
                       static_cast<double>(width), static_cast<double>(height),
                       static_cast<double>(inner_width), static_cast<double>(inner_height));
    return len >= 0 && static_cast<size_t>(len) < size ? len : -1;
}

// The content stream is composed in a local buffer first, because its /Length has to be written
// ahead of it. When it does not fit, out is freed, as put_format does.
void write_appearance(byte_buf *out, sign_update *u, float width, float height,
                      const char *subject_cn, const char *reason, const char *location,
                      const struct tm *date, const box_picture *picture) {
    if (picture && picture->alone) {
        write_picture_alone(out, u, width, height, *picture);
        return;
    }
    shown_texts shown = choose_shown_texts(subject_cn, "Digital Signer", reason, location);
    // ASCII texts show in the font's own encoding, as they always have;
    // a text beyond ASCII needs the font to say which bytes mean what.
    bool winansi = !text_is_ascii(shown.signer) || !text_is_ascii(shown.reason) ||
                   (shown.location && !text_is_ascii(shown.location));
    char signer[kShownTextSize], why[kShownTextSize], where[kShownTextSize];
    pdf_winansi_string(shown.signer, signer);
    pdf_winansi_string(shown.reason, why);
    // The location line, when there is a location: the last of the box.
    char where_line[kShownTextSize + 32] = "";
    if (shown.location) {
        pdf_winansi_string(shown.location, where);
        snprintf(where_line, sizeof where_line, "0 -12 Td\n(Location: %s) Tj\n", where);
    }
    char when[64];
    box_date_text(date, when);
    // The first line sits 14 units below the top edge, and each later one 12 lower: a height of 50
    // starts at 36. Boxes of 15 or less start at 10.
    float baseline = height > 15 ? height - 14 : 10;
    char content[4096];
    // Beside an image, the texts begin to the right of it.
    char text_x[16], resource[64];
    int frame = box_frame_text(content, sizeof content, width, height);
    // frame is the length of content used so far; the picture's drawing goes after the frame, and
    // the texts are then appended at content + frame. text_x is set here and read by the format
    // below.
    if (frame >= 0) frame = picture_beside_texts(picture, width, height, content, sizeof content, frame, text_x);
    if (frame < 0) {
        buf_free(out);
        return;
    }
    picture_resource_text(*u, picture, resource);
    int text = snprintf(content + frame, sizeof content - static_cast<size_t>(frame),
                        "BT\n/F1 9 Tf\n%s %.1f Td\n(Digitally signed "
                        "by: %s) Tj\n0 -12 Td\n(Date: %s) Tj\n0 -12 Td\n(Reason: %s) Tj\n%sET\nQ\n",
                        text_x, static_cast<double>(baseline), signer, when, why, where_line);
    // A length equal to the space left is also too long, as snprintf needs one byte for the NUL
    // and would have dropped the last character.
    if (text < 0 || static_cast<size_t>(text) >= sizeof content - static_cast<size_t>(frame)) {
        buf_free(out);
        return;
    }
    size_t len = static_cast<size_t>(frame) + static_cast<size_t>(text);
    u->appearance_at = u->base + out->len;
    put_format(out,
               "%d 0 obj\n<< /Type /XObject /Subtype /Form /FormType 1 /BBox [ 0 0 %.1f %.1f ] "
               "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica%s >> "
               ">> %s>> /Length %zu >>\nstream\n",
               u->appearance, static_cast<double>(width), static_cast<double>(height),
               winansi ? " /Encoding /WinAnsiEncoding" : "", resource, len);
    // Appended as raw bytes, because content may be longer than the 2048 bytes put_format can
    // take. The newline before endstream is not counted in len.
    buf_put(out, content, len);
    put_text(out, "\nendstream\nendobj\n");
}

void write_visible_widget(byte_buf *out, sign_update *u, int32_t page_num, float x, float y,
                          float width, float height, const char *name_token) {
    // /Rect holds two opposite corners, not a size: x 100 with width 150 gives a right edge of
    // 250.
    float right = x + width, top = y + height;
    u->widget_at = u->base + out->len;
    put_format(out,
               "%d 0 obj\n<< /Type /Annot /Subtype /Widget /FT /Sig /T %s /V %d 0 R "
               "/P %d 0 R /Rect [ %.2f %.2f %.2f %.2f ] /F 132 /AP << /N %d 0 R >> >>\nendobj\n",
               u->widget, name_token, u->sig, page_num, static_cast<double>(x), static_cast<double>(y),
               static_cast<double>(right), static_cast<double>(top), u->appearance);
}

// Writes the dictionary with fixed-width placeholders for /ByteRange and /Contents. Both are
// overwritten in place once the whole update is laid out, so no offset recorded here moves when
// they are filled in.
void write_signature_dict(byte_buf *out, sign_update *u, const char *subject_cn,
                          const char *reason, const char *location, const struct tm *date,
                          const signature_dict_extras &extras) {
    shown_texts shown = choose_shown_texts(subject_cn, "Signer", reason, location);
    char name[kShownTextSize], why[kShownTextSize];
    pdf_text_string(shown.signer, name);
    pdf_text_string(shown.reason, why);
    char when[64];
    snprintf(when, sizeof when, "D:%04d%02d%02d%02d%02d%02d+00'00'", date->tm_year + 1900,
             date->tm_mon + 1, date->tm_mday, date->tm_hour, date->tm_min, date->tm_sec);
    u->sig_at = u->base + out->len;
    put_format(out,
               "%d 0 obj\n<<\n/Type /Sig\n/Filter /Adobe.PPKLite\n/SubFilter "
               "/%s\n/ByteRange [ 0000000000 0000000000 0000000000 0000000000 "
               "]\n/Contents <",
               u->sig, extras.pades ? "ETSI.CAdES.detached" : "adbe.pkcs7.detached");
    // Must be read between the '<' and the first digit: the byte range is computed from this
    // offset, taking the '<' to be the byte just before it.
    u->contents_start = u->base + out->len;
    // contents_digits has to be final by now, since the same count later locates the closing '>'.
    // Digits the signature does not need stay '0'.
    put_repeated(out, '0', u->contents_digits);
    put_format(out, ">\n/Name %s\n/M (%s)\n/Reason %s\n", name, when, why);
    if (shown.location) {
        char where[kShownTextSize];
        pdf_text_string(shown.location, where);
        put_format(out, "/Location %s\n", where);
    }
    if (extras.contact_info) {
        char contact[kShownTextSize];
        pdf_text_string(extras.contact_info, contact);
        put_format(out, "/ContactInfo %s\n", contact);
    }
    // A certify of 0 means an ordinary signature; another value is written as the /P permission,
    // and write_catalog then names this signature in /Perms.
    if (u->certify)
        put_format(out,
                   "/Reference [ << /Type /SigRef /TransformMethod /DocMDP /TransformParams << "
                   "/Type /TransformParams /P %d /V /1.2 >> >> ]\n",
                   u->certify);
    put_text(out, ">>\nendobj\n");
}

// Uses the same /ByteRange placeholder and sets the same offsets as write_signature_dict, so the
// same patching functions serve both.
void write_timestamp_dict(byte_buf *out, sign_update *u) {
    u->sig_at = u->base + out->len;
    put_format(out,
               "%d 0 obj\n<<\n/Type /DocTimeStamp\n/Filter /Adobe.PPKLite\n/SubFilter "
               "/ETSI.RFC3161\n/ByteRange [ 0000000000 0000000000 0000000000 0000000000 "
               "]\n/Contents <",
               u->sig);
    u->contents_start = u->base + out->len;
    put_repeated(out, '0', u->contents_digits);
    put_text(out, ">\n>>\nendobj\n");
}

// The catalog again: its /AcroForm the new form, and for a certification
// /Perms naming the signature beside the permissions it held.
static int write_catalog(byte_buf *out, sign_update *u, const pdf_info *info) {
    scratch_text catalog = {}, kept = {};
    // Keys that are written again below are removed first, or the catalog would hold them twice.
    // /Perms is touched only when certifying, and the entries it held come back from info->perms.
    if (text_without_key(info->catalog, "/AcroForm", &catalog) != 0 ||
        (u->certify && text_without_key(catalog.text, "/Perms", &kept) != 0))
        return -1;
    u->catalog_at = u->base + out->len;
    put_format(out, "%d 0 obj\n<<", info->root_num);
    put_text(out, u->certify ? kept.text : catalog.text);
    put_format(out, " /AcroForm %d 0 R", u->acroform);
    if (u->certify) {
        put_text(out, " /Perms << ");
        if (info->perms) put_text(out, info->perms);
        put_format(out, " /DocMDP %d 0 R >>", u->sig);
    }
    put_text(out, " >>\nendobj\n");
    return 0;
}

int write_form_objects(byte_buf *out, sign_update *u, const pdf_info *info) {
    scratch_text no_fields = {}, form = {}, page = {};
    // All three texts are cut before anything is appended, so a failure here leaves out as it was.
    // /SigFlags is removed from the result of the first cut, and a document without a form starts
    // from an empty text.
    if (text_without_key(info->acroform ? info->acroform : "", "/Fields", &no_fields) != 0 ||
        text_without_key(no_fields.text, "/SigFlags", &form) != 0 ||
        text_without_key(info->page_dict, "/Annots", &page) != 0)
        return -1;

    u->acroform_at = u->base + out->len;
    put_format(out, "%d 0 obj\n", u->acroform);
    put_text(out, "<<");
    put_text(out, form.text);
    put_text(out, " /Fields [ ");
    // The fields already in the form come first and the new one is added: "5 0 R" with widget 11
    // gives [ 5 0 R 11 0 R ].
    if (info->fields) put_text(out, info->fields);
    if (u->widget) put_format(out, " %d 0 R", u->widget);
    put_text(out, " ] /SigFlags 3 >>\nendobj\n");

    if (write_catalog(out, u, info) != 0) return -1;
    if (!u->widget) return 0;  // an existing field: its page lists its widget already

    u->page_at = u->base + out->len;
    put_format(out, "%d 0 obj\n<<", info->page_num);
    put_text(out, page.text);
    // A null or empty list both mean a page without annotations, which gets an array holding the
    // new widget alone.
    if (info->annots && *info->annots) {
        put_text(out, " /Annots [ ");
        put_text(out, info->annots);
        put_format(out, " %d 0 R ] >>\nendobj\n", u->widget);
    } else {
        put_format(out, " /Annots [ %d 0 R ] >>\nendobj\n", u->widget);
    }
    return 0;
}

static constexpr char kByteRangeMark[] = "/ByteRange [ ";
// The sum is 13 for the mark, 43 for the four numbers with the three spaces between them, and 2
// for the end.
static constexpr size_t kByteRangeText = 58;  // "/ByteRange [ " then four 10-digit numbers and " ]"

// sig_at and contents_start are offsets in the whole file, while data holds only the bytes from
// base on. With base 1000, len 500, contents_start 1200 and 100 digits, the range becomes 0 1199
// 1301 199: the 102 bytes left out are the '<', the digits and the '>'.
int patch_update_byte_range(uint8_t *data, size_t len, size_t base, size_t sig_at,
                            size_t contents_start, size_t digits) {
    size_t total = base + len;
    // contents_start is compared with total before the subtraction, which would otherwise wrap
    // around. The digits + 1 asks for room for the closing '>' too.
    if (sig_at < base || contents_start < 1 || contents_start > total ||
        total - contents_start < digits + 1)
        return -1;
    size_t len1 = contents_start - 1, start2 = contents_start + digits + 1;
    size_t len2 = total - start2;
    // Looks only near the start of the signature object, and the second condition keeps both the
    // comparison and the copy inside the buffer. The first match is the one patched.
    for (size_t p = sig_at; p <= sig_at + 487 && p + kByteRangeText <= total; ++p) {
        if (memcmp(data + (p - base), kByteRangeMark, sizeof kByteRangeMark - 1) != 0) continue;
        char text[kByteRangeText + 8];
        int n = snprintf(text, sizeof text, "/ByteRange [ %010zu %010zu %010zu %010zu ]",
                         static_cast<size_t>(0), len1, start2, len2);
        // A number of more than ten digits makes the text longer than the placeholder; it is
        // refused, since writing it would run over the bytes that follow.
        if (n != static_cast<int>(kByteRangeText)) return -1;
        memcpy(data + (p - base), text, kByteRangeText);
        return 0;
    }
    return -1;
}

int patch_byte_range(uint8_t *data, size_t len, size_t sig_at, size_t contents_start,
                     size_t digits) {
    // Here data is the whole file, so base is 0 and the offsets index it directly.
    return patch_update_byte_range(data, len, 0, sig_at, contents_start, digits);
}

// contents_start is an index into data here, not a file offset, so a caller holding only the
// update subtracts its base first. Digits past the signature are left alone: 3 bytes put into 10
// digits change the first 6.
int put_contents_hex(uint8_t *data, size_t contents_start, const uint8_t *der, size_t der_len,
                     size_t digits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Checked before the first write, so a signature that is too long leaves the placeholder
    // intact.
    if (der_len > digits / 2) return -1;
    uint8_t *hex = data + contents_start;
    for (size_t i = 0; i < der_len; ++i) {
        hex[2 * i] = static_cast<uint8_t>(kHex[der[i] >> 4]);
        hex[2 * i + 1] = static_cast<uint8_t>(kHex[der[i] & 15]);
    }
    return 0;
}
