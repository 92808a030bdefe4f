// inflate_decompress against libdeflate's zlib decompressor and zlib's
// uncompress on the same 64 MiB zlib streams (level 6) of text-like data and
// of short repeated patterns: output rates side by side, after checking
// identical output and identical outcomes (against zlib) on corrupt,
// truncated and oversized input.
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pdf/flate.h"

namespace {

using bytes = std::vector<uint8_t>;
uint8_t *const MEASURE = reinterpret_cast<uint8_t *>(UINTPTR_MAX);

// Words of a skewed vocabulary with spaces and line breaks, like prose or
// content streams.
bytes text_like(size_t n) {
    std::mt19937 rng(42);
    std::vector<std::string> vocab;
    for (int i = 0; i < 5000; i++) {
        std::string w;
        for (int j = 0, l = 2 + static_cast<int>(rng() % 9); j < l; j++) w += static_cast<char>('a' + rng() % 26);
        vocab.push_back(w);
    }
    bytes b;
    b.reserve(n + 16);
    while (b.size() < n) {
        const std::string &w = vocab[(rng() % 5000) * (rng() % 5000) / 5000];
        b.insert(b.end(), w.begin(), w.end());
        b.push_back(rng() % 12 == 0 ? '\n' : ' ');
    }
    b.resize(n);
    return b;
}

// Runs of patterns 1 to 7 bytes long, like image rows or tables of
// numbers: matches at short distances.
bytes short_periods(size_t n) {
    std::mt19937 rng(7);
    bytes b;
    b.reserve(n + 264);
    while (b.size() < n) {
        size_t period = 1 + rng() % 7, run = 8 + rng() % 250;
        for (size_t i = 0; i < period; i++) b.push_back(static_cast<uint8_t>(rng() % 64));
        for (size_t i = 0; i < run; i++) b.push_back(b[b.size() - period]);
    }
    b.resize(n);
    return b;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// zlib's result on src: 0 with the bytes produced when it ends the stream or
// meets a data error, -1 when the input or the room runs out.
int zlib_result(const bytes &src, size_t cap, bytes *out) {
    out->assign(cap, 0);
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<uint8_t *>(src.data());
    z.avail_in = static_cast<uInt>(src.size());
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(cap);
    int r = inflate(&z, Z_FINISH);
    out->resize(z.total_out);
    inflateEnd(&z);
    return r == Z_STREAM_END || r == Z_DATA_ERROR ? 0 : -1;
}

int our_result(const bytes &src, size_t cap, bytes *out) {
    out->assign(cap, 0);
    size_t n;
    int r = inflate_decompress(src.data(), src.size(), out->data(), cap, &n);
    out->resize(r == 0 ? n : 0);
    return r;
}

// Outcomes on damaged copies of a smaller stream of the same kind.
bool same_outcomes(const bytes &plain, const bytes &z) {
    bytes a, b;
    int mismatches = 0;
    std::mt19937 rng(9);
    for (int i = 0; i < 300; i++) {  // corrupt: bit flips past the header, before the check value
        bytes bad = z;
        bad[2 + rng() % (bad.size() - 6)] ^= static_cast<uint8_t>(1u << (rng() % 8));
        int ra = our_result(bad, plain.size() * 2, &a), rb = zlib_result(bad, plain.size() * 2, &b);
        if (ra == 0 && (rb != 0 || a != b)) mismatches++;
        if (ra != 0 && rb == 0 && b.size() == plain.size()) mismatches++;
    }
    for (size_t cut : {z.size() / 3, z.size() / 2, z.size() - 5}) {  // truncated
        bytes part(z.begin(), z.begin() + static_cast<long>(cut));
        if (our_result(part, plain.size(), &a) != -1 || zlib_result(part, plain.size(), &b) != -1) mismatches++;
    }
    // oversized: one byte short of room
    if (our_result(z, plain.size() - 1, &a) != -1 || zlib_result(z, plain.size() - 1, &b) != -1) mismatches++;
    return mismatches == 0;
}

// Rates of the three decoders on one kind of data, printed; false when our
// output differs.
bool compare_rates(const char *kind, const bytes &plain) {
    const size_t size = plain.size();
    uLongf zlen = compressBound(size);
    bytes z(zlen);
    if (compress2(z.data(), &zlen, plain.data(), size, 6) != Z_OK) return false;
    z.resize(zlen);
    printf("\n%s: %zu bytes, zlib level 6: %zu bytes (%.2f:1)\n", kind, size, z.size(),
           static_cast<double>(size) / static_cast<double>(z.size()));

    bytes out(size);
    libdeflate_decompressor *ld = libdeflate_alloc_decompressor();
    if (!ld) return false;
    double best_zlib = 1e9, best_ld = 1e9, best_ours = 1e9, best_measure = 1e9;
    bool identical = true;
    for (int round = 0; round < 5; round++) {
        auto t0 = std::chrono::steady_clock::now();
        uLongf n = size;
        identical = identical && uncompress(out.data(), &n, z.data(), z.size()) == Z_OK && n == size;
        best_zlib = std::min(best_zlib, seconds_since(t0));

        t0 = std::chrono::steady_clock::now();
        size_t ld_n = 0;
        identical = identical && libdeflate_zlib_decompress(ld, z.data(), z.size(), out.data(), size, &ld_n) ==
                                     LIBDEFLATE_SUCCESS && ld_n == size;
        best_ld = std::min(best_ld, seconds_since(t0));

        memset(out.data(), 0, size);
        t0 = std::chrono::steady_clock::now();
        size_t ours = 0;
        int r = inflate_decompress(z.data(), z.size(), out.data(), size, &ours);
        best_ours = std::min(best_ours, seconds_since(t0));
        identical = identical && r == 0 && ours == size && out == plain;

        t0 = std::chrono::steady_clock::now();
        size_t measured = 0;
        r = inflate_decompress(z.data(), z.size(), MEASURE, 0, &measured);
        best_measure = std::min(best_measure, seconds_since(t0));
        identical = identical && r == 0 && measured == size;
    }
    libdeflate_free_decompressor(ld);

    double mb = static_cast<double>(size) / 1048576.0;
    printf("%-34s %10s %12s %10s\n", "output rate (best of 5)", "MiB/s", "vs libdeflate", "vs zlib");
    printf("%-34s %10.0f %12.2fx %9.2fx\n", "libdeflate_zlib_decompress", mb / best_ld, 1.0, best_zlib / best_ld);
    printf("%-34s %10.0f %12.2fx %9.2fx\n", "zlib uncompress", mb / best_zlib, best_ld / best_zlib, 1.0);
    printf("%-34s %10.0f %12.2fx %9.2fx\n", "inflate_decompress", mb / best_ours, best_ld / best_ours,
           best_zlib / best_ours);
    printf("%-34s %10.0f %12.2fx %9.2fx\n", "inflate_decompress, measuring", mb / best_measure,
           best_ld / best_measure, best_zlib / best_measure);
    printf("identical output: %s; goal >= 1.00x libdeflate: %s\n", identical ? "yes" : "NO",
           best_ld / best_ours >= 1.0 ? "met" : "NOT MET");
    return identical;
}

}  // namespace

int main() {
    const size_t size = size_t{64} << 20;
    bytes text = text_like(size);
    bool identical = compare_rates("text-like data", text);
    identical = compare_rates("short repeated patterns", short_periods(size)) && identical;

    bytes small(text.begin(), text.begin() + 200000);
    uLongf slen = compressBound(small.size());
    bytes zs(slen);
    compress2(zs.data(), &slen, small.data(), small.size(), 6);
    zs.resize(slen);
    bool outcomes = same_outcomes(small, zs);
    printf("\nsame outcomes as zlib on corrupt, truncated, oversized input: %s\n", outcomes ? "yes" : "NO");
    return identical && outcomes ? 0 : 1;
}
