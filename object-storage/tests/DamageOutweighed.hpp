#pragma once
// What damage records may and may not make the program do, on any location: a record
// never outweighs the bytes, a kept version whose folder list does not read keeps every
// pack, an entry of damage/ that does not read as a record never shuts a backup, and a
// pack gone from the location after its backup is stored again by the next one. After
// each case every version is restored and its files counted.

#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/fs/tests/TestSupport.hpp"
#include "platform/testing/ScopedEnvironment.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "repository/RepositoryDamage.hpp"
#include "repository/format/DamageRecord.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/format/TreeObject.hpp"
#include "repository/prune/Pruner.hpp"
#include "repository/replicate/Replicator.hpp"
#include "repository/store/DamageStore.hpp"
#include "repository/store/PresentPacks.hpp"
#include "repository/store/RepositoryIndex.hpp"
#include "restore/RestoreCoordinator.hpp"
#include "restore/tests/RestoreComparison.hpp"
#include "restore/tests/TestRepository.hpp"
#include "storage/ForwardingDestination.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>

namespace tandrel::testing {

enum class DamageCase {
    // One byte flipped in the folder list of a folder only an old version holds, then
    // a check, a backup, a prune with nothing due, and a repair from a copy.
    flippedFolderList,
    // The same, mended from the copy and checked, then the old record put back (as a
    // sync tool or an undelete does), a backup and a prune with nothing due.
    oldRecordAfterMend,
    // A signed record naming every blob, then a backup and a prune with nothing due.
    recordNamingEverything,
    // A pack removed from the location after its backup; a reopening and a backup.
    packGoneAfterBackup,
    // One byte flipped in a file's contents in a pack that holds other needed blobs; a
    // check, a backup that stores the file again, a check that finds the pack mended, a
    // prune with nothing due, and a check that finds nothing at all.
    mendedPackRewritten,
};

inline const char* name(DamageCase which) {
    switch (which) {
        case DamageCase::flippedFolderList:
            return "a flipped byte in an old folder list";
        case DamageCase::oldRecordAfterMend:
            return "an old record back after a mend";
        case DamageCase::recordNamingEverything:
            return "a record naming every blob";
        case DamageCase::packGoneAfterBackup:
            return "a pack gone after its backup";
        case DamageCase::mendedPackRewritten:
            return "a mended pack written again by the prune";
    }
    return "";
}

inline constexpr DamageCase damageCases[] = {
    DamageCase::flippedFolderList, DamageCase::oldRecordAfterMend,
    DamageCase::recordNamingEverything, DamageCase::packGoneAfterBackup,
    DamageCase::mendedPackRewritten};

// Fails each write or removal of a path the test names while armed, as a sweep cut
// short there would stop.
class CutShort final : public ForwardingDestination {
public:
    using ForwardingDestination::ForwardingDestination;
    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override {
        if (cutsAt && cutsAt(path, false)) throw DestinationError::permissionDenied(path);
        return ForwardingDestination::openWrite(path);
    }
    void remove(const RepoPath& path) override {
        if (cutsAt && cutsAt(path, true)) throw DestinationError::permissionDenied(path);
        ForwardingDestination::remove(path);
    }
    // The path, and whether it is being removed rather than written.
    std::function<bool(const RepoPath&, bool)> cutsAt;
};

// Where a sweep that writes a damaged pack's blobs again is cut short.
enum class RewriteCut {
    none,
    beforeTheNewIndexFile,
    beforeTheIndexIsRewritten,
    beforeTheDamagedPackGoes
};

// A location that takes no writes, as a folder read-only for the person.
class TakesNoWrites final : public ForwardingDestination {
public:
    using ForwardingDestination::ForwardingDestination;
    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override {
        throw DestinationError::permissionDenied(path);
    }
    std::unique_ptr<StagingWriter> openStaging() override {
        throw DestinationError::permissionDenied(*RepoPath::make({"tmp"}));
    }
    void remove(const RepoPath& path) override { throw DestinationError::permissionDenied(path); }
};

// What a test does around a check that finds damage where no record can be written.
struct UnrecordedDamage {
    std::string label = "damage found where no record can be written";
    // Before the check, and after it (a mend, a planting among the records kept).
    std::function<void()> beforeCheck;
    std::function<void()> afterCheck;
    // Checks at once, each through an object of its own.
    int checkers = 1;
    // Whether the opening that may write checks again before its backup.
    bool checkAgain = false;
};

// Counts the bytes read of damage/, which an opening must keep small whatever lies there.
class DamageReads final : public ForwardingDestination {
public:
    using ForwardingDestination::ForwardingDestination;
    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override {
        ForwardingDestination::readInto(path, range, into);
        count(path, into.size());
    }
    std::vector<std::uint8_t> readAtMost(const RepoPath& path, std::int64_t most) override {
        std::vector<std::uint8_t> bytes = ForwardingDestination::readAtMost(path, most);
        count(path, bytes.size());
        return bytes;
    }
    std::atomic<std::size_t> bytes = 0;
    std::atomic<std::size_t> files = 0;  // reads of files in damage/

private:
    void count(const RepoPath& path, std::size_t read) {
        if (path.isRoot() || path.components().front() != "damage") return;
        bytes += read;
        ++files;
    }
};

class DamageScenario {
public:
    using Files = std::map<std::string, std::string>;  // path below the source, content

