#include "app/screenshots/SceneRun.hpp"

#include "app/model/status/Updater.hpp"
#include "app/screenshots/DrawnText.hpp"
#include "app/screenshots/ScreenshotRender.hpp"
#include "app/ui/window/OpenBackupView.hpp"
#include "app/ui/window/ProtectionView.hpp"
#include "app/ui/window/WindowState.hpp"
#include "core/util/Bundle.hpp"
#include "core/util/Clock.hpp"
#include "platform/files/HomeFolder.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QVBoxLayout>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>

namespace tandrel::screenshots {
namespace {

// The longest any one awaited step of the samples may take: far beyond what two
// small backups need, short enough that a stuck run still ends.
constexpr auto longestWait = std::chrono::minutes(10);

// The program as a person's documentation shows it: installed, wherever the run's own
// build happens to lie (a build under /tmp would read as a temporary copy in every
// scene).
Bundle installedProgram() {
    Bundle bundle = Bundle::main();
    bundle.path = "/usr/bin/tandrel";
    return bundle;
}

// The run clicks nothing: every panel answers as cancelled, and nothing is opened.
qtplatform::FileDialogs quietDialogs() {
    qtplatform::FileDialogs dialogs = qtplatform::FileDialogs::system();
    dialogs.chooseFolder = [](QWidget*, const QString&) { return std::optional<QString>(); };
    dialogs.saveFile = [](QWidget*, const QString&, const QString&) {
        return std::optional<QString>();
    };
    dialogs.confirm = [](QWidget*, const QString&, const QString&, const QString&) {
        return false;
    };
    dialogs.alert = [](QWidget*, const QString&) {};
    dialogs.pickFolders = [](QWidget*, const QString&, bool) { return std::vector<QString>(); };
    dialogs.chooseFolderTo = [](QWidget*, const QString&, const QString&) {
        return std::optional<QString>();
    };
    dialogs.reveal = [](const QString&) { return true; };
    dialogs.openAddress = [](const QString&) { return false; };
    return dialogs;
}

std::string accountName() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_name ? std::string(entry->pw_name) : std::string();
}

// One column of the open backup's split view, over a window state of its own.
class ColumnHost final : public QWidget {
public:
    ColumnHost(model::ProtectionModel& model, const qtplatform::FileDialogs& dialogs,
               const views::Pane& pane, bool sidebar)
        : dialogs_(dialogs) {
        state_.pane = pane;
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new views::OpenBackupView(model, state_, dialogs_);
        layout->addWidget(view);
        const char* hidden = sidebar ? "detailColumn" : "sidebar";
        if (auto* other = view->findChild<QWidget*>(QString::fromLatin1(hidden))) other->hide();
    }

private:
    views::WindowState state_;
    qtplatform::FileDialogs dialogs_;
};

}  // namespace

// A scratch model with the suite and store it was made over.
struct SceneRun::Scratch {
    InMemoryUserDefaults suite;
    RememberedBackups remembered{suite};
    std::unique_ptr<model::ProtectionModel> model;
};

SceneRun::SceneRun(std::filesystem::path output, std::filesystem::path work)
    : output_(std::move(output)),
      work_(std::move(work)),
      settings_(FileUserDefaults::standardFolder()),
      dialogs_(quietDialogs()) {
    // The pictures need no update checks: the run's models keep their switch off.
    settings_.set(model::Updater::automaticChecksKey, false);
}

SceneRun::~SceneRun() {
    // The models go first, newest first: each waits for its own work.
    while (!scratch_.empty())
        scratch_.pop_back();
}

model::ProtectionModel& SceneRun::scratchModel() {
    auto scratch = std::make_unique<Scratch>();
    scratch->model =
        std::make_unique<model::ProtectionModel>(scratch->remembered, secrets_,
                                                 model::ModelEnvironment{settings_,
                                                                         Clock::system(),
                                                                         secrets_,
                                                                         HomeFolder::current(),
                                                                         accountName(),
                                                                         installedProgram(),
                                                                         {},
                                                                         {}});
    // A crash note is the person's own: the samples never take it.
    scratch->model->openServices().takeCrashNote = [] { return std::optional<std::string>(); };
    scratch_.push_back(std::move(scratch));
    return *scratch_.back()->model;
}

std::unique_ptr<QWidget> SceneRun::wholeView(model::ProtectionModel& model) const {
    return std::make_unique<views::ProtectionView>(model, dialogs_, nullptr, nullptr,
                                                   views::Pane::overview());
}

std::unique_ptr<QWidget> SceneRun::column(model::ProtectionModel& model, const views::Pane& pane,
                                          Column column) const {
    return std::make_unique<ColumnHost>(model, dialogs_, pane, column == Column::sidebar);
}

void SceneRun::render(std::unique_ptr<QWidget> view, std::string_view name, int width, int height) {
    std::function<void(QWidget&)> logText;
    if (textLog_)
        logText = [this, name](QWidget& scene) {
            std::ofstream log(*textLog_, std::ios::app);
            for (QString text : drawnText(scene))
                log << name << '\t'
                    << text.replace(QChar::LineSeparator, u' ').replace(u'\n', u' ').toStdString()
                    << '\n';
            if (!log)
                throw std::runtime_error("The text of " + std::string(name) +
                                         " could not be written to " + textLog_->string() + ".");
        };
    // A scene shows its models once their errands have ended: a sheet that reads its
    // key files, say, redraws when they arrive.
    const SceneWork work{[this] {
        return std::all_of(scratch_.begin(), scratch_.end(), [](const auto& scratch) {
            return scratch->model->errandsRunning() == 0 &&
                   !scratch->model->looking().isSearching();
        });
    }};
    screenshots::render(std::move(view), output_ / name, width, height, logText, work);
}

void SceneRun::waitFor(const std::function<bool()>& done, std::string_view what) {
    QElapsedTimer clock;
    clock.start();
    // Sleeps in the event loop, woken by what arrives or by the tick at the latest, for
    // work on other threads that ends without an event: looking every 2 ms took a
    // loaded machine's processor from the very work it waited for.
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (clock.elapsed() > std::chrono::milliseconds(longestWait).count())
            throw std::runtime_error("The sample backup took too long " + std::string(what) + ".");
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void SceneRun::backUp(model::ProtectionModel& model) {
    model.startBackup();
    waitFor([&] { return !model.work().hasTask() && model.errandsRunning() == 0; }, "to back up");
}

}  // namespace tandrel::screenshots
