// Batch throughput: 1000 small documents signed with one key, whole
// processes side by side: `pdfsign sign --output-dir` on all cores (one key
// load, a signer handle shared by the threads), PoDoFo's podofosign run in
// parallel by `xargs -P` on as many cores, and a loop of single `pdfsign
// sign` calls.  Medians of rounds; the goal is five times podofosign's
// documents per second.
//
//   bench_batch [work-folder]      (default: a new folder under /tmp)
#include <sched.h>

#include "bench_process.h"
#include "pdfsign.h"

using namespace bench;

namespace {

constexpr int kDocuments = 1000;
constexpr int kRounds = 3;

int cores() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// The median time of `rounds` runs of argv, each into an emptied folder out.
Run median_run(int rounds, const std::vector<std::string> &argv, const std::string &out) {
    std::vector<double> times;
    Run result = {0, 0, 0};
    for (int i = 0; i < rounds; i++) {
        if (!shell("rm -rf '" + out + "' && mkdir '" + out + "'")) return {0, 0, -1};
        sync();
        Run r = run_process(argv);
        if (r.status) return r;
        times.push_back(r.seconds);
        result.peak_kib = std::max(result.peak_kib, r.peak_kib);
    }
    std::sort(times.begin(), times.end());
    result.seconds = times[times.size() / 2];
    return result;
}

// Every output in out verifies, and there are kDocuments of them.
bool all_valid(const std::string &out) {
    for (int i = 0; i < kDocuments; i++) {
        char name[32];
        snprintf(name, sizeof name, "/doc%04d.pdf", i);
        std::string report = pdfsign_verify((out + name).c_str());
        if (report.find("\"valid\":true") == std::string::npos) {
            fprintf(stderr, "%s%s: %s\n", out.c_str(), name, report.c_str());
            return false;
        }
    }
    return true;
}

void throughput(const char *what, const Run &r) {
    printf("  %-52s %8.3f s %9.1f docs/s %8.1f MiB\n", what, r.seconds, kDocuments / r.seconds, mib(r));
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir = work_folder(argc, argv, "bench_batch");
    if (dir.empty() || !make_credentials(dir)) {
        fprintf(stderr, "cannot make credentials with openssl\n");
        return 1;
    }
    std::string in = dir + "/in", creds = dir + "/creds.pem", key = dir + "/key.pem", cert = dir + "/cert.pem";
    if (!shell("mkdir -p '" + in + "'")) return 1;
    std::vector<std::string> batch = {PDFSIGN_TOOL, "sign", "--cert", creds, "--output-dir", dir + "/batch"};
    for (int i = 0; i < kDocuments; i++) {
        char name[32];
        snprintf(name, sizeof name, "/doc%04d.pdf", i);
        if (!write_pdf(in + name, 3000 + 7 * static_cast<size_t>(i))) return 1;
        batch.push_back(in + name);
    }
    const std::string n = std::to_string(cores());
    std::vector<std::string> podofo = {
        "sh", "-c", "cd '" + in + "' && ls | xargs -P " + n + " -I{} podofosign -in {} -out '" + dir +
                        "/podofo/{}' -cert '" + cert + "' -pkey '" + key + "' -digest SHA256"};
    std::vector<std::string> loop = {
        "sh", "-c", "cd '" + in + "' && for f in *.pdf; do '" + PDFSIGN_TOOL + "' sign \"$f\" '" + dir +
                        "/loop/'\"$f\" --cert '" + creds + "' || exit 1; done"};

    printf("%d documents of 3 to 10 KB, one RSA-2048 key, %s cores\n", kDocuments, n.c_str());
    Run ours = median_run(kRounds, batch, dir + "/batch");
    Run peer = median_run(kRounds, podofo, dir + "/podofo");
    Run single = median_run(kRounds, loop, dir + "/loop");
    if (ours.status || peer.status || single.status) {
        fprintf(stderr, "a run failed: batch %d, podofosign %d, loop %d\n", ours.status, peer.status, single.status);
        return 1;
    }
    if (!all_valid(dir + "/batch")) return 1;
    throughput("pdfsign sign --output-dir (all cores)", ours);
    throughput(("podofosign by xargs -P " + n).c_str(), peer);
    throughput("a loop of pdfsign sign, one process each", single);
    printf("  %-52s %8.2fx (goal >= 5.00x) %s\n", "batch throughput, x of podofosign's", peer.seconds / ours.seconds,
           peer.seconds / ours.seconds >= 5 ? "met" : "NOT MET");
    printf("  %-52s %8.2fx\n", "batch throughput, x of the loop's", single.seconds / ours.seconds);
    if (argc <= 1) shell("rm -rf '" + dir + "'");
    return 0;
}