    explicit DamageScenario(std::shared_ptr<Destination> location)
        : location_(std::move(location)) {
        repository_ =
            Repository::create(location_, testKeys(), device(), "1.0", std::nullopt, 2, now_);
        repository_->setLimits({.packBytes = 48 * 1024});
    }

    // Kept files and a folder with a folder of its own that only the first version
    // holds, whose contents fill packs nothing else reaches.
    void twoVersions() {
        write("keep", 10);
        write("old/oldsub", 40);
        backUpAndRemember();
        std::filesystem::remove_all(source_ + "/old");
        std::erase_if(files_, [](const auto& file) { return file.first.starts_with("old/"); });
        backUpAndRemember();
    }

    void run(DamageCase which) {
        const std::string label = name(which);
        if (which == DamageCase::packGoneAfterBackup) {
            // Every file is still in the source, so every version is whole again once
            // the next backup has stored the lost pack's blobs again.
            write("keep", 30);
            backUpAndRemember();
            // A pack of files still in the source, gone behind the program's back.
            const RepositoryIndex index = RepositoryDamage::rebuildIndexFromPacks(*repository_);
            const PackID gone = index.location(contentID(files_.begin()->second))->pack;
            location_->remove(RepositoryLayout::pack(gone));
            reopen();
            EXPECT_TRUE(RepositoryDamage::lostPacks(*repository_).contains(gone)) << label;
            backUpAndRemember();
            expectEveryVersionWhole(label);
            return;
        }
        if (which == DamageCase::mendedPackRewritten) {
            runMendedPack(RewriteCut::none);
            return;
        }
        twoVersions();
        if (which == DamageCase::recordNamingEverything) {
            const RepositoryIndex index = RepositoryDamage::rebuildIndexFromPacks(*repository_);
            std::vector<DamagedBlob> every;
            for (const auto& [blob, location] : index.locations())
                every.push_back({location.pack, blob});
            DamageStore(*location_, testKeys(), repository_->cipher()).add(every, now_);
            reopen();
            backUpAndRemember();
            pruneWithNothingDue(label);
            reopen();
            expectEveryVersionWhole(label);
            return;
        }

        // A copy made while everything is sound.
        const auto copy = std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(), folder_ / "copy",
            std::nullopt, LocalFolderDestination::Preparation::preparing);
        Replicator().replicate(*repository_, *copy, testKeys());

