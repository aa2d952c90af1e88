#pragma once
// The scenes of the screenshot run over scratch models: the sample folders and files,
// the sample backup with its two versions and its copy, and the views drawn from them.
// Every model here keeps its remembered backups in a suite of its own and no secret;
// the settings they share are the run's scratch settings, with update checks off. Each scene group
// starts from what the one before it left.

#include "app/model/central/ProtectionModel.hpp"
#include "app/platform/FileDialogs.hpp"
#include "app/ui/window/Pane.hpp"
#include "platform/defaults/FileUserDefaults.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"
#include "storage/RememberedBackups.hpp"
#include "storage/SecretStore.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace tandrel::screenshots {

class QuietDiscovery;

class SceneRun {
public:
    // `output` receives the pictures; `work` (made already) the sample files and backups.
    SceneRun(std::filesystem::path output, std::filesystem::path work);
    ~SceneRun();
    SceneRun(const SceneRun&) = delete;
    SceneRun& operator=(const SceneRun&) = delete;

    // The welcome window in four states, then the first sample backup is created.
    void welcomeScenes();
    // The new backup's recovery key, the sample repository with two backups and a copy,
    // opened in the main model.
    void sampleBackupScenes();
    // The main window of the sample backup: sidebar, overview states, copies, restore,
    // history and the old-versions settings.
    void mainWindowScenes();
    // The main window's second scenes: receiving from other devices, whole-computer
    // protection, an update, a returning person's welcome window, failing and overdue
    // schedules and the Backups settings; ends with a planned prune.
    void mainWindowScenesTwo();
    // The main window at rest and backing up, browsing the newest version, two
    // previews and a search for a deleted file; ends having searched for another.
    void browsingScenes();
    // The sheets, the overview's warnings, the tray panel and the settings with no
    // backup; ends having made a replacement recovery key.
    void sheetScenes();
    // The replacement key on show, the diagnostics, a comparison, the onboarding steps
    // and the status widget.
    void closingScenes();

    // Adds every picture's drawn text to `file` from now on, one line per run of text:
    // the picture's name, a tab, the text with its line breaks as spaces.
    void logDrawnText(std::filesystem::path file) { textLog_ = std::move(file); }

    // The model of the sample backup that the main-window scenes show; nothing before
    // the sample backup's scenes.
    model::ProtectionModel* mainModel() const { return main_; }
    // The loopback port the receiving scenes listened on; nothing before they ran.
    std::optional<std::uint16_t> receivingPort() const;

private:
    struct Scratch;
    enum class Column { sidebar, detail };

    model::ProtectionModel& scratchModel();
    std::unique_ptr<QWidget> wholeView(model::ProtectionModel& model) const;
    std::unique_ptr<QWidget> column(model::ProtectionModel& model, const views::Pane& pane,
                                    Column column) const;
    void render(std::unique_ptr<QWidget> view, std::string_view name, int width, int height);
    // Lets the event loop run until `done` holds; throws naming `what` after a long wait.
    static void waitFor(const std::function<bool()>& done, std::string_view what);
    static void backUp(model::ProtectionModel& model);
    // The four receiving scenes, with the transfer server running only while they draw.
    void receivingScenes(model::ProtectionModel& model, const std::string& backupFolder);
    std::filesystem::path in(std::string_view name) const { return work_ / name; }

    std::filesystem::path output_;
    std::filesystem::path work_;
    std::optional<std::filesystem::path> textLog_;
    FileUserDefaults settings_;
    ForgetfulSecretStore secrets_;
    qtplatform::FileDialogs dialogs_;
    std::vector<std::unique_ptr<Scratch>> scratch_;
    std::shared_ptr<QuietDiscovery> receivingDiscovery_;
    model::ProtectionModel* welcome_ = nullptr;
    model::ProtectionModel* main_ = nullptr;
};

}  // namespace tandrel::screenshots
