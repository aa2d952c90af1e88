/*
 * Assembles the support report as labelled lines in a fixed order and renders them as plain text.
 * The last failure is free text that may quote file names, so it alone goes through the caller's
 * redaction and the path removal; the other values are entered as given. The path removal is a
 * single pass over the text that also works on its own.
 */
#include "core/wording/DiagnosticReport.hpp"

#include <algorithm>

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

namespace tandrel {
namespace {

// A moment that never came reads as the word for "never", so its line stays in the report.
std::string ageOrNever(std::optional<Date> moment, Date now) {
    return moment ? Phrasing::staleness(*moment, now) : localized("never");
}

}  // namespace

DiagnosticReport DiagnosticReport::build(
    std::string_view appVersion, std::string_view systemVersion, std::int64_t formatVersion,
    std::int64_t snapshotCount, std::int64_t blobCount,
    const std::vector<std::string>& locationKinds, std::string_view scheduleFrequency,
    std::optional<Date> lastSuccess, const std::optional<std::string>& lastFailure,
    std::int64_t driveFaults, std::optional<Date> lastVerified, Date now,
    const std::function<std::string(std::string_view)>& scrub) {
    std::string locations;
    for (const auto& kind : locationKinds) {
        // The separator goes in once something has been written: "drive" and "cloud" become
        // "drive, cloud".
        if (!locations.empty()) locations += ", ";
        locations += kind;
    }
    if (locationKinds.empty()) locations = localized("none");

    DiagnosticReport report;
    auto& lines = report.lines;
    lines.push_back({"Tandrel", std::string(appVersion)});
    lines.push_back({"System", std::string(systemVersion)});
    lines.push_back({localized("Repository format"), "version " + std::to_string(formatVersion)});
    lines.push_back({localized("Backups held"), std::to_string(snapshotCount)});
    lines.push_back({localized("Pieces stored"), std::to_string(blobCount)});
    lines.push_back({localized("Locations"), locations});
    lines.push_back({localized("Schedule"), std::string(scheduleFrequency)});
    lines.push_back({localized("Last successful backup"), ageOrNever(lastSuccess, now)});
    // Without a failure the line is left out and the lines after it move up by one, so look a line
    // up by its label, not its index. With one, `scrub` must hold a callable, since calling an
    // empty std::function throws.
    if (lastFailure)
        lines.push_back({localized("Last failure"), scrub(withoutPaths(scrub(*lastFailure)))});
    lines.push_back({localized("Drive faults recorded"), std::to_string(driveFaults)});
    lines.push_back({localized("Last verified"), ageOrNever(lastVerified, now)});
    return report;
}

std::string DiagnosticReport::text() const {
    std::string result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) result += '\n';
        result += lines[i].label;
        result += ": ";
        result += lines[i].value;
    }
    return result;
}

// Goes from slash to slash, copying what lies between. In "open /Users/a b/c failed" the first
// slash is at 5 and its stretch ends at 13; it holds two slashes and becomes "[a path]". The next
// word, "b/c", follows a single space and holds a slash, so it is dropped. No slash is left after
// that, and " failed" is copied, giving "open [a path] failed".
std::string DiagnosticReport::withoutPaths(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t at = 0;
    // Set after a path was replaced and only a space followed it: a next word that holds a
    // "/" is that path going on past a space in one of its names.
    bool pathGoesOn = false;
    while (at < text.size()) {
        const std::size_t slash = text.find('/', at);
        if (slash == std::string_view::npos) {
            result.append(text.substr(at));
            break;
        }
        // The search starts on the slash itself, so `end` lies beyond it and `at` moves forward in
        // each round; the loop relies on this to finish.
        std::size_t end = text.find_first_of(" \n", slash);
        if (end == std::string_view::npos) end = text.size();
        // `at` stands on the space after the path; the next word is the path's rest when
        // the "/" found lies in that word.
        if (pathGoesOn &&
            text.substr(at + 1, slash - at - 1).find_first_of(" \n") == std::string_view::npos) {
            // Drops the space and the word without writing anything, since the "[a path]" already
            // written stands for them. The flag stays set while another space follows, so a name
            // with further words of this kind is dropped too.
            at = end;
            pathGoesOn = end < text.size() && text[end] == ' ';
            continue;
        }
        result.append(text.substr(at, slash - at));
        const std::string_view stretch = text.substr(slash, end - slash);
        // Anything under "~" is in someone's home folder, so one "/" after it is enough.
        const bool underHome = slash > 0 && text[slash - 1] == '~';
        // A lone slash is ordinary writing: "and/or" yields the stretch "/or" with one slash and
        // is kept. "~/notes" has one as well but follows "~", and becomes "~[a path]", the "~"
        // having been copied just before.
        if (underHome || std::count(stretch.begin(), stretch.end(), '/') >= 2) {
            result += localized("[a path]");
            pathGoesOn = end < text.size() && text[end] == ' ';
        } else {
            result.append(stretch);
            pathGoesOn = false;
        }
        // Leaves `at` on the space or line feed that ended the stretch, which the next round
        // copies unless it belongs to a path that goes on.
        at = end;
    }
    return result;
}

}  // namespace tandrel
