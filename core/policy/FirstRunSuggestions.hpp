#pragma once
// What meets a new user: the folders offered for protection when a backup is set up
// (FirstRunSuggestions), a rough duration of the first backup (FirstBackupEstimate)
// and the statements of the onboarding sheet (OnboardingScript).

#include "core/model/PhoneBackups.hpp"
#include "platform/files/FileManager.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

struct FirstRunSuggestions {
    struct Suggestion {
        std::string name;
        // Relative to the home folder, or to the root with fromRoot; never empty.
        std::vector<std::string> relativePaths;
        std::string why;
        bool onByDefault = false;
        bool fromRoot = false;

        Suggestion(std::string name, std::vector<std::string> relativePaths, std::string why,
                   bool onByDefault, bool fromRoot);
        Suggestion(std::string name, std::string relativePath, std::string why, bool onByDefault,
                   bool fromRoot);

        // The first path; also the suggestion's identity.
        const std::string& relativePath() const { return relativePaths.front(); }
        const std::string& id() const { return relativePath(); }
        // The first path made absolute, whether or not it exists.
        std::string path(std::string_view home) const;
        std::string path() const;
        // Every path made absolute, in order, keeping those that exist (file or folder).
        std::vector<std::string> paths(std::string_view home, const FileManager& fileManager) const;
        std::vector<std::string> paths() const;
        // False for root paths, hidden folders and ~/snap (settings and app data).
        bool isEveryday() const;

        friend bool operator==(const Suggestion&, const Suggestion&) = default;
    };

    // The suggestions for the user whose home folder is `home`, in their order: the
    // desktop's own folders (Documents, Desktop, Pictures, Videos, Music, Downloads, as the
    // user-dirs file names them, leaving out any the desktop has turned off), then mail,
    // app data, settings (where $XDG_DATA_HOME and $XDG_CONFIG_HOME put them for the
    // current user), SSH and GnuPG keys, passwords, Flatpak and Snap apps, the keyring and
    // /opt. Without the current user's home, for the current user.
    static std::vector<Suggestion> all(std::string_view home);
    static std::vector<Suggestion> all();
    // Those of `all` that start switched on, in the same order.
    static std::vector<Suggestion> defaults(std::string_view home);
    static std::vector<Suggestion> defaults();
    // The phone-backup folder as a suggestion when phone backups were found on this
    // machine; nothing otherwise.
    static std::optional<Suggestion> phoneBackups(const PhoneBackups::State& state);
    // The line above the list.
    static std::string explanation();
};

struct FirstBackupEstimate {
    enum class Destination { localDrive, networkShare, cloudFolder };

    // Bytes per second assumed for each kind of place.
    static double assumedRate(Destination destination);
    // The estimate, or nothing for nothing to copy or a first backup of two minutes or less.
    static std::optional<std::string> sentence(std::int64_t bytes, Destination destination);
    // A duration in words: "5 minutes" at least, then hours, then days.
    static std::string describe(double seconds);
};

struct OnboardingScript {
    struct Step {
        std::string title;  // also the step's identity
        std::string body;
        bool correctsAMisconception = false;
        const std::string& id() const { return title; }
        friend bool operator==(const Step&, const Step&) = default;
    };

    // The three steps, in their order, in the current locale.
    static std::vector<Step> steps();
    // The product in one sentence.
    static std::string inOneSentence();
};

}  // namespace tandrel