        const PackID damaged = flipFolderList(versions_.front().first, "oldsub");
        const Verification::Report found =
            RepositoryDamage::verify(*repository_, Verification::Depth::deep(), now_);
        ASSERT_EQ(found.damaged.size(), 1u) << label;

        if (which == DamageCase::oldRecordAfterMend) {
            const std::vector<std::pair<RepoPath, std::vector<std::uint8_t>>> records =
                damageRecords();
            ASSERT_FALSE(records.empty()) << label;
            repair(damaged, *copy, label);
            reopen();
            EXPECT_TRUE(RepositoryDamage::verify(*repository_, Verification::Depth::deep(), now_)
                            .damaged.empty())
                << label;
            for (const auto& [path, bytes] : records)
                Repository::write(bytes, path, *location_);
            reopen();
            backUpAndRemember();
            pruneWithNothingDue(label);
            reopen();
            expectEveryVersionWhole(label);
            return;
        }

        backUpAndRemember();
        const Pruner::MarkReport plan = pruneWithNothingDue(label);
        // The version whose folder list does not read keeps every pack, and the plan
        // names it.
        EXPECT_EQ(plan.unreadableSnapshots.size(), 1u) << label;
        if (!plan.unreadableSnapshots.empty()) {
            EXPECT_EQ(plan.unreadableSnapshots[0].snapshot, versions_.front().first) << label;
        }
        EXPECT_EQ(plan.candidatePacks, 0) << label;
        repair(damaged, *copy, label);
        reopen();
        expectEveryVersionWhole(label);
    }

    // Entries planted in damage/ before a reopening, a backup and a restore of each
    // version.
    void runWithPlanted(const std::string& label, const std::function<void()>& plant) {
        write("keep", 10);
        backUpAndRemember();
        plant();
        try {
            const auto counted = std::make_shared<DamageReads>(location_);
            location_ = counted;
            reopen();
            // Nothing planted there is read whole.
            EXPECT_LT(counted->bytes, std::size_t{1} << 20) << label;
            writeFile(source_ + "/keep/later", "after the planting\n");
            files_["keep/later"] = "after the planting\n";
            backUpAndRemember();
        } catch (const std::exception& error) {
            ADD_FAILURE() << label << ": " << error.what();
            return;
        }
        expectEveryVersionWhole(label);
    }

    // A byte flipped in a file still in the source, found by a check through a location
    // that takes no writes (the same place as a person who may not write there sees
    // it); every opening reaches the place through a new object, as the window makes
    // one at every start. Then an opening that may write, a backup, and a restore of
    // each version. The first check's report.
    Verification::Report runFoundWhereNoRecordCanBeWritten(
        const std::function<std::shared_ptr<Destination>()>& samePlace,
        const UnrecordedDamage& how = {}) {
        const std::string& label = how.label;
        write("keep", 10);
        backUpAndRemember();
        flipContent(files_.begin()->second);
        if (how.beforeCheck) how.beforeCheck();
        std::vector<Verification::Report> found(static_cast<std::size_t>(how.checkers));
        {
            std::vector<std::thread> checking;
            for (std::size_t i = 0; i < found.size(); ++i) {
                checking.emplace_back([&, i] {
                    try {
                        const auto reader =
                            Repository::open(std::make_shared<TakesNoWrites>(samePlace()),
                                             testKeys(), device(), "1.0", std::nullopt,
                                             Repository::Access::readOnly)
                                .repository;
                        found[i] =
                            RepositoryDamage::verify(*reader, Verification::Depth::deep(), now_);
                    } catch (const std::exception& error) {
                        ADD_FAILURE() << label << ": the check failed: " << error.what();
                    }
                });
            }
            for (std::thread& thread : checking)
                thread.join();
        }
        for (const Verification::Report& report : found)
            EXPECT_EQ(report.damaged.size(), 1u) << label;
        EXPECT_TRUE(damageRecords().empty()) << label;
        if (how.afterCheck) how.afterCheck();
        location_ = samePlace();
        reopen();
        recordsAtReopening_ = damageRecords().size();
        // As the person told that the damage could not be kept is asked to.
        if (how.checkAgain) {
            EXPECT_EQ(verifyDeep().damaged.size(), 1u) << label;
        }
        writeFile(source_ + "/keep/later", "after the check\n");
        files_["keep/later"] = "after the check\n";
        backUpAndRemember();
        expectEveryVersionWhole(label);
        return found.front();
    }

