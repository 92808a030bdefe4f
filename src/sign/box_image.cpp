// The box's image: the file recognised by its first bytes and handed to the
// PNG or JPEG reader, then written as an image XObject that the box's
// appearance draws as /Im1.
#include "sign/box_image.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "base/files.h"
#include "base/message.h"
#include "pdf/jpeg_image.h"
#include "pdf/png_image.h"
#include "sign/update.h"

namespace {

// Turns an image file into PDF objects and content in stages. Opening reads the file whole, picks
// a decoder by its leading bytes and fills a pdf_image, with every failure passed along as a text
// and NULL meaning success. The writers then append the image and its optional mask to the update
// buffer and record output offsets. The layout functions decide where the picture sits, and both
// the appearance with texts and the picture alone draw it through the same content line.
const char *read_fault(read_result read, char *error, size_t size) {
    switch (read) {
    case READ_CANNOT_OPEN: return strerror_r(errno, error, size);
    case READ_NO_MEMORY: return "out of memory";
    case READ_EMPTY: return "the file is empty";
    case READ_TOO_LARGE: return "the file is larger than 32 MiB";
    default: return "it is not a regular file";
    }
}

const char *image_fault(const uint8_t *data, size_t len, pdf_image *image) {
    if (!pdf_image_init(image)) return "out of memory";
    if (looks_like_png(data, len)) return png_image_fault(data, len, image);
    if (looks_like_jpeg(data, len)) return jpeg_image_fault(data, len, image);
    return "it is neither a PNG nor a JPEG file";
}

}  // namespace

// Emptying the record first lets the failure path free it even when the read failed and no decoder
// ran.
int box_image_open(const char *path, pdf_image *image, char *why, size_t why_size) {
    *image = {};
    uint8_t *data = nullptr;
    size_t len = 0;
    char error[128];
    const read_result read = read_whole_file(path, kMaxImageFile, 0, &data, &len);
    // The read error is turned into text at once, while errno still belongs to the read; the text
    // may lie in the local error buffer, which outlives the message.
    const char *fault = read == READ_OK ? image_fault(data, len, image) : read_fault(read, error, sizeof error);
    free(data);
    if (!fault) return 0;
    pdf_image_free(image);
    set_message(why, why_size, "The image %s cannot be used: %s — the document was not signed", path, fault);
    return -1;
}

// Must agree with write_box_image, which takes num + 1 exactly when mask data is present.
int32_t box_image_objects(const pdf_image &image) { return image.mask.data ? 2 : 1; }

void write_box_image(byte_buf *out, size_t base, const pdf_image &image, int32_t num, size_t at[2]) {
    // Taken before the append, so it is the offset of the object number's first digit; at[1] stays
    // unset without a mask.
    at[0] = base + out->len;
    buf_format(out, "%d 0 obj\n<< /Type /XObject /Subtype /Image /Width %u /Height %u ", num, image.width,
               image.height);
    buf_put(out, image.dict.data, image.dict.len);
    if (image.mask.data) buf_format(out, " /SMask %d 0 R", num + 1);
    // Length counts the image bytes alone; the line break before endstream is outside it.
    buf_format(out, " /Length %zu >>\nstream\n", image.data.len);
    buf_put(out, image.data.data, image.data.len);
    buf_format(out, "\nendstream\nendobj\n");
    if (!image.mask.data) return;
    at[1] = base + out->len;
    buf_format(out,
               "%d 0 obj\n<< /Type /XObject /Subtype /Image /Width %u /Height %u /ColorSpace /DeviceGray "
               "/BitsPerComponent 8 /Filter /FlateDecode /Length %zu >>\nstream\n",
               num + 1, image.width, image.height, image.mask.len);
    buf_put(out, image.mask.data, image.mask.len);
    buf_format(out, "\nendstream\nendobj\n");
}

// Fits the width first and falls back to the height. A 200 x 100 image in a 92 x 42 room at (4, 4)
// would be 46 high, so it becomes 84 x 42 at (8, 4).
box_area fitted_area(const pdf_image &image, box_area room) {
    const float iw = static_cast<float>(image.width), ih = static_cast<float>(image.height);
    float w = room.width, h = room.width * ih / iw;
    if (h > room.height) {
        h = room.height;
        w = room.height * iw / ih;
    }
    return {room.x + (room.width - w) / 2, room.y + (room.height - h) / 2, w, h};
}

picture_layout layout_picture(const pdf_image &image, bool alone, float width, float height) {
    const float margin = alone ? 1 : 4;
    // Room sides are kept at 1 or more, so a tiny box gives no negative size.
    const float room_width = alone ? width - 2 * margin : width * 0.4f - margin;
    const box_area room = {margin, margin, room_width > 1 ? room_width : 1,
                           height - 2 * margin > 1 ? height - 2 * margin : 1};
    box_area fitted = fitted_area(image, room);
    if (alone) return {fitted, 0};
    // Undoes the horizontal centring only. In a 200 x 50 box a square image is 42 x 42, moves from
    // x 21 to 4, and the texts begin at 52.
    fitted.x = margin;
    return {fitted, margin + fitted.width + 6};
}

// The content that draws the image, resource /Im1, into the area, into
// out (size bytes): its length, or -1 when it does not fit.
static int image_drawing_text(char *out, size_t size, box_area area) {
    // An image XObject paints the unit square, so the matrix scales it to the area's size and
    // moves it to its corner; q and Q confine that to the image.
    const int len = snprintf(out, size, "q %.2f 0 0 %.2f %.2f %.2f cm /Im1 Do Q\n", static_cast<double>(area.width),
                             static_cast<double>(area.height), static_cast<double>(area.x), static_cast<double>(area.y));
    // A length equal to size also fails, as the terminating NUL was cut.
    return len >= 0 && static_cast<size_t>(len) < size ? len : -1;
}

int picture_beside_texts(const box_picture *picture, float width, float height, char *content, size_t size,
                         int used, char text_x[16]) {
    snprintf(text_x, 16, "8");
    if (!picture) return used;
    const picture_layout l = layout_picture(*picture->image, false, width, height);
    // Needs used to be at most size, or the unsigned subtraction wraps.
    const int len = image_drawing_text(content + used, size - static_cast<size_t>(used), l.image);
    snprintf(text_x, 16, "%.1f", static_cast<double>(l.text_x));
    return len < 0 ? -1 : used + len;
}

void picture_resource_text(const sign_update &u, const box_picture *picture, char text[64]) {
    text[0] = 0;
    if (picture) snprintf(text, 64, "/XObject << /Im1 %d 0 R >> ", resource_number(u, picture->first));
}

void write_picture_alone(byte_buf *out, sign_update *u, float width, float height, const box_picture &picture) {
    char resource[64], drawing[160];
    picture_resource_text(*u, &picture, resource);
    // On failure the buffer is released, so the caller sees the same sign as for a failed append.
    const int len = image_drawing_text(drawing, sizeof drawing, layout_picture(*picture.image, true, width, height).image);
    if (len < 0) {
        buf_free(out);
        return;
    }
    u->appearance_at = u->base + out->len;
    buf_format(out,
               "%d 0 obj\n<< /Type /XObject /Subtype /Form /FormType 1 /BBox [ 0 0 %.1f %.1f ] "
               "/Resources << %s>> /Length %d >>\nstream\n%s\nendstream\nendobj\n",
               u->appearance, static_cast<double>(width), static_cast<double>(height), resource, len, drawing);
}
