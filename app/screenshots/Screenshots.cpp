#include "app/screenshots/Screenshots.hpp"

#include "app/screenshots/ImageCheck.hpp"
#include "app/screenshots/SceneRun.hpp"
#include "app/ui/widgets/ApplicationIcon.hpp"
#include "platform/files/PrivateMounts.hpp"
#include "platform/uuid/UUID.hpp"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tandrel::screenshots::Screenshots {
namespace {

namespace fs = std::filesystem;

QtMessageHandler qtDefaultMessageHandler = nullptr;

// Removes the work folder when the run is left, unless told to keep it; a failed
// removal is dropped. Only the folder the run made is ever removed.
class WorkFolderRemoval {
public:
    explicit WorkFolderRemoval(fs::path folder) : folder_(std::move(folder)) {}
    ~WorkFolderRemoval() {
        if (!keep_) {
            std::error_code ignored;
            fs::remove_all(folder_, ignored);
        }
    }
    WorkFolderRemoval(const WorkFolderRemoval&) = delete;
    WorkFolderRemoval& operator=(const WorkFolderRemoval&) = delete;
    void keep() { keep_ = true; }

private:
    fs::path folder_;
    bool keep_ = false;
};

// The run's own fresh folder: inside QVSHOT_WORK when that names a folder, else inside
// the temporary folder. Nothing when QVSHOT_WORK is set but empty.
std::optional<fs::path> workFolder() {
    const std::string name = "qvshot-" + UUID::random().uuidString();
    if (const char* chosen = std::getenv("QVSHOT_WORK")) {
        if (chosen[0] == '\0') return std::nullopt;
        return fs::absolute(chosen) / name;
    }
    std::error_code error;
    fs::path temporary = fs::temp_directory_path(error);
    if (error) temporary = "/tmp";
    return temporary / name;
}

// The person whose home the pictures show.
constexpr const char* sampleUser = "odo";

// Every place the application keeps settings, shared data (crash notes among them)
// and caches points inside the work folder, and the home folder is the samples', before
// anything reads them: what the welcome window suggests is then the samples', never the
// folders of whoever runs the run.
void useScratchPlaces(const fs::path& work, const fs::path& home) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (work / "Settings").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (work / "Shared").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (work / "State").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (work / "Cache").c_str(), 1);
}

// The sample home, where the sample folders and backups are made: inside the work
// folder, shown at /home/odo when the run has mounts of its own, so that the pictures
// show the places a person's would rather than the run's scratch folder.
fs::path sampleHome(const fs::path& work, bool privateMounts) {
    if (!privateMounts) return work;
    const fs::path folder = work / sampleUser;
    std::error_code error;
    fs::create_directory(folder, error);
    if (error || !PrivateMounts::showAsHome(folder, "/home", sampleUser)) return work;
    return fs::path("/home") / sampleUser;
}

void writeLine(std::FILE* stream, const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void makeOutputFolder(const fs::path& output) {
    std::error_code error;
    fs::create_directories(output, error);
    if (error || !fs::is_directory(output))
        throw std::runtime_error(
            "The folder " + output.string() + " could not be made: " +
            (error ? error.message() : std::string("something else is there")) + ".");
}

void makeWorkFolder(const fs::path& work) {
    std::error_code error;
    fs::create_directories(work, error);
    if (error)
        throw std::runtime_error("The work folder " + work.string() +
                                 " could not be made: " + error.message() + ".");
}

// The scenes; throws what ends them early. 0 when they passed, 1 when two pictures
// are alike (the work folder then stays, for a look).
int capture(const fs::path& output, const fs::path& home, WorkFolderRemoval& removal) {
    // The icon the package installs, which the welcome window shows.
    QApplication::setWindowIcon(views::applicationIcon());
    {
        SceneRun run(output, home);
        if (const char* log = std::getenv("QVSHOT_TEXTS"); log && log[0] != '\0')
            run.logDrawnText(log);
        run.welcomeScenes();
        run.sampleBackupScenes();
        run.mainWindowScenes();
        run.mainWindowScenesTwo();
        run.browsingScenes();
        run.sheetScenes();
        run.closingScenes();
    }

    const ImageCheck check = ImageCheck::of(output);
    writeLine(stdout, check.summaryLine(output.string()));
    if (check.identicalPairs.empty()) return 0;
    writeLine(stderr, check.identicalLine());
    removal.keep();
    return 1;
}

// Standard error carries at most the run's one failure line: Qt's own remarks about
// the off-screen platform are dropped; its critical and fatal messages still show.
void keepQtQuiet(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtCriticalMsg && type != QtFatalMsg) return;
    if (qtDefaultMessageHandler)
        qtDefaultMessageHandler(type, context, message);
    else
        writeLine(stderr, qFormatLogMessage(type, context, message).toStdString());
}

// The whole run in its folders: throws what ends it before the scenes start.
int runInFolders(int argc, char** argv, const fs::path& output, const fs::path& work,
                 bool privateMounts) {
    makeOutputFolder(output);
    makeWorkFolder(work);
    WorkFolderRemoval removal(work);
    const fs::path home = sampleHome(work, privateMounts);
    useScratchPlaces(work, home);
    qtDefaultMessageHandler = qInstallMessageHandler(keepQtQuiet);

    int status = 1;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tandrel"));
    // Closing a scene's container must not end the run.
    QApplication::setQuitOnLastWindowClosed(false);
    QTimer::singleShot(0, &application, [&] {
        try {
            status = capture(output, home, removal);
        } catch (const std::exception& error) {
            writeLine(stderr, std::string("qvshot: ") + error.what());
            status = 1;
        }
        QCoreApplication::exit(status);
    });
    QApplication::exec();
    return status;
}

}  // namespace

void runAndExit(int argc, char** argv, const std::string& intoDirectory) {
    const auto work = workFolder();
    if (!work) {
        writeLine(stderr,
                  "qvshot: QVSHOT_WORK is set but empty: name a folder for the run's scratch "
                  "files, or leave it unset.");
        std::exit(1);
    }
    // No window of the run is ever meant for a screen.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // While the process has no other thread yet; without mounts of its own the
    // pictures show the work folder's paths instead of a person's.
    const bool privateMounts = PrivateMounts::enter();

    int status = 1;
    try {
        status = runInFolders(argc, argv, fs::absolute(intoDirectory), *work, privateMounts);
    } catch (const std::exception& error) {
        writeLine(stderr, std::string("qvshot: ") + error.what());
        status = 1;
    }
    std::exit(status);
}

}  // namespace tandrel::screenshots::Screenshots
