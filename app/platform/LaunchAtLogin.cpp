/*
 * Turns opening at login on and off by writing or removing one autostart file, and works out the
 * current state by reading the disk again each time; nothing is cached between calls. The folders,
 * program and application ID travel in a Places value, so the functions work on whatever places
 * they are given. Turning it on first requires an installed desktop file that starts this same
 * program, then puts the new entry in place by a rename. The small parsers at the top serve both
 * the installed desktop file and the autostart entry.
 */
#include "app/platform/LaunchAtLogin.hpp"

#include "core/util/Bundle.hpp"
#include "core/wording/LocalizedText.hpp"
#include "platform/files/HomeFolder.hpp"
#include "platform/files/SystemCalls.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tandrel::qtplatform {
namespace {

namespace fs = std::filesystem;

// A relative path counts as unset, as the XDG base directory rules ask, so the callers' defaults
// apply to it as well as to a missing or empty variable.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

// The defaults stand for missing keys: an entry without Hidden is visible, and one without Exec
// names no program, which locateProgram answers with nothing.
struct Entry {
    bool hidden = false;
    std::string exec;
};

// The keys of the [Desktop Entry] group that matter here.
std::optional<Entry> readEntry(const std::string& path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    Entry entry;
    bool inGroup = false;
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with('[')) {
            // Other groups, such as desktop actions, can have an Exec of their own. Leaving the
            // group at the next header keeps those from replacing the main one.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup) continue;
        // Only the exact text "true" hides the entry. If a key is repeated within the group, its
        // last value stands.
        if (line.starts_with("Hidden=")) entry.hidden = line.substr(7) == "true";
        if (line.starts_with("Exec=")) entry.exec = line.substr(5);
    }
    return entry;
}

// The program an Exec line starts: its first word, unquoted.
std::string programOf(const std::string& exec) {
    std::string program;
    // Quotes let the program's path contain spaces: "/opt/My App/run" --flag gives /opt/My
    // App/run, while the unquoted branch stops at the first space, or takes the whole text when
    // there is none.
    if (exec.starts_with('"')) {
        for (std::size_t i = 1; i < exec.size() && exec[i] != '"'; ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
            program += exec[i];
        }
        return program;
    }
    return exec.substr(0, exec.find(' '));
}

