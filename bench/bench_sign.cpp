// Signing speed and memory, whole processes side by side, on a generated
// 200 MiB PDF with one large stream: the pdfsign tool (an application of the
// shared library) beside cp, `openssl dgst -sha256`, the two one after the
// other (the floor: a copy and a hash), PoDoFo's podofosign (-digest
// SHA256) and our tool with SHA-384 (hashed beside the copy as SHA-256 is);
// for the first signature and for the eighth (the same document
// signed eight times by our tool).  Medians of runs taken in rounds.  Last,
// a 24 KB document against podofosign.
//
//   bench_sign [work-folder]      (default: a new folder under /tmp)
#include "bench_process.h"

using namespace bench;

namespace {

constexpr int kRounds = 5;

// Signs `input` into `output` with our tool and the peers, and prints the
// figures and the goals: the time against cp + dgst, the peak memory.
bool compare(const std::string &dir, const std::string &label, const std::string &input,
             const std::string &output) {
    std::string key = dir + "/key.pem", cert = dir + "/cert.pem", creds = dir + "/creds.pem";
    std::string copy = dir + "/copy.pdf", podofo_out = dir + "/podofo.pdf", none = dir + "/none";
    std::vector<Run> r = table(label + " (" + std::to_string(file_size(input)) + " bytes in)", kRounds,
                               {{"pdfsign sign", {PDFSIGN_TOOL, "sign", input, output, "--cert", creds}},
                                {"cp", {"cp", input, copy}},
                                {"openssl dgst -sha256", {"openssl", "dgst", "-sha256", "-out", "/dev/null", input}},
                                {"cp, then openssl dgst -sha256 of the copy",
                                 {"sh", "-c", "cp '" + input + "' '" + copy + "' && openssl dgst -sha256 -out /dev/null '" + copy + "'"}},
                                {"podofosign -digest SHA256",
                                 {"podofosign", "-in", input, "-out", podofo_out, "-cert", cert, "-pkey", key, "-digest", "SHA256"}},
                                {"pdfsign sign --digest sha384",
                                 {PDFSIGN_TOOL, "sign", input, output, "--cert", creds, "--digest", "sha384"}}},
                               {output, copy, none, copy, podofo_out, output});
    if (r.empty()) return false;
    if (!output_extends_input(input, output)) {
        fprintf(stderr, "our output does not begin with the input\n");
        return false;
    }
    goal("time, x of cp + dgst", r[0].seconds / r[3].seconds, "x", 1.0);
    goal("peak memory", mib(r[0]), "MiB", 64);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir = work_folder(argc, argv, "bench_sign");
    std::string key = dir + "/key.pem", cert = dir + "/cert.pem", creds = dir + "/creds.pem";
    if (dir.empty() || !make_credentials(dir)) {
        fprintf(stderr, "cannot make credentials with openssl\n");
        return 1;
    }
    std::string big = dir + "/big.pdf", small = dir + "/small.pdf";
    if (!write_pdf(big, 200u << 20) || !write_pdf(small, 24000 - 600)) return 1;

    std::string ours_out = dir + "/ours.pdf";
    if (!compare(dir, "200 MiB document, first signature", big, ours_out)) return 1;
    // Seven signatures by our tool, then the eighth measured.
    std::string signed_path = big;
    for (int i = 1; i <= 7; ++i) {
        std::string next = dir + "/signed" + std::to_string(i) + ".pdf";
        if (run_process({PDFSIGN_TOOL, "sign", signed_path, next, "--cert", creds}).status) return 1;
        if (signed_path != big) unlink(signed_path.c_str());
        signed_path = next;
    }
    if (!compare(dir, "200 MiB document, eighth signature", signed_path, ours_out)) return 1;

    std::string podofo_out = dir + "/podofo.pdf";
    std::vector<std::string> ours_small = {PDFSIGN_TOOL, "sign", small, ours_out, "--cert", creds};
    std::vector<std::string> podofo_small = {"podofosign", "-in", small, "-out", podofo_out,
                                             "-cert", cert, "-pkey", key, "-digest", "SHA256"};
    Run ours = best_of(30, ours_small, ours_out);
    Run podofo = best_of(30, podofo_small, podofo_out);
    if (ours.status || podofo.status) return 1;
    row("24 KB document", ours, podofo, "podofosign", 3.0, true);

    if (argc <= 1) shell("rm -rf '" + dir + "'");
    return 0;
}
