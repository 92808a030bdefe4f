// PNG files (RFC 2083), read whole:
//   file  = signature IHDR chunk* IEND
//   chunk = length(4) type(4) data(length) crc(4)
// (numbers big-endian, the CRC-32 over type and data).  IHDR gives the size,
// the bit depth (1 to 16), the colour type (gray, RGB, palette, gray+alpha,
// RGBA) and the interlacing; PLTE the palette, tRNS the transparency, the
// IDATs one zlib stream of filtered rows (in the seven passes of Adam7 when
// interlaced).  Every image is decoded, which checks its data; 8-bit gray
// and RGB without transparency or interlacing then keep their compressed
// bytes as they are, with /Predictor 15 for the viewer to undo the filters.
// Other forms are written again as 8-bit samples (16-bit ones by their high
// byte), compressed by our deflate: palettes as /Indexed, alpha and tRNS as
// a soft mask.
#include "pdf/png_image.h"

#include <cstdlib>
#include <cstring>

#include "pdf/deflate.h"
#include "pdf/flate.h"
#include "pdf/png_predictor.h"

namespace {

constexpr uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
enum colour_type : uint8_t { GRAY = 0, RGB = 2, PALETTE = 3, GRAY_ALPHA = 4, RGBA = 6 };

struct crc_table {
    uint32_t entry[256];
};

constexpr crc_table make_crc_table() {
    crc_table t{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t.entry[n] = c;
    }
    return t;
}
constexpr crc_table CRC = make_crc_table();

uint32_t crc32_of(const uint8_t *p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    while (n--) c = CRC.entry[(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint32_t be16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

// Samples per pixel of each colour type (0 for the types PNG does not have).
constexpr uint8_t CHANNELS[7] = {1, 0, 3, 1, 2, 0, 4};

struct png_file {
    uint32_t width, height;
    uint8_t depth, colour, interlaced;
    const uint8_t *palette;  // 3 bytes an entry
    size_t entries;
    const uint8_t *trns;
    size_t trns_len;
    byte_buf compressed;  // the IDATs' data, joined
    ~png_file() { buf_free(&compressed); }
};

bool depth_allowed(uint8_t colour, uint8_t depth) {
    switch (colour) {
    case GRAY: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case PALETTE: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case RGB:
    case GRAY_ALPHA:
    case RGBA: return depth == 8 || depth == 16;
    default: return false;
    }
}

const char *header_fault(const uint8_t *d, size_t n, png_file *f) {
    if (n != 13) return "its header chunk is not 13 bytes long";
    f->width = be32(d);
    f->height = be32(d + 4);
    f->depth = d[8];
    f->colour = d[9];
    f->interlaced = d[12];
    if (f->width == 0 || f->height == 0) return "its header gives no size";
    if (f->width > kImageMaxSide || f->height > kImageMaxSide ||
        static_cast<uint64_t>(f->width) * f->height > kImageMaxPixels)
        return "it is larger than 8192 pixels a side or 8 million pixels in all";
    if (!depth_allowed(f->colour, f->depth)) return "its header gives a colour type and bit depth that PNG does not have";
    if (d[10] != 0 || d[11] != 0 || d[12] > 1) return "its header gives an unknown compression, filter or interlace method";
    return nullptr;
}

const char *transparency_fault(const png_file &f) {
    if (!f.trns) return nullptr;
    if (f.colour == GRAY && f.trns_len != 2) return "its transparency chunk does not fit its colour type";
    if (f.colour == RGB && f.trns_len != 6) return "its transparency chunk does not fit its colour type";
    if (f.colour == PALETTE && f.trns_len > f.entries) return "its transparency chunk is longer than its palette";
    return nullptr;
}

// Walks the chunks from IHDR to IEND, checking each one's CRC.
const char *chunks_fault(const uint8_t *data, size_t len, png_file *f) {
    bool have_header = false;
    for (size_t p = sizeof SIGNATURE;;) {
        if (len - p < 12) return "it ends before its last chunk";
        const uint32_t n = be32(data + p);
        if (n > len - p - 12) return "a chunk runs past the end of the file";
        const uint8_t *type = data + p + 4, *body = data + p + 8;
        if (crc32_of(type, n + 4) != be32(body + n)) return "a chunk's checksum is wrong (the file is damaged)";
        p += 12 + static_cast<size_t>(n);
        if (!have_header) {
            if (memcmp(type, "IHDR", 4) != 0) return "it does not begin with a header chunk";
            const char *fault = header_fault(body, n, f);
            if (fault) return fault;
            have_header = true;
        } else if (memcmp(type, "PLTE", 4) == 0) {
            if (n == 0 || n % 3 != 0 || n > 768) return "its palette is not of 1 to 256 colours";
            f->palette = body;
            f->entries = n / 3;
        } else if (memcmp(type, "tRNS", 4) == 0) {
            f->trns = body;
            f->trns_len = n;
        } else if (memcmp(type, "IDAT", 4) == 0) {
            buf_put(&f->compressed, body, n);
        } else if (memcmp(type, "IEND", 4) == 0) {
            break;
        } else if (memcmp(type, "IHDR", 4) == 0 || !(type[0] & 0x20)) {
            return "it has a critical chunk that this reader does not know";
        }
    }
    if (!f->compressed.data) return "there is not enough memory for it";
    if (f->compressed.len == 0) return "it has no image data";
    if (f->colour == PALETTE && !f->palette) return "its palette is missing";
    return transparency_fault(*f);
}

// A pass of the image: its first pixel and steps (Adam7 has seven).
struct pass {
    uint32_t x0, y0, dx, dy;
};
constexpr pass ADAM7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr pass WHOLE = {0, 0, 1, 1};

uint32_t pass_count(uint32_t size, uint32_t first, uint32_t step) {
    return size > first ? (size - first + step - 1) / step : 0;
}

size_t row_bytes(const png_file &f, uint32_t pixels) {
    return (static_cast<size_t>(pixels) * CHANNELS[f.colour] * f.depth + 7) / 8;
}

// Bytes of the filtered rows of a pass: a filter byte and the row, for each
// row; nothing for a pass without pixels.
size_t pass_bytes(const png_file &f, const pass &p) {
    const uint32_t cols = pass_count(f.width, p.x0, p.dx), rows = pass_count(f.height, p.y0, p.dy);
    return cols && rows ? rows * (1 + row_bytes(f, cols)) : 0;
}

// The value of sample i (pixel * channels + channel) of a row.
uint32_t sample_at(const uint8_t *row, size_t i, uint8_t depth) {
    if (depth == 16) return be16(row + 2 * i);
    if (depth == 8) return row[i];
    const size_t bit = i * depth;
    return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

// A sample scaled to 8 bits.
uint8_t eight_bits(uint32_t v, uint8_t depth) {
    if (depth == 16) return static_cast<uint8_t>(v >> 8);
    return static_cast<uint8_t>(v * 255 / ((1u << depth) - 1));
}

// The decoded image: colour samples (an index for a palette) and alpha, 8
// bits each, row by row.
struct samples {
    uint8_t *colour, *alpha;
    bool translucent;  // some alpha is below 255
    ~samples() {
        free(colour);
        free(alpha);
    }
};

// Whether the pixel's raw samples equal the tRNS colour key of gray or RGB.
bool is_keyed_out(const png_file &f, const uint8_t *row, size_t x) {
    if (!f.trns || f.colour == PALETTE) return false;
    const unsigned n = CHANNELS[f.colour];
    for (unsigned c = 0; c < n; c++)
        if (sample_at(row, x * n + c, f.depth) != be16(f.trns + 2 * c)) return false;
    return true;
}

// Puts the pixels of one unfiltered pass row into their places.
const char *spread_row(const png_file &f, const uint8_t *row, const pass &p, uint32_t y, uint32_t cols, samples *s) {
    const unsigned n = CHANNELS[f.colour];
    const unsigned colours = f.colour == RGB || f.colour == RGBA ? 3 : 1;
    for (uint32_t i = 0; i < cols; i++) {
        const size_t at = static_cast<size_t>(y) * f.width + p.x0 + static_cast<size_t>(i) * p.dx;
        uint8_t alpha = 255;
        if (f.colour == PALETTE) {
            const uint32_t index = sample_at(row, i, f.depth);
            if (index >= f.entries) return "a pixel names a colour beyond its palette";
            s->colour[at] = static_cast<uint8_t>(index);
            if (index < f.trns_len) alpha = f.trns[index];
        } else {
            for (unsigned c = 0; c < colours; c++)
                s->colour[at * colours + c] = eight_bits(sample_at(row, static_cast<size_t>(i) * n + c, f.depth), f.depth);
            if (n == 2 || n == 4) alpha = eight_bits(sample_at(row, static_cast<size_t>(i) * n + n - 1, f.depth), f.depth);
            else if (is_keyed_out(f, row, i)) alpha = 0;
        }
        s->alpha[at] = alpha;
        if (alpha != 255) s->translucent = true;
    }
    return nullptr;
}

// Inflates the IDAT data, undoes the filters pass by pass and spreads the
// pixels into s.
const char *decode_fault(const png_file &f, samples *s) {
    const pass *passes = f.interlaced ? ADAM7 : &WHOLE;
    const int npasses = f.interlaced ? 7 : 1;
    size_t total = 0;
    for (int k = 0; k < npasses; k++) total += pass_bytes(f, passes[k]);
    const unsigned colours = f.colour == RGB || f.colour == RGBA ? 3 : 1;
    const size_t pixels = static_cast<size_t>(f.width) * f.height;
    uint8_t *raw = static_cast<uint8_t *>(malloc(total));
    s->colour = static_cast<uint8_t *>(malloc(pixels * colours));
    s->alpha = static_cast<uint8_t *>(malloc(pixels));
    if (!raw || !s->colour || !s->alpha) {
        free(raw);
        return "there is not enough memory for it";
    }
    size_t got = 0;
    const char *fault = nullptr;
    if (inflate_decompress(f.compressed.data, f.compressed.len, raw, total, &got) != 0 || got != total)
        fault = "its image data is damaged or does not match its size";
    const size_t bpp = (static_cast<size_t>(CHANNELS[f.colour]) * f.depth + 7) / 8;
    for (size_t k = 0, off = 0; !fault && k < static_cast<size_t>(npasses); off += pass_bytes(f, passes[k]), k++) {
        const pass &p = passes[k];
        const uint32_t cols = pass_count(f.width, p.x0, p.dx), rows = pass_count(f.height, p.y0, p.dy);
        if (!cols || !rows) continue;
        const size_t rb = row_bytes(f, cols);
        if (png_unfilter_rows(raw + off, pass_bytes(f, p), rb, bpp) != 0) fault = "a row has an unknown filter type";
        for (uint32_t r = 0; !fault && r < rows; r++)
            fault = spread_row(f, raw + off + r * rb, p, p.y0 + r * p.dy, cols, s);
    }
    free(raw);
    return fault;
}

// The image dictionary's colour space: a palette as /Indexed over RGB with
// its colours in hexadecimal.
void put_colour_space(const png_file &f, pdf_image *image) {
    if (f.colour != PALETTE) {
        buf_format(&image->dict, "/ColorSpace %s", f.colour == RGB || f.colour == RGBA ? "/DeviceRGB" : "/DeviceGray");
        return;
    }
    static constexpr char HEX[] = "0123456789ABCDEF";
    buf_format(&image->dict, "/ColorSpace [ /Indexed /DeviceRGB %zu <", f.entries - 1);
    for (size_t i = 0; i < 3 * f.entries; i++) {
        const char pair[2] = {HEX[f.palette[i] >> 4], HEX[f.palette[i] & 15]};
        buf_put(&image->dict, pair, 2);
    }
    buf_put(&image->dict, "> ]", 3);
}

bool keeps_its_data(const png_file &f) {
    return f.depth == 8 && (f.colour == GRAY || f.colour == RGB) && !f.interlaced && !f.trns;
}

}  // namespace

bool looks_like_png(const uint8_t *data, size_t len) {
    return len >= sizeof SIGNATURE && memcmp(data, SIGNATURE, sizeof SIGNATURE) == 0;
}

const char *png_image_fault(const uint8_t *data, size_t len, pdf_image *image) {
    if (!looks_like_png(data, len)) return "it is not a PNG file";
    png_file f = {};
    if (!buf_init(&f.compressed, len)) return "there is not enough memory for it";
    const char *fault = chunks_fault(data, len, &f);
    samples s = {};
    if (!fault) fault = decode_fault(f, &s);
    if (fault) return fault;
    image->width = f.width;
    image->height = f.height;
    put_colour_space(f, image);
    if (keeps_its_data(f)) {
        buf_format(&image->dict, " /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors %u "
                          "/BitsPerComponent 8 /Columns %u >>", CHANNELS[f.colour], f.width);
        buf_put(&image->data, f.compressed.data, f.compressed.len);
    } else {
        buf_format(&image->dict, " /BitsPerComponent 8 /Filter /FlateDecode");
        const size_t pixels = static_cast<size_t>(f.width) * f.height;
        const size_t colours = f.colour == RGB || f.colour == RGBA ? 3 : 1;
        if (!deflate_compress(s.colour, pixels * colours, &image->data)) return "there is not enough memory for it";
        if (s.translucent && (!buf_init(&image->mask, pixels / 2 + 64) || !deflate_compress(s.alpha, pixels, &image->mask)))
            return "there is not enough memory for it";
    }
    if (!image->dict.data || !image->data.data) return "there is not enough memory for it";
    return nullptr;
}
