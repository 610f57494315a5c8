/*
 * Checks MD5Hex against a fixed table of inputs, from the empty string to an 80-character one.
 * Each digest is expected as 32 upper-case hex digits.
 */
#include <gtest/gtest.h>

#include "protocol/Digest.h"

namespace zv {
namespace {

TEST(MD5Hex, Rfc1321TestSuiteInUpperCase) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    // The input is attached to the failure message, so a failure shows which case broke.
    for (const auto &c : cases) EXPECT_EQ(MD5Hex(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zv
