// Signing speed and memory, whole processes side by side: the pdfsign tool
// (an application of the shared library) against PoDoFo's podofosign
// (-digest SHA256) on a 200 MiB PDF with one large stream and on a 24 KB
// document, and against cp plus sha256sum of the same 200 MiB file; peak
// memory of our process against the input's size.
//
//   bench_sign [work-folder]      (default: a new folder under /tmp)
#include "bench_process.h"

using namespace bench;

int main(int argc, char **argv) {
    std::string dir = work_folder(argc, argv, "bench_sign");
    std::string key = dir + "/key.pem", cert = dir + "/cert.pem", creds = dir + "/creds.pem";
    if (dir.empty() || !make_credentials(dir)) {
        fprintf(stderr, "cannot make credentials with openssl\n");
        return 1;
    }
    std::string big = dir + "/big.pdf", small = dir + "/small.pdf";
    if (!write_pdf(big, 200u << 20) || !write_pdf(small, 24000 - 600)) return 1;
    printf("inputs: %s %ld bytes, %s %ld bytes\n", big.c_str(), file_size(big), small.c_str(),
           file_size(small));

    std::string ours_out = dir + "/ours.pdf", podofo_out = dir + "/podofo.pdf";
    std::vector<std::string> ours_big = {PDFSIGN_TOOL, "sign", big, ours_out, "--cert", creds};
    std::vector<std::string> podofo_big = {"podofosign", "-in", big, "-out", podofo_out,
                                           "-cert", cert, "-pkey", key, "-digest", "SHA256"};
    std::vector<std::string> cp_sha = {"sh", "-c", "cp '" + big + "' '" + dir +
                                                       "/copy.pdf' && sha256sum '" + dir +
                                                       "/copy.pdf'"};
    run_process(ours_big);  // warm the page cache
    Run ours = best_of(5, ours_big, ours_out);
    Run podofo = best_of(3, podofo_big, podofo_out);
    Run copy = best_of(5, cp_sha, dir + "/copy.pdf");
    if (ours.status || podofo.status || copy.status) {
        fprintf(stderr, "a run failed: ours %d, podofosign %d, cp+sha256sum %d\n", ours.status,
                podofo.status, copy.status);
        return 1;
    }
    if (!output_extends_input(big, ours_out)) {
        fprintf(stderr, "our output does not begin with the input\n");
        return 1;
    }
    row("200 MiB document", ours, podofo, "podofosign", 4.0, true);
    row("200 MiB document", ours, copy, "cp + sha256sum", 1.5, false);
    double input_mib = static_cast<double>(file_size(big)) / (1 << 20);
    double peak_mib = static_cast<double>(ours.peak_kib) / 1024;
    double limit = 1.15 * input_mib + 16;
    printf("%-22s ours %8.1f MiB peak   podofosign %8.1f MiB   limit 1.15 x %.1f + 16 = %.1f "
           "MiB %s\n",
           "200 MiB memory", peak_mib, static_cast<double>(podofo.peak_kib) / 1024, input_mib,
           limit, peak_mib <= limit ? "met" : "NOT MET");

    std::vector<std::string> ours_small = {PDFSIGN_TOOL, "sign", small, ours_out, "--cert", creds};
    std::vector<std::string> podofo_small = {"podofosign", "-in", small, "-out", podofo_out,
                                             "-cert", cert, "-pkey", key, "-digest", "SHA256"};
    ours = best_of(30, ours_small, ours_out);
    podofo = best_of(30, podofo_small, podofo_out);
    if (ours.status || podofo.status) return 1;
    row("24 KB document", ours, podofo, "podofosign", 3.0, true);

    if (argc <= 1) shell("rm -rf '" + dir + "'");
    return 0;
}
