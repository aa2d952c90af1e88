// The refusals of the restore root and their sentences.

#include "restore/PathSafetyViolation.hpp"

#include "core/wording/LocalizedText.hpp"

namespace tandrel {

using K = PathSafetyViolation::Kind;

// Members are initialised in the order the class declares them, so description_ has to be declared
// after the fields that description() reads. The sentence is built once here, in the wording that
// localized() gives at that moment.
PathSafetyViolation::PathSafetyViolation(Kind kind, std::string name, std::string existing,
                                         int number, std::string call, std::string underlying)
    : kind_(kind),
      name_(std::move(name)),
      existing_(std::move(existing)),
      number_(number),
      call_(std::move(call)),
      underlying_(std::move(underlying)),
      description_(description()) {}

// The factories fill just the fields that their kind's sentence uses and leave the others empty or
// zero, so a new placeholder in a sentence also needs its value passed here.
PathSafetyViolation PathSafetyViolation::reservedName(std::string name) {
    return PathSafetyViolation(K::reservedName, std::move(name));
}
// The depth travels in number_, the field that carries the limit for the two limit kinds.
PathSafetyViolation PathSafetyViolation::symlinkComponent(std::string name, int atDepth) {
    return PathSafetyViolation(K::symlinkComponent, std::move(name), {}, atDepth);
}
PathSafetyViolation PathSafetyViolation::existingSymlinkAtTarget(std::string name) {
    return PathSafetyViolation(K::existingSymlinkAtTarget, std::move(name));
}
PathSafetyViolation PathSafetyViolation::targetAlreadyExists(std::string name) {
    return PathSafetyViolation(K::targetAlreadyExists, std::move(name));
}
// The name from the backup goes into name_ and the one on disk into existing_. Swapped, the
// sentence would say that the backup holds the disk's name.
PathSafetyViolation PathSafetyViolation::nameFoldsOnThisVolume(std::string wanted,
                                                               std::string existing) {
    return PathSafetyViolation(K::nameFoldsOnThisVolume, std::move(wanted), std::move(existing));
}
PathSafetyViolation PathSafetyViolation::unexpectedNonDirectory(std::string name) {
    return PathSafetyViolation(K::unexpectedNonDirectory, std::move(name));
}
// number_ holds the limit, not the depth reached, and no entry is named.
PathSafetyViolation PathSafetyViolation::tooManyComponents(int limit) {
    return PathSafetyViolation(K::tooManyComponents, {}, {}, limit);
}
// The limit counts bytes, not letters: in UTF-8 an accented letter takes two or more.
PathSafetyViolation PathSafetyViolation::pathTooLong(int limit) {
    return PathSafetyViolation(K::pathTooLong, {}, {}, limit);
}
// The empty strings and the zero only hold the places of the name, the existing name, the number
// and the call, so that the text lands in underlying_.
PathSafetyViolation PathSafetyViolation::restoreRootUnavailable(std::string underlying) {
    return PathSafetyViolation(K::restoreRootUnavailable, {}, {}, 0, {}, std::move(underlying));
}
// The call is shown to the user as given: "a.txt", "openat" and "Permission denied" read as:
// Restoring "a.txt" failed during openat: Permission denied.
PathSafetyViolation PathSafetyViolation::ioFailure(std::string name, std::string call,
                                                   std::string underlying) {
    return PathSafetyViolation(K::ioFailure, std::move(name), {}, 0, std::move(call),
                               std::move(underlying));
}
PathSafetyViolation PathSafetyViolation::componentDoesNotExist(std::string name) {
    return PathSafetyViolation(K::componentDoesNotExist, std::move(name));
}
PathSafetyViolation PathSafetyViolation::nulByteInSymlinkTarget(std::string name) {
    return PathSafetyViolation(K::nulByteInSymlinkTarget, std::move(name));
}
PathSafetyViolation PathSafetyViolation::linkSourceDoesNotExist(std::string name) {
    return PathSafetyViolation(K::linkSourceDoesNotExist, std::move(name));
}
// This and the three factories below it take no name, so their sentences cannot tell which entry
// was refused.
PathSafetyViolation PathSafetyViolation::emptyName() {
    return PathSafetyViolation(K::emptyName);
}
PathSafetyViolation PathSafetyViolation::nulByteInName() {
    return PathSafetyViolation(K::nulByteInName);
}
PathSafetyViolation PathSafetyViolation::pathSeparatorInName() {
    return PathSafetyViolation(K::pathSeparatorInName);
}
PathSafetyViolation PathSafetyViolation::absolutePath() {
    return PathSafetyViolation(K::absolutePath);
}

PathSafetyViolation PathSafetyViolation::folderMoved(std::string name) {
    return PathSafetyViolation(K::folderMoved, std::move(name));
}

// Values in braces stand in the order of the placeholders, with %@ for a string and %lld for
// number_. There is no default case, so a compiler that warns about unhandled enumerators can
// point out a new kind without a sentence.
std::string PathSafetyViolation::description() const {
    switch (kind_) {
        case K::reservedName:
            return localized(
                "An entry name in this backup is \"%@\", which is reserved and refused as a "
                "filename.",
                {name_});
        // For "link" at depth 2 the sentence begins: The entry "link" at depth 2 is a symlink.
        case K::symlinkComponent:
            return localized(
                "The entry \"%@\" at depth %lld is a symlink. Restoring through a symlink is "
                "refused, because a "
                "planted symlink could redirect the restore outside the folder you chose.",
                {name_, number_});
        // Unlike symlinkComponent, this gives no depth: the link stands where the entry itself
        // would go, not on the way to it.
        case K::existingSymlinkAtTarget:
            return localized(
                "A file or folder named \"%@\" already exists at the restore target and is a "
                "symlink. It will not "
                "be followed or replaced.",
                {name_});
        case K::targetAlreadyExists:
            return localized("A file or folder named \"%@\" already exists at the restore target.",
                             {name_});
        // An example is "Readme" in the backup and "README" on a disk that ignores case: name_
        // comes first, then existing_.
        case K::nameFoldsOnThisVolume:
            return localized(
                "This backup contains \"%@\", but the disk you are restoring to already has \"%@\" "
                "and treats the "
                "two names as the same file. Restore to a case-sensitive disk to get both.",
                {name_, existing_});
        case K::unexpectedNonDirectory:
            return localized(
                "The entry \"%@\" was expected to be a folder, but something else already exists "
                "there.",
                {name_});
        case K::tooManyComponents:
            return localized(
                "This entry is nested deeper than %lld levels, which is refused as a safety limit.",
                {number_});
        case K::pathTooLong:
            return localized(
                "This entry's path is longer than %lld bytes, which is refused as a safety limit.",
                {number_});
        // The sentence puts its own full stop after the underlying text, so that text should come
        // without one; the same holds for ioFailure.
        case K::restoreRootUnavailable:
            return localized("The chosen restore folder could not be opened: %@.", {underlying_});
        case K::ioFailure:
            return localized("Restoring \"%@\" failed during %@: %@.", {name_, call_, underlying_});
        // The missing name is one in the restore target, not in the backup.
        case K::componentDoesNotExist:
            return localized(
                "\"%@\" does not exist in the restore target yet, so nothing can be linked through "
                "it.",
                {name_});
        // The name is that of the link, and its target is not shown. System calls that take C
        // strings would end such a target at the NUL, so "a", NUL, "b" would become a link to "a".
        case K::nulByteInSymlinkTarget:
            return localized(
                "The symlink \"%@\" in this backup has a NUL byte in its target, which is not a "
                "valid target on "
                "any real filesystem.",
                {name_});
        // A hard link needs its source on disk first, so this kind depends on the order of the
        // restore; the name is the source's, not the new link's.
        case K::linkSourceDoesNotExist:
            return localized(
                "\"%@\" was supposed to already be restored so a hard link could point at it, but "
                "it is not "
                "there.",
                {name_});
        case K::emptyName:
            return localized(
                "An entry name in this backup is empty, which is not a valid filename.");
        case K::nulByteInName:
            return localized(
                "An entry name in this backup contains a NUL byte, which is not a valid filename.");
        // A name such as "/etc" fits both this sentence and the absolutePath one, so whoever
        // raises the refusal decides which the user reads.
        case K::pathSeparatorInName:
            return localized(
                "An entry name in this backup contains a path separator, so it cannot be a single "
                "path component.");
        case K::absolutePath:
            return localized(
                "An entry name in this backup begins with a path separator, which would make it an "
                "absolute path.");
        // The name is the folder's, not that of the entry that was to go into it. What was
        // restored before the move is not mentioned as undone.
        case K::folderMoved:
            return localized(
                "The folder \"%@\" was moved or replaced while it was being restored, so nothing "
                "more was put into it.",
                {name_});
    }
    // Reached only if kind_ holds a value outside the cases above; the sentence is then empty.
    return {};
}

// These sentences report an entry left out, not a refusal. The four differ only in the file type
// they name, so a change to the shared wording has to be made in each case.
std::string SpecialFileOutcome::description() const {
    switch (kind) {
        case Kind::skippedFIFO:
            return localized(
                "\"%@\" was a named pipe (FIFO) in the backup. It was not recreated: Tandrel does "
                "not recreate "
                "special file types on restore.",
                {name});
        case Kind::skippedSocket:
            return localized(
                "\"%@\" was a Unix domain socket in the backup. It was not recreated: Tandrel does "
                "not recreate "
                "special file types on restore.",
                {name});
        case Kind::skippedCharacterDevice:
            return localized(
                "\"%@\" was a character device in the backup. It was not recreated: Tandrel does "
                "not recreate "
                "special file types on restore.",
                {name});
        case Kind::skippedBlockDevice:
            return localized(
                "\"%@\" was a block device in the backup. It was not recreated: Tandrel does not "
                "recreate special "
                "file types on restore.",
                {name});
    }
    // As above, a value outside the enumerators gives an empty sentence.
    return {};
}

}  // namespace tandrel
