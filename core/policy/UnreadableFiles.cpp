#include "core/policy/UnreadableFiles.hpp"

#include "core/util/UTF8.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tandrel::UnreadableFiles {

Cause causeOf(int errorNumber) {
    switch (errorNumber) {
        case EACCES:
        case EPERM:
            return Cause::noPermission;
        case EIO:
            return Cause::diskError;
        default:
            return Cause::other;
    }
}

std::string reason(const Item& item) {
    switch (item.cause) {
        case Cause::noPermission:
            return localized("you do not have permission to read it");
        case Cause::diskError:
            return localized("the disk reported an error while it was being read");
        case Cause::folderCycle:
            return localized("it is a folder that contains itself");
        case Cause::other:
            break;
    }
    if (item.systemText.empty()) return localized("the system would not read it");
    return localized("the system said: %@", {item.systemText});
}

std::optional<std::string> sentence(std::span<const Item> first, std::uint64_t count) {
    if (count == 0) return std::nullopt;
    std::vector<std::string> parts;
    for (const Item& item : first.first(std::min(first.size(), named))) {
        // Paths are raw bytes; what is shown is text.
        const std::string path = UTF8::repairing(
            {reinterpret_cast<const std::uint8_t*>(item.path.data()), item.path.size()});
        parts.push_back(path + " (" + reason(item) + ")");
    }
    if (count > parts.size())
        parts.push_back(localized("%@ more", {Phrasing::grouped(count - parts.size())}));
    const std::string files = Phrasing::count(count, "file");
    if (count == 1) {
        if (first.empty()) {
            return localized(
                "%@ could not be read and is not in this backup. The next backup tries it again.",
                {files});
        }
        return localized(
            "%@ could not be read and is not in this backup: %@. The next backup tries it again.",
            {files, Phrasing::list(parts)});
    }
    if (first.empty()) {
        return localized(
            "%@ could not be read and are not in this backup. The next backup tries them again.",
            {files});
    }
    return localized(
        "%@ could not be read and are not in this backup: %@. The next backup tries them again.",
        {files, Phrasing::list(parts)});
}

}  // namespace tandrel::UnreadableFiles
