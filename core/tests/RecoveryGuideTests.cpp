#include <gtest/gtest.h>

#include "core/wording/RecoveryGuide.hpp"
#include "platform/text/TextLocale.hpp"

namespace tandrel::recoveryGuideTests {
namespace {

TEST(RecoveryGuide, FiveStepsAndOnlyTheFirstTwoAreApples) {
    text::ScopedLocale locale("en_US");
    const auto& steps = RecoveryGuide::steps();
    ASSERT_EQ(steps.size(), 5u);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].number, static_cast<int>(i + 1));
        EXPECT_EQ(steps[i].isApple, i < 2) << i;
        EXPECT_FALSE(steps[i].detail.empty());
    }
    EXPECT_EQ(steps[0].title, "Install Linux");
    EXPECT_EQ(steps[4].title, "Put everything back");
    const std::string& point = steps[2].detail;
    EXPECT_NE(point.find("choose \"It's in a Bucket or on a Server\" and give the same details "
                         "and keys. Your backup does not need this computer to have seen it "
                         "before."),
              std::string::npos);
    EXPECT_NE(point.find("Install the tandrel package again, the way it was installed before, "
                         "open Tandrel and choose \"I Already Have a Backup\"."),
              std::string::npos);
    EXPECT_EQ(point.find("%@"), std::string::npos);
    EXPECT_EQ(&steps, &RecoveryGuide::steps());
}

TEST(RecoveryGuide, SaysWhereTheFilesLandAndWhatToMove) {
    text::ScopedLocale locale("en_US");
    const auto& steps = RecoveryGuide::steps();
    ASSERT_EQ(steps.size(), 5u);
    // A restore never writes over the home folder: it fills a new dated folder, one
    // folder per backed-up folder, with a note naming where each belongs.
    const std::string& last = steps[4].detail;
    EXPECT_NE(last.find("into a new folder there, \"Tandrel Restore\" and the date"),
              std::string::npos)
        << last;
    EXPECT_NE(last.find("\"Where these came from.txt\""), std::string::npos) << last;
    EXPECT_NE(last.find("move what is inside each folder back to that place"), std::string::npos);
    for (const auto& step : steps) {
        EXPECT_EQ(step.detail.find("all return"), std::string::npos) << step.detail;
        EXPECT_EQ(step.detail.find("puts your files back where they were"), std::string::npos)
            << step.detail;
    }
}

TEST(RecoveryGuide, ListsAndWhereTandrelComesFrom) {
    text::ScopedLocale locale("en_US");
    EXPECT_EQ(RecoveryGuide::comesBack().size(), 3u);
    // The applications in /opt come back only where that folder, off unless ticked, was
    // chosen: the drive's read-me never promises them outright.
    EXPECT_EQ(RecoveryGuide::comesBack()[1],
              "Applications you installed yourself in /opt, if you chose to back up that folder");
    ASSERT_EQ(RecoveryGuide::doesNotComeBack().size(), 4u);
    EXPECT_EQ(RecoveryGuide::doesNotComeBack()[0],
              "The system itself, which comes from your distribution");

    // Nothing points at a site or a tool that does not exist: Tandrel comes back from
    // its package.
    for (const auto& step : RecoveryGuide::steps())
        EXPECT_EQ(step.detail.find("https://"), std::string::npos) << step.detail;
    EXPECT_NE(RecoveryGuide::steps()[2].detail.find("tandrel package"), std::string::npos);
}

}  // namespace
}  // namespace tandrel::recoveryGuideTests
