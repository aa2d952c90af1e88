// CTest runs a whole suite in one process and reads the suite as skipped only from this
// line: a suite of which some tests ran and others were skipped has passed, and one
// with a failure has failed, whatever else it skipped.
#include <gtest/gtest.h>

#include <cstdio>

namespace {

class EveryTestSkippedNotice : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& run) override {
        if (run.skipped_test_count() > 0 && run.successful_test_count() == 0 &&
            run.failed_test_count() == 0) {
            std::printf("Every test of this run was skipped.\n");
            std::fflush(stdout);
        }
    }
};

// Registered before main, so that every test program that links this file reports it
// without a line in its own main.
const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EveryTestSkippedNotice);
    return true;
}();

}  // namespace
