/*
 * Builds the list of folders to offer for a first backup, estimates in words how long that backup
 * takes, and supplies the introductory texts. The list joins the desktop's own folders, found
 * through userFolder, with fixed places and those xdgPlace resolves. Entries hold paths relative
 * to the home folder or the root, which path and paths make absolute later. What all returns is
 * filtered by defaults, while phoneBackups stands apart and depends on a state the caller
 * supplies. Overloads without a home folder use the current user's.
 */
#include "core/policy/FirstRunSuggestions.hpp"

#include "core/util/PathText.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"
#include "platform/files/HomeFolder.hpp"
#include "platform/files/UserFolders.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tandrel {
FirstRunSuggestions::Suggestion::Suggestion(std::string name,
                                            std::vector<std::string> relativePaths, std::string why,
                                            bool onByDefault, bool fromRoot)
    : name(std::move(name)),
      relativePaths(std::move(relativePaths)),
      why(std::move(why)),
      onByDefault(onByDefault),
      fromRoot(fromRoot) {}

// Wraps the single path in a list and delegates, so both forms fill the same fields.
FirstRunSuggestions::Suggestion::Suggestion(std::string name, std::string relativePath,
                                            std::string why, bool onByDefault, bool fromRoot)
    : Suggestion(std::move(name), std::vector<std::string>{std::move(relativePath)}, std::move(why),
                 onByDefault, fromRoot) {}

std::string FirstRunSuggestions::Suggestion::path(std::string_view home) const {
    // Relative paths carry no leading slash, even those from the root: "opt" becomes "/opt".
    if (fromRoot) return "/" + relativePath();
    return std::string(home) + "/" + relativePath();
}

std::string FirstRunSuggestions::Suggestion::path() const {
    return path(HomeFolder::current());
}

// Keeps the listed order and drops what does not exist, so an entry with several candidate places,
// such as mail, shrinks to those present. The result is empty when none is.
std::vector<std::string> FirstRunSuggestions::Suggestion::paths(
    std::string_view home, const FileManager& fileManager) const {
    std::vector<std::string> existing;
    for (const std::string& relative : relativePaths) {
        std::string absolute = fromRoot ? "/" + relative : std::string(home) + "/" + relative;
        if (fileManager.fileExists(absolute)) existing.push_back(std::move(absolute));
    }
    return existing;
}

std::vector<std::string> FirstRunSuggestions::Suggestion::paths() const {
    return paths(HomeFolder::current(), FileManager::standard());
}

// Goes by the text of the path alone, without looking at the disk: "Documents" is everyday, ".ssh"
// is not. "snap" and "snap/" are tested separately so that a folder called "snapshots" still
// counts as everyday.
bool FirstRunSuggestions::Suggestion::isEveryday() const {
    if (fromRoot) return false;
    // ~/snap is the apps' own, though not hidden.
    return !relativePath().starts_with(".") && relativePath() != "snap" &&
           !relativePath().starts_with("snap/");
}

namespace {

// One of the desktop's own folders, named as the file manager shows it; nothing when the
// desktop has turned it off.
std::optional<FirstRunSuggestions::Suggestion> userFolder(UserFolders::Kind kind,
                                                          std::string_view home,
                                                          const std::string& userDirsFile,
                                                          std::string why, bool onByDefault) {
    const auto folder = UserFolders::path(kind, home, userDirsFile);
    if (!folder) return std::nullopt;
    // The closing slash belongs to the prefix; without it "/home/ab/Music" would pass as lying
    // inside "/home/a".
    const std::string inside = std::string(home) + (home.ends_with('/') ? "" : "/");
    const bool inHome = folder->starts_with(inside) && folder->size() > inside.size();
    // The home folder itself is not inside by this test and is kept from the root, as "home/a".
    // Dropping the first character relies on the path being absolute, and substr would throw on an
    // empty one.
    std::string relative = inHome ? folder->substr(inside.size()) : folder->substr(1);
    std::string name = folder->substr(folder->rfind('/') + 1);
    // A path that ends in a slash leaves no last component to use as the name.
    if (name.empty()) name = std::string(UserFolders::englishName(kind));
    return FirstRunSuggestions::Suggestion(std::move(name), std::move(relative), std::move(why),
                                           onByDefault, !inHome);
}

// Where an XDG folder of the current user lies: `variable` when it names an absolute
// folder (relative to the home folder when inside it, else from the root), otherwise
// `standard` inside the home folder. Another user's home keeps the standard place.
struct Place {
    std::string relative;
    bool fromRoot = false;
    std::string inside(std::string_view name) const { return relative + "/" + std::string(name); }
};

// Yields a path without a leading slash, together with the flag that says where it starts, in the
// form Suggestion stores.
Place xdgPlace(const char* variable, std::string_view standard, std::string_view home) {
    const char* value = std::getenv(variable);
    // The environment describes the user running this process, so it says nothing about another
    // home. An unset, empty or relative value also falls back to the standard place.
    if (value == nullptr || value[0] != '/' || home != HomeFolder::current())
        return {std::string(standard)};
    const std::string folder = PathText::standardizing(value);
    // Cuts off the home folder and the slash after it: with home "/home/a", "/home/a/.cfg" becomes
    // ".cfg". A home that already ends in a slash has no further one to skip.
    if (PathText::isBelow(folder, home))
        return {folder.substr(home.size() + (home.ends_with('/') ? 0 : 1))};
    // The root would leave an empty relative path, so it is treated like an unset variable.
    if (folder == "/") return {std::string(standard)};
    // "/srv/data" becomes "srv/data", counted from the root.
    return {folder.substr(1), true};
}

}  // namespace

