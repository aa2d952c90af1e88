// Bringing backups back into the primary from a copy, and letting them go by the
// person's choice: the two ways on from a primary put back to an older state of itself,
// or one that lost a snapshot record a copy still holds.

#include "repository/Repository.hpp"
#include "repository/format/IndexFile.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/prune/RepositoryPruneStore.hpp"
#include "repository/replicate/CopyChecks.hpp"
#include "repository/replicate/Replicator.hpp"
#include "repository/store/PackReader.hpp"
#include "repository/store/RepositoryFiles.hpp"
#include "repository/store/RepositoryState.hpp"
#include "storage/DestinationError.hpp"

#include <algorithm>
#include <unordered_map>

namespace tandrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Largest = RepositoryFormat::Largest;

HeadRecord headOf(Destination& on, const RepositoryKeys& keys, const BlobCipher& cipher) {
    return SignedFile::open<HeadRecord>(
        RepositoryFiles::readWhole(on, RepositoryLayout::head(), Largest::head), keys, cipher);
}

void sameRepository(Repository& primary, Destination& copy) {
    const auto config = RepositoryConfig::decode(
        RepositoryFiles::readWhole(copy, RepositoryLayout::configFile(), Largest::configuration));
    const RepositoryID expected = primary.keys().repositoryID();
    const auto found = config.identity();
    if (!found) throw RepositoryConfig::Error::malformed("repositoryID");
    if (*found != expected) throw Replicator::Error::foreignRepository(expected, *found);
}

