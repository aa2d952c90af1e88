/*
 * Checks that the leading numbers of a kernel release string become a version, with zero for each
 * one absent, then asks the running machine for its own values.
 */
#include "platform/system/ProcessInfo.hpp"

#include <gtest/gtest.h>

namespace tandrel::processInfoTests {
namespace {

TEST(ProcessInfo, KernelReleaseGivesItsFirstThreeNumbers) {
    struct Case {
        const char* release;
        ProcessInfo::OperatingSystemVersion version;
    };
    const Case cases[] = {
        {"6.1.0-18-amd64", {6, 1, 0}},  {"5.15", {5, 15, 0}}, {"4.19.270", {4, 19, 270}},
        {"6.8.0.1-generic", {6, 8, 0}}, {"", {0, 0, 0}},      {"linux", {0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProcessInfo::parseKernelRelease(c.release), c.version) << c.release;
    EXPECT_EQ((ProcessInfo::OperatingSystemVersion{14, 5, 0}.text()), "14.5.0");
}

TEST(ProcessInfo, ThisComputerAnswers) {
    EXPECT_GE(ProcessInfo::activeProcessorCount(), 1u);
    EXPECT_GT(ProcessInfo::operatingSystemVersion().major, 0);
}

}  // namespace
}  // namespace tandrel::processInfoTests