    // `count` damage records as an earlier version left them, a file per finding: one
    // names the blob of a flipped byte, the others blobs of packs not here. An opening
    // reads only a few of them; the claim of the writer lock before a backup (as the
    // window makes it) reads them all and folds them into one, so the backup stores the
    // damaged file again and every version restores whole; the next opening reads one.
    void runManyRecordsOfAnEarlierVersion(std::size_t count) {
        const std::string label = std::to_string(count) + " records of an earlier version";
        write("keep", 10);
        backUpAndRemember();
        const DamagedBlob damaged{flipContent(files_.begin()->second),
                                  contentID(files_.begin()->second)};
        std::mt19937_64 random(count);
        const auto randomBytes = [&random] {
            std::array<std::uint8_t, 32> bytes{};
            for (std::uint8_t& byte : bytes)
                byte = static_cast<std::uint8_t>(random());
            return bytes;
        };
        for (std::size_t i = 0; i < count; ++i) {
            const DamagedBlob named =
                i == count / 2 ? damaged
                               : DamagedBlob{PackID(randomBytes()), BlobID(randomBytes())};
            const DamageRecord record(UUID::random(), now_, {named});
            Repository::write(SignedFile::seal(record, testKeys(), repository_->cipher()),
                              RepositoryLayout::damage(record.id), *location_);
        }
        const auto counted = std::make_shared<DamageReads>(location_);
        location_ = counted;
        reopen();
        EXPECT_LE(counted->files.load(), DamageStore::mostRecordsAtOpening) << label;
        ASSERT_TRUE(repository_->claimWriting("Test Computer", now_).mayWrite()) << label;
        EXPECT_EQ(damageRecords().size(), 1u) << label << ": folded at the claim";
        backUpAndRemember();
        repository_->releaseWriting();
        counted->files = 0;
        reopen();
        EXPECT_EQ(counted->files.load(), 1u) << label;
        expectEveryVersionWhole(label);
    }

    // Puts back every byte flipped.
    void mendEveryFlip() {
        for (const auto& [pack, bytes] : unflipped_)
            Repository::write(bytes, RepositoryLayout::pack(pack), *location_);
    }

    // The records in damage/ right after the last reopening.
    std::size_t recordsAtReopening() const { return recordsAtReopening_; }

