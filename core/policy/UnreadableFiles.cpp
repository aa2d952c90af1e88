#include "core/policy/UnreadableFiles.hpp"

#include "core/model/RestoreLimits.hpp"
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

bool liesBeyondRestore(Cause cause) {
    return cause == Cause::nestedTooDeep || cause == Cause::pathTooLong;
}

std::string_view rawValue(Cause cause) {
    switch (cause) {
        case Cause::noPermission:
            return "noPermission";
        case Cause::diskError:
            return "diskError";
        case Cause::folderCycle:
            return "folderCycle";
        case Cause::nestedTooDeep:
            return "nestedTooDeep";
        case Cause::pathTooLong:
            return "pathTooLong";
        case Cause::other:
            break;
    }
    return "other";
}

Cause causeFromRawValue(std::string_view rawValue) {
    for (const Cause cause : {Cause::noPermission, Cause::diskError, Cause::folderCycle,
                              Cause::nestedTooDeep, Cause::pathTooLong})
        if (UnreadableFiles::rawValue(cause) == rawValue) return cause;
    return Cause::other;
}

namespace {

// Why an item lies past a restore's limits, each limit as the restore applies it: a
// path below the restore folder of at most mostComponents names, so nothing inside
// more folders than one less, and of at most mostPathBytes bytes, one counted for the
// separator before each name.
std::string beyondRestore(Cause cause) {
    if (cause == Cause::nestedTooDeep)
        return localized(
            "it lies inside more than %@ folders in the backup, deeper than a restore puts back",
            {Phrasing::grouped(RestoreLimits::mostComponents - 1)});
    return localized(
        "its path in the backup is longer than %@ bytes, counting a slash before each name, "
        "longer than a restore puts back",
        {Phrasing::grouped(RestoreLimits::mostPathBytes)});
}

}  // namespace

std::string reason(const Item& item) {
    if (liesBeyondRestore(item.cause)) {
        if (!item.folder) return beyondRestore(item.cause);
        return localized("it is a folder, left out with everything in it: %@",
                         {beyondRestore(item.cause)});
    }
    switch (item.cause) {
        case Cause::noPermission:
            return localized("you do not have permission to read it");
        case Cause::diskError:
            return localized("the disk reported an error while it was being read");
        case Cause::folderCycle:
            return localized("it is a folder that contains itself");
        case Cause::nestedTooDeep:
        case Cause::pathTooLong:
        case Cause::other:
            break;
    }
    if (item.systemText.empty()) return localized("the system would not read it");
    return localized("the system said: %@", {item.systemText});
}

namespace {

// "2 folders", "1 file and 1 folder"; "7 items" where not all of them are named.
std::string counted(std::span<const Item> shown, std::uint64_t count) {
    if (count != shown.size()) return Phrasing::count(count, "item");
    const auto folders = static_cast<std::uint64_t>(
        std::count_if(shown.begin(), shown.end(), [](const Item& item) { return item.folder; }));
    const std::uint64_t files = count - folders;
    std::vector<std::string> parts;
    if (files > 0) parts.push_back(Phrasing::count(files, "file"));
    if (folders > 0) parts.push_back(Phrasing::count(folders, "folder"));
    return Phrasing::list(parts);
}

}  // namespace

// A path as a sentence shows it: whole when short, else its first folders, an ellipsis
// and its own name, so that a path thousands of bytes long still leaves a sentence to
// read. Cut only at separators.
std::string shortened(std::string_view path) {
    constexpr std::size_t longest = 160;
    constexpr std::size_t kept = 80;
    const std::size_t last = path.rfind('/');
    if (path.size() <= longest || last == std::string_view::npos || last == 0) {
        return std::string(path);
    }
    const std::size_t cut = path.rfind('/', kept);
    if (cut == std::string_view::npos || cut == 0 || cut >= last) return std::string(path);
    return std::string(path.substr(0, cut)) + "/\u2026" + std::string(path.substr(last));
}

std::optional<std::string> sentence(std::span<const Item> first, std::uint64_t count) {
    if (count == 0) return std::nullopt;
    const std::span<const Item> shown = first.first(std::min(first.size(), named));
    std::vector<std::string> parts;
    for (const Item& item : shown) {
        // Paths are raw bytes; what is shown is text.
        const std::string path = UTF8::repairing(
            {reinterpret_cast<const std::uint8_t*>(item.path.data()), item.path.size()});
        parts.push_back(shortened(path) + " (" + reason(item) + ")");
    }
    if (count > parts.size())
        parts.push_back(localized("%@ more", {Phrasing::grouped(count - parts.size())}));
    const auto beyond = std::count_if(
        shown.begin(), shown.end(), [](const Item& item) { return liesBeyondRestore(item.cause); });
    if (beyond > 0) {
        // Not "could not be read": these were read, and left out for the restore's sake.
        // A folder named says itself that everything in it is left out too.
        const std::string items = Phrasing::count(count, "item");
        std::string text =
            count == 1
                ? localized("%@ is not in this backup: %@.", {items, Phrasing::list(parts)})
                : localized("%@ are not in this backup: %@.", {items, Phrasing::list(parts)});
        text += " " + localized(
                          "A restore puts back what lies inside at most %@ folders in the "
                          "backup, on a path of at most %@ bytes, so move what lies deeper to "
                          "a folder nearer the top to back it up.",
                          {Phrasing::grouped(RestoreLimits::mostComponents - 1),
                           Phrasing::grouped(RestoreLimits::mostPathBytes)});
        if (static_cast<std::size_t>(beyond) < shown.size() || count > shown.size())
            text += " " + localized("The next backup tries again whatever could not be read.");
        return text;
    }
    const std::string files = counted(shown, count);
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