std::vector<FirstRunSuggestions::Suggestion> FirstRunSuggestions::all(std::string_view home) {
    using Kind = UserFolders::Kind;
    const std::string userDirs = UserFolders::userDirsFile(home);
    std::vector<Suggestion> suggestions;
    // A folder the desktop has turned off adds nothing, so the length of the list varies and an
    // entry cannot be found by a fixed index.
    const auto offer = [&](Kind kind, std::string why, bool onByDefault) {
        if (auto folder = userFolder(kind, home, userDirs, std::move(why), onByDefault))
            suggestions.push_back(std::move(*folder));
    };
    offer(Kind::documents, localized("Where most things end up"), true);
    offer(Kind::desktop, localized("Usually the things being worked on right now"), true);
    offer(Kind::pictures, localized("Including your photo library"), true);
    offer(Kind::videos, localized("Often large, and often irreplaceable"), false);
    offer(Kind::music, localized("Anything not streamed"), false);
    offer(Kind::downloads, localized("Usually things that can be downloaded again"), false);
    // Settings and app data live in the XDG config and data folders; mail and bookmarks in
    // the folders the common mail client and browser keep beside them, also where their
    // Snap and Flatpak packages keep them.
    const Place data = xdgPlace("XDG_DATA_HOME", ".local/share", home);
    const Place config = xdgPlace("XDG_CONFIG_HOME", ".config", home);
    // These entries are added whether or not their folders exist; paths does that check later. App
    // data and Keyring share one Place and must take the same fromRoot: with XDG_DATA_HOME set to
    // "/srv/d" they become "srv/d" and "srv/d/keyrings", both from the root. A flag that disagreed
    // with its path would point into the wrong tree.
    suggestions.insert(
        suggestions.end(),
        {
            {"Mail and messages",
             std::vector<std::string>{
                 ".thunderbird", ".mozilla", "snap/thunderbird/common/.thunderbird",
                 "snap/firefox/common/.mozilla", ".var/app/org.mozilla.Thunderbird/.thunderbird",
                 ".var/app/org.mozilla.firefox/.mozilla"},
             localized("Mail, message history and bookmarks kept on this computer"), true, false},
            {"App data", data.relative,
             localized("Files and databases the apps you installed keep for you"), true,
             data.fromRoot},
            {"App settings", config.relative,
             localized("Settings, license keys and the things that start when you log in"), true,
             config.fromRoot},
            {"SSH keys", ".ssh",
             localized("The keys that let you into other computers and code hosts"), true, false},
            {"GnuPG keys", ".gnupg",
             localized("Your keys for signing and encrypting, and the keys of people you trust"),
             true, false},
            {"Passwords", ".password-store",
             localized("The passwords kept with pass, each encrypted with your GnuPG key"), true,
             false},
            {"Flatpak apps", ".var/app",
             localized("Documents and settings belonging to apps installed with Flatpak"), true,
             false},
            {"Snap apps", "snap",
             localized("Documents and settings belonging to apps installed with Snap, such as "
                       "the browser and mail on Ubuntu"),
             true, false},
            {"Keyring", data.inside("keyrings"),
             localized("The keyring files, which open with the login password they were made "
                       "under. They lie inside App data, which holds them only while this is on."),
             true, data.fromRoot},
            {"Applications", "opt",
             localized("Apps you installed yourself outside the package manager, which it "
                       "cannot give back"),
             false, true},
        });
    return suggestions;
}

std::vector<FirstRunSuggestions::Suggestion> FirstRunSuggestions::all() {
    return all(HomeFolder::current());
}

// Filters the full list by its flags and keeps its order, so changing a flag in all is enough to
// change the defaults.
std::vector<FirstRunSuggestions::Suggestion> FirstRunSuggestions::defaults(std::string_view home) {
    std::vector<Suggestion> on = all(home);
    std::erase_if(on, [](const Suggestion& suggestion) { return !suggestion.onByDefault; });
    return on;
}

std::vector<FirstRunSuggestions::Suggestion> FirstRunSuggestions::defaults() {
    return defaults(HomeFolder::current());
}