    // A byte flipped in a file still in the source, in a pack that holds other blobs
    // the versions need; a check; a backup that stores the file again; a check that
    // finds the pack mended; a prune with nothing due, cut short at `cut` and then run
    // again; and a check that finds nothing damaged and nothing mended, with the
    // damaged pack gone.
    void runMendedPack(RewriteCut cut) {
        const std::string label = name(DamageCase::mendedPackRewritten);
        write("keep", 10);
        backUpAndRemember();
        const PackID damaged = flipContent(files_.begin()->second);
        ASSERT_GT(RepositoryDamage::rebuildIndexFromPacks(*repository_).blobsIn(damaged).size(), 1u)
            << label;
        ASSERT_EQ(verifyDeep().damaged.size(), 1u) << label;
        backUpAndRemember();
        const Verification::Report mended = verifyDeep();
        EXPECT_TRUE(mended.damaged.empty()) << label;
        ASSERT_EQ(mended.mended.size(), 1u) << label;

        const auto cutting = std::make_shared<CutShort>(location_);
        location_ = cutting;
        reopen();
        if (cut == RewriteCut::beforeTheNewIndexFile) {
            cutting->cutsAt = [](const RepoPath& path, bool removing) {
                return !removing && path.components().front() == "index";
            };
        } else if (cut == RewriteCut::beforeTheIndexIsRewritten) {
            // The first index file written names the new pack; the second replaces them all.
            cutting->cutsAt = [written = 0](const RepoPath& path, bool removing) mutable {
                return !removing && path.components().front() == "index" && ++written == 2;
            };
        } else if (cut == RewriteCut::beforeTheDamagedPackGoes) {
            cutting->cutsAt = [&](const RepoPath& path, bool removing) {
                return removing && path == RepositoryLayout::pack(damaged);
            };
        }
        const Pruner::MarkReport plan = pruneWithNothingDue(label, cut != RewriteCut::none);
        EXPECT_EQ(plan.rewritePacks, 1) << label;
        EXPECT_GT(plan.rewriteFreedBytes, plan.rewriteWrittenBytes) << label;
        EXPECT_GT(plan.rewriteWrittenBytes, 0) << label;
        if (cut != RewriteCut::none) {
            // Cut short: every version still restores whole, and the sweep run again
            // finishes the work.
            cutting->cutsAt = nullptr;
            reopen();
            expectEveryVersionWhole(label + ", cut short");
            try {
                const Pruner::SweepReport again =
                    Pruner().sweep(*repository_, RetentionPolicy::lastN(10), {},
                                   now_.addingTimeInterval(8 * 24 * 3600), "Test Computer");
                // What was stored before the cut is not stored twice, unless the index
                // files, read in the listing's order, place it in the damaged pack
                // first: then a copy is written again (the same blobs, nothing lost).
                if (cut != RewriteCut::beforeTheIndexIsRewritten) {
                    EXPECT_EQ(again.packsRewritten, 0) << label;
                    EXPECT_EQ(again.bytesWritten, 0) << label;
                }
                EXPECT_EQ(again.packsDeleted, 1) << label;
            } catch (const std::exception& error) {
                ADD_FAILURE() << label << ": the sweep run again failed: " << error.what();
            }
        } else {
            EXPECT_EQ(lastSweep_.packsRewritten, 1) << label;
            EXPECT_GT(lastSweep_.bytesWritten, 0) << label;
            // The object that swept finds every blob where it now lies.
            expectEveryVersionWhole(label + ", before reopening");
        }
        reopen();
        const Verification::Report after = verifyDeep();
        EXPECT_TRUE(after.damaged.empty()) << label;
        EXPECT_TRUE(after.mended.empty()) << label;
        // Every pack is named by an index file, none had to be indexed again.
        EXPECT_TRUE(after.unindexedPacks.empty()) << label;
        EXPECT_TRUE(after.isFullyVerified()) << label;
        EXPECT_FALSE(location_->exists(RepositoryLayout::pack(damaged))) << label;
        // The record that named the pack went with it.
        EXPECT_TRUE(location_->list(RepositoryLayout::damageDirectory()).empty()) << label;
        expectEveryVersionWhole(label);
    }

    // The same flip, with a second in the same pack, in a file only the first version
    // holds: no copy of it exists, so the pack must stay.
    void runPackHoldingWhatNothingElseHolds() {
        const std::string label = "a damaged pack alone in holding a needed blob";
        write("keep", 10);
        backUpAndRemember();
        const std::string stored = files_.begin()->second;
        const PackID damaged = flipContent(stored);
        // Another file whose contents lie in the same pack, let go from the source.
        const RepositoryIndex index = RepositoryDamage::rebuildIndexFromPacks(*repository_);
        std::string lost;
        for (const auto& [name, content] : files_) {
            if (content != stored && index.location(contentID(content))->pack == damaged) {
                lost = name;
                break;
            }
        }
        ASSERT_FALSE(lost.empty()) << label;
        flipContent(files_[lost]);
        std::filesystem::remove(source_ + "/" + lost);
        files_.erase(lost);
        ASSERT_EQ(verifyDeep().damaged.size(), 1u) << label;
        backUpAndRemember();
        ASSERT_EQ(verifyDeep().damaged.size(), 1u) << label;

        const Pruner::MarkReport plan = pruneWithNothingDue(label);
        EXPECT_EQ(plan.rewritePacks, 0) << label;
        EXPECT_EQ(lastSweep_.packsDeleted, 0) << label;
        EXPECT_TRUE(location_->exists(RepositoryLayout::pack(damaged))) << label;
        reopen();
        const Verification::Report after = verifyDeep();
        ASSERT_EQ(after.damaged.size(), 1u) << label;
        EXPECT_EQ(after.damaged[0].pack, damaged) << label;
        // The first version lacks only the file whose one copy is damaged.
        versions_.front().second.erase(lost);
        unrestorable_[versions_.front().first] = 1;
        expectEveryVersionWhole(label);
    }

