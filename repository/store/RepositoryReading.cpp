#include "repository/store/RepositoryState.hpp"

#include "repository/browse/SnapshotReading.hpp"
#include "repository/format/PackFile.hpp"
#include "repository/format/RepositoryLayout.hpp"

#include <limits>

namespace tandrel {

RepositoryLock::Verdict Repository::State::claimWriting(std::string_view deviceName,
                                                        Date now) noexcept {
    RepositoryLock::Verdict verdict = writerLock_.claim(deviceName, now);
    if (!verdict.mayWrite()) return verdict;
    try {
        reload();
    } catch (...) {
        // The commit compares the stored head again and refuses if it moved.
    }
    discardCrashDebris(now);
    return verdict;
}

void Repository::State::heartbeat(std::string_view deviceName, Date now) noexcept {
    if (writerLock_.claim(deviceName, now).mayWrite()) discardCrashDebris(now);
}

void Repository::State::releaseWriting() noexcept {
    writerLock_.release();
}

std::int64_t Repository::State::storedBytes() {
    return size(RepositoryLayout::packsDirectory(), 0) +
           size(RepositoryLayout::indexDirectory(), 0) +
           size(RepositoryLayout::snapshotsDirectory(), 0);
}

std::int64_t Repository::State::size(const RepoPath& under, int depth) const {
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

std::optional<std::int64_t> Repository::State::freeSpaceAtPrimary() {
    return destination_->freeSpace();
}

DestinationHealth Repository::State::health() const {
    std::lock_guard lock(mutex_);
    return health_;
}

HeadRecord Repository::State::head() const {
    std::lock_guard lock(mutex_);
    return head_;
}

std::vector<SnapshotID> Repository::State::snapshotIDs() const {
    std::lock_guard lock(mutex_);
    std::vector<SnapshotID> ids;
    ids.reserve(head_.snapshots.size());
    for (const UUID& id : head_.snapshots)
        ids.emplace_back(id);
    return ids;
}

std::uint64_t Repository::State::counter() const {
    std::lock_guard lock(mutex_);
    return head_.counter;
}

std::int64_t Repository::State::blobCount() const {
    std::lock_guard lock(mutex_);
    return index_.blobCount();
}

bool Repository::State::contains(const BlobID& id) const {
    std::lock_guard lock(mutex_);
    return index_.contains(id) || inOpenPack(id);
}

SnapshotRecord Repository::State::snapshot(const SnapshotID& id) const {
    return SnapshotReading::read(id, *destination_, cipher_);
}

std::vector<std::uint8_t> Repository::State::blob(const BlobID& id) const {
    std::optional<RepositoryIndex::Location> location;
    {
        std::lock_guard lock(mutex_);
        location = index_.location(id);
    }
    if (!location) throw Error::blobNotFound(id);
    return blob(id, *location);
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
    if (entry.offset > largestPosition - entry.length)
        throw PackFile::Error::blobRangeOutOfBounds(id);
    const auto start = static_cast<std::int64_t>(entry.offset);
    destination.readInto(RepositoryLayout::pack(location.pack),
                         ByteRange{start, start + entry.length}, sealed);
    cipher.openInPlace(sealed, id, entry.type, plaintext);
}

}  // namespace tandrel
