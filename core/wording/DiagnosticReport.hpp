#pragma once
// The short report the user can copy for support: labelled values with no file paths
// in them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/Date.hpp"

namespace tandrel {

struct DiagnosticReport {
    struct Line {
        std::string label;
        std::string value;
        friend bool operator==(const Line&, const Line&) = default;
    };

    std::vector<Line> lines;

    // Ten lines, or eleven with a last failure. Numbers are plain digits; moments read
    // as coarse ages from `now`. Only the last failure is cleaned: `scrub` (the
    // caller's redaction) runs before and after its paths are removed, so no piece of a
    // path with spaces in it survives.
    static DiagnosticReport build(
        std::string_view appVersion, std::string_view systemVersion, std::int64_t formatVersion,
        std::int64_t snapshotCount, std::int64_t blobCount,
        const std::vector<std::string>& locationKinds, std::string_view scheduleFrequency,
        std::optional<Date> lastSuccess, const std::optional<std::string>& lastFailure,
        std::int64_t driveFaults, std::optional<Date> lastVerified, Date now,
        const std::function<std::string(std::string_view)>& scrub);

    // "label: value" lines joined by line feeds, without one at the end.
    std::string text() const;

    // The text with every stretch that starts at "/", runs to the next space or line
    // feed, and holds two or more "/" (or any number after a "~") replaced by "[a path]".
    // A word after such a stretch and a single space that holds a "/" is the rest of a
    // name with a space in it, and goes with it.
    static std::string withoutPaths(std::string_view text);

    friend bool operator==(const DiagnosticReport&, const DiagnosticReport&) = default;
};

}  // namespace tandrel
