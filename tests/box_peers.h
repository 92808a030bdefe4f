// Shared by the tests of the visible box's image and font: what every peer
// must say of a signed file (qpdf, pdfsig, mutool, and our own verifier).
#pragma once
#include <string>

#include <gtest/gtest.h>

#include "pdfsign.h"
#include "sign_support.h"
#include "support.h"

namespace sign_support {

inline bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Every peer's acceptance of a signed file.
inline void expect_peers_accept(const std::string &out) {
    using testing_support::shell_quote;
    std::string report;
    EXPECT_TRUE(qpdf_clean(out, &report)) << report;
    report = peer("pdfsig -nocert " + shell_quote(out));
    EXPECT_TRUE(has(report, "Signature is Valid.")) << report;
    EXPECT_TRUE(has(report, "Total document signed")) << report;
    report = peer("mutool draw -o /dev/null -F png " + shell_quote(out) + " 2>&1");
    EXPECT_FALSE(has(report, "error")) << report;
    std::string verified = pdfsign_verify(out.c_str());
    EXPECT_TRUE(has(verified, "\"valid\":true")) << verified;
}

}  // namespace sign_support
