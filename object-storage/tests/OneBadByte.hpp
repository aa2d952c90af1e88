#pragma once
// Bytes flipped in a pack that an old version shares with files still in the
// source, then the application's own order of work: a check and a backup on the same
// open repository, a reopening, another backup and a prune. Two blobs of one pack are
// hit: a file that only the old version holds, and one still in the source. Only the
// first is lost, and only in the old version: the next backup stores the second again,
// every other file of every version restores byte for byte, and each backup that
// reported success restores whole. Also when the backup after the check is killed at
// its first store.

#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/fs/tests/TestSupport.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "repository/RepositoryDamage.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/prune/Pruner.hpp"
#include "repository/store/RepositoryIndex.hpp"
#include "restore/RestoreCoordinator.hpp"
#include "restore/tests/RestoreComparison.hpp"
#include "restore/tests/TestRepository.hpp"
#include "storage/ForwardingDestination.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tandrel::testing {

// The way a process dies: from the first pack it starts writing on, nothing more of
// it reaches the storage.
class DiesAtFirstPack final : public ForwardingDestination {
public:
    using ForwardingDestination::ForwardingDestination;
    struct Killed : std::exception {
        const char* what() const noexcept override { return "killed"; }
    };
    bool armed = false;

    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override {
        if (armed && !path.components().empty() && path.components().front() == "packs")
            dead_ = true;
        stopIfDead();
        return ForwardingDestination::openWrite(path);
    }
    std::unique_ptr<StagingWriter> openStaging() override {
        stopIfDead();
        return ForwardingDestination::openStaging();
    }
    void remove(const RepoPath& path) override {
        stopIfDead();
        ForwardingDestination::remove(path);
    }
    bool isDead() const { return dead_; }

private:
    void stopIfDead() const {
        if (dead_) throw Killed();
    }
    bool dead_ = false;
};

struct BadByteCase {
    const char* name;
    Verification::Depth depth;
    bool killFirstStore;
};

inline const BadByteCase badByteCases[] = {
    {"sampled", Verification::Depth::sampling(1.0), false},
    {"deep", Verification::Depth::deep(), false},
    {"sampled, killed at the first store", Verification::Depth::sampling(1.0), true},
    {"deep, killed at the first store", Verification::Depth::deep(), true},
};

class BadByteScenario {
public:
    using Files = std::map<std::string, std::string>;  // path below the source, content

    BadByteScenario(std::shared_ptr<Destination> location, const BadByteCase& which)
        : which_(which),
          location_(std::move(location)),
          dying_(std::make_shared<DiesAtFirstPack>(location_)) {
        repository_ =
            Repository::create(dying_, testKeys(), device(), "1.0", std::nullopt, 2, now_);
        repository_->setLimits({.packBytes = 48 * 1024});
    }

    void run() {
        // A version that only pruning removes, then the old version whose files exist
        // only in it, beside files that stay.
        write("gone", 8);
        const SnapshotID gone = backUp();
        std::filesystem::remove_all(source_ + "/gone");
        files_.clear();
        write("keep", 20);
        write("old", 20);
        const SnapshotID old = backUp();
        versions_.push_back({old, files_});
        std::filesystem::remove_all(source_ + "/old");
        std::erase_if(files_, [](const auto& file) { return file.first.starts_with("old/"); });

        const Flipped flipped = flipBytesOfTwoFilesInOnePack();

        // Exactly the two files, although the pack holds many more.
        const Verification::Report report =
            RepositoryDamage::verify(*repository_, which_.depth, now_);
        ASSERT_EQ(report.damaged.size(), 1u) << which_.name;
        EXPECT_EQ(report.damaged[0].affectedFileCount, 2) << which_.name;
        std::set<std::string> named;
        for (const std::string& path : report.damaged[0].affectedFiles) {
            for (const std::string& name : {flipped.gone, flipped.stays}) {
                if (path == name || path.ends_with("/" + name)) named.insert(name);
            }
        }
        EXPECT_EQ(named, (std::set<std::string>{flipped.gone, flipped.stays})) << which_.name;

        if (which_.killFirstStore) {
            dying_->armed = true;
            EXPECT_ANY_THROW(backUp());
            ASSERT_TRUE(dying_->isDead()) << which_.name;
            repository_.reset();
            reopen();
        }
        backUpAndRemember();
        reopen();
        writeFile(source_ + "/keep/later", "after the reopening\n");
        files_["keep/later"] = "after the reopening\n";
        backUpAndRemember();

        // Everything made since the flip is kept; only the first version goes.
        const Date sweepAt = now_.addingTimeInterval(8 * 24 * 3600);
        const RetentionPolicy policy = RetentionPolicy::lastN(3);
        try {
            const auto mark = Pruner().mark(*repository_, policy, {}, now_);
            EXPECT_EQ(mark.prunableSnapshots, 1) << which_.name;
            const auto swept = Pruner().sweep(*repository_, policy, {}, sweepAt, "Test Computer");
            EXPECT_EQ(swept.snapshotsDeleted, 1) << which_.name;
        } catch (const std::exception& error) {
            ADD_FAILURE() << which_.name << ": pruning failed: " << error.what();
        }
        const std::vector<SnapshotID> kept = repository_->snapshotIDs();
        EXPECT_EQ(std::find(kept.begin(), kept.end(), gone), kept.end()) << which_.name;

        reopen();
        for (std::size_t at = 0; at < versions_.size(); ++at) {
            // The file of keep/ was stored again from the source, so the old version
            // reads it from its new copy.
            const std::set<std::string> lost =
                at == 0 ? std::set<std::string>{flipped.gone} : std::set<std::string>{};
            expectRestores(versions_[at].first, versions_[at].second, lost);
        }
    }

private:
    static DeviceID device() { return DeviceID(DeviceID::Bytes{7}); }

