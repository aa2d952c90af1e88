#pragma once
// The one place where numbers, byte counts, lists and moments become words. Its own
// words ("nothing", "just now", "was", " and ", "hours ago" ...) are English in every
// locale; only digit grouping, byte counts and the relative phrase follow the locale.
// Every function is total and callable from any thread.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/Date.hpp"

namespace tandrel {

struct Phrasing {
    // "1,234 files": the grouped number, a space, the singular for exactly 1, otherwise
    // `plural`, or the singular with "s".
    template <std::integral T>
    static std::string count(T n, std::string_view singular,
                             std::optional<std::string_view> plural = std::nullopt) {
        return countInt64(static_cast<std::int64_t>(n), singular, plural);
    }

    // n with the locale's digit grouping ("1,234").
    template <std::integral T>
    static std::string grouped(T n) {
        return groupedInt64(static_cast<std::int64_t>(n));
    }

    // "nothing" for 0, else the file-style byte count ("1 KB", "1.2 MB", "1.25 GB").
    static std::string bytes(std::uint64_t n);

    // "was" for exactly 1, else "were".
    template <std::integral T>
    static std::string wasWere(T n) {
        return static_cast<std::int64_t>(n) == 1 ? "was" : "were";
    }

    // "a", "a and b", "a, b and c".
    static std::string list(const std::vector<std::string>& items);

    // A path (raw bytes) as a sentence shows it: as text, whole when short, else its
    // first folders, an ellipsis and its own name ("/home/bob/d/d/…/last.txt"), so
    // that a path thousands of bytes long still leaves a sentence to read.
    static std::string path(std::string_view path);

    // "just now" below 60 seconds (and for dates after relativeTo), else "5 minutes ago".
    static std::string ago(Date date, Date relativeTo);

    // A coarse age: "less than an hour ago", "3 hours ago", "12 days ago", "4 months ago".
    static std::string staleness(Date date, Date relativeTo);

private:
    static std::string countInt64(std::int64_t n, std::string_view singular,
                                  std::optional<std::string_view> plural);
    static std::string groupedInt64(std::int64_t n);
};

}  // namespace tandrel
