// The image readers: PNG files of every colour type, bit depth and
// interlacing, written here with zlib and the forward filters, become the
// samples their pixels say; JPEG frame headers give the size, the colour
// space and Adobe's inverted CMYK; broken files of both are refused with
// what is wrong.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/image.h"
#include "pdf/jpeg_image.h"
#include "pdf/png_image.h"
#include "png_filters.h"
#include "support.h"

using namespace testing_support;

namespace {

enum : uint8_t { GRAY = 0, RGB = 2, PALETTE = 3, GRAY_ALPHA = 4, RGBA = 6 };
constexpr unsigned CHANNELS[7] = {1, 0, 3, 1, 2, 0, 4};

struct png_shape {
    uint32_t width, height;
    uint8_t depth, colour, interlaced;
    unsigned entries;  // palette size (palette images)
    bool trns;         // a tRNS chunk: alpha per palette entry, or a colour key
};

void put32(bytes &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

void put_chunk(bytes &png, const char *type, const bytes &data) {
    put32(png, static_cast<uint32_t>(data.size()));
    bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    put32(png, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// The raw value of a sample: a palette index, or a pattern of the position.
uint32_t raw_sample(const png_shape &s, uint32_t x, uint32_t y, unsigned c) {
    if (s.colour == PALETTE) return (x * 3 + y * 5) % s.entries;
    uint32_t v = (x * 37 + y * 91 + c * 53 + 7) * 2654435761u >> 9;
    return v & ((1u << s.depth) - 1);
}

// The colour key of tRNS for gray and RGB: the pixel at (1, 0).
uint32_t key_sample(const png_shape &s, unsigned c) { return raw_sample(s, 1, 0, c); }

uint8_t eight_bits(uint32_t v, uint8_t depth) {
    return depth == 16 ? static_cast<uint8_t>(v >> 8) : static_cast<uint8_t>(v * 255 / ((1u << depth) - 1));
}

bytes packed_row(const png_shape &s, uint32_t y, uint32_t x0, uint32_t dx, uint32_t cols) {
    const unsigned n = CHANNELS[s.colour];
    bytes row((static_cast<size_t>(cols) * n * s.depth + 7) / 8, 0);
    size_t bit = 0;
    for (uint32_t i = 0; i < cols; i++)
        for (unsigned c = 0; c < n; c++, bit += s.depth) {
            uint32_t v = raw_sample(s, x0 + i * dx, y, c);
            if (s.depth == 16) {
                row[bit / 8] = static_cast<uint8_t>(v >> 8);
                row[bit / 8 + 1] = static_cast<uint8_t>(v);
            } else {
                row[bit / 8] |= static_cast<uint8_t>(v << (8 - s.depth - bit % 8));
            }
        }
    return row;
}

struct pass {
    uint32_t x0, y0, dx, dy;
};
constexpr pass ADAM7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// The filtered rows of every pass, each row with the next filter type.
bytes filtered_data(const png_shape &s) {
    const std::vector<pass> passes = s.interlaced ? std::vector<pass>(ADAM7, ADAM7 + 7) : std::vector<pass>{{0, 0, 1, 1}};
    const size_t bpp = (CHANNELS[s.colour] * s.depth + 7) / 8;
    bytes out;
    uint8_t type = 0;
    for (const pass &p : passes) {
        uint32_t cols = s.width > p.x0 ? (s.width - p.x0 + p.dx - 1) / p.dx : 0;
        uint32_t rows = s.height > p.y0 ? (s.height - p.y0 + p.dy - 1) / p.dy : 0;
        if (!cols || !rows) continue;
        bytes plain;
        std::vector<uint8_t> types;
        for (uint32_t r = 0; r < rows; r++) {
            bytes row = packed_row(s, p.y0 + r * p.dy, p.x0, p.dx, cols);
            plain.insert(plain.end(), row.begin(), row.end());
            types.push_back(type++ % 5);
        }
        bytes f = png_filter(plain, plain.size() / rows, bpp, types);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

bytes zlib_stream(const bytes &data) {
    uLongf n = compressBound(data.size());
    bytes z(n);
    EXPECT_EQ(compress2(z.data(), &n, data.data(), data.size(), 9), Z_OK);
    z.resize(n);
    return z;
}

bytes header_chunk(const png_shape &s) {
    bytes h;
    put32(h, s.width);
    put32(h, s.height);
    h.insert(h.end(), {s.depth, s.colour, 0, 0, s.interlaced});
    return h;
}

bytes palette_chunk(const png_shape &s) {
    bytes p;
    for (unsigned i = 0; i < s.entries; i++) p.insert(p.end(), {static_cast<uint8_t>(i * 40), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
    return p;
}

bytes trns_chunk(const png_shape &s) {
    bytes t;
    if (s.colour == PALETTE) {
        for (unsigned i = 0; i + 1 < s.entries; i++) t.push_back(static_cast<uint8_t>(i * 50));
    } else {
        for (unsigned c = 0; c < CHANNELS[s.colour]; c++) t.insert(t.end(), {static_cast<uint8_t>(key_sample(s, c) >> 8), static_cast<uint8_t>(key_sample(s, c))});
    }
    return t;
}

struct chunk {
    std::string type;
    bytes data;
};

// The chunks of a PNG file of the shape, its image data in IDATs of at most
// idat_size bytes.
std::vector<chunk> png_chunks(const png_shape &s, size_t idat_size = 1 << 20) {
    std::vector<chunk> chunks = {{"IHDR", header_chunk(s)}, {"tEXt", to_bytes("Comment")}};
    if (s.colour == PALETTE) chunks.push_back({"PLTE", palette_chunk(s)});
    if (s.trns) chunks.push_back({"tRNS", trns_chunk(s)});
    const bytes z = zlib_stream(filtered_data(s));
    for (size_t at = 0; at < z.size(); at += idat_size)
        chunks.push_back({"IDAT", bytes(z.begin() + static_cast<long>(at), z.begin() + static_cast<long>(std::min(z.size(), at + idat_size)))});
    chunks.push_back({"IEND", {}});
    return chunks;
}

bytes assembled(const std::vector<chunk> &chunks) {
    bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const chunk &c : chunks) put_chunk(png, c.type.c_str(), c.data);
    return png;
}

bytes png_file(const png_shape &s, size_t idat_size = 1 << 20) { return assembled(png_chunks(s, idat_size)); }

// What the reader should make of each pixel: 8-bit colour samples (indices
// for a palette) and alpha.
void expected_samples(const png_shape &s, bytes *colour, bytes *alpha) {
    const unsigned n = CHANNELS[s.colour], colours = s.colour == RGB || s.colour == RGBA ? 3 : 1;
    for (uint32_t y = 0; y < s.height; y++)
        for (uint32_t x = 0; x < s.width; x++) {
            if (s.colour == PALETTE) {
                uint32_t index = raw_sample(s, x, y, 0);
                colour->push_back(static_cast<uint8_t>(index));
                alpha->push_back(s.trns && index + 1 < s.entries ? static_cast<uint8_t>(index * 50) : 255);
                continue;
            }
            for (unsigned c = 0; c < colours; c++) colour->push_back(eight_bits(raw_sample(s, x, y, c), s.depth));
            if (n == 2 || n == 4) {
                alpha->push_back(eight_bits(raw_sample(s, x, y, n - 1), s.depth));
            } else {
                bool keyed = s.trns;
                for (unsigned c = 0; c < n; c++) keyed = keyed && raw_sample(s, x, y, c) == key_sample(s, c);
                alpha->push_back(keyed ? 0 : 255);
            }
        }
}

bytes inflated(const byte_buf &b, size_t size) {
    bytes out(size + 1);
    uLongf n = out.size();
    EXPECT_EQ(uncompress(out.data(), &n, b.data, b.len), Z_OK);
    out.resize(n);
    return out;
}

std::string dict_of(const pdf_image &image) { return std::string(reinterpret_cast<const char *>(image.dict.data), image.dict.len); }

struct read_image {
    pdf_image image;
    const char *fault;
    read_image(const bytes &file, bool png) {
        EXPECT_TRUE(pdf_image_init(&image));
        fault = png ? png_image_fault(file.data(), file.size(), &image) : jpeg_image_fault(file.data(), file.size(), &image);
    }
    ~read_image() { pdf_image_free(&image); }
};

TEST(PngImage, EveryColourTypeDepthAndInterlacing) {
    const png_shape cases[] = {
        {7, 5, 8, GRAY, 0, 0, false},      {7, 5, 8, RGB, 0, 0, false},     {9, 4, 1, GRAY, 0, 0, false},
        {9, 4, 2, GRAY, 0, 0, false},      {9, 4, 4, GRAY, 0, 0, false},    {6, 3, 16, GRAY, 0, 0, false},
        {6, 3, 16, RGB, 0, 0, false},      {11, 3, 1, PALETTE, 0, 2, false}, {11, 3, 2, PALETTE, 0, 4, false},
        {11, 3, 4, PALETTE, 0, 13, false}, {5, 6, 8, PALETTE, 0, 256, false}, {5, 6, 8, PALETTE, 0, 9, true},
        {4, 4, 8, GRAY_ALPHA, 0, 0, false}, {4, 4, 16, GRAY_ALPHA, 0, 0, false}, {8, 3, 8, RGBA, 0, 0, false},
        {8, 3, 16, RGBA, 0, 0, false},     {8, 5, 8, GRAY, 0, 0, true},     {8, 5, 16, RGB, 0, 0, true},
        {13, 11, 8, RGB, 1, 0, false},     {13, 11, 16, RGBA, 1, 0, false}, {10, 9, 2, GRAY, 1, 0, false},
        {17, 10, 4, PALETTE, 1, 16, true}, {1, 1, 8, RGB, 1, 0, false},     {3, 2, 8, GRAY_ALPHA, 1, 0, false},
        {1, 9, 1, GRAY, 1, 0, false},
    };
    for (const png_shape &s : cases) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " depth " << int(s.depth) << " colour "
                                        << int(s.colour) << (s.interlaced ? " interlaced" : "") << (s.trns ? " tRNS" : ""));
        const bytes file = png_file(s);
        read_image r(file, true);
        ASSERT_EQ(r.fault, nullptr) << r.fault;
        EXPECT_EQ(r.image.width, s.width);
        EXPECT_EQ(r.image.height, s.height);
        const std::string dict = dict_of(r.image);
        const char *space = s.colour == PALETTE ? "/ColorSpace [ /Indexed /DeviceRGB " : s.colour == RGB || s.colour == RGBA ? "/ColorSpace /DeviceRGB" : "/ColorSpace /DeviceGray";
        EXPECT_EQ(dict.rfind(space, 0), 0u) << dict;
        EXPECT_NE(dict.find("/BitsPerComponent 8 /Filter /FlateDecode"), std::string::npos) << dict;
        bytes colour, alpha;
        expected_samples(s, &colour, &alpha);
        const bool kept = s.depth == 8 && (s.colour == GRAY || s.colour == RGB) && !s.interlaced && !s.trns;
        if (kept) {
            EXPECT_NE(dict.find("/DecodeParms << /Predictor 15 /Colors " + std::to_string(CHANNELS[s.colour]) +
                                " /BitsPerComponent 8 /Columns " + std::to_string(s.width) + " >>"),
                      std::string::npos);
            EXPECT_EQ(bytes(r.image.data.data, r.image.data.data + r.image.data.len), zlib_stream(filtered_data(s)));
        } else {
            EXPECT_EQ(dict.find("/DecodeParms"), std::string::npos);
            EXPECT_EQ(inflated(r.image.data, colour.size()), colour);
        }
        const bool translucent = std::any_of(alpha.begin(), alpha.end(), [](uint8_t a) { return a != 255; });
        ASSERT_EQ(r.image.mask.data != nullptr, translucent);
        if (translucent) {
            EXPECT_EQ(inflated(r.image.mask, alpha.size()), alpha);
        }
        if (s.colour == PALETTE) {
            std::string hex = to_hex(palette_chunk(s));
            for (char &c : hex) c = static_cast<char>(toupper(c));
            EXPECT_NE(dict.find("/Indexed /DeviceRGB " + std::to_string(s.entries - 1) + " <" + hex + "> ]"), std::string::npos);
        }
    }
}

TEST(PngImage, ImageDataInManyChunks) {
    const png_shape s = {30, 20, 8, RGBA, 1, 0, false};
    read_image r(png_file(s, 7), true);
    ASSERT_EQ(r.fault, nullptr);
    bytes colour, alpha;
    expected_samples(s, &colour, &alpha);
    EXPECT_EQ(inflated(r.image.data, colour.size()), colour);
    EXPECT_EQ(inflated(r.image.mask, alpha.size()), alpha);
}

// A valid file with one change.
bytes changed(bytes file, size_t at, std::initializer_list<uint8_t> with) {
    std::copy(with.begin(), with.end(), file.begin() + static_cast<long>(at));
    return file;
}

// The chunks of the shape with the one of the type (the first IDAT) replaced
// by the given chunk, or removed when its type is empty.
bytes replaced(const png_shape &s, const char *type, const chunk &by) {
    std::vector<chunk> chunks = png_chunks(s);
    for (size_t i = 0; i < chunks.size(); i++)
        if (chunks[i].type == type) {
            if (by.type.empty()) chunks.erase(chunks.begin() + static_cast<long>(i));
            else chunks[i] = by;
            break;
        }
    return assembled(chunks);
}

// The chunks of the shape with one more before the first IDAT.
bytes inserted(const png_shape &s, const chunk &extra) {
    std::vector<chunk> chunks = png_chunks(s);
    for (size_t i = 0; i < chunks.size(); i++)
        if (chunks[i].type == "IDAT") {
            chunks.insert(chunks.begin() + static_cast<long>(i), extra);
            break;
        }
    return assembled(chunks);
}

TEST(PngImage, BrokenFilesAreRefusedWithWhatIsWrong) {
    const png_shape rgb = {8, 8, 8, RGB, 0, 0, false}, pal = {8, 8, 4, PALETTE, 0, 4, false};
    const bytes good = png_file(rgb);
    bytes laced2 = header_chunk(rgb);
    laced2[12] = 2;
    std::vector<chunk> text_first = png_chunks(rgb);
    std::swap(text_first[0], text_first[1]);
    struct {
        const char *name;
        bytes file;
        const char *fault;
    } cases[] = {
        {"not a PNG", to_bytes("GIF89a..."), "it is not a PNG file"},
        {"cut short", bytes(good.begin(), good.end() - 20), "a chunk runs past the end of the file"},
        {"no IEND", bytes(good.begin(), good.end() - 12), "it ends before its last chunk"},
        {"checksum", changed(good, 20, {0x55}), "a chunk's checksum is wrong (the file is damaged)"},
        {"text chunk first", assembled(text_first), "it does not begin with a header chunk"},
        {"header of 12 bytes", replaced(rgb, "IHDR", {"IHDR", bytes(12, 1)}), "its header chunk is not 13 bytes long"},
        {"wider than the limit", replaced(rgb, "IHDR", {"IHDR", header_chunk({8193, 1, 8, RGB, 0, 0, false})}),
         "it is larger than 8192 pixels a side or 8 million pixels in all"},
        {"more pixels than the limit", replaced(rgb, "IHDR", {"IHDR", header_chunk({4096, 4096, 8, RGB, 0, 0, false})}),
         "it is larger than 8192 pixels a side or 8 million pixels in all"},
        {"no width", replaced(rgb, "IHDR", {"IHDR", header_chunk({0, 8, 8, RGB, 0, 0, false})}), "its header gives no size"},
        {"4-bit RGB", replaced(rgb, "IHDR", {"IHDR", header_chunk({8, 8, 4, RGB, 0, 0, false})}),
         "its header gives a colour type and bit depth that PNG does not have"},
        {"interlace method 2", replaced(rgb, "IHDR", {"IHDR", laced2}), "its header gives an unknown compression, filter or interlace method"},
        {"palette missing", replaced(pal, "PLTE", {}), "its palette is missing"},
        {"palette of 0 colours", replaced(pal, "PLTE", {"PLTE", {}}), "its palette is not of 1 to 256 colours"},
        {"index beyond the palette", replaced(pal, "PLTE", {"PLTE", {1, 2, 3, 4, 5, 6}}), "a pixel names a colour beyond its palette"},
        {"tRNS longer than the palette", inserted(pal, {"tRNS", bytes(5, 0)}), "its transparency chunk is longer than its palette"},
        {"tRNS of RGB of 2 bytes", inserted(rgb, {"tRNS", {0, 1}}), "its transparency chunk does not fit its colour type"},
        {"unknown critical chunk", inserted(rgb, {"ABCD", {1}}), "it has a critical chunk that this reader does not know"},
        {"no image data", replaced(rgb, "IDAT", {}), "it has no image data"},
        {"data for fewer rows", replaced(rgb, "IHDR", {"IHDR", header_chunk({8, 9, 8, RGB, 0, 0, false})}),
         "its image data is damaged or does not match its size"},
        {"data for more rows", replaced(rgb, "IHDR", {"IHDR", header_chunk({8, 7, 8, RGB, 0, 0, false})}),
         "its image data is damaged or does not match its size"},
        {"damaged data", replaced(rgb, "IDAT", {"IDAT", {0x78, 0x9c, 0xff, 0xff, 0xff}}), "its image data is damaged or does not match its size"},
        {"filter type 7", replaced(rgb, "IDAT", {"IDAT", zlib_stream(bytes(8 * 25, 7))}), "a row has an unknown filter type"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        read_image r(c.file, true);
        ASSERT_NE(r.fault, nullptr);
        EXPECT_STREQ(r.fault, c.fault);
    }
}

// A JPEG file of markers alone: what the reader looks at.
bytes jpeg_file(uint8_t sof, uint8_t precision, uint16_t width, uint16_t height, uint8_t components, bool adobe) {
    bytes j = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    if (adobe) j.insert(j.end(), {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 2});
    j.insert(j.end(), {0xFF, 0xFF, sof, 0, static_cast<uint8_t>(8 + 3 * components), precision,
                       static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height), static_cast<uint8_t>(width >> 8),
                       static_cast<uint8_t>(width), components});
    for (uint8_t c = 1; c <= components; c++) j.insert(j.end(), {c, 0x11, 0});
    j.insert(j.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0, 0x12, 0x34, 0xFF, 0xD9});
    return j;
}

TEST(JpegImage, FrameHeaderAndColourSpace) {
    struct {
        uint8_t sof, components;
        bool adobe;
        const char *dict;
    } cases[] = {
        {0xC0, 1, false, "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode"},
        {0xC0, 3, false, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode"},
        {0xC2, 3, true, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode"},
        {0xC1, 4, false, "/ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /DCTDecode"},
        {0xC2, 4, true, "/ColorSpace /DeviceCMYK /Decode [ 1 0 1 0 1 0 1 0 ] /BitsPerComponent 8 /Filter /DCTDecode"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dict);
        const bytes file = jpeg_file(c.sof, 8, 640, 480, c.components, c.adobe);
        read_image r(file, false);
        ASSERT_EQ(r.fault, nullptr) << r.fault;
        EXPECT_EQ(r.image.width, 640u);
        EXPECT_EQ(r.image.height, 480u);
        EXPECT_EQ(dict_of(r.image), c.dict);
        EXPECT_EQ(bytes(r.image.data.data, r.image.data.data + r.image.data.len), file);
        EXPECT_EQ(r.image.mask.data, nullptr);
    }
}

TEST(JpegImage, BrokenFilesAreRefusedWithWhatIsWrong) {
    const bytes good = jpeg_file(0xC0, 8, 64, 48, 3, false);
    bytes no_frame = good;
    no_frame.erase(no_frame.begin() + 20, no_frame.begin() + 20 + 2 + 1 + 17);  // the fill byte, SOF0
    bytes long_segment = good;
    long_segment[5] = 200;
    bytes cut(good.begin(), good.begin() + 30);
    bytes two_frames = good;
    two_frames.insert(two_frames.begin() + 20, good.begin() + 21, good.begin() + 21 + 19);
    struct {
        const char *name;
        bytes file;
        const char *fault;
    } cases[] = {
        {"not a JPEG", to_bytes("\x89PNG"), "it is not a JPEG file"},
        {"arithmetic coding", jpeg_file(0xC9, 8, 64, 48, 3, false), "it uses lossless, hierarchical or arithmetic coding, which PDF viewers do not decode"},
        {"lossless", jpeg_file(0xC3, 8, 64, 48, 3, false), "it uses lossless, hierarchical or arithmetic coding, which PDF viewers do not decode"},
        {"12-bit samples", jpeg_file(0xC1, 12, 64, 48, 3, false), "its samples are not of 8 bits"},
        {"height from a later marker", jpeg_file(0xC0, 8, 64, 0, 3, false), "its frame header gives no size"},
        {"two components", jpeg_file(0xC0, 8, 64, 48, 2, false), "it has neither 1 (gray), 3 (RGB) nor 4 (CMYK) components"},
        {"too wide", jpeg_file(0xC0, 8, 8193, 48, 3, false), "it is larger than 8192 pixels a side or 8 million pixels in all"},
        {"too many pixels", jpeg_file(0xC0, 8, 4000, 4000, 3, false), "it is larger than 8192 pixels a side or 8 million pixels in all"},
        {"scan before the frame", no_frame, "its scan comes before a frame header"},
        {"segment past the end", long_segment, "a segment runs past its end"},
        {"cut before the scan", cut, "a segment runs past its end"},
        {"two frame headers", two_frames, "it has two frame headers"},
        {"garbage between segments", changed(good, 20, {0x12}), "its markers are damaged"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        read_image r(c.file, false);
        ASSERT_NE(r.fault, nullptr);
        EXPECT_STREQ(r.fault, c.fault);
    }
}

}  // namespace
