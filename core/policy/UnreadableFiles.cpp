#include "core/policy/UnreadableFiles.hpp"

#include "core/model/RestoreLimits.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/OpenFilesLimit.hpp"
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
        case EMFILE:
            return Cause::openFilesLimit;
        default:
            return Cause::other;
    }
}

bool liesBeyondRestore(Cause cause) {
    return cause == Cause::nestedTooDeep || cause == Cause::pathTooLong;
}

bool leftOutReadable(Cause cause) {
    return liesBeyondRestore(cause) || cause == Cause::movedOrRemoved;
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
        case Cause::movedOrRemoved:
            return "movedOrRemoved";
        case Cause::openFilesLimit:
            return "openFilesLimit";
        case Cause::changedDuringBackup:
            return "changedDuringBackup";
        case Cause::other:
            break;
    }
    return "other";
}

Cause causeFromRawValue(std::string_view rawValue) {
    for (const Cause cause : {Cause::noPermission, Cause::diskError, Cause::folderCycle,
                              Cause::nestedTooDeep, Cause::pathTooLong, Cause::movedOrRemoved,
                              Cause::openFilesLimit, Cause::changedDuringBackup})
        if (UnreadableFiles::rawValue(cause) == rawValue) return cause;
    return Cause::other;
}

std::string reason(const Item& item) {
    switch (item.cause) {
        case Cause::noPermission:
            return localized("you do not have permission to read it");
        case Cause::diskError:
            return localized("the disk reported an error while it was being read");
        case Cause::folderCycle:
            return localized("it is a folder that contains itself");
        case Cause::nestedTooDeep:
            return localized("it lies more than %@ folders deep, deeper than a restore puts back",
                             {Phrasing::grouped(RestoreLimits::mostComponents)});
        case Cause::pathTooLong:
            return localized("its path is longer than %@ bytes, longer than a restore puts back",
                             {Phrasing::grouped(RestoreLimits::mostPathBytes)});
        case Cause::movedOrRemoved:
            return localized(
                "it was moved or removed while this backup ran, and the next backup takes it "
                "where it is then");
        case Cause::openFilesLimit:
            return OpenFilesLimit::reason(item.openFilesLimit);
        case Cause::changedDuringBackup:
            return localized("it changed while this backup was reading it");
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

// The sentence but for what raises the open-files limit.
std::optional<std::string> told(std::span<const Item> first, std::uint64_t count) {
    if (count == 0) return std::nullopt;
    const std::span<const Item> shown = first.first(std::min(first.size(), named));
    std::vector<std::string> parts;
    for (const Item& item : shown) {
        parts.push_back(Phrasing::path(item.path) + " (" + reason(item) + ")");
    }
    if (count > parts.size())
        parts.push_back(localized("%@ more", {Phrasing::grouped(count - parts.size())}));
    const auto readable = std::count_if(
        shown.begin(), shown.end(), [](const Item& item) { return leftOutReadable(item.cause); });
    if (readable > 0) {
        // Not "could not be read": these were left out for the restore's sake, or were
        // no longer there to be read. Whether a file or a folder lies past the limit is
        // not looked at.
        const bool beyond = std::any_of(shown.begin(), shown.end(), [](const Item& item) {
            return liesBeyondRestore(item.cause);
        });
        const std::string items = beyond ? Phrasing::count(count, "item") : counted(shown, count);
        std::string text =
            count == 1
                ? localized("%@ is not in this backup: %@.", {items, Phrasing::list(parts)})
                : localized("%@ are not in this backup: %@.", {items, Phrasing::list(parts)});
        if (beyond)
            text += " " + localized(
                              "A restore puts back no more than %@ folders deep and %@ bytes of "
                              "path, so move what lies deeper to a folder nearer the top to back "
                              "it up.",
                              {Phrasing::grouped(RestoreLimits::mostComponents),
                               Phrasing::grouped(RestoreLimits::mostPathBytes)});
        const bool changedToo = std::any_of(shown.begin(), shown.end(), [](const Item& item) {
            return item.cause == Cause::changedDuringBackup;
        });
        if (changedToo)
            text += " " + localized(
                              "The next backup takes again whatever changed or could not "
                              "be read.");
        else if (static_cast<std::size_t>(readable) < shown.size() || count > shown.size())
            text += " " + localized("The next backup tries again whatever could not be read.");
        return text;
    }
    const std::string files = counted(shown, count);
    const auto changed = std::count_if(shown.begin(), shown.end(), [](const Item& item) {
        return item.cause == Cause::changedDuringBackup;
    });
    if (changed > 0) {
        // Not "could not be read": part of each may be in this backup, or all of it.
        std::string text =
            localized("%@ may not be whole in this backup: %@.", {files, Phrasing::list(parts)});
        if (static_cast<std::size_t>(changed) < shown.size() || count > shown.size())
            text += " " + localized(
                              "The next backup takes again whatever changed or could not "
                              "be read.");
        else if (count == 1)
            text += " " + localized("The next backup takes it whole.");
        else
            text += " " + localized("The next backup takes them whole.");
        return text;
    }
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

}  // namespace

std::optional<std::string> sentence(std::span<const Item> first, std::uint64_t count) {
    std::optional<std::string> text = told(first, count);
    const std::span<const Item> shown = first.first(std::min(first.size(), named));
    // The next backup meets the same limit unless the person raises it.
    const auto limited = std::find_if(shown.begin(), shown.end(), [](const Item& item) {
        return item.cause == Cause::openFilesLimit;
    });
    if (text && limited != shown.end())
        *text += " " + localized("To have those that met this account's open-files limit, %@.",
                                 {OpenFilesLimit::howToRaise(limited->openFilesLimit)});
    return text;
}

}  // namespace tandrel::UnreadableFiles
