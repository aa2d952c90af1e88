/*
 * These tests write the retention policy into a scratch repository and read it back, with failures
 * injected between the two. Reading has three outcomes: no value when nothing was ever written,
 * the stored policy, or keeping everything when the file is there but can't be read or verified.
 * Writing reports its failure to the caller instead.
 */
#include "repository/prune/RetentionSetting.hpp"

#include "MaintenanceTestSupport.hpp"
#include "repository/format/RetentionRecord.hpp"

#include <gtest/gtest.h>

namespace tandrel::retentionSettingTests {
namespace {

using Operation = FaultInjectingDestination::Operation;

TEST(RetentionSetting, StoresEveryPolicyAndReadsItBack) {
    testing::ScratchRepository repository;
    EXPECT_EQ(RetentionSetting::read(repository.destination, repository.cipher), std::nullopt);
    for (const RetentionPolicy& policy :
         {RetentionPolicy::lastN(3), RetentionPolicy::duration(30),
          RetentionPolicy::smart(24, 7, 12, 5), RetentionPolicy::size(1 << 30),
          RetentionPolicy::latestOnly()}) {
        // Each write replaces the policy of the round before, so the read must return the newest
        // one.
        RetentionSetting::write(policy, repository.destination, repository.cipher);
        EXPECT_EQ(RetentionSetting::read(repository.destination, repository.cipher), policy);
    }
}

TEST(RetentionSetting, AnythingButAMissingFileKeepsEverything) {
    testing::ScratchRepository repository;
    RetentionSetting::write(RetentionPolicy::latestOnly(), repository.destination,
                            repository.cipher);

    // A passing read failure is no licence to prune by the default rule.
    repository.destination.failCall(Operation::read, 1,
                                    DestinationError::ioFailed(RepoPath(), "EIO"));
    // The failed call was read number 1 of this destination, which holds only as long as write
    // itself reads nothing.
    EXPECT_EQ(RetentionSetting::read(repository.destination, repository.cipher),
              RetentionRecord::keepEverything());

    // A flipped signature byte, and a record sealed with another repository's keys.
    repository.destination.flipByteOnRead(2, 1 << 20);
    // This is read number 2, since the failed one counted too.
    EXPECT_EQ(RetentionSetting::read(repository.destination, repository.cipher),
              RetentionRecord::keepEverything());
    // The write succeeds with the other keys; it is the reading with this repository's cipher that
    // rejects the record.
    RetentionSetting::write(RetentionPolicy::lastN(1), repository.destination,
                            testing::fixedCipher(2));
    EXPECT_EQ(RetentionSetting::read(repository.destination, repository.cipher),
              RetentionRecord::keepEverything());

    // The earlier writes have already opened files, so the call to fail is numbered from the
    // current count.
    repository.destination.failCall(Operation::openWrite,
                                    repository.destination.callCount(Operation::openWrite) + 1,
                                    DestinationError::outOfSpace(10, 0));
    EXPECT_THROW(RetentionSetting::write(RetentionPolicy::lastN(5), repository.destination,
                                         repository.cipher),
                 DestinationError);
}

}  // namespace
}  // namespace tandrel::retentionSettingTests
