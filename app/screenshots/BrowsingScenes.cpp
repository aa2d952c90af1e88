// The fifth scene group: the main window at rest and while a backup runs, then a walk
// through the newest sample version as a person looking for a file would take it:
// browsing with one file ticked, a folder, a text preview, a file that cannot be shown,
// and a search for a deleted file.
#include "app/screenshots/SceneRun.hpp"
#include "app/ui/sheets/BrowseSheet.hpp"
#include "app/ui/sheets/LookSheet.hpp"
#include "app/ui/sheets/SearchSheet.hpp"
#include "core/model/FilePreview.hpp"
#include "core/util/Clock.hpp"

#include <QDialog>
#include <QLineEdit>

namespace tandrel::screenshots {
namespace {

Date secondsBeforeNow(double seconds) {
    return Clock::system().now().addingTimeInterval(-seconds);
}

model::BackupProgress sampleProgress() {
    model::BackupProgress progress;
    progress.filesSeen = 24'310;
    progress.startedAt = secondsBeforeNow(97);
    BackupProgressReport report;
    report.filesSeen = 24'310;
    report.bytesRead = 8'900'000'000;
    report.bytesStored = 2'100'000'000;
    report.currentPath = "IMG_4471.HEIC";
    report.startedAt = secondsBeforeNow(97);
    progress.report = report;
    return progress;
}

// The first file of the listing that shows as text; nothing when none does.
std::optional<SnapshotBrowser::Item> firstTextFile(
    const std::vector<SnapshotBrowser::Item>& items) {
    for (const auto& item : items) {
        if (item.isDirectory) continue;
        if (FilePreview::kind(item.name, item.size).which == FilePreview::Kind::Case::text)
            return item;
    }
    return std::nullopt;
}

model::Look unviewablePreview() {
    constexpr std::uint64_t size = 4'200'000'000;
    const FilePreview::Kind kind = FilePreview::Kind::notShowable(".mov");
    return model::Look{"Wedding.mov", kind, {}, FilePreview::sentence(kind, "Wedding.mov", size)};
}

}  // namespace

void SceneRun::browsingScenes() {
    model::ProtectionModel& model = *main_;
    using views::Pane;
    const auto nothing = [] {};
    const auto idle = [&] { return model.errandsRunning() == 0 && !model.looking().isSearching(); };

    render(column(model, Pane::overview(), Column::detail), "old-versions.png", 760, 1000);
    model.setPhase(model::Phase::backingUp(sampleProgress()));
    // A running backup's progress is the window's own page, not part of the overview.
    render(wholeView(model), "backing-up.png", 760, 420);
    model.setPhase(model::Phase::open());

    if (!model.summary().snapshots.empty()) {
        const SnapshotID newest = model.summary().snapshots.back().id;
        model.looking().browse({}, newest);
        waitFor(idle, "to list the newest backup");
        RestoreSelection ticked = model.restoring().restoreSelection();
        ticked.add({"Documents", "Letter.txt"});
        model.restoring().setRestoreSelection(ticked);
        render(std::make_unique<views::BrowseSheet>(model.looking(), model.restoring(), nothing),
               "browse.png", 560, 520);
        model.restoring().setRestoreSelection(RestoreSelection{});

        model.looking().browse({"Documents"}, newest);
        waitFor(idle, "to list a folder");
        render(std::make_unique<views::BrowseSheet>(model.looking(), model.restoring(), nothing),
               "browse-files.png", 560, 520);

        if (const auto chosen = firstTextFile(model.looking().browseItems())) {
            model.looking().look(*chosen);
            waitFor(idle, "to read a file");
            if (model.looking().look())
                render(std::make_unique<views::LookSheet>(*model.looking().look(), nothing),
                       "look-text.png", 660, 560);
        }
        model.looking().setLook(unviewablePreview());
        if (model.looking().look())
            render(std::make_unique<views::LookSheet>(*model.looking().look(), nothing),
                   "look-cannot.png", 660, 560);
        model.looking().setLook(std::nullopt);
    }

    model.looking().search("Invoice");
    waitFor(idle, "to search");
    auto search = std::make_unique<views::SearchSheet>(model, dialogs_, nothing);
    if (auto* field = search->findChild<QLineEdit*>(QStringLiteral("searchField")))
        field->setText(QStringLiteral("Invoice"));
    render(std::move(search), "search.png", 620, 520);

    model.looking().search("Thesis");
    waitFor(idle, "to search");
}

}  // namespace tandrel::screenshots