    // The mended pack removed behind the program's back between the mark and the sweep:
    // the sweep writes nothing from it and removes nothing else.
    void runMendedPackGoneBeforeTheSweep() {
        const std::string label = "a mended pack gone before the sweep";
        write("keep", 10);
        backUpAndRemember();
        const PackID damaged = flipContent(files_.begin()->second);
        ASSERT_EQ(verifyDeep().damaged.size(), 1u) << label;
        backUpAndRemember();
        ASSERT_EQ(verifyDeep().mended.size(), 1u) << label;
        const RetentionPolicy policy = RetentionPolicy::lastN(10);
        const Pruner::MarkReport plan = Pruner().mark(*repository_, policy, {}, now_);
        EXPECT_EQ(plan.rewritePacks, 1) << label;
        location_->remove(RepositoryLayout::pack(damaged));
        const std::vector<PackID> before = packFiles();
        try {
            const Pruner::SweepReport swept = Pruner().sweep(
                *repository_, policy, {}, now_.addingTimeInterval(8 * 24 * 3600), "Test Computer");
            EXPECT_EQ(swept.packsRewritten, 0) << label;
            EXPECT_EQ(swept.packsDeleted, 0) << label;
        } catch (const Pruner::Error& error) {
            // Folder lists lay in the pack: what the kept versions reach changed.
            EXPECT_EQ(error.kind(), Pruner::Error::Kind::reachableSetChanged) << label;
        }
        EXPECT_EQ(packFiles(), before) << label;
    }

    Destination& location() { return *location_; }
    std::shared_ptr<Destination> sharedLocation() { return location_; }

    Verification::Report verifyDeep() {
        return RepositoryDamage::verify(*repository_, Verification::Depth::deep(), now_);
    }

    std::vector<std::pair<RepoPath, std::vector<std::uint8_t>>> damageRecords() {
        std::vector<std::pair<RepoPath, std::vector<std::uint8_t>>> records;
        for (const RepoPath& path : location_->list(RepositoryLayout::damageDirectory()))
            records.emplace_back(path, location_->read(path, std::nullopt));
        return records;
    }

protected:
    static DeviceID device() { return DeviceID(DeviceID::Bytes{7}); }

