// The first scene group: the sample folders and files, the welcome window in four
// states, and the creation of the first sample backup.
#include "app/screenshots/SampleFiles.hpp"
#include "app/screenshots/SceneRun.hpp"
#include "core/util/Clock.hpp"

#include <QWidget>

namespace tandrel::screenshots {

// Must run before the other groups: it makes the folders and files they build on and sets
// `welcome_`. The folders come first because the files are written into `Documents`.
void SceneRun::welcomeScenes() {
    for (const char* name : {"Documents", "Backup", "Second"})
        SampleFiles::makeFolder(in(name));
    for (const char* name : {"Letter.txt", "Notes.md", "Budget.ods"})
        SampleFiles::write(in("Documents") / name, std::string(4096, 'A'));

    model::ProtectionModel& model = scratchModel();
    welcome_ = &model;
    model.setShowingOnboarding(false);

    model.setPhoneBackups(PhoneBackups::State::needsFullDiskAccess());
    render(wholeView(model), "welcome.png", 620, 652);
    // The same state as the picture before, drawn 1200 high instead of 652.
    render(wholeView(model), "welcome-measure.png", 620, 1200);

    PhoneBackups::Backup phone{"00006021-001C2D3E", "Odo's iPhone", Clock::system().now(), false};
    model.setPhoneBackups(PhoneBackups::State::found({phone}));
    render(wholeView(model), "welcome-phone-readable.png", 620, 652);

    // Puts the phone state back, so the phone found above does not appear in the next picture.
    // Source and backup folder both lie in the work folder, hence on one disk.
    model.setPhoneBackups(PhoneBackups::State::needsFullDiskAccess());
    model.setSourceFolder(in("Documents").string());
    model.setRepositoryPath(in("Backup").string());
    render(wholeView(model), "welcome-same-disk.png", 620, 652);

    // The path staged for the picture is cleared before the real backup is created in `First`; the
    // wait lets the next group find it finished.
    model.setRepositoryPath({});
    model.createBackup(in("First").string(), in("Documents").string());
    waitFor([&] { return model.errandsRunning() == 0; }, "to be created");
}

}  // namespace tandrel::screenshots
