#include "helper-protocol/LocalSnapshotTool.hpp"

#include "core/util/CivilDate.hpp"
#include "platform/files/FileSystemType.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tandrel::LocalSnapshotTool {
namespace {

std::string dateAndTime(Date moment) {
    const auto seconds = static_cast<std::int64_t>(std::floor(moment.unixTime()));
    const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const std::int64_t ofDay = seconds - days * 86400;
    const CivilDate date = civilFromDays(days);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u-%02d%02d%02d", static_cast<int>(date.year),
                  static_cast<unsigned>(date.month), static_cast<unsigned>(date.day),
                  static_cast<int>(ofDay / 3600), static_cast<int>(ofDay / 60 % 60),
                  static_cast<int>(ofDay % 60));
    return text;
}

}  // namespace

ChildProcess::Result run(std::string_view volume, const Clock& clock) {
    ChildProcess::Result result;
    if (FileSystemType::isBTRFS(volume)) {
        result.exitStatus = 0;
        result.output = "Created local snapshot with date: " + dateAndTime(clock.now()) + "\n";
        return result;
    }
    result.exitStatus = 1;
    const auto kind = FileSystemType::nameOf(volume);
    result.output = kind ? std::string(volume) + " is on " + *kind +
                               ", which keeps no snapshots; only btrfs volumes are read from a "
                               "snapshot."
                         : std::string(volume) + " could not be examined.";
    return result;
}

}  // namespace tandrel::LocalSnapshotTool
