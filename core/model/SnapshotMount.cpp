/*
 * Builds and checks the names of snapshots and the paths of their mount folders. `snapshotName`
 * and `mountFolder` write the texts, while `isSnapshotName` and `mountFolderOf` recognise them,
 * the latter leaving the UUID to `isFolderName`. A change to a format must be made on both sides,
 * or names built here would be refused here.
 */
#include "core/model/SnapshotMount.hpp"

#include "core/util/CivilDate.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tandrel::SnapshotMount {
namespace {

constexpr std::string_view namePrefix = "tandrel-";
// "YYYY-MM-DD-HHMMSS": the shape of the date and time, '9' for an ASCII digit.
constexpr std::string_view dateShape = "9999-99-99-999999";

constexpr bool isASCIIDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool isSnapshotName(std::string_view text) {
    // The exact length is settled first, so the loop and the digit reads below can index `date`
    // without bounds checks.
    if (text.size() != namePrefix.size() + dateShape.size() || !text.starts_with(namePrefix))
        return false;
    const std::string_view date = text.substr(namePrefix.size());
    for (std::size_t i = 0; i < dateShape.size(); ++i) {
        const bool matches = dateShape[i] == '9' ? isASCIIDigit(date[i]) : date[i] == dateShape[i];
        if (!matches) return false;
    }
    // A moment that can be: a day of the calendar and a time of the day.
    const auto number = [&](std::size_t at, std::size_t digits) {
        int value = 0;
        for (std::size_t i = at; i < at + digits; ++i)
            value = value * 10 + (date[i] - '0');
        return value;
    };
    // The shape alone would let "2024-02-30-101500" through; `ok()` refuses it because February
    // has no 30th day.
    const std::chrono::year_month_day day{std::chrono::year(number(0, 4)),
                                          std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                          std::chrono::day(static_cast<unsigned>(number(8, 2)))};
    return day.ok() && number(11, 2) < 24 && number(13, 2) < 60 && number(15, 2) < 60;
}

std::string snapshotName(Date moment) {
    const auto seconds = static_cast<std::int64_t>(std::floor(moment.unixTime()));
    // Integer division rounds toward zero, so times before 1970 are shifted first. Second -1 gives
    // day -1 and 86399 seconds of the day, which is 23:59:59.
    const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const std::int64_t ofDay = seconds - days * 86400;
    const CivilDate date = civilFromDays(days);
    char text[48];
    // Zero padding keeps the fixed width that `isSnapshotName` demands.
    std::snprintf(text, sizeof text, "%04d-%02u-%02u-%02d%02d%02d",
                  static_cast<int>(date.year) % 10000, static_cast<unsigned>(date.month),
                  static_cast<unsigned>(date.day), static_cast<int>(ofDay / 3600),
                  static_cast<int>(ofDay / 60 % 60), static_cast<int>(ofDay % 60));
    return std::string(namePrefix) + text;
}

std::string mountFolder(uid_t user, const UUID& id, std::string_view root) {
    std::string folder(root);
    folder.append("/").append(std::to_string(user)).append("/").append(id.uuidString());
    return folder;
}

bool isFolderName(std::string_view name) {
    const std::optional<UUID> id = UUID::fromString(name);
    // Comparing with the parsed UUID's own spelling refuses a lower-case form even where
    // `fromString` can read it.
    return id && id->uuidString() == name;
}

std::optional<MountFolder> mountFolderOf(std::string_view path, std::string_view root) {
    // The length test makes the index valid, and the separator test keeps a root "/a/b" from
    // matching "/a/bc/1".
    if (path.size() <= root.size() + 1 || !path.starts_with(root) || path[root.size()] != '/')
        return std::nullopt;
    const std::string_view rest = path.substr(root.size() + 1);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view digits = rest.substr(0, slash);
    // Everything after the first slash counts as the name, so a path that goes deeper than the
    // mount folder fails as a UUID.
    const std::string_view name = rest.substr(slash + 1);
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // `from_chars` stops at the first character that is no digit, so the end must be compared to
    // refuse "12x". "007" is refused but "0" is allowed. The highest `uid_t` is left out because
    // system calls such as chown read it as no user, and the bound also keeps the cast below from
    // losing bits.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        (digits.size() > 1 && digits.front() == '0') ||
        value >= static_cast<unsigned long>(static_cast<uid_t>(-1)) || !isFolderName(name))
        return std::nullopt;
    return MountFolder{static_cast<uid_t>(value), std::string(name)};
}

}  // namespace tandrel::SnapshotMount
