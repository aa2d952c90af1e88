#include "core/model/SnapshotMount.hpp"

#include <cstddef>

namespace tandrel::SnapshotMount {
namespace {

constexpr std::string_view namePrefix = "com.apple.TimeMachine.";
constexpr std::string_view nameSuffix = ".local";
constexpr std::string_view outputPhrase = "Created local snapshot with date: ";
// "YYYY-MM-DD-HHMMSS": the shape of the date and time, '9' for an ASCII digit.
constexpr std::string_view dateShape = "9999-99-99-999999";

constexpr bool isASCIIDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether the text starts with a date and time of the snapshot-name form.
bool startsWithDate(std::string_view text) {
    if (text.size() < dateShape.size()) return false;
    for (std::size_t i = 0; i < dateShape.size(); ++i) {
        const bool matches = dateShape[i] == '9' ? isASCIIDigit(text[i]) : text[i] == dateShape[i];
        if (!matches) return false;
    }
    return true;
}

}  // namespace

bool isSnapshotName(std::string_view text) {
    if (text.size() != namePrefix.size() + dateShape.size() + nameSuffix.size()) return false;
    if (!text.starts_with(namePrefix) || !text.ends_with(nameSuffix)) return false;
    return startsWithDate(text.substr(namePrefix.size()));
}

std::optional<std::string> snapshotName(std::string_view fromTmutilOutput) {
    std::size_t from = 0;
    while ((from = fromTmutilOutput.find(outputPhrase, from)) != std::string_view::npos) {
        const std::string_view rest = fromTmutilOutput.substr(from + outputPhrase.size());
        // A seventh digit means the tool printed something other than a snapshot date.
        if (startsWithDate(rest) &&
            (rest.size() == dateShape.size() || !isASCIIDigit(rest[dateShape.size()]))) {
            std::string name(namePrefix);
            name.append(rest.substr(0, dateShape.size())).append(nameSuffix);
            if (isSnapshotName(name)) return name;
        }
        ++from;
    }
    return std::nullopt;
}

std::string mountFolder(const UUID& id) {
    std::string folder(mountRoot);
    folder.append("/").append(id.uuidString());
    return folder;
}

bool isMountFolder(std::string_view path) {
    if (path.size() <= mountRoot.size() || !path.starts_with(mountRoot) ||
        path[mountRoot.size()] != '/')
        return false;
    const std::string_view rest = path.substr(mountRoot.size() + 1);
    if (rest.find('/') != std::string_view::npos) return false;
    const std::optional<UUID> id = UUID::fromString(rest);
    return id && id->uuidString() == rest;
}

std::optional<std::vector<std::string>> mountCommand(std::string_view snapshot,
                                                     std::string_view at) {
    if (!isSnapshotName(snapshot) || !isMountFolder(at)) return std::nullopt;
    return std::vector<std::string>{
        "/sbin/mount_apfs",  "-o",           "rdonly,nobrowse", "-s", std::string(snapshot),
        std::string(volume), std::string(at)};
}

std::optional<std::vector<std::string>> unmountCommand(std::string_view at) {
    if (!isMountFolder(at)) return std::nullopt;
    return std::vector<std::string>{"/sbin/umount", std::string(at)};
}

}  // namespace tandrel::SnapshotMount
