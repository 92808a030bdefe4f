// JPEG markers (ITU T.81 annex B), walked from the start of the image to
// the first scan:
//   file    = SOI segment* SOF segment* SOS ...
//   segment = 0xFF+ marker [length(2, big-endian, counting itself) body]
// The frame header (SOF) gives the precision, the size and the components;
// an APP14 segment that begins "Adobe" says that CMYK samples are stored
// inverted.  The entropy-coded data is left to the viewer's decoder.
#include "pdf/jpeg_image.h"

#include <cstring>

namespace {

constexpr uint8_t SOI = 0xD8, EOI = 0xD9, SOS = 0xDA, APP14 = 0xEE;

// Markers without a length: TEM and the restart markers.
bool stands_alone(uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

// The frame headers: C0 to CF less DHT (C4), JPG (C8) and DAC (CC).
bool is_frame_header(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Baseline, extended sequential and progressive Huffman coding: what PDF
// viewers decode.  Lossless, hierarchical and arithmetic coding are not.
bool viewers_decode(uint8_t marker) { return marker == 0xC0 || marker == 0xC1 || marker == 0xC2; }

uint32_t be16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

struct jpeg_frame {
    uint32_t width, height, components;
    bool adobe;  // an Adobe APP14 segment came before the scan
};

const char *frame_fault(const uint8_t *body, size_t n, uint8_t marker, jpeg_frame *f) {
    if (!viewers_decode(marker)) return "it uses lossless, hierarchical or arithmetic coding, which PDF viewers do not decode";
    if (n < 6) return "its frame header is cut short";
    if (body[0] != 8) return "its samples are not of 8 bits";
    f->height = be16(body + 1);
    f->width = be16(body + 3);
    f->components = body[5];
    if (f->width == 0 || f->height == 0) return "its frame header gives no size";
    if (f->components != 1 && f->components != 3 && f->components != 4)
        return "it has neither 1 (gray), 3 (RGB) nor 4 (CMYK) components";
    if (n < 6 + 3 * static_cast<size_t>(f->components)) return "its frame header is cut short";
    return nullptr;
}

// Walks the segments up to the first scan, filling the frame.
const char *markers_fault(const uint8_t *data, size_t len, jpeg_frame *f) {
    bool have_frame = false;
    for (size_t p = 2;;) {
        if (p >= len || data[p] != 0xFF) return "its markers are damaged";
        while (p < len && data[p] == 0xFF) p++;  // fill bytes
        if (p >= len) return "it ends before its first scan";
        const uint8_t marker = data[p++];
        if (stands_alone(marker)) continue;
        if (marker == SOI || marker == EOI || marker == 0) return "its markers are damaged";
        if (len - p < 2 || be16(data + p) < 2 || be16(data + p) > len - p) return "a segment runs past its end";
        const uint8_t *body = data + p + 2;
        const size_t n = be16(data + p) - 2;
        p += 2 + n;
        if (is_frame_header(marker)) {
            if (have_frame) return "it has two frame headers";
            const char *fault = frame_fault(body, n, marker, f);
            if (fault) return fault;
            have_frame = true;
        } else if (marker == APP14 && n >= 12 && memcmp(body, "Adobe", 5) == 0) {
            f->adobe = true;
        } else if (marker == SOS) {
            return have_frame ? nullptr : "its scan comes before a frame header";
        }
    }
}

constexpr const char *COLOUR_SPACES[5] = {nullptr, "/DeviceGray", nullptr, "/DeviceRGB", "/DeviceCMYK"};

}  // namespace

bool looks_like_jpeg(const uint8_t *data, size_t len) { return len >= 3 && data[0] == 0xFF && data[1] == SOI && data[2] == 0xFF; }

const char *jpeg_image_fault(const uint8_t *data, size_t len, pdf_image *image) {
    if (!looks_like_jpeg(data, len)) return "it is not a JPEG file";
    jpeg_frame f = {};
    const char *fault = markers_fault(data, len, &f);
    if (fault) return fault;
    if (f.width > kImageMaxSide || f.height > kImageMaxSide ||
        static_cast<uint64_t>(f.width) * f.height > kImageMaxPixels)
        return "it is larger than 8192 pixels a side or 8 million pixels in all";
    image->width = f.width;
    image->height = f.height;
    // Adobe's CMYK files hold each sample as 255 less its value.
    buf_format(&image->dict, "/ColorSpace %s%s /BitsPerComponent 8 /Filter /DCTDecode",
                      COLOUR_SPACES[f.components], f.components == 4 && f.adobe ? " /Decode [ 1 0 1 0 1 0 1 0 ]" : "");
    buf_put(&image->data, data, len);
    return nullptr;
}
