// The status the model's facts add up to, and the widget record it writes.
#include "app/model/status/ModelStatus.hpp"
#include "app/tests/support/ModelFixture.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tandrel::testing::modelStatusTests {
namespace {

using Setter = void (model::ProtectionModel::*)(model::ProtectionModel::OptionalText);

// Taken together, the pairs fix one full order: drive, lock, empty source, anomaly, unstable,
// space. Each case compares two neighbours in it, so a new warning needs a case against the one
// above it and the one below.
TEST_F(ModelTest, theMostUrgentWarningFollowsItsOrder) {
    struct Case {
        // The setters run in the order listed. In some cases the winner is set first and in others
        // last, so neither the first nor the latest warning could win by its position alone.
        std::vector<std::pair<Setter, const char*>> set;
        std::optional<std::string> expected;
    };
    using M = model::ProtectionModel;
    const std::vector<Case> cases{
        {{}, std::nullopt},
        {{{&M::setUnstableWarning, "unstable"}, {&M::setSpaceWarning, "space"}}, "unstable"},
        {{{&M::setLockWarning, "lock"}, {&M::setDriveWarning, "drive"}}, "drive"},
        {{{&M::setAnomalyWarning, "anomaly"}, {&M::setEmptySourceWarning, "empty"}}, "empty"},
        {{{&M::setAnomalyWarning, "anomaly"}, {&M::setUnstableWarning, "unstable"}}, "anomaly"},
        {{{&M::setLockWarning, "lock"}, {&M::setEmptySourceWarning, "empty"}}, "lock"},
        // The notes that only hold scheduled work back never take part.
        {{{&M::setPowerWarning, "power"},
          {&M::setWindowWarning, "window"},
          {&M::setCopyBehindNote, "copy"},
          {&M::setRemoteCopiesWaiting, "network"}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        // A new model for each case, since a warning left from the case before could outrank the
        // ones being compared.
        auto model = makeModel();
        for (const auto& [setter, text] : c.set)
            ((*model).*setter)(std::string(text));
        EXPECT_EQ(model::ModelStatus::mostUrgentWarning(*model), c.expected);
    }
}

class ModelStatusTest : public ModelTest {
protected:
    void SetUp() override { model = makeModel(); }
    // Declared in the derived fixture, so it is destroyed before the base fixture's members that
    // it was built with.
    std::unique_ptr<model::ProtectionModel> model;
};

TEST_F(ModelStatusTest, theTraySummaryIsNothingOpenWithoutABackupAndWorksOnlyWhileBackingUp) {
    // Even a drive warning does not show while no backup is open. It stays set for the checks
    // below, where a backup is open.
    model->setDriveWarning("The drive returns bad data.");
    EXPECT_EQ(model::ModelStatus::menuBar(*model), MenuBarSummary::nothingOpen());
    model->setSummary(model::Summary{"/backups/b", "ab12", 2, Date(0), 0, {}, {}});
    model->setPhase(model::Phase::verifying());
    // Verifying does not show the working icon, though Phase::isWorking() is true for it.
    // Restoring does show it, so the icon cannot simply follow isWorking().
    EXPECT_NE(model::ModelStatus::menuBar(*model).icon, MenuBarSummary::Icon::working);
    model->setPhase(model::Phase::restoring());
    EXPECT_EQ(model::ModelStatus::menuBar(*model).icon, MenuBarSummary::Icon::working);
}

// Both conditions are needed. An open phase with nothing chosen is not enough, and once the whole
// computer is chosen, leaving the open phase takes the permission away again.
TEST_F(ModelStatusTest, aBackupCanStartOnlyWhenOpenWithSomethingChosen) {
    EXPECT_FALSE(model::ModelStatus::canBackUp(*model));
    model->setPhase(model::Phase::open());
    EXPECT_FALSE(model::ModelStatus::canBackUp(*model));
    model->setProtectsWholeComputer(true);
    EXPECT_TRUE(model::ModelStatus::canBackUp(*model));
    model->setPhase(model::Phase::restoring());
    EXPECT_FALSE(model::ModelStatus::canBackUp(*model));
}

TEST_F(ModelStatusTest, theWidgetRecordIsReplacedWholeAndOnlyWithAContainer) {
    QTemporaryDir folder;
    // This subfolder does not exist yet, so the writer has to create it. That also lets the test
    // check the mode the new folder gets.
    const std::string container = folder.path().toStdString() + "/tandrel";
    const QString file = QString::fromStdString(container) + QStringLiteral("/widget-state.json");

    // Without a container the call does nothing at all, and the temporary folder stays empty.
    model::ModelStatus::writeWidgetState(*model, std::nullopt);
    EXPECT_TRUE(QDir(folder.path()).isEmpty());

    model::ModelStatus::writeWidgetState(*model, container);
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const std::string json = written.readAll().toStdString();
    const WidgetState state = WidgetState::decode(json);
    // The record is decoded from the file and compared with the state computed from the same
    // model, so a field lost on the way to JSON would show.
    EXPECT_EQ(state, model::ModelStatus::widgetState(*model));
    EXPECT_TRUE(state.detailed);
    // Nothing but the record is left in the folder: no temporary file stays behind.
    EXPECT_EQ(QDir(QString::fromStdString(container)).entryList(QDir::Files | QDir::Hidden).size(),
              1);
    // The account's own, in a folder of its own: no other account reads how its backups
    // stand.
    struct stat status {};
    ASSERT_EQ(::stat(file.toStdString().c_str(), &status), 0);
    // The file's mode must be exactly 0600, special bits included. For the folder only the bits of
    // group and others are tested: 0700 passes, while 0755 leaves 055 and fails.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(container.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 077, 0u);
}

// A data folder inside a folder another account made (XDG_DATA_HOME pointed there) gets
// no record: that account could read it, or put its own file in its place.
TEST_F(ModelStatusTest, theWidgetRecordIsNeverWrittenWhereAnotherAccountReachesIt) {
    // Only root may hand a folder to another user, so other runs skip the test instead of failing
    // at chown.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
    QTemporaryDir folder;
    const std::string theirs = folder.path().toStdString() + "/theirs";
    // Root can write here whatever the mode says. If no record appears, the writer refused because
    // of the owner, not because the system denied access.
    ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    // The first container would be created inside the other account's folder, and the second is
    // that folder itself. Checking only the container's own owner would miss the first.
    for (const std::string& container : {theirs + "/tandrel", theirs}) {
        SCOPED_TRACE(container);
        model::ModelStatus::writeWidgetState(*model, container);
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(container + "/widget-state.json")));
    }
    // The refusal comes before anything is created, so no empty folder is left behind either.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(theirs + "/tandrel")));
}

}  // namespace
}  // namespace tandrel::testing::modelStatusTests
