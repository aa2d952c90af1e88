#include "repository/store/RepositoryState.hpp"

#include "core/util/Clock.hpp"
#include "platform/crypto/SHA256.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/store/PackReader.hpp"
#include "repository/store/RepositoryFiles.hpp"
#include "storage/BlockingIO.hpp"
#include "storage/StorageServiceFailure.hpp"

#include <algorithm>
#include <array>
#include <future>

namespace tandrel {

namespace {

// Where the first packs of a run close, as a right shift of the pack size (8, 16 and
// 32 MiB of 64), and then every one: a destination that holds a whole pack before
// sending it has nothing to send until the first one is full, so the first ones are
// small and the server has work within a fraction of a second. Any size up to the
// target makes a valid pack.
constexpr std::array<int, 4> firstPacksShift = {3, 2, 1, 0};

std::vector<std::uint8_t> deviceBytes(const DeviceID& id) {
    return {id.bytes().begin(), id.bytes().end()};
}

}  // namespace

void Repository::setLimits(const Limits& limits) {
    std::lock_guard lock(state_->mutex_);
    state_->limits_.packBytes = std::min(limits.packBytes, RepositoryFormat::packTargetBytes);
    state_->limits_.packBlobs = std::min(limits.packBlobs, RepositoryFormat::packMostBlobs);
    state_->limits_.indexEntries =
        std::min(limits.indexEntries, RepositoryFormat::indexFileEntries);
    state_->limits_.handOverBytes = std::min(limits.handOverBytes, Limits{}.handOverBytes);
}

bool Repository::State::isHeld(const BlobID& id) const {
    // A blob known damaged is stored again, not counted on.
    if (indexesSound(id) || inOpenPack(id)) return true;
    return std::any_of(packsInFlight_.begin(), packsInFlight_.end(),
                       [&](const auto& pack) { return pack->writer->contains(id); });
}

Repository::Stored Repository::store(std::span<const std::uint8_t> data, BlobType type) {
    const BlobID id = state_->cipher_.identity(data);
    std::lock_guard lock(state_->mutex_);
    if (state_->isHeld(id)) return {id, false};
    Stored result{id, false};
    state_->sealAndPlace(data, id, type, result);
    return result;
}

void Repository::State::sealAndPlace(std::span<const std::uint8_t> data, const BlobID& id,
                                     BlobType type, Stored& result) {
    const std::size_t room = BlobCipher::mostSealedBytes(data.size());
    UninitializedBytes sealed = sealedBuffers_.take(room);
    sealed.resize(room);
    sealed.resize(cipher_.sealInto(data, id, type, sealed));
    place(id, type, sealed, result);
    sealedBuffers_.give(std::move(sealed));
}

void Repository::State::place(const BlobID& id, BlobType type, std::span<const std::uint8_t> sealed,
                              Stored& result, FullPack fullPack) {
    if (isHeld(id)) return;
    openPack().addSealed(id, type, sealed);
    result.isNew = true;
    if (!openPack_->isFull()) return;
    if (fullPack == FullPack::writtenInBackground) {
        sealOpenPackInBackground();
    } else {
        sealOpenPack();
    }
}

PackWriter& Repository::State::openPack() {
    if (!openPack_) {
        auto stream = std::make_shared<PackStream>(destination_->openStaging(), pieceBuffers_);
        const std::int64_t fullAt = stream->holdsWholePack()
                                        ? limits_.packBytes >> firstPacksShift.at(packsOpened_)
                                        : limits_.packBytes;
        packsOpened_ = std::min(packsOpened_ + 1, firstPacksShift.size() - 1);
        openPack_ =
            std::make_unique<PackWriter>(cipher_, std::move(stream), fullAt, limits_.packBlobs);
    }
    return *openPack_;
}

void Repository::State::sealOpenPack() {
    settlePacksInFlight();
    // Blobs of a pack whose check failed were reported stored: it is checked again
    // first, and nothing more is sealed while it fails.
    while (!uncheckedPacks_.empty()) {
        PackOutcome outcome;
        outcome.inPlace = true;
        try {
            checkWritten(uncheckedPacks_.front(), outcome, readBack_);
        } catch (...) {
            if (outcome.fault) health_.recordFault(*outcome.fault, Clock::system().now());
            if (!outcome.inPlace) {
                lostBlobs_ = std::current_exception();
                uncheckedPacks_.erase(uncheckedPacks_.begin());
            }
            throw;
        }
        admit(uncheckedPacks_.front());
        uncheckedPacks_.erase(uncheckedPacks_.begin());
        if (unflushedEntryCount_ >= limits_.indexEntries) flushPendingIndex();
    }
    if (!openPack_ || openPack_->blobCount() == 0) return;

    // The next blob starts a fresh pack, whatever becomes of this one.
    const std::unique_ptr<PackWriter> taken = std::move(openPack_);
    std::optional<PackWriter::Finished> finished;
    try {
        finished.emplace(taken->finish());
    } catch (...) {
        lostBlobs_ = std::current_exception();
        throw;
    }
    PackOutcome outcome;
    try {
        writeAndVerify(*finished, outcome);
    } catch (...) {
        keepFailed(&*finished, outcome);
    }
    if (unflushedEntryCount_ >= limits_.indexEntries) flushPendingIndex();
}

void Repository::State::keepFailed(PackWriter::Finished* pack, const PackOutcome& outcome) {
    if (pack && outcome.inPlace) {
        pack->stream = nullptr;
        uncheckedPacks_.push_back(std::move(*pack));
    } else {
        lostBlobs_ = std::current_exception();
    }
    throw;
}

void Repository::State::writeAndVerify(const PackWriter::Finished& pack, PackOutcome& outcome) {
    try {
        writeAndCheck(pack, outcome);
    } catch (...) {
        if (outcome.fault) health_.recordFault(*outcome.fault, Clock::system().now());
        throw;
    }
    admit(pack);
}

void Repository::State::writeAndCheck(const PackWriter::Finished& pack, PackOutcome& outcome) {
    putInPlace(pack, outcome);
    checkWritten(pack, outcome, readBack_);
}

void Repository::State::putInPlace(const PackWriter::Finished& pack, PackOutcome& outcome) {
    // A claim lost under this writer stops it before it writes anything more.
    stillClaimed();
    const RepoPath path = RepositoryLayout::pack(pack.id);
    if (pack.stream) {
        pack.stream->commitAs(path);
    } else {
        write(pack.bytes, path, *destination_);
    }
    outcome.inPlace = true;
}

void Repository::State::checkWritten(const PackWriter::Finished& pack, PackOutcome& outcome,
                                     std::vector<std::uint8_t>& slice) {
    // The written bytes hash to the pack's name and form a sound pack, so a read-back
    // that hashes to it passes every check of a pack reader. Hashing slice by slice
    // needs one slice of memory instead of a second pack. On a difference the whole
    // file is checked, for the exact failure.
    // The stream's bytes hash to the pack's name: a storage that confirmed it keeps
    // exactly those bytes leaves nothing for a read-back to find.
    if (pack.stream && pack.stream->storedAsSent()) return;
    const RepoPath path = RepositoryLayout::pack(pack.id);
    PackID read = pack.id;
    try {
        const std::optional<std::int64_t> size = destination_->size(path);
        if (!size) {
            // The storage took the pack and keeps nothing under its name: its blobs are
            // lost, not damaged, and nothing stored there is worse for it.
            outcome.inPlace = false;
            throw Error::packNotKept(pack.id);
        }
        const bool same = *size == pack.byteCount;
        if (same) read = hashOfWritten(path, pack.byteCount, slice);
        if (same && read == pack.id) return;
        const std::vector<std::uint8_t> whole =
            RepositoryFiles::readWhole(*destination_, path, RepositoryFormat::Largest::pack);
        const PackID stored = packIDHashing(whole);
        if (stored == pack.id) {
            // Sound where it lies: the first reading was wrong, and the next check may pass.
            outcome.fault = DestinationHealth::Fault::badRead;
            throw PackFile::Error::hashMismatch(pack.id, read);
        }
        outcome.inPlace = false;
        try {
            destination_->remove(path);
        } catch (...) {
            // Unlisted in any index, it is only space; a rebuild of the index checks it.
        }
        outcome.fault = DestinationHealth::Fault::badRead;
        PackReader::check(whole, pack.id, cipher_);
        throw PackFile::Error::hashMismatch(pack.id, stored);
    } catch (const PackFile::Error&) {
        outcome.fault = DestinationHealth::Fault::badRead;
        throw;
    } catch (...) {
        if (!outcome.fault) outcome.fault = DestinationHealth::Fault::disappeared;
        throw;
    }
}

PackID Repository::State::hashOfWritten(const RepoPath& path, std::int64_t total,
                                        std::vector<std::uint8_t>& slice) {
    // Each slice is read while the one before it is hashed: the hash alone keeps a
    // processor busy, and a pack's check is what the last pack of a run waits for.
    std::vector<std::uint8_t> next = pieceBuffers_.take();
    std::future<void> reading;
    const auto readAhead = [&](std::int64_t offset) {
        const std::int64_t end = std::min(total, offset + readBackSlice);
        const auto read = [this, &path, &next, offset, end] {
            destination_->readInto(path, ByteRange{offset, end}, next);
        };
        // On one of the pool's own threads the read runs in place: waiting there for
        // another of them could wait for ever.
        if (BlockingIO::pool().isWorkerThread()) {
            read();
            std::promise<void> done;
            done.set_value();
            reading = done.get_future();
            return;
        }
        reading = BlockingIO::pool().submit(read);
    };
    SHA256 hash;
    try {
        if (total > 0) readAhead(0);
        for (std::int64_t offset = 0; offset < total; offset += readBackSlice) {
            reading.get();
            slice.swap(next);
            if (offset + readBackSlice < total) readAhead(offset + readBackSlice);
            hash.update(slice);
        }
    } catch (...) {
        // The read under way writes into `next`: it must end before `next` goes.
        if (reading.valid()) reading.wait();
        pieceBuffers_.give(std::move(next));
        throw;
    }
    pieceBuffers_.give(std::move(next));
    return PackID(hash.finalize());
}

void Repository::State::admit(const PackWriter::Finished& pack) {
    health_.recordGood();
    IndexFile::Section section{pack.id, pack.entries};
    unconfirmedPacks_.emplace(pack.id, pack.byteCount);
    index_.merge({section}, damage_);
    unflushedEntryCount_ += static_cast<std::int64_t>(section.entries.size());
    unflushedSections_.push_back(std::move(section));
}

std::unordered_set<PackID> Repository::State::packsNotKept() {
    std::unordered_map<RepoPath, std::vector<PackID>> byFolder;
    for (const auto& [pack, bytes] : unconfirmedPacks_) {
        std::vector<std::string> folder = RepositoryLayout::pack(pack).components();
        folder.pop_back();
        byFolder[*RepoPath::make(std::move(folder))].push_back(pack);
    }
    std::unordered_set<PackID> lost;
    for (const auto& [folder, packs] : byFolder) {
        std::unordered_map<RepoPath, std::optional<std::int64_t>> listed;
        for (ListedFile& entry : destination_->listSized(folder))
            listed.emplace(std::move(entry.path), entry.size);
        for (const PackID& pack : packs) {
            const auto entry = listed.find(RepositoryLayout::pack(pack));
            if (entry == listed.end() ||
                (entry->second && *entry->second != unconfirmedPacks_.at(pack)))
                lost.insert(pack);
        }
    }
    return lost;
}

void Repository::State::flushPendingIndex() {
    if (unflushedSections_.empty()) return;
    // A server may answer an upload as kept and keep nothing, or other bytes: the
    // packs written since the last look are listed first, one listing a folder, and
    // an index file never names one that is not there as written.
    const std::unordered_set<PackID> lost = packsNotKept();
    unconfirmedPacks_.clear();
    if (!lost.empty()) {
        forgetPacks(lost);
        for (const PackID& pack : lost) {
            try {
                destination_->remove(RepositoryLayout::pack(pack));
            } catch (...) {
                // What is left there is in no index file; a rebuild checks it.
            }
        }
        lostBlobs_ = std::make_exception_ptr(Error::packNotKept(*lost.begin()));
        if (!unflushedSections_.empty()) writeIndexFile();
        std::rethrow_exception(lostBlobs_);
    }
    writeIndexFile();
}

void Repository::State::writeIndexFile() {
    // Exactly what this file holds leaves the list, whatever joined it meanwhile.
    const std::size_t written = unflushedSections_.size();
    const std::int64_t writtenEntries = unflushedEntryCount_;
    const std::vector<std::uint8_t> sealed =
        cipher_.sealMetadata(IndexFile::encode(unflushedSections_));
    stillClaimed();
    write(sealed, RepositoryLayout::index(UUID::random()), *destination_);
    for (std::size_t section = 0; section < written; ++section)
        recoveredPacks_.erase(unflushedSections_[section].pack);
    unflushedSections_.erase(unflushedSections_.begin(),
                             unflushedSections_.begin() + static_cast<std::ptrdiff_t>(written));
    unflushedEntryCount_ -= writtenEntries;
}

void Repository::beginRun() {
    std::lock_guard lock(state_->mutex_);
    state_->lostBlobs_ = nullptr;
}

SnapshotID Repository::commit(const BlobID& rootTree, const std::vector<SnapshotSource>& sources,
                              const SnapshotStats& stats, const std::set<SnapshotFlag>& flags,
                              std::string_view deviceName,
                              const std::vector<std::string>& excludeRules,
                              std::optional<SnapshotID> parent, Date now,
                              std::span<const UnreadableFiles::Item> unreadable) {
    {
        std::lock_guard lock(state_->mutex_);
        if (state_->lostBlobs_) std::rethrow_exception(state_->lostBlobs_);
        // The last pack is put in place while the one before it is still read back.
        state_->sealOpenPackInBackground();
        state_->sealOpenPack();
        state_->flushPendingIndex();
        // The next head is built on the one this object read: it must still be the
        // stored one, or another writer's snapshot would vanish from the list.
        if (state_->storedHead().counter != state_->head_.counter) throw Error::headChanged();
        // Nothing becomes visible under a lock another device holds now: it may have
        // removed what this snapshot reaches.
        state_->confirmClaim();

        const SnapshotID id(UUID::random());
        const std::string platform = State::hostPlatform();
        const SnapshotRecord record = SnapshotRecord::committed(
            id,
            {state_->head_.counter + 1, state_->deviceID_, deviceName, platform,
             state_->appVersion_},
            rootTree, sources, stats, flags, excludeRules, parent, now, unreadable);
        write(SignedFile::seal(record, state_->keys_, state_->cipher_),
              RepositoryLayout::snapshot(id), *state_->destination_);

        std::vector<UUID> listed = state_->head_.snapshots;
        listed.push_back(id.value());
        HeadRecord next(state_->head_.counter + 1, std::move(listed), now,
                        deviceBytes(state_->deviceID_));
        state_->writeNextHead(next, id);
        // A writer that wrote its head over this one at the same moment leaves this
        // snapshot unlisted; the caller then commits it again after that head.
        std::optional<HeadRecord> stored;
        try {
            stored = state_->storedHead();
        } catch (...) {
            // The head was written; a read that fails now proves nothing against it.
        }
        if (stored && std::find(stored->snapshots.begin(), stored->snapshots.end(), id.value()) ==
                          stored->snapshots.end()) {
            throw Error::headChanged();
        }
        state_->head_ = std::move(next);
        writeReadMe(*state_->destination_, state_->appVersion_, state_->config_.kdf.has_value());
        state_->readBack_ = {};
        state_->checkListed(RepositoryLayout::snapshotsDirectory(), RepositoryLayout::snapshot(id));
        return id;
    }
}

void Repository::State::writeNextHead(const HeadRecord& next, const SnapshotID& snapshot) {
    const std::vector<std::uint8_t> sealed = SignedFile::seal(next, keys_, cipher_);
    const auto lists = [&snapshot](const HeadRecord& head) {
        return std::find(head.snapshots.begin(), head.snapshots.end(), snapshot.value()) !=
               head.snapshots.end();
    };
    // The destination waits between its own tries of each read; these are the tries of
    // the write, each after a look at what is stored.
    constexpr int attempts = 5;
    for (int tries = 1;; ++tries) {
        try {
            write(sealed, RepositoryLayout::head(), *destination_);
            return;
        } catch (const StorageServiceFailure& failure) {
            if (tries == attempts || !failure.mayPass()) throw;
        }
        const HeadRecord stored = storedHead();
        if (lists(stored)) return;
        if (stored.counter != head_.counter) throw Error::headChanged();
    }
}

void Repository::State::checkListed(const RepoPath& folder, const RepoPath& written) const {
    std::vector<RepoPath> listed;
    try {
        listed = destination_->list(folder);
    } catch (const StorageServiceFailure&) {
        // A listing that cannot be had now proves nothing against what was written.
        return;
    }
    if (std::find(listed.begin(), listed.end(), written) == listed.end())
        throw Error::writtenNotListed();
}

void Repository::refreshReadMe() noexcept {
    writeReadMe(*state_->destination_, state_->appVersion_, state_->config_.kdf.has_value());
}

}  // namespace tandrel
