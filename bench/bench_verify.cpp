// Verification speed and memory, whole processes side by side, on
// generated 200 MiB and 499 MiB PDFs with one large stream, each signed
// once and signed eight times by our tool: `pdfsign verify` beside `openssl
// dgst -sha256` (the floor: the hash) and poppler's `pdfsig -nocert`.
// Medians of runs taken in rounds.
//
//   bench_verify [work-folder]    (default: a new folder under /tmp)
#include "bench_process.h"

using namespace bench;

namespace {

constexpr int kRounds = 7;
constexpr int kRoundsLarge = 5;  // for the largest file, where pdfsig takes seconds a run

struct Figures {
    Run ours, dgst, pdfsig;
};

// The goals: one signature within 1.25 times the hash, eight within 1.5
// times the hash once (and of one signature), memory within 24 MiB.
bool measure(const std::string &dir, const std::string &label, const std::string &path, double limit, int rounds,
             Figures *f) {
    std::string none = dir + "/no-output";
    std::vector<Run> r = table(label + " (" + std::to_string(file_size(path)) + " bytes)", rounds,
                               {{"pdfsign verify", {PDFSIGN_TOOL, "verify", path}},
                                {"openssl dgst -sha256", {"openssl", "dgst", "-sha256", "-out", "/dev/null", path}},
                                {"pdfsig -nocert", {"pdfsig", "-nocert", path}}},
                               {none, none, none});
    if (r.empty()) return false;
    *f = {r[0], r[1], r[2]};
    goal("time, x of dgst", r[0].seconds / r[1].seconds, "x", limit);
    goal("peak memory", mib(r[0]), "MiB", 24);
    return true;
}

// A document of `mib` MiB signed once and eight times, measured: false when
// making or checking the files fails.
bool measure_size(const std::string &dir, size_t mib_size, int rounds) {
    std::string big = dir + "/big.pdf";
    if (!write_pdf(big, mib_size << 20)) return false;
    std::string previous = big, once;
    for (int i = 1; i <= 8; ++i) {
        std::string next = dir + "/signed" + std::to_string(i) + ".pdf";
        if (run_process({PDFSIGN_TOOL, "sign", previous, next, "--cert", dir + "/creds.pem"}).status) {
            fprintf(stderr, "signing the test file failed\n");
            return false;
        }
        if (i == 1) once = next;
        else if (i > 2) unlink(previous.c_str());
        previous = next;
    }
    unlink(big.c_str());
    // Exit status 0: signed, every signature valid, the document intact.
    if (run_process({PDFSIGN_TOOL, "verify", once}).status ||
        run_process({PDFSIGN_TOOL, "verify", previous}).status) {
        fprintf(stderr, "our verification of the test files failed\n");
        return false;
    }
    std::string size = std::to_string(mib_size) + " MiB document, ";
    Figures one, eight;
    if (!measure(dir, size + "one signature", once, 1.25, rounds, &one) ||
        !measure(dir, size + "eight signatures", previous, 1.5, rounds, &eight))
        return false;
    goal("eight signatures, time x of one", eight.ours.seconds / one.ours.seconds, "x", 1.5);
    unlink(once.c_str());
    unlink(previous.c_str());
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir = work_folder(argc, argv, "bench_verify");
    if (dir.empty() || !make_credentials(dir)) {
        fprintf(stderr, "cannot make credentials with openssl\n");
        return 1;
    }
    // The larger just below the 500 MiB that signing takes, with room for the
    // eight signatures.
    if (!measure_size(dir, 200, kRounds) || !measure_size(dir, 499, kRoundsLarge)) return 1;
    if (argc <= 1) shell("rm -rf '" + dir + "'");
    return 0;
}