// Not part of all or defaults, so a caller that wants this entry has to add it. It appears only
// when the state is found, and even then it starts switched off.
std::optional<FirstRunSuggestions::Suggestion> FirstRunSuggestions::phoneBackups(
    const PhoneBackups::State& state) {
    if (state.kind() != PhoneBackups::State::Kind::found) return std::nullopt;
    return Suggestion(localized("iPhone backups"), std::string(PhoneBackups::relativePath),
                      PhoneBackups::why(), false, false);
}

std::string FirstRunSuggestions::explanation() {
    return localized(
        "These are the folders most people would miss. Turn off anything you do not want, and add "
        "anything else afterwards.");
}

// Bytes per second, as sentence divides a byte count by it to get seconds. A value outside the
// enumeration gets the slowest rate, which errs towards a longer estimate.
double FirstBackupEstimate::assumedRate(Destination destination) {
    switch (destination) {
        case Destination::localDrive:
            return 120'000'000;
        case Destination::networkShare:
            return 25'000'000;
        case Destination::cloudFolder:
            return 8'000'000;
    }
    return 8'000'000;
}

std::optional<std::string> FirstBackupEstimate::sentence(std::int64_t bytes,
                                                         Destination destination) {
    if (bytes <= 0) return std::nullopt;
    const double seconds = static_cast<double>(bytes) / assumedRate(destination);
    // Two minutes or less is not worth a warning: for a local drive that is anything up to
    // 14,400,000,000 bytes.
    if (!(seconds > 120)) return std::nullopt;
    // The range runs from 0.6 to 2 times the plain estimate. For 60,000,000,000 bytes to a local
    // drive, 500 seconds becomes 300 and 1000, worded as "5 minutes" and "15 minutes".
    const std::string low = describe(0.6 * seconds);
    const std::string high = describe(2 * seconds);
    // Short estimates can round to the same words, and a range between equal ends would read
    // oddly: 200 seconds gives 2 and 6.7 minutes, both "5 minutes".
    if (low == high) {
        return localized(
            "The first backup will probably take about %@. Later ones only send what changed and "
            "are "
            "much quicker.",
            {low});
    }
    return localized(
        "The first backup will probably take somewhere between %@ and %@. Later ones only send "
        "what "
        "changed and are much quicker.",
        {low, high});
}

std::string FirstBackupEstimate::describe(double seconds) {
    // Far beyond any real duration; keeps the conversions to integers defined.
    constexpr double longest = 1.0e15;
    // The negated comparison also catches NaN, which becomes 0; infinity and oversized values
    // become the limit. Casting either to an integer unchanged would be undefined.
    if (!(seconds < longest)) seconds = seconds != seconds ? 0 : longest;
    const double minutes = seconds / 60;
    if (minutes < 90) {
        // Rounds to the nearest five: 17 minutes gives 15, and 89 gives 90. Anything under two and
        // a half gives 0, which the next line lifts to 5.
        auto n = static_cast<std::int64_t>(std::round(minutes / 5)) * 5;
        if (n < 6) n = 5;
        return localized("%lld minutes", {n});
    }
    const double hours = minutes / 60;
    if (hours < 24) {
        // Hours start at 1.5 here, which std::round takes up to 2, so the plural always fits. Just
        // under a day can read "24 hours".
        auto h = static_cast<std::int64_t>(std::round(hours));
        if (h < 3) h = 2;
        return Phrasing::grouped(h) + " hours";
    }
    // 30 hours is 1.25 days and reads "1 day"; 36 hours is 1.5 and rounds up to "2 days".
    const auto d = std::max<std::int64_t>(static_cast<std::int64_t>(std::round(hours / 24)), 1);
    return Phrasing::grouped(d) + (d > 1 ? " days" : " day");
}

// The steps are built anew on each call, so their wording is looked up at that moment and not once
// at start-up.
std::vector<OnboardingScript::Step> OnboardingScript::steps() {
    return {
        {localized("One copy is not a backup"),
         localized(
             "A backup on a drive that lives next to your computer survives a dropped laptop and "
             "not a burst pipe. Somewhere else matters more than anything else here, and a cloud "
             "folder is the cheapest somewhere else there is."),
         true},
        {localized("Nobody can open it for you"),
         localized(
             "Everything is encrypted with a key generated on this computer and never sent "
             "anywhere. You choose a passphrase to open the backup on another computer, and a "
             "recovery key is written down with it in case you forget. We hold neither, so "
             "nobody else can read your backup and nobody, including us, can let you back in."),
         true},
        {localized("A backup nobody has read back is a guess"),
         localized(
             "A cloud folder is not a second copy until it has finished uploading, and Tandrel "
             "says so on the screen. It counts that copy once the upload has finished. It reads "
             "backups back to check they are still there. When something is wrong it says so on "
             "the screen you already look at."),
         false},
    };
}

// Condenses what the steps above promise, so a change to their claims needs a matching change
// here.
std::string OnboardingScript::inOneSentence() {
    return localized(
        "Tandrel keeps your files somewhere they survive this computer, and counts only the "
        "copies it has checked.");
}

}  // namespace tandrel
