#pragma once
// The crash note: when the application dies of an uncaught exception, a redacted note
// is saved, and the next open of a backup takes it (reads and removes it) to show once.

#include "core/util/Date.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tandrel {

struct CrashReport {
    Date occurredAt;
    std::string appVersion;
    std::string systemVersion;
    std::string operation;  // what was going on: the exception's type
    std::string summary;    // the problem: the exception's message
    std::vector<std::string> stack;

    // The note as the user sees it: labelled lines, then the stack, two spaces in.
    std::string asShown() const;

    // "$XDG_DATA_HOME/tandrel/last-crash.txt" ($HOME/.local/share when that is unset);
    // nothing when neither names an absolute folder.
    static std::optional<std::string> savedLocation();
    // Writes the note in place of any earlier one, atomically; failures are ignored,
    // since the process is dying.
    static void saveForNextLaunch(const CrashReport& report, const std::string& file);
    // Reads and removes the note; nothing when there is none or it is not UTF-8 text
    // (which is then left where it is).
    static std::optional<std::string> takeSavedReport(const std::string& file);

    friend bool operator==(const CrashReport&, const CrashReport&) = default;
};

}  // namespace tandrel
