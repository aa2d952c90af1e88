#pragma once
// Words the report of the files a backup could not read: which ones (the first few by
// path), how many more, and why, in the person's terms rather than the system's. It
// decides nothing about the backup itself: those files are left out of it, and the
// next backup tries them again. The same report names what a backup left out because
// it lies deeper than a restore puts back: readable, but not in the version either.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tandrel::UnreadableFiles {

// Why an item could not be read.
enum class Cause {
    noPermission,  // the person running the backup may not read it
    diskError,     // the device failed part way
    folderCycle,   // a folder that contains itself, not entered again
    // Read, but left out with everything in it: a restore would refuse it.
    nestedTooDeep,  // more folders deep than a restore puts back
    pathTooLong,    // a longer path than a restore puts back
    // Found by the walk, but no longer at its name when its content was read: nothing of
    // it is in the backup, and the next backup takes it where it is then.
    movedOrRemoved,
    // This account's open-files limit was reached: readable, once the limit is raised.
    openFilesLimit,
    // Moved, removed or changed while the backup read it: what the backup holds of it
    // may not be all of it, and the next backup takes it whole.
    changedDuringBackup,
    other,  // anything else: the system's own text says what
};

struct Item {
    std::string path;  // as the person knows it
    Cause cause = Cause::other;
    std::string systemText;  // the system's text, for `other`
    bool folder = false;     // a folder (that could not be listed), not a file
    // The limit in force, for `openFilesLimit`, where known (0: not known, as when read
    // back from a backup, which keeps only the cause).
    std::uint64_t openFilesLimit = 0;
    friend bool operator==(const Item&, const Item&) = default;
};

// How many items a report names before "and N more".
inline constexpr std::size_t named = 5;

// The cause an error number stands for.
Cause causeOf(int errorNumber);

// Whether the item was left out for lying past a restore's limits rather than unread.
bool liesBeyondRestore(Cause cause);
// Whether the item is left out for a reason of its own, not for being unreadable: it
// lies past a restore's limits, or it was moved or removed while the backup ran.
bool leftOutReadable(Cause cause);

// The cause as a backup keeps it ("noPermission", …), and back; a text of a later
// version that is not known here reads as `other`.
std::string_view rawValue(Cause cause);
Cause causeFromRawValue(std::string_view rawValue);

// Why one item could not be read, as a clause about "it": "you do not have permission to
// read it".
std::string reason(const Item& item);

// "1 file and 1 folder could not be read and are not in this backup: /a (you do not have
// permission to read it) and /b (…). The next backup tries them again." Names the first
// `named` of `first` and counts the rest of `count`; nothing when `count` is 0. Files and
// folders are counted as what they are where every one is named, and as items where some
// are not, whose kind is not known. Where items left out for lying past a restore's
// limits are among those named, the sentence says only that they are not in this
// backup, each with its own reason, and what brings each kind back; so does it where
// items moved or removed while the backup ran are among them. Where items that changed
// while the backup read them are among them (and none of those), it says that they may
// not be whole in this backup, and that the next backup takes them again. Where items
// that met this account's open-files limit are among those named, it says how to raise
// it.
std::optional<std::string> sentence(std::span<const Item> first, std::uint64_t count);

}  // namespace tandrel::UnreadableFiles
