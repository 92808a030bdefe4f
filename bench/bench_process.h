// Shared by the benchmarks that time whole processes: running a program and
// reading its time and peak memory, a large test PDF, and the result rows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

struct Run {
    double seconds;
    long peak_kib;  // peak resident memory of the process
    int status;
};

inline double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs argv as a child process, output discarded.
inline Run run_process(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    fflush(stdout);
    double start = now_seconds();
    pid_t pid = fork();
    if (pid == 0) {
        FILE *null = freopen("/dev/null", "w", stdout);
        (void)null;
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    return {now_seconds() - start, usage.ru_maxrss,
            WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Best of n runs (the least disturbed by the other work of the machine).
// Before each run the output goes and dirty pages are written back, so that
// no run waits for the write-back of an earlier one.
inline Run best_of(int n, const std::vector<std::string> &argv, const std::string &output) {
    Run best = {1e9, 0, 0};
    for (int i = 0; i < n; ++i) {
        unlink(output.c_str());
        sync();
        Run r = run_process(argv);
        if (r.status != 0) return r;
        if (r.seconds < best.seconds) best.seconds = r.seconds;
        if (r.peak_kib > best.peak_kib) best.peak_kib = r.peak_kib;
    }
    return best;
}

// Runs each command n times in rounds (one run of each per round, so that
// the machine's drift falls alike on all) and gives, for each, the median
// time and the highest peak memory; a failed run's status ends it.  The
// output of each command goes before each of its runs, and dirty pages are
// written back before every run.
inline std::vector<Run> median_of_rounds(int n, const std::vector<std::vector<std::string>> &commands,
                                         const std::vector<std::string> &outputs) {
    std::vector<std::vector<double>> times(commands.size());
    std::vector<Run> result(commands.size(), Run{0, 0, 0});
    for (int round = 0; round < n; ++round)
        for (size_t i = 0; i < commands.size(); ++i) {
            unlink(outputs[i].c_str());
            sync();
            Run r = run_process(commands[i]);
            if (r.status != 0) {
                result[i].status = r.status;
                return result;
            }
            times[i].push_back(r.seconds);
            if (r.peak_kib > result[i].peak_kib) result[i].peak_kib = r.peak_kib;
        }
    for (size_t i = 0; i < commands.size(); ++i) {
        std::vector<double> &t = times[i];
        std::sort(t.begin(), t.end());
        result[i].seconds = t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
    }
    return result;
}

inline bool shell(const std::string &command) { return system(command.c_str()) == 0; }

// A PDF of one page whose content stream holds `stream_bytes` bytes of
// uppercase letters and digits (no keyword of PDF can occur in them).
inline bool write_pdf(const std::string &path, size_t stream_bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<long> offsets;
    std::string head = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    fwrite(head.data(), 1, head.size(), f);
    long pos = static_cast<long>(head.size());
    auto object = [&](const std::string &text) {
        offsets.push_back(pos);
        fwrite(text.data(), 1, text.size(), f);
        pos += static_cast<long>(text.size());
    };
    object("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    object("2 0 obj\n<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>\nendobj\n");
    object("3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] /Contents 4 0 R >>"
           "\nendobj\n");
    object("4 0 obj\n<< /Length " + std::to_string(stream_bytes) + " >>\nstream\n");
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::vector<char> chunk(1 << 20);
    uint32_t x = 2463534242u;
    for (size_t left = stream_bytes; left;) {
        size_t n = left < chunk.size() ? left : chunk.size();
        for (size_t i = 0; i < n; ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            chunk[i] = kAlphabet[x % 36];
        }
        if (left == n && n) chunk[n - 1] = '\n';
        fwrite(chunk.data(), 1, n, f);
        left -= n;
        pos += static_cast<long>(n);
    }
    std::string end = "endstream\nendobj\n";
    fwrite(end.data(), 1, end.size(), f);
    pos += static_cast<long>(end.size());
    char line[64];
    std::string xref = "xref\n0 5\n0000000000 65535 f \n";
    for (long at : offsets) {
        snprintf(line, sizeof line, "%010ld 00000 n \n", at);
        xref += line;
    }
    xref += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(pos) + "\n%%EOF\n";
    fwrite(xref.data(), 1, xref.size(), f);
    return fclose(f) == 0;
}

inline long file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// True when `signed_path` holds all of `input` followed by an update.
inline bool output_extends_input(const std::string &input, const std::string &signed_path) {
    return file_size(signed_path) > file_size(input) &&
           shell("cmp -s -n " + std::to_string(file_size(input)) + " '" + input + "' '" +
                 signed_path + "'");
}

// One line of a side-by-side table: what ran, its time and its peak memory.
inline void figure(const std::string &what, const Run &r) {
    printf("  %-44s %8.3f s %9.1f MiB\n", what.c_str(), r.seconds, static_cast<double>(r.peak_kib) / 1024);
}

// A goal: the figure reached against its limit.
inline void goal(const std::string &what, double value, const char *unit, double limit) {
    printf("  %-44s %8.2f %-4s (goal <= %.2f) %s\n", what.c_str(), value, unit, limit,
           value <= limit ? "met" : "NOT MET");
}

// A command of a side-by-side table and the name it is shown under.
struct Named {
    std::string name;
    std::vector<std::string> argv;
};

// Runs the commands in rounds (median_of_rounds, after one run of the first
// to warm the page cache) and prints their figures under `title`: the runs,
// or an empty list (with a message) when one failed.
inline std::vector<Run> table(const std::string &title, int rounds, const std::vector<Named> &commands,
                              const std::vector<std::string> &outputs) {
    std::vector<std::vector<std::string>> argvs;
    for (const Named &c : commands) argvs.push_back(c.argv);
    run_process(argvs[0]);
    std::vector<Run> r = median_of_rounds(rounds, argvs, outputs);
    for (size_t i = 0; i < r.size(); ++i)
        if (r[i].status) {
            fprintf(stderr, "%s: %s failed (%d)\n", title.c_str(), commands[i].name.c_str(), r[i].status);
            return {};
        }
    printf("%s\n", title.c_str());
    for (size_t i = 0; i < r.size(); ++i) figure(commands[i].name, r[i]);
    return r;
}

inline double mib(const Run &r) { return static_cast<double>(r.peak_kib) / 1024; }

inline void row(const char *what, const Run &ours, const Run &peer, const char *peer_name,
         double target, bool faster_by) {
    double ratio = faster_by ? peer.seconds / ours.seconds : ours.seconds / peer.seconds;
    bool met = faster_by ? ratio >= target : ratio <= target;
    printf("%-22s ours %8.4f s   %-22s %8.4f s   %s %5.2fx (target %s %.2fx) %s\n", what,
           ours.seconds, peer_name, peer.seconds, faster_by ? "faster" : "ratio ", ratio,
           faster_by ? ">=" : "<=", target, met ? "met" : "NOT MET");
}


// Test-only credentials made with openssl in `dir`: key.pem, cert.pem and
// creds.pem (both).  False when openssl fails.
inline bool make_credentials(const std::string &dir) {
    return shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + dir + "/key.pem' -out '" + dir +
                 "/cert.pem' -subj /CN=Bench -days 30 2>/dev/null && cat '" + dir + "/cert.pem' '" + dir +
                 "/key.pem' > '" + dir + "/creds.pem'");
}

// The folder given on the command line, or a new one under /tmp.
inline std::string work_folder(int argc, char **argv, const char *name) {
    if (argc > 1) return argv[1];
    std::string templ = std::string("/tmp/") + name + "-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    return mkdtemp(buf.data()) ? buf.data() : "";
}

}  // namespace bench
