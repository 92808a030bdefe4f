// The document loader and the page walk: a 10 KB document, a 200 MiB
// document with one large stream beside OpenSSL's SHA-256 over the same
// bytes, and the page walk of N and 10 N pages.
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "pdf/reader.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string obj(long num, const std::string &text) { return std::to_string(num) + " 0 obj\n" + text + "\nendobj\n"; }

// /Length counts the data alone; the newline before endstream is not part of it.
std::string stream_obj(long num, const std::string &data) {
    return std::to_string(num) + " 0 obj\n<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream\nendobj\n";
}

// Takes the offset of the xref keyword before appending, so a body of 1000 bytes gives startxref
// 1000. `size` must be the highest object number plus one.
std::string finish(std::string s, long size) {
    size_t xref = s.size();
    s += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \ntrailer\n<< /Size " + std::to_string(size) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return s;
}

// A document of `pages` pages, each with a small content stream, under a
// two-level page tree of nodes with up to 100 kids.
std::string document(long pages, size_t content_bytes) {
    // Whole lines are added until the minimum is reached, so the stream can run over: 37 bytes
    // grow by 18 at a time, and a request for 500 gives 505.
    std::string content = "BT /F1 12 Tf 72 720 Td (Hello) Tj ET\n";
    while (content.size() < content_bytes) content += "0 0 m 100 100 l S\n";
    // Rounds up, so a partly filled node still counts: 12 pages need 1 node, 101 need 2 and 5000
    // need 50.
    long nodes = (pages + 99) / 100;
    std::string s = "%PDF-1.7\n" + obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                    obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string kids;
    for (long n = 0; n < nodes; n++) kids += std::to_string(10 + n) + " 0 R ";
    s += obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    // Nodes are numbered from 10, then each page takes two numbers, its own and its content's.
    // With 12 pages the node is 10, the first page 11, its content 12 and the last content 34, so
    // finish gets 35.
    long first_page = 10 + nodes;
    for (long n = 0; n < nodes; n++) {
        std::string node_kids;
        long count = 0;
        // The second bound ends a full node at 100 kids, the first ends the last node early; count
        // then holds what was really listed.
        for (long p = n * 100; p < pages && p < (n + 1) * 100; p++, count++)
            node_kids += std::to_string(first_page + 2 * p) + " 0 R ";
        s += obj(10 + n, "<< /Type /Pages /Parent 2 0 R /Kids [" + node_kids + "] /Count " + std::to_string(count) + " >>");
    }
    for (long p = 0; p < pages; p++) {
        long num = first_page + 2 * p;
        // The parent must agree with the grouping in the node loop above: page index 250 belongs
        // to node 12, which lists indexes 200 to 299.
        s += obj(num, "<< /Type /Page /Parent " + std::to_string(10 + p / 100) +
                          " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                          std::to_string(num + 1) + " 0 R >>");
        s += stream_obj(num + 1, content);
    }
    return finish(s, first_page + 2 * pages);
}

// A document whose bulk is one stream of `size` bytes, random or text-like.
std::string large_document(size_t size, bool text) {
    // The fixed seed gives the same bytes in every run, which keeps results comparable.
    std::mt19937_64 rng(5);
    std::string data(size, ' ');
    if (text) {
        static const char words[] = "the quick brown fox jumps over the lazy dog 0 0 m 100 200 l S BT (Hello) Tj ET\n";
        // Steps through the 79 characters seven at a time, and i >> 9 moves the pattern on by one
        // more every 512 bytes, so it does not simply repeat. The letters and PDF punctuation
        // stay, but the words are scrambled.
        for (size_t i = 0; i < size; i++) data[i] = words[(i * 7 + (i >> 9)) % (sizeof words - 1)];
    } else {
        // Fills eight bytes per draw; a tail shorter than eight would keep its spaces, but 200 MiB
        // divides evenly.
        for (size_t i = 0; i + 8 <= size; i += 8) {
            uint64_t v = rng();
            memcpy(&data[i], &v, 8);
        }
    }
    std::string s = "%PDF-1.7\n" + obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                    obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>") +
                    obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    s += stream_obj(4, data);
    return finish(s, 5);
}

struct loaded {
    pdf_doc doc;
    int rc;
};

// Returns the fastest round, the one least disturbed by other work. Each round loads from scratch
// into a new pdf_doc, and a failed load ends the program.
double time_load(const std::string &file, int rounds, int *nobjs) {
    double best = 1e9;
    for (int r = 0; r < rounds; r++) {
        pdf_doc doc;
        auto t0 = std::chrono::steady_clock::now();
        int rc = pdf_doc_load(reinterpret_cast<const uint8_t *>(file.data()), static_cast<int64_t>(file.size()), &doc);
        double t = seconds_since(t0);
        if (rc != 0) {
            fprintf(stderr, "load failed: %s\n", pdf_doc_error());
            exit(1);
        }
        *nobjs = doc.nobjs;
        // Freed after the clock was read, so the release is not part of the load time; the object
        // count has to be taken before it.
        pdf_doc_free(&doc);
        best = std::min(best, t);
    }
    return best;
}

// The yardstick for time_load: the same bytes and the same best-of rule. The digest itself is not
// used.
double time_sha256(const std::string &file, int rounds) {
    double best = 1e9;
    unsigned char md[32];
    unsigned int mdlen;
    for (int r = 0; r < rounds; r++) {
        auto t0 = std::chrono::steady_clock::now();
        EVP_Digest(file.data(), file.size(), md, &mdlen, EVP_sha256(), nullptr);
        best = std::min(best, seconds_since(t0));
    }
    return best;
}

// Best time of the page walk on a loaded document; the page count in *count.
double time_pages(const std::string &file, int rounds, int *count) {
    pdf_doc doc;
    // Loaded once outside the timing, so the rounds below measure the walk alone.
    if (pdf_doc_load(reinterpret_cast<const uint8_t *>(file.data()), static_cast<int64_t>(file.size()), &doc) != 0) exit(1);
    double best = 1e9;
    for (int r = 0; r < rounds; r++) {
        int64_t *pages;
        auto t0 = std::chrono::steady_clock::now();
        *count = pdf_doc_pages(&doc, &pages);
        best = std::min(best, seconds_since(t0));
        // Each walk hands back an array that the caller must free; this happens outside the
        // measured time.
        free(pages);
    }
    pdf_doc_free(&doc);
    return best;
}

}  // namespace

