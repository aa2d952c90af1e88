// Real places of common Linux desktops (Debian, Ubuntu, Fedora Workstation and
// Silverblue, openSUSE, Arch) through the rules that decide what a backup offers,
// leaves out and restores to: the first-run suggestions, the built-in leave-outs of a
// folder backup, the whole-computer leave-outs, the restore refusals and the other
// backup tools a chosen disk may hold.
#include "core/model/Exclusions.hpp"
#include "core/model/RestoreSelection.hpp"
#include "core/model/WholeComputer.hpp"
#include "core/policy/FirstRunSuggestions.hpp"
#include "core/wording/OtherBackupTools.hpp"

#include "platform/testing/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tandrel::linuxPlacesTests {
namespace {

const std::string home = "/home/ann";

std::vector<std::string> components(std::string_view relative) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        if (end > start) parts.emplace_back(relative.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Whether the entry at `path` below `root` is left out as the scanner finds it: a
// folder left out takes everything below it along.
std::string verdict(const Exclusions& rules, std::string_view path, std::string_view root) {
    const std::vector<std::string> all = components(path.substr(root == "/" ? 0 : root.size()));
    for (std::size_t depth = 1; depth <= all.size(); ++depth)
        if (rules.excludes(std::span(all).first(depth), root, home)) return "left out";
    return "kept";
}

// Each question takes a place and answers in a word or a name.
using Question = std::function<std::string(const std::string&)>;

// Whether the first run offers the place (relative to the home folder or, with a
// leading "/", from the root) and whether it starts ticked.
const Question suggested = [](const std::string& place) -> std::string {
    for (const auto& suggestion : FirstRunSuggestions::all(home))
        for (const std::string& relative : suggestion.relativePaths) {
            const std::string absolute =
                suggestion.fromRoot ? "/" + relative : home + "/" + relative;
            if (absolute == place) return suggestion.onByDefault ? "on" : "off";
        }
    return "not offered";
};

// A folder backup of the home folder with the built-in rules.
const Question inAHomeBackup = [](const std::string& path) {
    const Exclusions rules(Exclusions::defaultNames(), Exclusions::defaultAnchoredPaths(), {}, {});
    return verdict(rules, path, home);
};

// A folder backup of "App data" alone, as the first run adds it.
const Question inAnAppDataBackup = [](const std::string& path) {
    const std::string root = home + "/.local/share";
    const Exclusions rules(Exclusions::defaultNames(), Exclusions::defaultAnchoredPaths(), {}, {});
    return verdict(rules, path, root);
};

// A whole-computer backup of the root, run by ann, with no mounts left out.
const Question inAWholeComputerBackup = [](const std::string& path) {
    const Exclusions rules = WholeComputer::exclusions({}, std::nullopt, {}, "/", {});
    return verdict(rules, path, "/");
};

// The refused place a restore there names, or "allowed".
const Question restoringTo = [](const std::string& path) -> std::string {
    const auto refusal = RestoreSafety::check(
        path, "/srv/Backups/Tandrel", {}, true,
        [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
    if (!refusal) return "allowed";
    return refusal->kind == RestoreSafety::Refusal::Kind::systemLocation ? refusal->path
                                                                         : "refused otherwise";
};

// The tool whose backups a folder holding these names (one per line) belongs to.
const Question otherToolIn = [](const std::string& names) -> std::string {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start <= names.size()) {
        const std::size_t end = std::min(names.find('\n', start), names.size());
        entries.push_back(names.substr(start, end - start));
        start = end + 1;
    }
    return OtherBackupTools::foundIn(entries).value_or("none");
};

TEST(LinuxPlaces, WhatIsOfferedLeftOutAndRefused) {
    const testing::ScopedEnvironment ownHome("HOME", home);
    const std::string gvfs = "/run/user/" + std::to_string(::getuid()) + "/gvfs";
    struct Row {
        const char* item;
        const Question& question;
        std::string place;
        std::string answer;
        bool movedXDGFolders = false;  // $XDG_DATA_HOME=~/data, $XDG_CACHE_HOME=~/tmp/cache
    };
    const std::vector<Row> rows = {
        // What a person would miss is offered, and on by default.
        {"ssh keys", suggested, home + "/.ssh", "on"},
        {"gnupg keys", suggested, home + "/.gnupg", "on"},
        {"pass", suggested, home + "/.password-store", "on"},
        {"flatpak apps' data", suggested, home + "/.var/app", "on"},
        {"snap apps' data", suggested, home + "/snap", "on"},
        {"ubuntu's snap firefox profile is mail and messages", suggested,
         home + "/snap/firefox/common/.mozilla", "on"},
        {"the keyring agrees with app data, which holds it", suggested,
         home + "/.local/share/keyrings", "on"},
        // App data without what is downloaded or rebuilt again.
        {"steam's games", inAnAppDataBackup,
         home + "/.local/share/Steam/steamapps/common/Portal 2/portal2_dir.vpk", "left out"},
        {"steam's saves stay", inAnAppDataBackup,
         home + "/.local/share/Steam/userdata/1234/620/remote/save1.sav", "kept"},
        {"proton's prefixes stay", inAnAppDataBackup,
         home + "/.local/share/Steam/steamapps/compatdata/620/pfx/user.reg", "kept"},
        {"flatpak's own installs", inAnAppDataBackup,
         home + "/.local/share/flatpak/repo/objects/ab/cd.file", "left out"},
        {"flatpak's permission overrides stay", inAnAppDataBackup,
         home + "/.local/share/flatpak/overrides/org.gimp.GIMP", "kept"},
        {"podman's images", inAnAppDataBackup,
         home + "/.local/share/containers/storage/overlay/3f2a/diff/etc/os-release", "left out"},
        {"podman's volumes stay", inAnAppDataBackup,
         home + "/.local/share/containers/storage/volumes/db/_data/pg_hba.conf", "kept"},
        {"rootless docker's images", inAnAppDataBackup,
         home + "/.local/share/docker/overlay2/9c1e/diff/bin/sh", "left out"},
        {"kde's search index", inAnAppDataBackup, home + "/.local/share/baloo/index", "left out"},
        {"the keyring stays", inAnAppDataBackup, home + "/.local/share/keyrings/login.keyring",
         "kept"},
        {"snap firefox's cache", inAHomeBackup,
         home + "/snap/firefox/common/.cache/mozilla/firefox/x/cache2/entries/1", "left out"},
        {"snap firefox's profile stays", inAHomeBackup,
         home + "/snap/firefox/common/.mozilla/firefox/x/places.sqlite", "kept"},
        // The whole computer without what the home rules never reach.
        {"system flatpaks", inAWholeComputerBackup,
         "/var/lib/flatpak/runtime/org.gnome.Platform/x86_64/46/active/files/lib/libc.so.6",
         "left out"},
        {"installed snaps", inAWholeComputerBackup, "/var/lib/snapd/snaps/firefox_4173.snap",
         "left out"},
        {"snapd's own state stays", inAWholeComputerBackup, "/var/lib/snapd/state.json", "kept"},
        {"root's cache", inAWholeComputerBackup, "/root/.cache/pip/http/a/b", "left out"},
        {"another user's cache", inAWholeComputerBackup, "/home/bob/.cache/thumbnails/large/x.png",
         "left out"},
        {"a silverblue user's cache", inAWholeComputerBackup, "/var/home/bob/.cache/dnf/x",
         "left out"},
        {"another user's files stay", inAWholeComputerBackup, "/home/bob/.cachedir/notes.txt",
         "kept"},
        // Restore targets: the file manager's mounts are the person's, the EFI system
        // partition is the firmware's, and a refusal names the place refused.
        {"a network share the file manager mounted", restoringTo,
         gvfs + "/smb-share:server=nas.local,share=photos/Restored", "allowed"},
        {"a phone the file manager mounted", restoringTo,
         gvfs + "/mtp:host=Google_Pixel_7_2A281FDH/Internal shared storage", "allowed"},
        {"another user's mounts", restoringTo, "/run/user/4242/gvfs/smb-share:server=nas",
         "/run/user/4242/gvfs/smb-share:server=nas"},
        {"the efi partition", restoringTo, "/efi/EFI/debian", "/efi/EFI/debian"},
        {"the efi partition below boot", restoringTo, "/boot/efi", "/boot/efi"},
        {"/usr/local is named as chosen", restoringTo, "/usr/local", "/usr/local"},
        // Other backup tools on the chosen disk.
        {"a kopia repository", otherToolIn,
         "kopia.repository.f\nkopia.blobcfg.f\np0a\nq1b\nxn0_5e1f\n_log_20261201", "Kopia"},
        {"an rdiff-backup destination", otherToolIn, "Documents\nPictures\nrdiff-backup-data",
         "rdiff-backup"},
        // Names and places left out with care for what sits beside them.
        {"a project's gradle cache", inAHomeBackup,
         home + "/Code/app/.gradle/8.5/fileHashes/fileHashes.bin", "left out"},
        {"the home folder's gradle settings stay", inAHomeBackup,
         home + "/.gradle/gradle.properties", "kept"},
        {"dart's package downloads", inAHomeBackup,
         home + "/.pub-cache/hosted/pub.dev/http-1.2.0/lib/http.dart", "left out"},
        {"dart's credentials stay", inAHomeBackup, home + "/.pub-cache/credentials.json", "kept"},
        {"a moved cache folder", inAHomeBackup, home + "/tmp/cache/fontconfig/x.cache-9",
         "left out", true},
        {"steam's games in a moved data folder", inAHomeBackup,
         home + "/data/Steam/steamapps/common/Portal 2/portal2_dir.vpk", "left out", true},
        {"app data where it was moved", suggested, home + "/data", "on", true},
        {"the keyring where it was moved", suggested, home + "/data/keyrings", "on", true},
    };
    for (const Row& row : rows) {
        std::unique_ptr<testing::ScopedEnvironment> data;
        std::unique_ptr<testing::ScopedEnvironment> cache;
        if (row.movedXDGFolders) {
            data = std::make_unique<testing::ScopedEnvironment>("XDG_DATA_HOME", home + "/data");
            cache = std::make_unique<testing::ScopedEnvironment>("XDG_CACHE_HOME",
                                                                 home + "/tmp/cache/");
        } else {
            data = std::make_unique<testing::ScopedEnvironment>("XDG_DATA_HOME", "");
            cache = std::make_unique<testing::ScopedEnvironment>("XDG_CACHE_HOME", "");
        }
        EXPECT_EQ(row.question(row.place), row.answer) << row.item << ": " << row.place;
    }
}

}  // namespace
}  // namespace tandrel::linuxPlacesTests
