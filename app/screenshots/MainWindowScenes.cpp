// The third scene group: the sample backup's main window in states the samples alone
// never reach (the sidebar, the overview's warnings, left-out choices, an old phone
// backup, copies waiting or behind, remote copies), the restore and history panes,
// and the old-versions settings.
#include "app/screenshots/SampleFiles.hpp"
#include "app/screenshots/SceneRun.hpp"
#include "app/screenshots/StagedStates.hpp"
#include "app/ui/settings/SettingsWindow.hpp"
#include "core/model/Copies.hpp"
#include "core/policy/WorkConditions.hpp"
#include "core/util/Clock.hpp"

namespace tandrel::screenshots {
namespace {

constexpr std::int64_t daySeconds = 86'400;

}  // namespace

// Needs main_, which sampleBackupScenes sets. The scenes share that one model, so whatever a scene
// leaves set also shows in the pictures after it.
void SceneRun::mainWindowScenes() {
    model::ProtectionModel& model = *main_;
    using views::Pane;

    // A finished restore of the newest backup, for the restore pane.
    SampleFiles::makeFolder(in("Recovered"));
    // Calling back() on an empty list is undefined, so without a backup the restore is skipped.
    if (!model.summary().snapshots.empty()) {
        model.restoring().restore(model.summary().snapshots.back().id, in("Recovered").string());
        waitFor([&] { return model.errandsRunning() == 0; }, "to be restored");
    }

    model.timing().setWindow(BackupWindow{22, 7, true});
    render(column(model, Pane::overview(), Column::sidebar), "sidebar.png", 260, 420);

    StagedStates::runFromTemporaryCopy(model);
    render(column(model, Pane::overview(), Column::detail), "misplaced-copy.png", 760, 420);
    model.setAppLocation(AppLocation::diskImage);
    render(column(model, Pane::overview(), Column::detail), "misplaced-disk-image.png", 760, 420);
    // Ends the misplaced states before the ordinary overview is drawn.
    StagedStates::runFromItsBundle(model);
    render(column(model, Pane::overview(), Column::detail), "protection.png", 760, 900);

    const std::string documents = in("Documents").string();
    // Only a path for the rule; no such folder is made here.
    const std::string leftOutFolder = documents + "/Renders";
    model.leftOut().addFolder(leftOutFolder);
    model.leftOut().addPattern("*.mov");
    model.leftOut().setLargerThan(2'000'000'000);
    render(column(model, Pane::overview(), Column::detail), "left-out.png", 760, 900);
    // The choices are undone with the same values they were added with, or the later overviews
    // would show them too.
    model.leftOut().removeFolder(leftOutFolder);
    model.leftOut().removePattern("*.mov");
    model.leftOut().setLargerThan(std::nullopt);

    model.setPhoneBackupFolder(documents + "/MobileSync/Backup");
    // Ages are counted back from the current clock, so the phone backup is 200 days old
    // (17,280,000 seconds) whenever the run takes place.
    const Date now = Clock::system().now();
    PhoneBackups::Backup phone{"00006021-001C2D3E", "Odo\u2019s iPhone",
                               now.addingTimeInterval(-200.0 * daySeconds), false};
    model.setPhoneBackups(PhoneBackups::State::found({phone}));
    render(column(model, Pane::overview(), Column::detail), "phone-backup-stale.png", 760, 900);

    model.setPhoneBackups(PhoneBackups::State::none());
    // The note's wording comes from the policy itself, so the picture follows any change to it.
    model.setRemoteCopiesWaiting(
        NetworkConditions::shouldSendRemoteCopies(NetworkConditions::State{true, false}).text());
    // A random ID matches none of the model's locations, so the pane is not tied to a real copy.
    render(column(model, Pane::location(UUID::random()), Column::detail), "copies-waiting.png", 760,
           900);

    // Cleared before the next note is set, so the two notes are not drawn together.
    model.setRemoteCopiesWaiting(std::nullopt);
    const CopyFallingBehind::Copy lagging{
        "Korvo X5", Clock::system().now().addingTimeInterval(-41.0 * daySeconds)};
    // The clock is read again after the copy's date was worked out, so unless it is set back in
    // between, the gap is at least 41 days and not a moment under. The span covers just the one
    // local copy, which outlives the call.
    model.setCopyBehindNote(
        CopyFallingBehind::sentence(std::span(&lagging, 1), Clock::system().now()));
    render(column(model, Pane::location(UUID::random()), Column::detail), "copy-fell-behind.png",
           760, 900);

    model.setCopyBehindNote(std::nullopt);
    StagedStates::addRemoteCopies(model);
    // Calling front() needs at least one location; with none, this picture is left out and the run
    // goes on.
    if (!model.locations().locations().empty()) {
        const UUID first = model.locations().locations().front().id;
        render(column(model, Pane::location(first), Column::detail), "copies-remote.png", 760, 900);
    }

    render(column(model, Pane::restore(), Column::detail), "restore-pane.png", 760, 900);
    render(column(model, Pane::history(), Column::detail), "history-pane.png", 760, 900);

    // This policy stays in the model until mainWindowScenesTwo sets its own at its end.
    model.maintenance().setRetention(RetentionPolicy::size(100'000'000'000));
    auto settings = std::make_unique<shell::SettingsWindow>(
        model, nullptr, shell::SettingsWindow::Tab::oldVersions);
    // Clears the window flags, so the settings are drawn as a plain widget like the other scenes.
    settings->setWindowFlags(Qt::Widget);
    render(std::move(settings), "retention-size.png", 520, 420);
}

}  // namespace tandrel::screenshots
