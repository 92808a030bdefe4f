// deflate_compress against zlib (levels 1 and 6) and libdeflate (level 6)
// on the kinds of data the library compresses: image samples (a smooth
// picture with noise and flat areas), a font-like mix of tables and
// repeated records, and random bytes.  Sizes and input rates side by side,
// after checking that zlib decodes each of our streams to its input.
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "pdf/deflate.h"

namespace {

using bytes = std::vector<uint8_t>;

// RGB rows of a gradient with a little noise, and a flat panel.
bytes image_samples(uint32_t width, uint32_t height) {
    std::mt19937 rng(7);
    bytes b;
    b.reserve(static_cast<size_t>(width) * height * 3);
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            const bool panel = x > width / 4 && x < width / 2 && y > height / 3;
            const uint32_t noise = rng() % 4;
            b.push_back(static_cast<uint8_t>(panel ? 30 : x * 255 / width + noise));
            b.push_back(static_cast<uint8_t>(panel ? 90 : y * 255 / height + noise));
            b.push_back(static_cast<uint8_t>(panel ? 168 : (x + y) * 127 / (width + height) + noise));
        }
    return b;
}

// Records of a few fields with small numbers and repeated tags, like the
// tables and outlines of a font.
bytes record_bytes(size_t n) {
    std::mt19937 rng(9);
    bytes b;
    while (b.size() < n) {
        const uint32_t kind = rng() % 8, count = 1 + rng() % 12;
        b.push_back(static_cast<uint8_t>(kind));
        b.push_back(static_cast<uint8_t>(count));
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t v = (rng() % 64) * (kind + 1);
            b.push_back(static_cast<uint8_t>(v >> 8));
            b.push_back(static_cast<uint8_t>(v));
        }
    }
    b.resize(n);
    return b;
}

bytes random_bytes(size_t n) {
    std::mt19937 rng(11);
    bytes b(n);
    for (auto &c : b) c = static_cast<uint8_t>(rng());
    return b;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

size_t ours(const bytes &in, double *mbps) {
    byte_buf out;
    if (!buf_init(&out, in.size() / 2 + 64)) abort();
    auto t = std::chrono::steady_clock::now();
    if (!deflate_compress(in.data(), in.size(), &out)) abort();
    *mbps = in.size() / 1e6 / seconds_since(t);
    bytes back(in.size() + 1);
    uLongf n = back.size();
    if (uncompress(back.data(), &n, out.data, out.len) != Z_OK || n != in.size() ||
        !std::equal(in.begin(), in.end(), back.begin())) {
        fprintf(stderr, "our stream does not decode to its input\n");
        exit(1);
    }
    size_t len = out.len;
    buf_free(&out);
    return len;
}

size_t zlib_level(const bytes &in, int level, double *mbps) {
    uLongf n = compressBound(in.size());
    bytes out(n);
    auto t = std::chrono::steady_clock::now();
    if (compress2(out.data(), &n, in.data(), in.size(), level) != Z_OK) abort();
    *mbps = in.size() / 1e6 / seconds_since(t);
    return n;
}

size_t libdeflate_level6(const bytes &in, double *mbps) {
    libdeflate_compressor *c = libdeflate_alloc_compressor(6);
    bytes out(libdeflate_zlib_compress_bound(c, in.size()));
    auto t = std::chrono::steady_clock::now();
    size_t n = libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size());
    *mbps = in.size() / 1e6 / seconds_since(t);
    libdeflate_free_compressor(c);
    return n;
}

}  // namespace

int main() {
    struct {
        const char *name;
        bytes data;
    } samples[] = {
        {"image samples (2048x2048 RGB)", image_samples(2048, 2048)},
        {"font-like records (8 MiB)", record_bytes(8u << 20)},
        {"random (8 MiB)", random_bytes(8u << 20)},
    };
    printf("%-32s %-12s %12s %9s %10s\n", "data", "encoder", "bytes", "ratio", "MB/s in");
    for (const auto &s : samples) {
        double rate;
        struct {
            const char *name;
            size_t size;
            double rate;
        } rows[4];
        rows[0] = {"ours", ours(s.data, &rate), rate};
        rows[1] = {"zlib -1", zlib_level(s.data, 1, &rate), rate};
        rows[2] = {"zlib -6", zlib_level(s.data, 6, &rate), rate};
        rows[3] = {"libdeflate -6", libdeflate_level6(s.data, &rate), rate};
        for (const auto &r : rows)
            printf("%-32s %-12s %12zu %8.3f%% %10.1f\n", s.name, r.name, r.size, 100.0 * r.size / s.data.size(), r.rate);
    }
    return 0;
}