// The snapshot record at the location, when it reads and opens.
std::optional<std::pair<Bytes, SnapshotRecord>> recordOn(Destination& on, const UUID& id,
                                                         const BlobCipher& cipher) {
    try {
        Bytes bytes = RepositoryFiles::readWhole(on, RepositoryLayout::snapshot(SnapshotID(id)),
                                                 Largest::snapshot);
        SnapshotRecord record = SignedFile::open<SnapshotRecord>(bytes, cipher.keys(), cipher);
        return std::make_pair(std::move(bytes), std::move(record));
    } catch (const DestinationError& error) {
        if (error.kind() == DestinationError::Kind::unavailable) throw;
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Runs `work` holding the primary's writer lock, on the store a sweep would use.
template <class Work>
void changingHead(Repository& primary, std::string_view deviceName, Date now, Work work) {
    primary.state().pruning(true, deviceName, [&](Pruner::Store& store) {
        auto& changing = dynamic_cast<RepositoryPruneStore&>(store);
        changing.claimWriting(now);
        struct Release {
            RepositoryPruneStore& store;
            ~Release() { store.releaseWriting(); }
        } release{changing};
        changing.reloadHeadAndIndex();
        work(changing);
    });
}

// The packs of the copy that hold what the snapshots reach there, read from the copy.
std::unordered_set<PackID> packsReached(Repository& copy, const std::vector<UUID>& snapshots) {
    std::unordered_set<PackID> packs;
    std::unordered_set<SnapshotID> from;
    for (const UUID& id : snapshots)
        from.insert(SnapshotID(id));
    copy.state().pruning(false, {}, [&](Pruner::Store& store) {
        for (const BlobID& blob : store.reach(from).blobs)
            if (const auto pack = store.packOf(blob)) packs.insert(*pack);
    });
    return packs;
}

// The primary's parts, taken before its state is held for the change.
struct Primary {
    Destination& destination;
    const BlobCipher& cipher;
    DeviceID device;
    std::string appVersion;
};

// Writes the records, the packs they reach on the copy that the primary does not list
// (each checked before it is written) and one index file naming those packs, then reads
// the primary's head and index again.
void bringRecords(const Primary& into, const std::shared_ptr<Destination>& from,
                  const std::unordered_map<UUID, std::pair<Bytes, SnapshotRecord>>& records,
                  RepositoryPruneStore& store, Replicator::BroughtBack& brought) {
    Destination& primary = into.destination;
    Destination& copy = *from;
    const BlobCipher& cipher = into.cipher;
    const auto copyRepository = Repository::open(from, cipher.keys(), into.device, into.appVersion,
                                                 std::nullopt, Repository::Access::readOnly)
                                    .repository;
    std::vector<UUID> fetched;
    for (const auto& [id, record] : records)
        fetched.push_back(id);
    const auto present = CopyChecks::listedPacks(primary);
    std::vector<IndexFile::Section> sections;
    for (const PackID& pack : packsReached(*copyRepository, fetched)) {
        if (present.contains(pack)) continue;
        const Bytes bytes =
            RepositoryFiles::readWhole(copy, RepositoryLayout::pack(pack), Largest::pack);
        sections.push_back({pack, PackReader::check(bytes, pack, cipher)});
        // Copying from a slow copy may outlast a lock left unrenewed: the claim is
        // renewed, and a claim lost stops the copying before its next write.
        store.keepWriting();
        Repository::write(bytes, RepositoryLayout::pack(pack), primary);
        ++brought.packs;
    }
    store.keepWriting();
    if (!sections.empty())
        Repository::write(cipher.sealMetadata(IndexFile::encode(sections)),
                          RepositoryLayout::index(UUID::random()), primary);
    for (const auto& [id, record] : records) {
        store.keepWriting();
        Repository::write(record.first, RepositoryLayout::snapshot(SnapshotID(id)), primary);
    }
    brought.records = static_cast<std::int64_t>(records.size());
    store.reloadHeadAndIndex();
}

}  // namespace

Replicator::BroughtBack Replicator::bringBack(Repository& into, std::shared_ptr<Destination> from,
                                              std::string_view deviceName, Date now) {
    const std::lock_guard lock(mutex_);
    Destination& copy = *from;
    const BlobCipher& cipher = into.cipher();
    const RepositoryKeys& keys = into.keys();
    sameRepository(into, copy);
    const HeadRecord copyHead = headOf(copy, keys, cipher);
    const Primary parts{into.destination(), cipher, into.deviceID(), into.appVersion()};
    Destination& primary = parts.destination;
    BroughtBack brought;
    changingHead(into, deviceName, now, [&](RepositoryPruneStore& store) {
        std::vector<UUID> list;
        for (const SnapshotID& id : store.snapshotIDs())
            list.push_back(id.value());
        std::unordered_set<UUID> named(list.begin(), list.end());
        // What the copy gives: the backups only it names, and the records of the
        // primary's own backups that the primary cannot read.
        std::vector<UUID> wanted;
        for (const UUID& id : copyHead.snapshots)
            if (!named.contains(id)) wanted.push_back(id);
        for (const UUID& id : list)
            if (!recordOn(primary, id, cipher)) wanted.push_back(id);
        std::unordered_map<UUID, std::pair<Bytes, SnapshotRecord>> records;
        for (const UUID& id : wanted)
            if (auto found = recordOn(copy, id, cipher)) records.emplace(id, std::move(*found));
        if (!records.empty()) {
            bringRecords(parts, from, records, store, brought);
            // The list as stored now, not as it was before the copying.
            list.clear();
            for (const SnapshotID& id : store.snapshotIDs())
                list.push_back(id.value());
            named = std::unordered_set<UUID>(list.begin(), list.end());
        }

        // The primary's list with the copy's backups put in by when each was made.
        std::vector<std::pair<Date, UUID>> dated;
        Date last = Date::distantPast;
        for (const UUID& id : list) {
            if (const auto record = recordOn(primary, id, cipher)) last = record->second.createdAt;
            dated.emplace_back(last, id);
        }
        for (const UUID& id : copyHead.snapshots) {
            if (named.contains(id)) continue;
            const auto found = records.find(id);
            if (found == records.end()) continue;
            dated.emplace_back(found->second.second.createdAt, id);
            ++brought.snapshots;
        }
        // Records alone change no list; a head older than the copy's is moved past it.
        if (brought.snapshots == 0 && copyHead.counter < store.counter()) return;
        std::stable_sort(dated.begin(), dated.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<SnapshotID> head;
        for (const auto& [at, id] : dated)
            head.push_back(SnapshotID(id));
        store.setHeadAbove(head, copyHead.counter, now);
    });
    return brought;
}

std::int64_t Replicator::letGo(Repository& primary, Destination& copy, std::string_view deviceName,
                               Date now) {
    const std::lock_guard lock(mutex_);
    sameRepository(primary, copy);
    const HeadRecord copyHead = headOf(copy, primary.keys(), primary.cipher());
    std::int64_t letGo = 0;
    changingHead(primary, deviceName, now, [&](RepositoryPruneStore& store) {
        const std::vector<SnapshotID> kept = store.snapshotIDs();
        const std::unordered_set<SnapshotID> named(kept.begin(), kept.end());
        std::vector<SnapshotID> removed;
        for (const UUID& id : copyHead.snapshots)
            if (!named.contains(SnapshotID(id))) removed.push_back(SnapshotID(id));
        letGo = static_cast<std::int64_t>(removed.size());
        // The record first, with the counter of the head that follows it.
        const std::uint64_t counter = std::max(store.counter(), copyHead.counter) + 1;
        store.writeRemoval(removed, UUID::random(), counter, now);
        store.setHeadAbove(kept, copyHead.counter, now);
    });
    return letGo;
}

}  // namespace tandrel
