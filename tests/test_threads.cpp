// Many threads in the library at once, each on files of its own: every
// report and every error text a thread reads back is the one its own call
// made, as a single thread calling alone gets it.  The build runs this
// program under ThreadSanitizer too (scripts/test.sh).
#include <pthread.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdfsign.h"
#include "sign_support.h"
#include "support.h"

using namespace testing_support;
using namespace sign_support;

namespace {

constexpr int kThreads = 8;

// Runs body(0) .. body(count - 1), each on a thread of its own, all at once.
template <typename Body>
void run_threads(int count, Body body) {
    struct Start {
        Body *body;
        int index;
    };
    std::vector<pthread_t> threads(static_cast<size_t>(count));
    std::vector<Start> starts(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) {
        starts[static_cast<size_t>(i)] = {&body, i};
        auto entry = [](void *arg) -> void * {
            Start *s = static_cast<Start *>(arg);
            (*s->body)(s->index);
            return nullptr;
        };
        ASSERT_EQ(pthread_create(&threads[static_cast<size_t>(i)], nullptr, entry, &starts[static_cast<size_t>(i)]), 0);
    }
    for (pthread_t &t : threads) pthread_join(t, nullptr);
}

// The signed file with one more revision that changes its page's text.
std::string with_changed_page(const std::string &signed_pdf) {
    bytes data = read_file(signed_pdf);
    XrefSection last;
    if (!last_xref(data, &last)) return "";
    std::string pdf(data.begin(), data.end());
    size_t size_at = last.trailer.find("/Size ");
    long size = size_at == std::string::npos ? 0 : atol(last.trailer.c_str() + size_at + 6);
    size_t object = pdf.size();
    pdf += "4 0 obj\n" + page_content_stream("Changed") + "\nendobj\n";
    char row[24];
    snprintf(row, sizeof row, "%010zu 00000 n \n", object);
    size_t xref = pdf.size();
    pdf += "xref\n4 1\n" + std::string(row) + "trailer\n<< /Size " + std::to_string(size) +
           " /Root 1 0 R /Prev " + std::to_string(last.offset) + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

struct Outcome {
    std::string report, error;
};

Outcome verify_alone(const std::string &path) {
    Outcome o;
    o.report = pdfsign_verify(path.c_str());
    o.error = pdfsign_last_error();
    return o;
}

// Files whose reports differ: unsigned, signed, signed twice, tampered with,
// changed after signing, visibly signed by another signer, signed with an
// expired certificate, and one that does not exist.
std::vector<std::string> verify_files(const TempDir &dir) {
    std::string plain = dir.file("plain.pdf"), once = dir.file("once.pdf");
    write_file(plain, build_pdf(document_objects({"Hello"})));
    EXPECT_EQ(sign_file(plain, once, signer_pem()), "");
    std::string twice = dir.file("twice.pdf"), visible = dir.file("visible.pdf"),
                expired = dir.file("expired.pdf");
    EXPECT_EQ(sign_file(once, twice, testdata("creds/expired.pem")), "");
    SignRequest box;
    box.visible = true, box.x = 50, box.y = 50, box.width = 200, box.height = 60;
    EXPECT_EQ(sign_file(plain, visible, testdata("creds/other.pem"), box), "");
    EXPECT_EQ(sign_file(plain, expired, testdata("creds/expired.pem")), "");

    bytes tampered_bytes = read_file(once);
    std::string as_text(tampered_bytes.begin(), tampered_bytes.end());
    size_t hello = as_text.find("(Hello)");
    EXPECT_NE(hello, std::string::npos);
    tampered_bytes[hello + 1] = 'J';
    std::string tampered = dir.file("tampered.pdf"), changed = dir.file("changed.pdf");
    write_file(tampered, tampered_bytes);
    write_file(changed, with_changed_page(once));
    return {plain, once, twice, tampered, changed, visible, expired, dir.file("missing.pdf")};
}

TEST(Threads, ConcurrentVerificationsEachGetTheirOwnReport) {
    TempDir dir;
    std::vector<std::string> files = verify_files(dir);
    ASSERT_EQ(files.size(), static_cast<size_t>(kThreads));
    std::vector<Outcome> alone;
    for (const std::string &f : files) alone.push_back(verify_alone(f));
    // The files make reports that differ, so one in place of another shows.
    for (size_t i = 0; i < alone.size(); i++)
        for (size_t j = i + 1; j < alone.size(); j++) EXPECT_NE(alone[i].report, alone[j].report) << i << ", " << j;
    EXPECT_NE(alone[3].report.find("\"valid\":false"), std::string::npos) << alone[3].report;
    EXPECT_NE(alone[4].report.find("\"changes_after\":\"other\""), std::string::npos) << alone[4].report;
    EXPECT_EQ(alone[7].error.rfind("Failed to open file: " + files[7], 0), 0u) << alone[7].error;

    constexpr int kCalls = 100;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::string> first_wrong(kThreads);
    // Thread t starts on file t and goes round them all.
    run_threads(kThreads, [&](int t) {
        for (int i = 0; i < kCalls; i++) {
            size_t f = static_cast<size_t>((t + i) % kThreads);
            Outcome o = verify_alone(files[f]);
            if (o.report == alone[f].report && o.error == alone[f].error) continue;
            if (wrong[static_cast<size_t>(t)]++ == 0) first_wrong[static_cast<size_t>(t)] = files[f] + ": " + o.report + " / " + o.error;
        }
    });
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "thread " << t << ", first: " << first_wrong[static_cast<size_t>(t)];
}

TEST(Threads, ConcurrentSigningKeepsEachThreadsErrorText) {
    TempDir dir;
    std::string plain = dir.file("plain.pdf"), no_objects = dir.file("no-objects.pdf"),
                not_pdf = dir.file("not-pdf.pdf");
    write_file(plain, build_pdf(document_objects({"Hello"})));
    write_file(no_objects, std::string("%PDF-1.7\n% a header and no object at all\n%%EOF\n"));
    write_file(not_pdf, std::string("plain text"));
    // Threads 0-3 sign good input, by RSA and by ECDSA on each curve (the
    // SHA-384 and SHA-512 passes too); the others fail, each in its own way
    // (the reader's failure too, which its text carries).
    struct Job {
        std::string input, creds;
        const char *password;
    };
    std::vector<Job> jobs;
    const std::string signers[] = {signer_pem(), testdata("keys/p256_sec1.pem"), testdata("keys/p384.pem"),
                                   testdata("keys/p521.pem")};
    for (int t = 0; t < kThreads / 2; t++) jobs.push_back({plain, signers[t % 4], nullptr});
    jobs.push_back({dir.file("missing.pdf"), signer_pem(), nullptr});
    jobs.push_back({no_objects, signer_pem(), nullptr});
    jobs.push_back({not_pdf, signer_pem(), nullptr});
    jobs.push_back({plain, signer_p12(), "wrong password"});
    auto sign_job = [&](int t, int call) {
        const Job &j = jobs[static_cast<size_t>(t)];
        SignRequest r;
        r.password = j.password;
        std::string reason = "thread " + std::to_string(t);
        r.reason = reason.c_str();
        std::string out = dir.file("out-" + std::to_string(t) + "-" + std::to_string(call) + ".pdf");
        return sign_file(j.input, out, j.creds, r);
    };
    std::vector<std::string> alone;
    for (int t = 0; t < kThreads; t++) alone.push_back(sign_job(t, 0));
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(alone[static_cast<size_t>(t)].empty(), t < kThreads / 2) << t << ": " << alone[static_cast<size_t>(t)];
    for (int t = kThreads / 2; t < kThreads; t++)
        for (int u = t + 1; u < kThreads; u++) EXPECT_NE(alone[static_cast<size_t>(t)], alone[static_cast<size_t>(u)]);
    EXPECT_NE(alone[5].find("no PDF objects found"), std::string::npos) << alone[5];

    constexpr int kCalls = 20;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::string> first_wrong(kThreads);
    run_threads(kThreads, [&](int t) {
        for (int i = 1; i <= kCalls; i++) {
            std::string error = sign_job(t, i);
            if (error == alone[static_cast<size_t>(t)]) continue;
            if (wrong[static_cast<size_t>(t)]++ == 0) first_wrong[static_cast<size_t>(t)] = error;
        }
    });
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "thread " << t << ", first: " << first_wrong[static_cast<size_t>(t)];
    // What the signing threads wrote is each one's own signed copy.
    for (int t = 0; t < kThreads / 2; t++) {
        std::string out = dir.file("out-" + std::to_string(t) + "-" + std::to_string(kCalls) + ".pdf");
        std::string report = pdfsign_verify(out.c_str());
        EXPECT_NE(report.find("\"valid\":true"), std::string::npos) << report;
        EXPECT_NE(report.find("\"document_intact\":true"), std::string::npos) << report;
        bytes written = read_file(out);
        std::string text(written.begin(), written.end());
        EXPECT_NE(text.find("/Reason (thread " + std::to_string(t) + ")"), std::string::npos) << t;
    }
}

// One signer handle, RSA or EC, signs from eight threads at once: each
// thread's documents carry its own options and verify, and a failure on
// one thread is that thread's error text only.
TEST(Threads, OneSignerHandleSignsFromEightThreads) {
    TempDir dir;
    const std::string input = dir.file("in.pdf");
    write_file(input, build_pdf(document_objects({"one handle"})));
    for (const std::string &creds : {signer_p12(), testdata("keys/p256_sec1.pem")}) {
        pdfsign_signer *signer = pdfsign_signer_open(creds.c_str(), creds == signer_p12() ? "test-password" : nullptr, nullptr);
        ASSERT_NE(signer, nullptr) << pdfsign_last_error();
        constexpr int kCalls = 4;
        std::vector<int> failed(kThreads, 0);
        run_threads(kThreads, [&](int t) {
            for (int i = 0; i < kCalls; i++) {
                pdfsign_options o;
                pdfsign_options_init(&o);
                std::string reason = "thread " + std::to_string(t) + " call " + std::to_string(i);
                o.reason = reason.c_str();
                o.pades = t % 2;
                std::string out = dir.file("out-" + std::to_string(t) + "-" + std::to_string(i) + ".pdf");
                // The last thread's second call names no input: it fails alone.
                bool fails = t == kThreads - 1 && i == 1;
                int got = pdfsign_signer_sign(signer, fails ? dir.file("missing.pdf").c_str() : input.c_str(),
                                              out.c_str(), &o);
                std::string error = pdfsign_last_error();
                if (got != (fails ? 0 : 1) || (fails ? error.find("missing.pdf") == std::string::npos : !error.empty()))
                    failed[static_cast<size_t>(t)]++;
            }
        });
        pdfsign_signer_close(signer);
        for (int t = 0; t < kThreads; t++) EXPECT_EQ(failed[static_cast<size_t>(t)], 0) << creds << ", thread " << t;
        for (int t = 0; t < kThreads; t++) {
            std::string out = dir.file("out-" + std::to_string(t) + "-" + std::to_string(kCalls - 1) + ".pdf");
            std::string report = pdfsign_verify(out.c_str());
            EXPECT_NE(report.find("\"valid\":true"), std::string::npos) << report;
            bytes written = read_file(out);
            std::string text(written.begin(), written.end());
            EXPECT_NE(text.find("/Reason (thread " + std::to_string(t) + " call " + std::to_string(kCalls - 1) + ")"),
                      std::string::npos) << t;
        }
    }
}

// The reader's error text is the calling thread's, and so is its address:
// another thread's load neither changes nor empties it.
TEST(Threads, ReaderErrorTextIsEachThreadsOwn) {
    const std::string loads[] = {
        build_pdf(document_objects({"Hello"})),
        "%PDF-1.7\nnothing here\n",
        "%PDF-1.7\n1 0 obj\n<< /Type /Pages >>\nendobj\ntrailer\n<< /Size 2 >>\n",
        build_pdf(document_objects({"One", "Two"})),
    };
    std::vector<std::string> alone;
    for (const std::string &data : loads) {
        pdf_doc doc;
        pdf_doc_load(reinterpret_cast<const uint8_t *>(data.data()), static_cast<int64_t>(data.size()), &doc);
        alone.push_back(pdf_doc_error());
        pdf_doc_free(&doc);
    }
    EXPECT_EQ(alone[0], "");
    EXPECT_EQ(alone[1], "no PDF objects found");
    EXPECT_NE(alone[2], "");
    EXPECT_NE(alone[2], alone[1]);

    constexpr int kCalls = 200;
    std::vector<int> wrong(kThreads, 0), moved(kThreads, 0);
    run_threads(kThreads, [&](int t) {
        const std::string &data = loads[static_cast<size_t>(t) % 4];
        const char *text = pdf_doc_error();
        for (int i = 0; i < kCalls; i++) {
            pdf_doc doc;
            pdf_doc_load(reinterpret_cast<const uint8_t *>(data.data()), static_cast<int64_t>(data.size()), &doc);
            wrong[static_cast<size_t>(t)] += alone[static_cast<size_t>(t) % 4] != pdf_doc_error();
            moved[static_cast<size_t>(t)] += pdf_doc_error() != text;
            pdf_doc_free(&doc);
        }
    });
    for (int t = 0; t < kThreads; t++) {
        EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "thread " << t;
        EXPECT_EQ(moved[static_cast<size_t>(t)], 0) << "thread " << t;
    }
}

}  // namespace
