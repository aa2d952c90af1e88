/*
 * Pins the value semantics of recovery actions and the way an error is turned into a
 * PresentedError. RecoveryAction is checked for equality, hashing, case index and payload access.
 * DriveGone is an error that can describe itself, and it logs the reads made of it while a
 * PresentedError takes its words, action and transience and adds a time, a category and a new
 * identity. A second constructor takes the identity and the fields directly, which rebuilds an
 * equal value.
 */
#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

#include "core/wording/PresentedError.hpp"

namespace tandrel::presentedErrorTests {
namespace {

// Random in each run, so the tests may rely on these identifiers differing but not on their
// values.
const DestinationID kDrive(UUID::random());
const DestinationID kBucket(UUID::random());
const SourceID kPictures(UUID::random());

TEST(RecoveryAction, EqualityAndHashingFollowCaseAndPayload) {
    // Several entries differ in one thing: the first two share a case and a destination but not a
    // name, and grantAccess and locateFolder share the text "Pictures" but not the case.
    const std::vector<RecoveryAction> distinct{
        RecoveryAction::connectDestination(kDrive, "Backup Drive"),
        RecoveryAction::connectDestination(kDrive, "Other Name"),
        RecoveryAction::connectDestination(kBucket, "Backup Drive"),
        RecoveryAction::grantAccess("Pictures"),
        RecoveryAction::locateFolder(kPictures, "Pictures"),
        RecoveryAction::freeSpace(1000),
        RecoveryAction::freeSpace(2000),
        RecoveryAction::chooseAnotherDestination(),
        RecoveryAction::changeRetention(),
        RecoveryAction::enterRecoveryKey(),
        RecoveryAction::retry(),
        RecoveryAction::updateTandrel(),
        RecoveryAction::verifyDestination(kDrive),
        RecoveryAction::repairFromAnotherDestination(kDrive),
        RecoveryAction::viewAffectedFiles(3),
        RecoveryAction::viewAffectedFiles(4),
        RecoveryAction::contactSupport(),
    };
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        // Compares a pair in both orders and a value with itself, so an == that is not symmetric
        // or not reflexive fails too.
        for (std::size_t j = 0; j < distinct.size(); ++j)
            EXPECT_EQ(distinct[i] == distinct[j], i == j) << i << "," << j;
    }
    const std::unordered_set<RecoveryAction> set(distinct.begin(), distinct.end());
    // Equal sizes mean that no two were merged as duplicates; two hashes may still collide without
    // failing this.
    EXPECT_EQ(set.size(), distinct.size());
    EXPECT_TRUE(set.contains(RecoveryAction::retry()));
    EXPECT_TRUE(set.contains(RecoveryAction::freeSpace(2000)));
    EXPECT_EQ(std::hash<RecoveryAction>{}(RecoveryAction::retry()),
              std::hash<RecoveryAction>{}(RecoveryAction::retry()));

    // The case index is the declaration order.
    EXPECT_EQ(static_cast<int>(RecoveryAction::connectDestination(kDrive, "x").kind()), 0);
    EXPECT_EQ(RecoveryAction::verifyDestination(kDrive).kind(),
              RecoveryAction::Kind::verifyDestination);
    EXPECT_EQ(static_cast<int>(RecoveryAction::contactSupport().kind()), 12);
    ASSERT_TRUE(RecoveryAction::freeSpace(7).as<RecoveryAction::FreeSpace>());
    EXPECT_EQ(RecoveryAction::freeSpace(7).as<RecoveryAction::FreeSpace>()->needed, 7);
    EXPECT_FALSE(RecoveryAction::retry().as<RecoveryAction::FreeSpace>());
}

// An error that counts how often each member is read.
class DriveGone final : public std::exception, public UserPresentableError {
public:
    explicit DriveGone(std::optional<RecoveryAction> action) : action_(std::move(action)) {}
    std::string sentence() const override {
        reads.push_back("sentence");
        return "The backup drive is not connected.";
    }
    std::optional<RecoveryAction> action() const override {
        reads.push_back("action");
        return action_;
    }
    std::string technicalDetail() const override {
        reads.push_back("technicalDetail");
        return "ENOENT /media/backup";
    }
    bool isTransient() const override {
        reads.push_back("isTransient");
        return true;
    }
    const char* what() const noexcept override { return "The backup drive is not connected."; }

    // Mutable because the const overrides above append to it; what() leaves no entry.
    mutable std::vector<std::string> reads;

private:
    std::optional<RecoveryAction> action_;
};

TEST(PresentedError, TakesTheErrorsWordsUnderAFreshIdentity) {
    const Date at(800'000'000);
    const DriveGone error(RecoveryAction::connectDestination(kDrive, "Backup Drive"));
    const PresentedError first(error, "backup", at);
    // Must run before the second PresentedError is built from the same error, since that may
    // append more entries. The exact list fixes the order of the reads and allows one read per
    // member.
    EXPECT_EQ(error.reads,
              (std::vector<std::string>{"sentence", "action", "technicalDetail", "isTransient"}));
    EXPECT_EQ(first.sentence(), "The backup drive is not connected.");
    EXPECT_EQ(first.action(), RecoveryAction::connectDestination(kDrive, "Backup Drive"));
    EXPECT_EQ(first.technicalDetail(), "ENOENT /media/backup");
    EXPECT_TRUE(first.isTransient());
    EXPECT_EQ(first.occurredAt(), at);
    EXPECT_EQ(first.category(), "backup");

    // Same error, category and time as the first, so the new identity alone makes the two unequal.
    const PresentedError second(error, "backup", at);
    EXPECT_NE(first.id(), second.id());
    EXPECT_NE(first, second);
    EXPECT_FALSE(PresentedError(DriveGone(std::nullopt), "backup", at).action());

    const PresentedError copy(first.id(), first.sentence(), first.action(), first.technicalDetail(),
                              true, at, "backup");
    EXPECT_EQ(copy, first);
    EXPECT_EQ(std::hash<PresentedError>{}(copy), std::hash<PresentedError>{}(first));
    // Same identity but one second later, which shows that equality looks beyond the id.
    EXPECT_NE(PresentedError(first.id(), first.sentence(), first.action(), first.technicalDetail(),
                             true, at.addingTimeInterval(1), "backup"),
              first);
}

}  // namespace
}  // namespace tandrel::presentedErrorTests
