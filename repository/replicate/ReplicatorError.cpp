/*
 * Builds the errors that replication throws and the two texts they give: a localized sentence for
 * the user and a short form for streams. The factories pass a kind and two repository identifiers
 * to the private constructor, which picks the sentence by kind alone and keeps it for what(). The
 * stream form leaves the sentence out and writes the kind with its identifiers in hex.
 */
#include "repository/replicate/Replicator.hpp"

#include "core/wording/LocalizedText.hpp"

namespace tandrel {

namespace {

std::string sentenceOf(Replicator::Error::Kind kind) {
    if (kind == Replicator::Error::Kind::stopped)
        return localized(
            "The update of this copy was stopped before it ended. What it copied is kept, and "
            "the next update copies the rest.");
    if (kind == Replicator::Error::Kind::copyInUse)
        return localized(
            "Tandrel is already writing to this copy on this computer. Two writing to one copy "
            "at once could leave it out of step, so nothing was written to it this time; the "
            "next update brings it up to date.");
    if (kind == Replicator::Error::Kind::notExcluded)
        return localized(
            "Tandrel did not write to this copy: it cannot make sure that no other Tandrel of "
            "yours on this computer writes to it at the same time, and two writing at once "
            "could leave it out of step. It keeps that watch in folders of your account's "
            "alone, and cannot use one it needs.");
    if (kind == Replicator::Error::Kind::primaryOlder)
        return localized(
            "This backup is older than that copy: the copy holds backups this one lacks, so "
            "nothing was written to it. Bring them back from the copy, or let them go.");
    // Reached by foreignRepository, which is not tested for: a kind added without a branch of its
    // own above would get this sentence.
    return localized(
        "That location already holds a DIFFERENT Tandrel backup. Copying into it "
        "would mix two backups "
        "together, so nothing was written. Choose an empty folder, or a location "
        "that already holds this "
        "same backup.");
}

}  // namespace

// The sentence is made here, where allocating may throw, so that what() can stay noexcept.
Replicator::Error::Error(Kind kind, const RepositoryID& expected, const RepositoryID& found)
    : kind_(kind), expected_(expected), found_(found), sentence_(sentenceOf(kind)) {}

// Both identifiers are the same, as the copy belongs to this very repository; only
// foreignRepository takes two.
Replicator::Error Replicator::Error::primaryOlder(const RepositoryID& repository) {
    return Error(Kind::primaryOlder, repository, repository);
}

Replicator::Error Replicator::Error::copyInUse(const RepositoryID& repository) {
    return Error(Kind::copyInUse, repository, repository);
}

Replicator::Error Replicator::Error::notExcluded(const RepositoryID& repository,
                                                 const std::string& why) {
    Error error(Kind::notExcluded, repository, repository);
    // An empty reason adds nothing, not even the blank. Equality compares kind and identifiers, so
    // two of these errors with different reasons still compare equal.
    if (!why.empty()) error.sentence_ += " " + why;
    return error;
}

Replicator::Error Replicator::Error::stopped(const RepositoryID& repository) {
    return Error(Kind::stopped, repository, repository);
}

Replicator::Error Replicator::Error::foreignRepository(const RepositoryID& expected,
                                                       const RepositoryID& found) {
    return Error(Kind::foreignRepository, expected, found);
}

const char* Replicator::Error::what() const noexcept {
    // The pointer is into this error's own string: it holds only while the error lives and is not
    // assigned to.
    return sentence_.c_str();
}

std::ostream& operator<<(std::ostream& stream, const Replicator::Error& error) {
    if (error.kind() == Replicator::Error::Kind::primaryOlder)
        return stream << "primaryOlder(" << error.expected().hex() << ")";
    if (error.kind() == Replicator::Error::Kind::copyInUse)
        return stream << "copyInUse(" << error.expected().hex() << ")";
    if (error.kind() == Replicator::Error::Kind::notExcluded)
        return stream << "notExcluded(" << error.expected().hex() << ")";
    if (error.kind() == Replicator::Error::Kind::stopped)
        return stream << "stopped(" << error.expected().hex() << ")";
    // The one form with both identifiers, since here they differ; the last return also takes a
    // kind that has no branch above.
    return stream << "foreignRepository(expected: " << error.expected().hex()
                  << ", found: " << error.found().hex() << ")";
}

}  // namespace tandrel
