// Verification speed and memory, whole processes side by side: `pdfsign
// verify` against poppler's `pdfsig -nocert` on a signed 200 MiB PDF with
// one large stream; peak memory of our process against the file's size.
//
//   bench_verify [work-folder]    (default: a new folder under /tmp)
#include "bench_process.h"

using namespace bench;

int main(int argc, char **argv) {
    std::string dir = work_folder(argc, argv, "bench_verify");
    if (dir.empty() || !make_credentials(dir)) {
        fprintf(stderr, "cannot make credentials with openssl\n");
        return 1;
    }
    std::string big = dir + "/big.pdf", signed_big = dir + "/big-signed.pdf";
    if (!write_pdf(big, 200u << 20)) return 1;
    Run sign = run_process({PDFSIGN_TOOL, "sign", big, signed_big, "--cert", dir + "/creds.pem"});
    // Exit status 0: signed, and every signature valid.
    Run check = run_process({PDFSIGN_TOOL, "verify", signed_big});
    if (sign.status || check.status) {
        fprintf(stderr, "signing or verifying the test file failed (%d, %d)\n", sign.status, check.status);
        return 1;
    }
    unlink(big.c_str());
    printf("input: %s %ld bytes\n", signed_big.c_str(), file_size(signed_big));

    std::string none = dir + "/no-output";
    Run ours = best_of(5, {PDFSIGN_TOOL, "verify", signed_big}, none);
    Run poppler = best_of(3, {"pdfsig", "-nocert", signed_big}, none);
    if (ours.status || poppler.status) {
        fprintf(stderr, "a run failed: ours %d, pdfsig %d\n", ours.status, poppler.status);
        return 1;
    }
    row("200 MiB document", ours, poppler, "pdfsig -nocert", 3.0, true);
    double file_mib = static_cast<double>(file_size(signed_big)) / (1 << 20);
    double peak_mib = static_cast<double>(ours.peak_kib) / 1024;
    double limit = 1.05 * file_mib + 16;
    printf("%-22s ours %8.1f MiB peak   pdfsig %8.1f MiB   limit 1.05 x %.1f + 16 = %.1f MiB %s\n",
           "200 MiB memory", peak_mib, static_cast<double>(poppler.peak_kib) / 1024, file_mib, limit,
           peak_mib <= limit ? "met" : "NOT MET");

    if (argc <= 1) shell("rm -rf '" + dir + "'");
    return 0;
}
