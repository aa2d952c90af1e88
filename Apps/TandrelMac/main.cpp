// The program: builds the one central model over the user's settings and keyring and
// runs the event loop. The shell (windows, tray panel, command line) comes next.
#include "Apps/TandrelMac/model/ProtectionModel.hpp"
#include "core/AppVersion.hpp"
#include "diagnostics/CrashHandler.hpp"
#include "diagnostics/DiagnosticLog.hpp"
#include "diagnostics/SystemVersion.hpp"
#include "platform/defaults/FileUserDefaults.hpp"
#include "platform/files/HomeFolder.hpp"
#include "storage/KeychainSecretStore.hpp"

#include <QApplication>

#include <pwd.h>
#include <unistd.h>

#include <string>

namespace {

std::string userName() {
    // The record belongs to the C library and a later lookup may overwrite it, so the name is
    // copied out; no record or no name gives an empty string.
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_name ? std::string(entry->pw_name) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tandrel;
    const std::string home = HomeFolder::current();
    const std::string user = userName();
    DiagnosticLog::setUser(home, user);
    // Comes before QApplication so that a crash while Qt starts is covered too; without a saved
    // location the program runs with no handler.
    if (const auto note = CrashReport::savedLocation())
        CrashHandler::install({*note, AppVersion::current(), SystemVersion::text(), home, user});

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tandrel"));
    QApplication::setDesktopFileName(
        QString::fromStdString(Bundle::main().identifier.value_or("tandrel")));
    // By default Qt ends the event loop when the last window closes, which would take the model
    // down with it.
    QApplication::setQuitOnLastWindowClosed(false);

    // The model keeps references to these stores. Locals are destroyed in reverse order, so they
    // must stay declared before it.
    FileUserDefaults defaults(FileUserDefaults::standardFolder());
    RememberedBackups remembered(defaults);
    KeychainSecretStore keychain{std::string(KeychainSecretStore::applicationService)};
    model::ProtectionModel protection(
        remembered, keychain,
        {defaults, Clock::system(), keychain, home, user, Bundle::main(), {}, {}});
    return QApplication::exec();
}
