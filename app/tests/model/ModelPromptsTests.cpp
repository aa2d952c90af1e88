/*
 * Moves the fixture's clock, reports moments to a ProtectionModel and checks when it asks for a
 * review, then checks the diagnostics report, the names given to sources and the states staged for
 * screenshots. The review tests look at two places: the flag on the model, which a window reacts
 * to, and the record in the settings, which carries the counts from one success to the next. The
 * other tests fill a model through its setters or through the staging functions and read back what
 * it reports.
 */
#include "app/screenshots/StagedStates.hpp"
#include "app/tests/support/ModelFixture.hpp"

#include "core/model/SettingsJSON.hpp"
#include "platform/text/TextLocale.hpp"

#include <QSignalSpy>

namespace tandrel::modelPromptsTests {
namespace {

using model::ProtectionModel;
using Moment = ReviewPrompt::Moment;

constexpr double day = 86'400;

class ModelPromptsTest : public testing::ModelTest {
protected:
    // Decodes the record from the settings instead of asking the model, so the counts are checked
    // as a later run would read them. The optional is dereferenced unchecked, so a backup success
    // must have been reported first.
    ReviewPrompt storedReview() {
        return SettingsJSON::decoding(*defaults.value("reviewPrompt")).decode<ReviewPrompt>();
    }
    // The days count from the start of the test, not from the previous call. Several calls with 15
    // all happen at the same instant.
    void backupSucceededAfter(ProtectionModel& model, double days) {
        clock.set(start.addingTimeInterval(days * day));
        model.considerAskingForReview(Moment::backupSucceeded);
    }
    // Taken while the fixture is built, before a test moves the clock, so it stays the fixed
    // origin for every later date.
    Date start = clock.now();
};

// Both the number of successes and the time have to be right. Success 1 falls on day 0, successes
// 2 to 5 on day 15, and the fifth asks. The sixth on day 16 is too soon after that, the seventh on
// day 135 asks again, and the eighth on day 1015 finds both requests used up.
TEST_F(ModelPromptsTest, ReviewIsRequestedAtTheRightSuccesses) {
    const auto model = makeModel();
    QSignalSpy asked(model.get(), &ProtectionModel::shouldAskForReviewChanged);
    // The first reading fixes the first use for good.
    backupSucceededAfter(*model, 0);
    EXPECT_EQ(*defaults.value("firstUsed"), start.timeIntervalSinceReferenceDate);
    // Fifteen days have already passed for these three, so it is the count of four that holds the
    // request back, not the age.
    for (int i = 2; i <= 4; ++i)
        backupSucceededAfter(*model, 15);
    EXPECT_FALSE(model->shouldAskForReview());
    EXPECT_EQ(storedReview().successfulBackups, 4);

    backupSucceededAfter(*model, 15);  // fifth success, fifteen days in
    EXPECT_TRUE(model->shouldAskForReview());
    EXPECT_EQ(storedReview().timesAsked, 1);
    // The flag stays up until it is lowered from outside. Left up, it would make the check after
    // the sixth success fail and hide the second request.
    model->setShouldAskForReview(false);  // the window asks the system, then resets it

    backupSucceededAfter(*model, 16);  // the sixth does not ask again
    EXPECT_FALSE(model->shouldAskForReview());
    backupSucceededAfter(*model, 15 + 120);  // 120 days later: a second time
    EXPECT_TRUE(model->shouldAskForReview());
    model->setShouldAskForReview(false);
    backupSucceededAfter(*model, 15 + 1000);  // never a third
    EXPECT_FALSE(model->shouldAskForReview());
    EXPECT_EQ(storedReview().timesAsked, 2);
    EXPECT_EQ(storedReview().successfulBackups, 8);
    // Two requests and two resets make four signals. The successes that did not ask sent none.
    EXPECT_EQ(asked.count(), 4);
}

TEST_F(ModelPromptsTest, AnUnreadableRecordStartsCountingAgain) {
    const auto model = makeModel();
    defaults.set("reviewPrompt", "garbage");
    // The first use has a key of its own beside the review record, so it outlives the damaged
    // record. The new count starts at 1 but keeps a first use thirty days back.
    defaults.set("firstUsed", start.timeIntervalSinceReferenceDate - 30 * day);
    model->considerAskingForReview(Moment::backupSucceeded);
    EXPECT_EQ(storedReview().successfulBackups, 1);
    EXPECT_EQ(storedReview().firstUsed, start.addingTimeInterval(-30 * day));
    // Other moments count nothing.
    model->considerAskingForReview(Moment::restoreFinished);
    EXPECT_EQ(storedReview().successfulBackups, 1);
}

TEST_F(ModelPromptsTest, DiagnosticsLinesAreScrubbed) {
    // Pins the language and number format, so the expected texts do not depend on the machine that
    // runs the test.
    const text::ScopedLocale locale("en_US");
    const auto model = makeModel();
    model::Summary open;
    open.repositoryID = "ab";
    open.formatVersion = 2;
    open.blobCount = 1234;
    // The three rows are copies of one value and share a single snapshot ID. That is enough here,
    // because the report gives only their number.
    open.snapshots.resize(3,
                          model::SnapshotRow{SnapshotID(UUID::random()), Date(0), 0, 0, 0, {}, {}});
    model->setSummary(open);
    model->timing().setSchedule(
        {BackupFrequency::daily, Date(1), clock.now().addingTimeInterval(-7200),
         "Could not read /media/ann/Backup Disk/a.txt for ann@example.org."});
    // The cloud note is what sets this folder apart: with it the report says "cloud folder", and
    // without it, as for "/", "folder on this computer".
    auto synced = model::Locations::Location::folder("/tmp");
    synced.cloudNote = "Dropbox is syncing this folder.";
    model->locations().setLocations({synced, model::Locations::Location::folder("/")});

    const DiagnosticReport report = model->diagnostics();
    std::vector<std::string> labels;
    for (const auto& line : report.lines)
        labels.push_back(line.label);
    // The checks below pick lines by index, so a label added or moved here shifts them too. With
    // eleven labels, index 10 is "Last verified".
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "Tandrel", "System", "Repository format", "Backups held", "Pieces stored",
                          "Locations", "Schedule", "Last successful backup", "Last failure",
                          "Drive faults recorded", "Last verified"}));
    EXPECT_EQ(report.lines[0].value, "0.0.0-unbundled");
    EXPECT_EQ(report.lines[2].value, "version 2");
    EXPECT_EQ(report.lines[3].value, "3");
    EXPECT_EQ(report.lines[5].value, "cloud folder, folder on this computer");
    EXPECT_EQ(report.lines[6].value, "Every day");
    EXPECT_EQ(report.lines[10].value, "never");
    // The failure given above names a user twice, once in a path and once in an email address.
    // Neither the user nor the drive's name may remain, and the address leaves a placeholder, so a
    // reader can still tell that one stood there.
    const std::string failure = report.lines[8].value;
    EXPECT_EQ(failure.find("ann"), std::string::npos) << failure;
    EXPECT_EQ(failure.find("Backup Disk"), std::string::npos) << failure;
    EXPECT_NE(failure.find("<email>"), std::string::npos) << failure;
}