    void write(const std::string& folder, int count) {
        std::filesystem::create_directories(source_ + "/" + folder);
        for (int i = 0; i < count; ++i) {
            std::string content(3000, '\0');
            for (char& byte : content)
                byte = static_cast<char>(random_());
            const std::string name = folder + "/" + folder.substr(0, 1) + std::to_string(10 + i);
            writeFile(source_ + "/" + name, content);
            files_[name] = content;
        }
    }

    SnapshotID backUp() {
        RepositoryBackupTarget target(*repository_);
        const SnapshotID made =
            BackupCoordinator(ReconciliationPolicy::standard)
                .run(source_, SnapshotSource::Kind::folder, target, "Test Computer", parent_)
                .snapshotID;
        parent_ = made;
        return made;
    }

    void backUpAndRemember() {
        const SnapshotID made = backUp();
        versions_.push_back({made, files_});
    }

    void reopen() {
        repository_.reset();
        repository_ = Repository::open(location_, testKeys(), device(), "1.0", std::nullopt,
                                       Repository::Access::readWrite)
                          .repository;
        repository_->setLimits({.packBytes = 48 * 1024});
    }

    struct Flipped {
        std::string gone;   // a file of old/, which only the old version holds
        std::string stays;  // a file of keep/, still in the source
    };

    // Flips the middle byte of two blobs of one pack: a file of old/ and a file of
    // keep/. The first is lost for good; the next backup stores the second again.
    Flipped flipBytesOfTwoFilesInOnePack() {
        const RepositoryIndex index = RepositoryDamage::rebuildIndexFromPacks(*repository_);
        const auto locationOf = [&](const std::string& content) {
            const BlobID id = repository_->cipher().identity(
                std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
            return *index.location(id);
        };
        std::unordered_map<PackID, std::string> oldFileIn;
        for (const auto& [name, content] : versions_.back().second) {
            if (name.starts_with("old/")) oldFileIn.emplace(locationOf(content).pack, name);
        }
        for (const auto& [name, content] : files_) {
            const RepositoryIndex::Location stays = locationOf(content);
            const auto shared = oldFileIn.find(stays.pack);
            if (shared == oldFileIn.end()) continue;
            const RepositoryIndex::Location gone =
                locationOf(versions_.back().second.at(shared->second));
            const RepoPath path = RepositoryLayout::pack(stays.pack);
            std::vector<std::uint8_t> bytes = location_->read(path, std::nullopt);
            for (const RepositoryIndex::Location& at : {gone, stays})
                bytes[at.entry.offset + at.entry.length / 2] ^= 0x01;
            auto writer = location_->openWrite(path);
            writer->write(bytes);
            writer->commit();
            return {shared->second, name};
        }
        ADD_FAILURE() << "no file of keep/ shares a pack with old/";
        return {};
    }

    void expectRestores(const SnapshotID& snapshot, const Files& files,
                        const std::set<std::string>& lost) {
        const std::string into = folder_ / ("restored-" + std::to_string(restores_++));
        const auto result = RestoreCoordinator().restore(snapshot, *repository_, into, {});
        std::set<std::string> failed;
        for (const auto& failure : result.failures)
            failed.insert(failure.path);
        EXPECT_EQ(failed.size(), lost.size())
            << which_.name << ": " << ::testing::PrintToString(failed);
        for (const std::string& name : lost)
            EXPECT_TRUE(std::any_of(failed.begin(), failed.end(),
                                    [&](const std::string& path) { return path.ends_with(name); }))
                << which_.name << ": " << name;
        std::size_t same = 0;
        for (const auto& [name, content] : files) {
            if (lost.contains(name)) continue;
            const bool restored = contents(into + "/" + name) == content;
            EXPECT_TRUE(restored) << which_.name << ": " << name;
            same += restored;
        }
        EXPECT_EQ(same, files.size() - lost.size()) << which_.name;
    }

    const BadByteCase which_;
    TemporaryFolder folder_;
    std::string source_ = folder_ / "source";
    Date now_{800'000'000};
    std::mt19937_64 random_{93};
    std::shared_ptr<Destination> location_;
    std::shared_ptr<DiesAtFirstPack> dying_;
    std::shared_ptr<Repository> repository_;
    std::optional<SnapshotID> parent_;
    Files files_;
    std::vector<std::pair<SnapshotID, Files>> versions_;
    int restores_ = 0;
};

// Every case of the table, each on a location of its own.
template <class FreshLocation>
void expectOneBadByteCostsOnlyItsFile(FreshLocation fresh) {
    for (const BadByteCase& which : badByteCases) {
        BadByteScenario(fresh(), which).run();
    }
}

}  // namespace tandrel::testing
