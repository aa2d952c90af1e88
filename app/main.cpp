// The program: answers the command-line options that end before any window, then
// builds the one central model over the user's settings and keyring, and runs the
// application shell (windows, tray item, scheduling loop) once per user.
#include "app/model/central/ProtectionModel.hpp"
#include "app/platform/LaunchAtLogin.hpp"
#include "app/screenshots/Screenshots.hpp"
#include "app/shell/CommandLine.hpp"
#include "app/shell/FolderAccessCheck.hpp"
#include "app/shell/Shell.hpp"
#include "app/shell/SingleInstance.hpp"
#include "app/shell/Termination.hpp"
#include "app/ui/widgets/ApplicationIcon.hpp"
#include "core/model/AppVersion.hpp"
#include "core/wording/LocalizedText.hpp"
#include "diagnostics/CrashHandler.hpp"
#include "diagnostics/DiagnosticLog.hpp"
#include "diagnostics/SystemVersion.hpp"
#include "platform/defaults/FileUserDefaults.hpp"
#include "platform/files/HomeFolder.hpp"
#include "platform/system/ProcessInfo.hpp"
#include "storage/KeyringSecretStore.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

using namespace tandrel;
namespace CommandLine = shell::CommandLine;

std::string userName() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_name ? std::string(entry->pw_name) : std::string();
}

CommandLine::LoginStatus loginStatus() {
    const auto places = qtplatform::LaunchAtLogin::standard();
    return {qtplatform::LaunchAtLogin::state(places), qtplatform::LaunchAtLogin::rawStatus(places),
            Bundle::main().path, Bundle::main().identifier};
}

bool hasDisplay() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && value[0] != '\0') return true;
    }
    return false;
}

// "--folder-access": remembers the folder it is asked to open, or, without one,
// reports 1.5 s after starting whether the remembered folder can be reached again.
int checkFolderAccess(int argc, char** argv, const CommandLine::Arguments& arguments) {
    QCoreApplication application(argc, argv);
    FileUserDefaults defaults(FileUserDefaults::standardFolder());
    const auto items = CommandLine::openedItems(arguments);
    if (!items.empty()) {
        shell::FolderAccessCheck::remember(items.front(), defaults, std::cout);
        return 0;
    }
    QTimer::singleShot(1500, &application, [&] {
        shell::FolderAccessCheck::resolveAndUse(defaults, std::cout);
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ProcessInfo::raiseOpenFilesLimit();
    const std::string home = HomeFolder::current();
    const std::string user = userName();
    DiagnosticLog::setUser(home, user);
    const CommandLine::Arguments arguments(argv, argv + argc);
    const auto screenshotsFolder = CommandLine::screenshotsFolder(arguments);
    // The crash note is the person's own: a screenshot run never writes one.
    if (const auto note = CrashReport::savedLocation(); note && !screenshotsFolder)
        CrashHandler::install({*note, AppVersion::current(), SystemVersion::text(), home, user});

    if (CommandLine::answerLoginStatus(arguments, loginStatus(), std::cout)) return 0;
    if (screenshotsFolder) screenshots::Screenshots::runAndExit(argc, argv, *screenshotsFolder);
    if (CommandLine::contains(arguments, CommandLine::folderAccessOption))
        return checkFolderAccess(argc, argv, arguments);
    if (!hasDisplay()) {
        // Said to someone who installed the package as much as to someone who built it.
        std::cerr << localized(
                         "Tandrel needs a desktop session: log in to your desktop and start "
                         "Tandrel there, from its menu or a terminal.")
                  << "\n";
        return 1;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tandrel"));
    QApplication::setDesktopFileName(
        QString::fromStdString(Bundle::main().identifier.value_or("tandrel")));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(views::applicationIcon());
    // The session ends with SIGTERM: quit as from the menu, so everything is saved. One
    // arriving while the settings are read (a large file may take a while) ends the start
    // at once: nothing of the person's has begun, and every file the start writes is
    // replaced whole.
    shell::quitOnTermination();

    shell::SingleInstance instance;
    if (!instance.claim()) {
        // The running instance shows its window instead; or none can be told apart from
        // a second one, and none runs a second scheduler.
        const auto& refusal = instance.refusal();
        if (!refusal) return 0;
        std::cerr << *refusal << "\n";
        // Nobody sees a box drawn offscreen, and nothing would ever close it.
        if (QGuiApplication::platformName() != QStringLiteral("offscreen")) {
            // It names folders and links whose names others may have chosen: plain text.
            QMessageBox box(QMessageBox::Critical, QStringLiteral("Tandrel"),
                            QString::fromStdString(*refusal));
            box.setTextFormat(Qt::PlainText);
            box.exec();
        }
        return 1;
    }

    FileUserDefaults defaults(FileUserDefaults::standardFolder());
    RememberedBackups remembered(defaults);
    // Before anything reads the settings: a list far too large to be one would be read
    // with them at every turn.
    remembered.setAsideTooLarge(FileUserDefaults::standardFolder());
    KeyringSecretStore keyring{std::string(KeyringSecretStore::applicationService)};
    model::ProtectionModel protection(
        remembered, keyring,
        {defaults, Clock::system(), keyring, home, user, Bundle::main(), {}, {}});
    shell::quitFromNowOn();
    shell::ShellOptions options;
    options.openedAtLogin = CommandLine::contains(arguments, CommandLine::openedAtLoginOption);
    shell::Shell shell(protection, std::move(options));
    QObject::connect(&instance, &shell::SingleInstance::showRequested, &shell,
                     &shell::Shell::showMainWindow);
    const int ended = QApplication::exec();
    // Nothing new starts from here (the event loop has ended, and the model refuses new
    // work), so the claim is let go before the long part of ending: stopping a run and
    // keyring calls that are given up on only after their timeout. A start meanwhile runs
    // as the instance at once; the repository's writer lock keeps a run still stopping
    // here apart from its runs.
    protection.endStarting();
    instance.release();
    return ended;
}