TEST_F(ModelPromptsTest, SourceNamesAndScreenshotSwitches) {
    // The data volume gets a phrase of its own. Any other source here is named by its last folder,
    // and a trailing slash does not turn that into an empty name.
    EXPECT_EQ(ProtectionModel::sourceName(std::string(WholeComputer::dataVolume)),
              "This whole computer");
    EXPECT_EQ(ProtectionModel::sourceName("/home/ann/Documents/"), "Documents");
    EXPECT_EQ(ProtectionModel::sourceName("/home/ann/Documents"), "Documents");

    // The screenshot run stages these through the model's own fields.
    const auto model = makeModel();
    QSignalSpy location(model.get(), &ProtectionModel::appLocationChanged);
    screenshots::StagedStates::runFromTemporaryCopy(*model);
    // Staging the same location twice must not announce it twice. Of the three staging calls only
    // the first and the last change the value, which gives the two signals counted below.
    screenshots::StagedStates::runFromTemporaryCopy(*model);
    EXPECT_EQ(model->appLocation(), AppLocation::temporaryCopy);
    screenshots::StagedStates::runFromItsBundle(*model);
    EXPECT_EQ(model->appLocation(), AppLocation::installed);
    EXPECT_EQ(location.count(), 2);
    screenshots::StagedStates::addRemoteCopies(*model);
    const auto& pretended = model->locations().locations();
    // Asserted, not just expected, because the next lines index both entries.
    ASSERT_EQ(pretended.size(), 2u);
    ASSERT_TRUE(pretended[0].objectStore);
    EXPECT_EQ(pretended[0].objectStore->bucket, "my-backups");
    EXPECT_EQ(pretended[0].state, model::Locations::Location::State::current());
    ASSERT_TRUE(pretended[1].webdav);
    EXPECT_EQ(pretended[1].state, model::Locations::Location::State::behind(1, 41'000'000));
}

}  // namespace
}  // namespace tandrel::modelPromptsTests
