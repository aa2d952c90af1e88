/*
 * Pins when an update check is due, when an update may be installed, which sentence describes each
 * standing, and how a version text is built from bundle data. The time-dependent tests pass in one
 * fixed instant, directly or through a fixed clock, so their results do not move with the real
 * time. The last test reads the running test program instead of made-up data.
 */
#include "core/policy/UpdatePolicy.hpp"

#include "core/model/AppVersion.hpp"
#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

namespace tandrel::updatePolicyTests {
namespace {

using Activity = UpdatePolicy::Activity;
using Standing = UpdatePolicy::Standing;

constexpr Date now(800'000'000);

// The boundary is inclusive: with an interval of 86,400 seconds, a check made exactly that long
// ago is due and one made 86,399 seconds ago is not. A last check dated 60 seconds ahead is due
// too, since otherwise a clock set back would hold off checking until it caught up.
TEST(UpdatePolicy, CheckIsDueAfterTheIntervalOrWhenTheClockWentBack) {
    constexpr double interval = 86'400;
    EXPECT_TRUE(UpdatePolicy::shouldCheck(std::nullopt, now, interval));
    EXPECT_TRUE(UpdatePolicy::shouldCheck(now.addingTimeInterval(-interval), now, interval));
    EXPECT_FALSE(UpdatePolicy::shouldCheck(now.addingTimeInterval(-(interval - 1)), now, interval));
    EXPECT_TRUE(UpdatePolicy::shouldCheck(now.addingTimeInterval(60), now, interval));
}

TEST(UpdatePolicy, InstallsOnlyWhileIdle) {
    EXPECT_TRUE(UpdatePolicy::mayInstall(Activity::idle));
    for (Activity busy :
         {Activity::backingUp, Activity::restoring, Activity::verifying, Activity::pruning})
        EXPECT_FALSE(UpdatePolicy::mayInstall(busy));
}

TEST(UpdatePolicy, StandingSentences) {
    const text::ScopedLocale locale("en_US");
    const FixedClock clock(now);
    struct Case {
        Standing standing;
        const char* expected;
    };
    // Ages sit on the edges of the wording: 59 seconds still reads as just now, while 60 seconds
    // reads as 1 minute.
    const Case cases[] = {
        {Standing::upToDate(now.addingTimeInterval(-59)), "Up to date, checked just now."},
        {Standing::upToDate(now.addingTimeInterval(-7200)), "Up to date, checked 2 hours ago."},
        {Standing::available("2.1"), "Version 2.1 is available."},
        {Standing::installing("2.1"), "Installing version 2.1..."},
        {Standing::readyToInstall("2.1"),
         "Version 2.1 is downloaded. It installs when Tandrel quits, and never in the middle of a "
         "backup."},
        {Standing::waitingUntilIdle("2.0", Activity::pruning),
         "Version 2.0 is ready and will install when clearing old versions has finished."},
        {Standing::waitingUntilIdle("2.0", Activity::backingUp),
         "Version 2.0 is ready and will install when your backup has finished."},
        {Standing::couldNotCheck("The server did not answer.", std::nullopt),
         "Could not check for updates. The server did not answer."},
        {Standing::couldNotCheck("The server did not answer.", now.addingTimeInterval(-60)),
         "Could not check for updates. The server did not answer. Last checked 1 minute ago."},
        {Standing::neverChecked(), "Updates: first check is due."},
        {Standing::handledByTheAppStore(), "Updates arrive through the App Store."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.standing.sentence(clock), c.expected);
        // A failed check must not claim the program is current, even when an earlier check is on
        // record.
        EXPECT_EQ(c.standing.isKnownCurrent(), c.standing.kind() == Standing::Kind::upToDate);
    }
    EXPECT_EQ(UpdatePolicy::describe(Activity::idle), "the current task");
    EXPECT_EQ(UpdatePolicy::describe(Activity::restoring), "restoring your files");
    EXPECT_EQ(UpdatePolicy::describe(Activity::verifying), "the check");
}

TEST(AppVersion, VersionTextFromTheBundle) {
    using Info = std::map<std::string, std::string>;
    struct Case {
        std::optional<Info> info;
        const char* expected;
    };
    // The build number is added in parentheses only when it differs from the version: 1.4 with 212
    // gives 1.4 (212), 1.4 with 1.4 gives 1.4. A build number without a short version is not
    // enough and gives the unbundled text.
    const Case cases[] = {
        {Info{{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "212"}}, "1.4 (212)"},
        {Info{{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "1.4"}}, "1.4"},
        {Info{{"CFBundleShortVersionString", "1.4"}}, "1.4"},
        {Info{{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", ""}}, "1.4"},
        {Info{{"CFBundleShortVersionString", ""}, {"CFBundleVersion", "212"}}, "0.0.0-unbundled"},
        {Info{{"CFBundleVersion", "212"}}, "0.0.0-unbundled"},
        {std::nullopt, "0.0.0-unbundled"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppVersion::current(Bundle{"app.example", "/usr/bin/example", c.info}),
                  c.expected);
}

TEST(AppVersion, TheRunningProgramCarriesTheBuildsVersion) {
    // The build writes the project's version into the program; it is never unknown.
    const std::string version = AppVersion::current();
    EXPECT_NE(version, AppVersion::unknown);
    EXPECT_FALSE(version.empty());
    // The path is that of the test executable, while the identifier is the application's own.
    EXPECT_TRUE(Bundle::main().path.ends_with("Tests")) << Bundle::main().path;
    EXPECT_EQ(Bundle::main().identifier, "app.tandrel.Tandrel");
}

}  // namespace
}  // namespace tandrel::updatePolicyTests
