// The front door: the error text and report buffers, their reset rules, and
// the mapping of the two signing entry points.
#include <string>

#include <gtest/gtest.h>

#include "api.h"
#include "pdfsign.h"
#include "support.h"

using namespace testing_support;

// The error text is filled before the call, so an empty result shows that pdfsign_init cleared it,
// not that it started out empty.
TEST(Interface, InitReturnsOneAndEmptiesTheErrorText) {
    set_error("something failed");
    EXPECT_EQ(pdfsign_init(), 1);
    EXPECT_STREQ(pdfsign_last_error(), "");
}

TEST(Interface, LastErrorIsAlwaysTheSameBuffer) {
    // EXPECT_EQ on two char pointers compares addresses, while EXPECT_STREQ compares text. A
    // caller may therefore keep this pointer across set_error and pdfsign_cleanup.
    const char *first = pdfsign_last_error();
    set_error("x");
    EXPECT_EQ(pdfsign_last_error(), first);
    pdfsign_cleanup();
    EXPECT_EQ(pdfsign_last_error(), first);
    EXPECT_STREQ(first, "");
}

TEST(Interface, SetErrorReplacesAndCutsAt1023Bytes) {
    set_error("first %d", 1);
    set_error("second");
    EXPECT_STREQ(pdfsign_last_error(), "second");
    // The 2000 bytes go in as a %s argument, so the cut applies to the formatted result: the first
    // 1023 bytes stay and the rest is dropped.
    std::string longer(2000, 'x');
    set_error("%s", longer.c_str());
    EXPECT_EQ(std::string(pdfsign_last_error()), longer.substr(0, 1023));
}

TEST(Interface, NullPathsFailAtOnce) {
    struct Case { const char *in, *out, *cert; };
    const Case cases[] = {
        {nullptr, "out.pdf", "cert.pem"},
        {"in.pdf", nullptr, "cert.pem"},
        {"in.pdf", "out.pdf", nullptr},
    };
    // Each row has one null path, and the exact message shows that the null check decides the
    // outcome.
    for (const Case &c : cases) {
        set_error("stale");
        EXPECT_EQ(pdfsign_sign(c.in, c.out, c.cert, "pw", nullptr, nullptr), 0);
        EXPECT_STREQ(pdfsign_last_error(), "Invalid NULL arguments");
        // The text is made stale again, or the message left by pdfsign_sign would satisfy the
        // check on pdfsign_sign_visible.
        set_error("stale");
        EXPECT_EQ(pdfsign_sign_visible(c.in, c.out, c.cert, nullptr, 1, 0, 0, 10, 10, nullptr,
                                       nullptr),
                  0);
        EXPECT_STREQ(pdfsign_last_error(), "Invalid NULL arguments");
    }
}

TEST(Interface, FailedSigningLeavesExactlyOneMessage) {
    TempDir dir;
    set_error("stale");
    EXPECT_EQ(pdfsign_sign(dir.file("missing.pdf").c_str(), dir.file("out.pdf").c_str(),
                           dir.file("missing.pem").c_str(), nullptr, nullptr, nullptr),
              0);
    // Empty text would mean the failure went unreported, and "stale" that the old message was
    // never replaced.
    EXPECT_STRNE(pdfsign_last_error(), "");
    EXPECT_STRNE(pdfsign_last_error(), "stale");
    EXPECT_FALSE(file_exists(dir.file("out.pdf")));
}

TEST(Interface, DetectionEmptiesTheErrorText) {
    TempDir dir;
    for (const char *path : {"missing.pdf", ""}) {
        set_error("stale");
        // The empty entry stands for a null path, so the reset has to happen even when there is no
        // file name to work with.
        pdfsign_is_signed(*path ? dir.file(path).c_str() : nullptr);
        EXPECT_STREQ(pdfsign_last_error(), "");
    }
}

TEST(Interface, FailedSigningLeavesTheReportUntouched) {
    TempDir dir;
    const char *report = pdfsign_verify(dir.file("missing.pdf").c_str());
    // The copy is needed because report points at the library's own text; comparing that pointer
    // with itself later would prove nothing.
    std::string before = report;
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(pdfsign_sign(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(report), before);
    EXPECT_EQ(pdfsign_sign(dir.file("missing.pdf").c_str(), dir.file("o.pdf").c_str(),
                           dir.file("c.pem").c_str(), nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(std::string(report), before);
}

TEST(Interface, InitAndCleanupEmptyTheReport) {
    TempDir dir;
    const char *report = pdfsign_verify(dir.file("missing.pdf").c_str());
    ASSERT_STRNE(report, "");
    pdfsign_cleanup();
    EXPECT_STREQ(report, "");
    // The result is dropped and the text read through the earlier pointer, so this also requires
    // both verifications to write to one buffer, which stays readable after cleanup.
    pdfsign_verify(dir.file("missing.pdf").c_str());
    ASSERT_STRNE(report, "");
    EXPECT_EQ(pdfsign_init(), 1);
    EXPECT_STREQ(report, "");
    pdfsign_cleanup();
    // A second cleanup in a row must be harmless.
    pdfsign_cleanup();
    EXPECT_STREQ(report, "");
}

TEST(Interface, VerificationEmptiesTheErrorTextFirst) {
    TempDir dir;
    // A readable file without signatures is no error, so the text stays empty; only the missing
    // file below sets one.
    write_file(dir.file("plain.pdf"), std::string("%PDF-1.4\nno signatures in here at all\n"));
    set_error("stale");
    pdfsign_verify(dir.file("plain.pdf").c_str());
    EXPECT_STREQ(pdfsign_last_error(), "");
    pdfsign_verify(dir.file("missing.pdf").c_str());
    EXPECT_EQ(std::string(pdfsign_last_error()), "Failed to open file: " + dir.file("missing.pdf") + ": No such file or directory");
}
