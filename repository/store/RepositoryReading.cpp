/*
 * Answers what a repository holds, from the state in memory or from the destination, and takes,
 * renews and gives up the claim that writing rests on. Questions about the head, the health and
 * the index copy their answer out under mutex_; sizes, free space and snapshot records come from
 * the destination without it. A claim is followed by a reload of the view, and the helpers that
 * test it later turn a verdict that forbids writing into WritingRefused.
 */
#include "repository/store/RepositoryState.hpp"

#include "repository/browse/SnapshotReading.hpp"
#include "repository/format/PackFile.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/prune/RepositoryPruneStore.hpp"

#include <limits>

namespace tandrel {

RepositoryLock::Verdict Repository::claimWriting(std::string_view deviceName, Date now) noexcept {
    const std::lock_guard claiming(state_->claiming_);
    RepositoryLock::Verdict verdict = state_->writerLock_.claim(deviceName, now);
    // A refused claim comes back as a verdict, not an exception, and leaves the view as it was.
    if (!verdict.mayWrite()) return verdict;
    try {
        reload();
    } catch (...) {
        // A backup or a removal on the view held before might count on what another
        // writer removed since: nothing is written until the location reads again.
        state_->writerLock_.release();
        return RepositoryLock::Verdict::notReread();
    }
    state_->discardCrashDebris(now);
    return verdict;
}

RepositoryLock::Verdict Repository::heartbeat(std::string_view deviceName, Date now) noexcept {
    RepositoryLock::Verdict verdict = state_->writerLock_.renew(deviceName, now);
    // Once the renewal is refused, tmp/ is left alone, because the staging files there may be
    // another writer's.
    if (verdict.mayWrite()) state_->discardCrashDebris(now);
    return verdict;
}

void Repository::State::stillClaimed() const {
    const RepositoryLock::Verdict standing = writerLock_.standing();
    if (!standing.mayWrite()) throw WritingRefused(standing);
}

void Repository::State::confirmClaim() {
    if (writerLock_.standing().kind() == RepositoryLock::Verdict::Kind::free) return;
    const RepositoryLock::Verdict verdict = writerLock_.confirm(Date::repositoryNow());
    if (!verdict.mayWrite()) throw WritingRefused(verdict);
}

void Repository::State::confirmBeforeRemoving() {
    if (writerLock_.standing().kind() == RepositoryLock::Verdict::Kind::free) return;
    const RepositoryLock::Verdict verdict =
        writerLock_.confirmBeforeRemoving(Date::repositoryNow());
    if (!verdict.mayWrite()) throw WritingRefused(verdict);
}

void Repository::setWriterLockTiming(WriterLock::Timing timing) {
    state_->writerLock_.setTiming(std::move(timing));
}

void Repository::releaseWriting() noexcept {
    state_->writerLock_.release();
}

std::int64_t Repository::storedBytes() {
    return state_->size(RepositoryLayout::packsDirectory(), 0) +
           state_->size(RepositoryLayout::indexDirectory(), 0) +
           state_->size(RepositoryLayout::snapshotsDirectory(), 0);
}

// Adds up the files below a folder without asking which entries are folders: an entry whose own
// listing has something in it is descended into, and any other is measured as a file, counting 0
// when it has no size. Failing to list the folder itself is thrown to the caller.
std::int64_t Repository::State::size(const RepoPath& under, int depth) const {
    // Bounds the descent: from packs/ at depth 0, packs/a/b/c is still measured at depth 2, while
    // a folder c with entries would be entered at depth 3 and add nothing.
    if (depth > 2) return 0;
    std::int64_t total = 0;
    for (const RepoPath& entry : destination_->list(under)) {
        std::vector<RepoPath> below;
        try {
            below = destination_->list(entry);
        } catch (...) {
            // An entry that cannot be listed is measured as a file.
        }
        total += below.empty() ? destination_->size(entry).value_or(0) : size(entry, depth + 1);
    }
    return total;
}

std::optional<std::int64_t> Repository::freeSpaceAtPrimary() {
    return state_->destination_->freeSpace();
}

DestinationHealth Repository::health() const {
    std::lock_guard lock(state_->mutex_);
    return state_->health_;
}

HeadRecord Repository::head() const {
    std::lock_guard lock(state_->mutex_);
    return state_->head_;
}

std::vector<SnapshotID> Repository::snapshotIDs() const {
    std::lock_guard lock(state_->mutex_);
    std::vector<SnapshotID> ids;
    ids.reserve(state_->head_.snapshots.size());
    for (const UUID& id : state_->head_.snapshots)
        ids.emplace_back(id);
    return ids;
}

std::uint64_t Repository::counter() const {
    std::lock_guard lock(state_->mutex_);
    return state_->head_.counter;
}

std::int64_t Repository::blobCount() const {
    std::lock_guard lock(state_->mutex_);
    return state_->index_.blobCount();
}

bool Repository::contains(const BlobID& id) const {
    std::lock_guard lock(state_->mutex_);
    // A copy known damaged does not count, so a blob can have a place in the index and still be
    // answered with false here.
    return state_->indexesSound(id) || state_->inOpenPack(id);
}

SnapshotRecord Repository::snapshot(const SnapshotID& id) const {
    return SnapshotReading::read(id, *state_->destination_, state_->cipher_);
}

std::vector<std::uint8_t> Repository::blob(const BlobID& id) const {
    std::optional<RepositoryIndex::Location> location;
    {
        // The lock covers only the lookup: the location is copied out, so a slow read from the
        // destination holds up nobody waiting for the state.
        std::lock_guard lock(state_->mutex_);
        location = state_->index_.location(id);
    }
    // Only the index is asked, so a blob that lies in the open pack alone is not found here,
    // although contains() answers true for it.
    if (!location) throw Error::blobNotFound(id);
    return state_->blob(id, *location);
}

std::vector<std::uint8_t> Repository::State::blob(const BlobID& id,
                                                  const RepositoryIndex::Location& location,
                                                  Destination& destination,
                                                  const BlobCipher& cipher) {
    std::vector<std::uint8_t> sealed;
    std::vector<std::uint8_t> plaintext;
    openAt(id, location, destination, cipher, sealed, plaintext);
    return plaintext;
}

void Repository::State::openAt(const BlobID& id, const RepositoryIndex::Location& location,
                               Destination& destination, const BlobCipher& cipher,
                               std::vector<std::uint8_t>& sealed,
                               std::vector<std::uint8_t>& plaintext) {
    // Index entries come from outside: a range that cannot be a file position is refused.
    const PackFile::Entry& entry = location.entry;
    constexpr auto largestPosition =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Subtracting avoids forming offset + length, which could wrap round for a huge offset. With a
    // length of 100, the last offset accepted is largestPosition - 100, whose range ends exactly
    // at largestPosition; the cast and the sum below rely on this.
    if (entry.offset > largestPosition - entry.length)
        throw PackFile::Error::blobRangeOutOfBounds(id);
    const auto start = static_cast<std::int64_t>(entry.offset);
    destination.readInto(RepositoryLayout::pack(location.pack),
                         ByteRange{start, start + entry.length}, sealed);
    cipher.openInPlace(sealed, id, entry.type, plaintext);
}

}  // namespace tandrel
