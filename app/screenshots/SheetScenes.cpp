// The sixth scene group: the sheets (search with nothing found, recovery, object
// storage, another computer, the key check), the overview's warnings one by one and
// all at once, the tray panel, and the settings with no backup open. It ends by making
// a replacement recovery key, which the next group shows.
#include "app/screenshots/QuietDiscovery.hpp"
#include "app/screenshots/SceneRun.hpp"
#include "app/ui/settings/SettingsWindow.hpp"
#include "app/ui/sheets/AnotherComputerSheet.hpp"
#include "app/ui/sheets/KeyCheckSheet.hpp"
#include "app/ui/sheets/ObjectStoreSheet.hpp"
#include "app/ui/sheets/RecoverySheet.hpp"
#include "app/ui/sheets/SearchSheet.hpp"
#include "app/ui/tray/TrayPanel.hpp"
#include "core/model/RepositoryLock.hpp"
#include "core/policy/AnomalyDetection.hpp"
#include "core/policy/DestinationHealth.hpp"
#include "core/policy/EmptyBackupCheck.hpp"
#include "core/policy/OpenFileHandling.hpp"
#include "core/policy/WorkConditions.hpp"
#include "core/util/Clock.hpp"

#include <QLineEdit>

#include <array>

namespace tandrel::screenshots {
namespace {

// Counts back from the clock at each call: 180 is three minutes ago, 86'400 a day, 172'800 two
// days.
Date before(double seconds) {
    return Clock::system().now().addingTimeInterval(-seconds);
}

// Puts made-up counts through the real detection, so the picture shows the policy's own wording
// and follows it when that changes.
std::optional<std::string> anomalySentence() {
    const AnomalyDetection::Observation observation{48'000, 41'500, 0, 41'200};
    const auto signals = AnomalyDetection::look(observation);
    return AnomalyDetection::sentence(signals, observation);
}

using Purpose = views::ObjectStoreSheet::Purpose;
using Provider = views::ObjectStoreSheet::Provider;

// Makes the sheet with a callback that does nothing and chooses the provider before handing it
// over, so that a caller can fill in that provider's fields or draw it at once.
std::unique_ptr<views::ObjectStoreSheet> objectStore(model::ProtectionModel& model, Purpose purpose,
                                                     Provider provider) {
    auto sheet = std::make_unique<views::ObjectStoreSheet>(model, purpose, [] {});
    sheet->choose(provider);
    return sheet;
}

// A computer found on the local network, as the browse would list it.
TransferClient::FoundComputer found(std::string name) {
    // The one name serves both as the computer's name and as the name of its service.
    return {name,
            ServiceDiscovery::Service{name, std::string(TransferServer::serviceType), "local."}};
}

// A client whose browse finds nothing and sends nothing.
std::shared_ptr<TransferClient> quietClient() {
    // Each sheet gets a client and a discovery of its own, so no browse is shared between two
    // pictures.
    return std::make_shared<TransferClient>(std::make_shared<QuietDiscovery>());
}

}  // namespace

// Needs `main_`, so the sample backup's scenes must have run. Most pictures follow one pattern:
// stage a state in the shared model, build a view from it, draw it, and take the state back. A
// setter left without its counterpart would show up in the pictures that come after, in this group
// and the next.
void SceneRun::sheetScenes() {
    model::ProtectionModel& model = *main_;
    using views::Pane;
    const auto nothing = [] {};
    // Builds a new detail column at each call, so it must be called after the model has been set
    // up for the picture; `render` then owns the view.
    const auto overview = [&] { return column(model, Pane::overview(), Column::detail); };

    // The field is looked up by its object name. If no field has that name, the sheet is still
    // drawn, only without the query, so a rename there must be repeated here.
    auto search = std::make_unique<views::SearchSheet>(model, dialogs_, nothing);
    if (auto* field = search->findChild<QLineEdit*>(QStringLiteral("searchField")))
        field->setText(QStringLiteral("Thesis"));
    render(std::move(search), "search-nothing.png", 620, 520);

    model.setAnomalyWarning(anomalySentence());
    render(overview(), "anomaly.png", 760, 560);
    model.setAnomalyWarning(std::nullopt);

    render(std::make_unique<views::RecoverySheet>(nothing), "recovery.png", 620, 1080);
    render(objectStore(model, Purpose::addAnotherCopy, Provider::backblaze), "object-store.png",
           560, 640);
    render(objectStore(model, Purpose::openWhatIsThere, Provider::backblaze),
           "object-store-open.png", 560, 640);

    // The browse of the run finds nothing, so the sheet shows itself still looking.
    render(std::make_unique<views::AnotherComputerSheet>(
               model, nothing, quietClient(), std::vector<TransferClient::FoundComputer>{}),
           "another-mac-looking.png", 500, 400);
    // Used for two pictures: listed beside a second computer, then alone in the list and also
    // passed as the chosen one.
    const TransferClient::FoundComputer attic = found("Attic Desktop");
    render(std::make_unique<views::AnotherComputerSheet>(
               model, nothing, quietClient(),
               std::vector<TransferClient::FoundComputer>{attic, found("Odo\u2019s Laptop")}),
           "another-mac-found.png", 500, 460);
    render(std::make_unique<views::AnotherComputerSheet>(
               model, nothing, quietClient(), std::vector<TransferClient::FoundComputer>{attic},
               attic),
           "another-mac-chosen.png", 500, 460);

    render(objectStore(model, Purpose::addAnotherCopy, Provider::webdav), "object-store-webdav.png",
           560, 560);
    // Kept in a variable because the fields and the refusal must be in place before `render` takes
    // the sheet away.
    auto refused = objectStore(model, Purpose::addAnotherCopy, Provider::webdav);
    // The address the refusal is about, as a person would have typed it.
    if (auto* address = refused->findChild<QLineEdit*>(QStringLiteral("endpointField")))
        address->setText(
            QStringLiteral("http://cloud.example.com/remote.php/dav/files/odo/Backups"));
    if (auto* user = refused->findChild<QLineEdit*>(QStringLiteral("keyIDField")))
        user->setText(QStringLiteral("odo"));
    // The refusal is put on show directly, with the sheet's own words for this provider, so the
    // picture does not depend on an attempt to connect.
    refused->showRefusal(views::ObjectStoreSheet::addressRefusal(Provider::webdav));
    render(std::move(refused), "object-store-webdav-refused.png", 560, 620);

    // One verdict supplies both the long warning and, below, the schedule's short failure reason,
    // so the two agree in the picture.
    const auto verdict = EmptyBackupCheck::look(48'000, 0, true, "/media/Photos");
    model.setEmptySourceWarning(verdict.sentence("Pictures"));
    // The real schedule is kept here and put back after the picture; without that the later
    // overviews would go on showing the staged failure.
    const BackupSchedule saved = model.timing().schedule();
    // A daily schedule whose last attempt is now, whose last success is 24 hours old and which
    // carries a failure reason: the newest run is the one that failed.
    BackupSchedule emptied{BackupFrequency::daily, std::nullopt, std::nullopt, std::nullopt};
    emptied.lastAttempt = Clock::system().now();
    emptied.lastSuccess = before(86'400);
    emptied.lastFailure = verdict.shortReason("Pictures");
    model.timing().setSchedule(emptied);
    render(overview(), "empty-source.png", 760, 560);
    model.setEmptySourceWarning(std::nullopt);
    model.timing().setSchedule(saved);

    // Two faults of different kinds, two days apart, make up this record. Its sentence is used
    // again for the picture with many warnings and for the tray panel in trouble.
    DestinationHealth health;
    health.recordFault(DestinationHealth::Fault::badRead, before(172'800));
    health.recordFault(DestinationHealth::Fault::disappeared, Clock::system().now());
    model.setDriveWarning(health.sentence());
    render(overview(), "drive-trouble.png", 760, 520);

    model.setDriveWarning(std::nullopt);
    model.setDriveWarning(health.sentence());
    // The lock's holder is invented and its time is three minutes back; no lock is taken on the
    // sample backup for this.
    model.setLockWarning(
        RepositoryLock::Verdict::heldBy("Wrenna's Desktop", before(180)).sentence());
    model.setAnomalyWarning(anomalySentence());
    const std::array<std::string, 2> unstable{"Documents/Ledger.sqlite",
                                              "Documents/Windows 11.vmdk"};
    model.setUnstableWarning(OpenFileHandling::sentence(unstable));
    model.setPowerWarning(
        PowerConditions::shouldStartScheduled(PowerConditions::State{true, 0.12, false, false})
            .sentence());
    // Five warnings stand together here: drive, lock, anomaly, unstable files and power. The
    // picture is 900 high, against 560 for the anomaly alone.
    render(overview(), "many-warnings.png", 760, 900);
    // All five are cleared before the tray panel is drawn, since the first panel shows the model
    // without them and the second with the drive warning alone.
    model.setDriveWarning(std::nullopt);
    model.setLockWarning(std::nullopt);
    model.setAnomalyWarning(std::nullopt);
    model.setUnstableWarning(std::nullopt);
    model.setPowerWarning(std::nullopt);

    render(std::make_unique<shell::TrayPanel>(model), "menubar.png", 260, 190);
    model.setDriveWarning(health.sentence());
    render(std::make_unique<shell::TrayPanel>(model), "menubar-trouble.png", 260, 190);
    model.setDriveWarning(std::nullopt);

    // A separate model in which no backup has been opened, so the closed tray panel and the empty
    // settings can be drawn while the main model keeps its backup.
    model::ProtectionModel& fresh = scratchModel();
    render(std::make_unique<shell::TrayPanel>(fresh), "menubar-closed.png", 260, 120);
    auto settings = std::make_unique<shell::SettingsWindow>(
        fresh, nullptr, shell::SettingsWindow::Tab::oldVersions);
    // Takes the window type away, so the settings are laid out in `render`'s container like any
    // other child widget. It has to happen before the window is handed over.
    settings->setWindowFlags(Qt::Widget);
    render(std::move(settings), "settings-no-backup.png", 520, 340);

    // Back to the main model: the sheet works with the keys of the sample backup, not with those
    // of the fresh model above.
    render(std::make_unique<views::KeyCheckSheet>(model.keys(), dialogs_, nothing), "key-check.png",
           520, 240);

    // The key is made by an errand that may outlast this call, so the group ends only when no
    // errand is left. The next group can then draw the key at once; if the wait runs out, the run
    // ends with an exception.
    model.keys().makeReplacementKey();
    waitFor([&] { return model.errandsRunning() == 0; }, "to make a replacement key");
}

}  // namespace tandrel::screenshots