int main() {
    bool ok = true;
    int nobjs = 0;

    std::string small = document(12, 500);
    double t_small = time_load(small, 2000, &nobjs);
    double sha_small = time_sha256(small, 2000);
    printf("10 KB document (%zu bytes, %d objects)\n", small.size(), nobjs);
    printf("  %-32s %10.1f us\n", "pdf_doc_load", t_small * 1e6);
    printf("  %-32s %10.1f us   (load / SHA-256 %.1fx)\n", "OpenSSL SHA-256, same bytes", sha_small * 1e6,
           t_small / sha_small);
    // The limit actually applied is 1e-4 s, that is 100 us.
    printf("  target well under 1 ms: %s\n", t_small < 1e-4 ? "met" : "NOT MET");
    ok = ok && t_small < 1e-4;

    for (bool text : {false, true}) {
        std::string large = large_document(size_t{200} << 20, text);
        double t_large = time_load(large, 3, &nobjs);
        double sha_large = time_sha256(large, 3);
        printf("200 MiB document, one %s stream (%zu bytes, %d objects)\n", text ? "text-like" : "random-byte",
               large.size(), nobjs);
        // The rate divides the 200 MiB of the stream by the time and ignores the few hundred bytes
        // around it: 0.1 s gives 2000 MiB/s.
        printf("  %-32s %10.1f ms  %8.0f MiB/s\n", "pdf_doc_load", t_large * 1e3, 200 / t_large);
        printf("  %-32s %10.1f ms  %8.0f MiB/s\n", "OpenSSL SHA-256, same bytes", sha_large * 1e3, 200 / sha_large);
        printf("  load / SHA-256: %.2fx; target below 1: %s\n", t_large / sha_large, t_large < sha_large ? "met" : "NOT MET");
        // A missed target is only remembered here, so the later measurements still run and the
        // exit status reports it at the end.
        ok = ok && t_large < sha_large;
    }

    const long n = 5000;
    // Ten times the pages also means ten times the nodes, 500 against 50, so the root's /Kids
    // array grows as well.
    std::string one = document(n, 40), ten = document(10 * n, 40);
    int c1 = 0, c10 = 0;
    double p1 = time_pages(one, 20, &c1), p10 = time_pages(ten, 10, &c10);
    double l1 = time_load(one, 3, &nobjs), l10 = time_load(ten, 3, &nobjs);
    printf("page walk, %ld and %ld pages (two-level tree)\n", n, 10 * n);
    printf("  %-32s %10.2f ms %10.2f ms   ratio %.1fx\n", "pdf_doc_pages", p1 * 1e3, p10 * 1e3, p10 / p1);
    printf("  %-32s %10.2f ms %10.2f ms   ratio %.1fx\n", "pdf_doc_load", l1 * 1e3, l10 * 1e3, l10 / l1);
    printf("  target 10x pages at most 12x time: %s\n", p10 / p1 <= 12 && c1 == n && c10 == 10 * n ? "met" : "NOT MET");
    // A linear walk gives a ratio near 10 and a quadratic one near 100, so 12 leaves room for
    // noise. The counts must match too, or a walk that stopped early could pass as fast.
    ok = ok && p10 / p1 <= 12 && c1 == n && c10 == 10 * n;
    return ok ? 0 : 1;
}