// The program file an Exec line's program names: a path as it stands, a bare name
// found on PATH as the desktop finds it.
std::optional<std::string> locateProgram(const std::string& program) {
    if (program.empty()) return std::nullopt;
    // A name with a slash is never searched for on PATH; it must be executable where it stands.
    if (program.find('/') != std::string::npos) {
        if (SystemCalls::checkAccess(program.c_str(), X_OK) == 0) return program;
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/" + program;
        // An empty PATH element is skipped rather than read as the root or the working folder.
        if (!folder.empty() && SystemCalls::checkAccess(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

bool programExists(const std::string& program) {
    return locateProgram(program).has_value();
}

// Whether a desktop entry starts this very program file.
bool startsProgram(const std::string& desktopFile, const std::string& executable) {
    const auto entry = readEntry(desktopFile);
    if (!entry || executable.empty()) return false;
    const auto program = locateProgram(programOf(entry->exec));
    std::error_code error;
    // Compares the files themselves, not the spelling of their paths, so a symbolic link to the
    // program matches it. With the error argument a failed comparison gives false instead of
    // throwing.
    return program && fs::equivalent(*program, executable, error);
}

LaunchAtLoginState notInstalled() {
    return LaunchAtLoginState::unavailable(
        localized("Opening at login needs the installed app. A build run from the command line "
                  "cannot do it."));
}

// A missing installation is reported ahead of the problem passed in, since installing is then what
// the user has to do.
LaunchAtLoginState couldNotChange(const LaunchAtLogin::Places& places, const std::string& problem) {
    if (!LaunchAtLogin::installedDesktopFile(places))
        return LaunchAtLoginState::unavailable(
            localized("Install the Tandrel package to have it open at login."));
    return LaunchAtLoginState::unavailable(
        localized("The startup application could not be changed: %@.", {problem}));
}

}  // namespace

LaunchAtLogin::Places LaunchAtLogin::standard() {
    const std::string home = HomeFolder::current();
    Places places;
    places.configHome = environment("XDG_CONFIG_HOME");
    if (places.configHome.empty()) places.configHome = home + "/.config";
    std::string dataHome = environment("XDG_DATA_HOME");
    // The user's own data folder goes in first because installedDesktopFile stops at the first
    // match, which lets a user's entry take precedence over the system's.
    places.dataDirs.push_back(dataHome.empty() ? home + "/.local/share" : dataHome);
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::stringstream list(dirs && dirs[0] != '\0' ? dirs : "/usr/local/share:/usr/share");
    for (std::string folder; std::getline(list, folder, ':');)
        if (folder.starts_with('/')) places.dataDirs.push_back(folder);
    places.executable = Bundle::main().path;
    places.applicationID = Bundle::main().identifier.value_or("tandrel");
    return places;
}

std::string LaunchAtLogin::autostartEntry(const Places& places) {
    return places.configHome + "/autostart/" + places.applicationID + ".desktop";
}

std::optional<std::string> LaunchAtLogin::installedDesktopFile(const Places& places) {
    // The first entry by this name is the one the desktop uses; it makes this program
    // the installed application only when it starts this program, not another copy
    // (a build run from its build folder while a package is installed is not).
    for (const std::string& folder : places.dataDirs) {
        const std::string candidate = folder + "/applications/" + places.applicationID + ".desktop";
        std::error_code error;
        if (!fs::is_regular_file(candidate, error)) continue;
        if (startsProgram(candidate, places.executable)) return candidate;
        // The search ends here even though a later folder might hold an entry that does start this
        // program: the earlier file hides it from the desktop.
        return std::nullopt;
    }
    return std::nullopt;
}

int LaunchAtLogin::rawStatus(const Places& places) {
    const auto entry = readEntry(autostartEntry(places));
    // Without an entry all three facts are false. The last one asks only whether the entry's
    // program can be found and executed, not whether it is this program.
    return LaunchAtLoginState::autostartStatus(entry.has_value(), entry && entry->hidden,
                                               entry && programExists(programOf(entry->exec)));
}

LaunchAtLoginState LaunchAtLogin::state(const Places& places) {
    if (!installedDesktopFile(places)) return notInstalled();
    return LaunchAtLoginState::fromServiceStatus(rawStatus(places));
}

std::string LaunchAtLogin::execLine(const std::string& executable) {
    // Quoted with the reserved characters escaped, then '\' doubled by the value's own
    // escaping, and '%' doubled so it is not taken for a field code.
    std::string quoted = "\"";
    // Two passes, in this order: the first escapes for the quotes, the second for the value as a
    // whole. For /opt/a$b/100% the first gives "/opt/a\$b/100%" and the second "/opt/a\\$b/100%%".
    for (char c : executable) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string line;
    for (char c : quoted) {
        if (c == '\\') line += '\\';
        if (c == '%') line += '%';
        line += c;
    }
    return line + " --opened-at-login";
}

LaunchAtLoginState LaunchAtLogin::set(bool open, const Places& places) {
    const std::string entry = autostartEntry(places);
    if (!open) {
        std::error_code error;
        // Removing a file that is not there is no error, so turning this off twice succeeds.
        fs::remove(entry, error);
        if (error) return couldNotChange(places, error.message());
        return state(places);
    }
    // Checked before anything is created, so a program that is not installed leaves no folder or
    // entry behind.
    if (!installedDesktopFile(places)) return couldNotChange(places, "not installed");
    std::error_code error;
    fs::create_directories(fs::path(entry).parent_path(), error);
    if (error) return couldNotChange(places, error.message());
    const std::string text =
        "[Desktop Entry]\nType=Application\nName=Tandrel\nExec=" + execLine(places.executable) +
        "\nX-GNOME-Autostart-enabled=true\n";
    // The temporary file sits beside the entry so that the rename stays on one file system and
    // replaces the old entry in a single step. A reader sees either the old entry or the complete
    // new one.
    std::string aside = entry + ".XXXXXX";
    FileDescriptor descriptor = SystemCalls::makeTemporaryFile(aside);
    if (!descriptor.isOpen()) return couldNotChange(places, SystemCalls::errorText(errno));
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    int failure = SystemCalls::writeAll(descriptor.get(), bytes);
    // Each step runs only while failure is still 0, so the first error is the one reported and a
    // partly written file is never renamed into place.
    if (failure == 0) failure = SystemCalls::changeMode(descriptor.get(), 0644);
    descriptor.reset();
    if (failure == 0)
        failure = SystemCalls::renameAt(AT_FDCWD, aside.c_str(), AT_FDCWD, entry.c_str());
    if (failure != 0) {
        // The code to report is already held in failure, so this removal cannot change the reason
        // shown.
        SystemCalls::removeAt(AT_FDCWD, aside.c_str());
        return couldNotChange(places, SystemCalls::errorText(failure));
    }
    // The state is read back from disk, so the caller learns what the entry now amounts to, not
    // merely that writing worked.
    return state(places);
}

}  // namespace tandrel::qtplatform