    BlobID contentID(const std::string& content) const {
        return repository_->cipher().identity(
            std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    }

    void write(const std::string& folder, int count) {
        std::filesystem::create_directories(source_ + "/" + folder);
        for (int i = 0; i < count; ++i) {
            std::string content(3000, '\0');
            for (char& byte : content)
                byte = static_cast<char>(random_());
            const std::string name = folder + "/f" + std::to_string(10 + i);
            writeFile(source_ + "/" + name, content);
            files_[name] = content;
        }
    }

    void backUpAndRemember() { backUpAndRemember(*repository_, source_, files_, parent_); }
    // A backup of `source`, which holds `files`, through `repository`; remembered among
    // the versions every restore check restores.
    void backUpAndRemember(Repository& repository, const std::string& source, const Files& files,
                           std::optional<SnapshotID>& parent) {
        RepositoryBackupTarget target(repository);
        const SnapshotID made =
            BackupCoordinator(ReconciliationPolicy::standard)
                .run(source, SnapshotSource::Kind::folder, target, "Test Computer", parent)
                .snapshotID;
        parent = made;
        versions_.push_back({made, files});
    }

    void reopen() {
        repository_.reset();
        repository_ = Repository::open(location_, testKeys(), device(), "1.0", std::nullopt,
                                       Repository::Access::readWrite)
                          .repository;
        repository_->setLimits({.packBytes = 48 * 1024});
    }

    // `mayFail`: a sweep cut short on purpose.
    Pruner::MarkReport pruneWithNothingDue(const std::string& label, bool mayFail = false) {
        const RetentionPolicy policy = RetentionPolicy::lastN(10);
        Pruner::MarkReport plan;
        try {
            plan = Pruner().mark(*repository_, policy, {}, now_);
            EXPECT_EQ(plan.prunableSnapshots, 0) << label;
        } catch (const std::exception& error) {
            ADD_FAILURE() << label << ": planning failed: " << error.what();
            return plan;
        }
        try {
            lastSweep_ = Pruner().sweep(*repository_, policy, {},
                                        now_.addingTimeInterval(8 * 24 * 3600), "Test Computer");
            EXPECT_FALSE(mayFail) << label << ": the sweep was not cut short";
        } catch (const std::exception& error) {
            if (!mayFail) ADD_FAILURE() << label << ": pruning failed: " << error.what();
        }
        return plan;
    }

    // Flips the middle byte of the blob of a file's contents; the pack that holds it.
    PackID flipContent(const std::string& content) {
        const RepositoryIndex index = RepositoryDamage::rebuildIndexFromPacks(*repository_);
        const RepositoryIndex::Location at = *index.location(contentID(content));
        const RepoPath path = RepositoryLayout::pack(at.pack);
        std::vector<std::uint8_t> bytes = location_->read(path, std::nullopt);
        unflipped_.emplace(at.pack, bytes);
        bytes[at.entry.offset + at.entry.length / 2] ^= 0x01;
        auto writer = location_->openWrite(path);
        writer->write(bytes);
        writer->commit();
        return at.pack;
    }

    std::vector<PackID> packFiles() {
        std::vector<PackID> packs = presentPacks(*location_);
        std::ranges::sort(packs, [](const PackID& a, const PackID& b) {
            return std::ranges::lexicographical_compare(a.bytes(), b.bytes());
        });
        return packs;
    }

    // The tree of the folder `named` below the version's root.
    std::optional<BlobID> treeOf(const BlobID& tree, const std::string& named) {
        for (const TreeObject::Entry& entry : TreeObject::decode(repository_->blob(tree))) {
            if (!entry.childTree) continue;
            if (std::string(entry.name.begin(), entry.name.end()) == named) return entry.childTree;
            if (auto below = treeOf(*entry.childTree, named)) return below;
        }
        return std::nullopt;
    }

    // Flips the middle byte of the folder's list; the pack that holds it.
    PackID flipFolderList(const SnapshotID& version, const std::string& folder) {
        const auto root = BlobID::fromBytes(repository_->snapshot(version).rootTree);
        const std::optional<BlobID> tree = treeOf(*root, folder);
        EXPECT_TRUE(tree.has_value());
        const RepositoryIndex index = RepositoryDamage::rebuildIndexFromPacks(*repository_);
        const RepositoryIndex::Location at = *index.location(*tree);
        const RepoPath path = RepositoryLayout::pack(at.pack);
        std::vector<std::uint8_t> bytes = location_->read(path, std::nullopt);
        bytes[at.entry.offset + at.entry.length / 2] ^= 0x01;
        auto writer = location_->openWrite(path);
        writer->write(bytes);
        writer->commit();
        return at.pack;
    }

    void repair(const PackID& pack, Destination& copy, const std::string& label) {
        const auto result = Replicator().repair({pack}, copy, *location_, testKeys());
        EXPECT_EQ(result.repaired, std::vector<PackID>{pack}) << label;
    }

    void expectEveryVersionWhole(const std::string& label) {
        expectEveryVersionWhole(label, *repository_);
    }
    void expectEveryVersionWhole(const std::string& label, Repository& through) {
        for (const auto& [snapshot, files] : versions_) {
            const std::string into = folder_ / ("restored-" + std::to_string(restores_++));
            const auto result = RestoreCoordinator().restore(snapshot, through, into, {});
            const auto failing = unrestorable_.find(snapshot);
            EXPECT_EQ(result.failures.size(), failing == unrestorable_.end() ? 0u : failing->second)
                << label << ": " << result.failures.size() << " files did not restore";
            std::size_t same = 0;
            for (const auto& [name, content] : files)
                same += contents(into + "/" + name) == content;
            EXPECT_EQ(same, files.size()) << label << ": files restored whole";
        }
    }

    TemporaryFolder folder_;
    std::string source_ = folder_ / "source";
    Date now_{800'000'000};
    std::mt19937_64 random_{100};
    std::shared_ptr<Destination> location_;
    std::shared_ptr<Repository> repository_;
    std::optional<SnapshotID> parent_;
    Files files_;
    std::vector<std::pair<SnapshotID, Files>> versions_;
    int restores_ = 0;
    Pruner::SweepReport lastSweep_;
    // Versions that hold a file no copy of which opens, with the count of such files.
    std::unordered_map<SnapshotID, std::size_t> unrestorable_;
    // The packs' bytes before a byte of theirs was flipped.
    std::unordered_map<PackID, std::vector<std::uint8_t>> unflipped_;
    std::size_t recordsAtReopening_ = 0;
};

// Every case of the table, each on a location of its own.
template <class FreshLocation>
void expectDamageNeverOutweighsTheBytes(FreshLocation fresh) {
    for (const DamageCase which : damageCases)
        DamageScenario(fresh()).run(which);
}

// Entries of damage/ that no record reads as, planted through the location itself:
// one far larger than any record, and bytes that do not open.
template <class FreshLocation>
void expectUnreadableDamageEntriesArePassedOver(FreshLocation fresh) {
    const RepoPath large = *RepoPath::make({"damage", "large.damage"});
    const RepoPath garbage = *RepoPath::make({"damage", "garbage.damage"});
    const std::vector<std::pair<std::string, std::function<void(Destination&)>>> plantings = {
        {"a record far too large",
         [&](Destination& on) {
             Repository::write(std::vector<std::uint8_t>(9 << 20, 0x5a), large, on);
         }},
        {"bytes that are no record",
         [&](Destination& on) {
             Repository::write(std::vector<std::uint8_t>(1000, 0x17), garbage, on);
         }},
    };
    for (const auto& [label, plant] : plantings) {
        DamageScenario scenario(fresh());
        scenario.runWithPlanted(label, [&] { plant(scenario.location()); });
    }
}

// Damage found through a location object that takes no writes is known at the next
// opening of the same place through another object, as the window makes one at every
// start; and an opening reads only a few of many records an earlier version left.
// `newPlace` makes a place and names it; `at` gives a new object over a place. This
// computer's data folder is the test's own meanwhile.
inline void expectDamageRecordsOutliveTheirObjectsAndStayFew(
    const std::function<std::string()>& newPlace,
    const std::function<std::shared_ptr<Destination>(const std::string&)>& at) {
    TemporaryFolder data;
    ScopedEnvironment dataHome("XDG_DATA_HOME", data.path());
    const std::string place = newPlace();
    DamageScenario(at(place)).runFoundWhereNoRecordCanBeWritten([&] { return at(place); });
    DamageScenario(at(newPlace())).runManyRecordsOfAnEarlierVersion(100);
}

}  // namespace tandrel::testing
