/*
 * Settles the cause first, from the error number and then the scanner's reason, since the cause
 * decides which further detail the item carries.
 */
#include "engine/UnreadableItem.hpp"

#include "engine/fs/DirectoryScanner.hpp"
#include "engine/fs/RawPOSIX.hpp"
#include "platform/system/ProcessInfo.hpp"

namespace tandrel {

UnreadableFiles::Item unreadableItem(std::string path, int errorNumber, std::string_view reason) {
    UnreadableFiles::Item item{std::move(path), UnreadableFiles::causeOf(errorNumber), {}};
    // A matching scanner reason overrides whatever cause the error number gave, so neither detail
    // below is filled in for it.
    if (reason == DirectoryScanner::cycleReason) item.cause = UnreadableFiles::Cause::folderCycle;
    if (reason == DirectoryScanner::changedReason || reason == DirectoryScanner::vanishedReason ||
        reason == DirectoryScanner::movedReason)
        item.cause = UnreadableFiles::Cause::changedDuringBackup;
    if (item.cause == UnreadableFiles::Cause::openFilesLimit)
        item.openFilesLimit = ProcessInfo::openFilesLimit();
    // The raw text is kept only where no specific cause fits; with error number 0 it is the reason
    // itself.
    if (item.cause == UnreadableFiles::Cause::other)
        item.systemText =
            errorNumber != 0 ? RawPOSIX::systemText(errorNumber) : std::string(reason);
    return item;
}

}  // namespace tandrel
