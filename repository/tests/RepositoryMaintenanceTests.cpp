/*
 * Runs pruning in its two steps against repositories made by the fixture: a mark records a plan in
 * the gc folder, and a sweep carries it out from the plan's sweepAllowedFrom onwards. The tests
 * share the fixture's location, keys and hand-moved clock, so a week's wait costs no real time.
 * They also cover what can stop or narrow a sweep after the mark, namely another device's writing
 * and holds, and that the retention rule survives reopening.
 */
#include "RepositoryFixture.hpp"
#include "repository/RepositoryDamage.hpp"
#include "repository/format/TreeObject.hpp"
#include "repository/prune/Pruner.hpp"
#include "repository/store/HoldStore.hpp"

#include <gtest/gtest.h>

namespace tandrel::repositoryMaintenanceTests {
namespace {

using RepositoryMaintenance = testing::RepositoryFixture;

// In seconds, 604,800, the unit addingTimeInterval takes.
constexpr double week = 7 * 24 * 60 * 60;

// Stores a tree whose entries each point at a single content blob and returns the tree's ID.
// Nothing refers to the tree until the caller commits that ID as a snapshot's root.
BlobID storeTree(Repository& repository, const std::vector<std::pair<std::string, BlobID>>& files) {
    std::vector<TreeObject::Entry> entries;
    for (const auto& [name, blob] : files) {
        TreeObject::Entry entry;
        entry.name = std::vector<std::uint8_t>(name.begin(), name.end());
        entry.contentBlobs = std::vector<BlobID>{blob};
        entries.push_back(std::move(entry));
    }
    return repository.store(TreeObject::encode(entries), BlobType::tree).id;
}

TEST_F(RepositoryMaintenance, RetentionRuleIsStoredInTheRepository) {
    const auto repository = create();
    EXPECT_EQ(repository->retentionPolicy(), std::nullopt);
    repository->setRetentionPolicy(RetentionPolicy::smart(24, 7, 12, 3));
    // Read through a second opening, so the rule must come from storage and not from the object
    // that set it.
    EXPECT_EQ(open().repository->retentionPolicy(), RetentionPolicy::smart(24, 7, 12, 3));
}

TEST_F(RepositoryMaintenance, BackUpChangeBackUpMarkWaitSweepAndVerify) {
    const auto repository = create();
    const auto first = storeTexts(*repository, {"letter", "draft"});
    const SnapshotID older =
        commit(*repository,
               storeTree(*repository, {{"letter.txt", first[0].id}, {"draft.txt", first[1].id}}));
    now = now.addingTimeInterval(60);
    // "letter" is stored a second time with the same content, so the newer snapshot still needs a
    // blob from the first round, while "draft" is needed by the older one alone.
    const auto second = storeTexts(*repository, {"letter", "final"});
    const SnapshotID newer =
        commit(*repository,
               storeTree(*repository, {{"letter.txt", second[0].id}, {"final.txt", second[1].id}}));

    const Date markTime = now.addingTimeInterval(60);
    // Keeping the last one of two snapshots leaves one to prune.
    const auto plan = Pruner().mark(*repository, RetentionPolicy::lastN(1), {}, markTime);
    EXPECT_EQ(plan.prunableSnapshots, 1);
    EXPECT_EQ(plan.sweepAllowedFrom, markTime.addingTimeInterval(week));
    // Each commit sealed its own pack, and the first one still holds "letter".
    EXPECT_EQ(plan.candidatePacks, 0);

    // Swept at exactly sweepAllowedFrom, which shows that the first permitted instant is included.
    const auto swept =
        Pruner().sweep(*repository, RetentionPolicy::lastN(1), {}, plan.sweepAllowedFrom, "Laptop");
    EXPECT_EQ(swept.snapshotsDeleted, 1);
    EXPECT_EQ(swept.packsSpared, 0);
    EXPECT_EQ(repository->snapshotIDs(), std::vector<SnapshotID>{newer});
    EXPECT_FALSE(location.holds(RepositoryLayout::snapshot(older)));
    // The plan is gone; the record of what it removed stays, for the copies.
    const auto left = namesIn(RepositoryLayout::gcDirectory());
    ASSERT_EQ(left.size(), 1U);
    EXPECT_TRUE(left.front().ends_with(RepositoryLayout::removalSuffix)) << left.front();
    EXPECT_FALSE(location.holds(RepositoryLayout::lockFile()));

    // Reopened so that the checks below judge what was stored, not the state held by the object
    // that swept.
    const auto reopened = open().repository;
    EXPECT_EQ(reopened->snapshotIDs(), std::vector<SnapshotID>{newer});
    const auto report = RepositoryDamage::verify(*reopened, Verification::Depth::deep(), now);
    EXPECT_TRUE(report.isFullyVerified());
    EXPECT_EQ(testing::text(reopened->blob(second[1].id)), "final");
}

TEST_F(RepositoryMaintenance, SweepWaitsForAnotherDevicesWriting) {
    const auto repository = create();
    const auto stored = storeTexts(*repository, {"one"});
    commit(*repository, storeTree(*repository, {{"one.txt", stored[0].id}}));
    // With a single snapshot and lastN(1) there is nothing to prune, yet a plan is still written,
    // so the sweep below has one to work from.
    const auto plan = Pruner().mark(*repository, RetentionPolicy::lastN(1), {}, now);

    // A different device ID on the same location and keys makes this a second writer.
    const auto other = Repository::open(location.destination, keys, DeviceID(DeviceID::Bytes{0xEE}),
                                        "1.4", std::nullopt, Repository::Access::readWrite)
                           .repository;
    // Claimed at the very time the sweep is given, so the claim is fresh when the sweep meets it.
    ASSERT_TRUE(other->claimWriting("Studio", plan.sweepAllowedFrom).mayWrite());
    EXPECT_THROW(
        Pruner().sweep(*repository, RetentionPolicy::lastN(1), {}, plan.sweepAllowedFrom, "Laptop"),
        std::exception);
    EXPECT_EQ(namesIn(RepositoryLayout::gcDirectory()).size(), 1U);
}

TEST_F(RepositoryMaintenance, HoldsStoredInTheRepositoryProtectAndADamagedOneStopsPruning) {
    const auto repository = create();
    const auto first = storeTexts(*repository, {"old"});
    const SnapshotID older =
        commit(*repository, storeTree(*repository, {{"old.txt", first[0].id}}));
    now = now.addingTimeInterval(60);
    const auto second = storeTexts(*repository, {"new"});
    commit(*repository, storeTree(*repository, {{"new.txt", second[0].id}}));
    const auto plan = Pruner().mark(*repository, RetentionPolicy::lastN(1), {}, now);
    // Without a prunable snapshot here, the zero deletions expected after the sweep would prove
    // nothing.
    ASSERT_EQ(plan.prunableSnapshots, 1);

    // Placed after the mark: the sweep keeps what it protects.
    HoldStore holds(repository->destination(), repository->keys(), repository->cipher());
    // The hold names no snapshot, yet it has to protect the older one, and still do so a week
    // later when the sweep runs.
    const RetentionHold hold(HoldID(UUID::random()), HoldReason::anomalyDetected(), now, now,
                             std::nullopt);
    holds.addHold(hold);
    const auto swept =
        Pruner().sweep(*repository, RetentionPolicy::lastN(1), {}, plan.sweepAllowedFrom, "Laptop");
    // The plan counted one prunable snapshot, but the sweep deletes none: it takes account of
    // holds as they stand when it runs, not just of the plan.
    EXPECT_EQ(swept.snapshotsDeleted, 0);
    EXPECT_TRUE(location.holds(RepositoryLayout::snapshot(older)));
    EXPECT_EQ(repository->snapshotIDs().size(), 2U);

    // Placed under a valid hold name, so it is taken for a hold that cannot be read. What it
    // protects is then unknown, and skipping it could delete held snapshots, so the mark has to
    // fail.
    location.put(RepositoryLayout::hold(HoldID(UUID::random())), "damaged");
    try {
        Pruner().mark(*repository, RetentionPolicy::lastN(1), {}, now);
        // Reached only if the mark returns normally; an exception of another type leaves the try
        // block uncaught and fails the test too.
        FAIL();
    } catch (const Pruner::Error& error) {
        EXPECT_EQ(error, Pruner::Error::protectionRecordDamaged());
    }
}

}  // namespace
}  // namespace tandrel::repositoryMaintenanceTests
