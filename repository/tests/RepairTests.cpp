/*
 * Exercises Replicator::repair, which rewrites named packs in the primary from a second copy. The
 * fixture puts the same three packs in both places; a test then damages either side, runs the
 * repair and compares the returned lists and the bytes now in the primary. Fault-injecting
 * wrappers around the two destinations count calls or make a chosen one fail.
 */
#include <gtest/gtest.h>

#include "ReplicationFixture.hpp"
#include "repository/replicate/Replicator.hpp"
#include "storage/testing/FaultInjectingDestination.hpp"

namespace tandrel::repairTests {
namespace {

using namespace testing;
using Operation = FaultInjectingDestination::Operation;

// Packs are addressed by index: 0 is "alpha", 1 "beta" and 2 "gamma". packBytes() returns the
// bytes remembered in memory, so it still gives the intact content after damageInPrimary() has
// overwritten the stored file.
class Repair : public ::testing::Test {
protected:
    Repair() {
        for (const char* text : {"alpha", "beta", "gamma"}) {
            const auto pack = primary.addPack({text});
            writeFile(*copy, RepositoryLayout::pack(pack.id), pack.bytes);
        }
    }

    PackID id(std::size_t n) const { return primary.packs[n].id; }
    const Bytes& packBytes(std::size_t n) const { return primary.packs[n].bytes; }
    void damageInPrimary(std::size_t n) {
        writeFile(*primary.destination, RepositoryLayout::pack(id(n)), {1, 2, 3});
    }

    PrimaryRepository primary;
    // Declared before copy, which is built from it; members are initialised in the order of
    // declaration.
    TemporaryFolder copyFolder;
    std::shared_ptr<LocalFolderDestination> copy = folderDestination(copyFolder);
    Replicator replicator;
};

// Both sides are wrapped, so the test can show that an empty list costs no read, lookup, write or
// listing on either of them.
TEST_F(Repair, AnEmptyListTouchesNothing) {
    auto from = std::make_shared<FaultInjectingDestination>(copy);
    auto into = std::make_shared<FaultInjectingDestination>(primary.destination);
    EXPECT_EQ(replicator.repair({}, *from, *into, primary.keys), Replicator::RepairResult{});
    for (const auto operation :
         {Operation::read, Operation::exists, Operation::openWrite, Operation::list}) {
        EXPECT_EQ(from->callCount(operation), 0u);
        EXPECT_EQ(into->callCount(operation), 0u);
    }
}

TEST_F(Repair, ReplacesDamagedPacksAndRefusesCopiesThatAreMissingOrDamaged) {
    damageInPrimary(0);
    damageInPrimary(1);
    damageInPrimary(2);
    copy->remove(RepositoryLayout::pack(id(1)));
    // Five bytes short, so the content no longer matches the identifier it is stored under.
    auto truncated = packBytes(2);
    truncated.resize(truncated.size() - 5);
    writeFile(*copy, RepositoryLayout::pack(id(2)), truncated);
    // The copy's pack 0 stored under a name it does not hash to.
    const PackID misnamed = filledID<PackID>(0x5A);
    writeFile(*copy, RepositoryLayout::pack(misnamed), packBytes(0));

    // The list is out of order and names pack 0 twice on purpose. Duplicates are repaired again
    // and not merged, so pack 0 appears twice in the result, and both result lists follow the
    // order of the request.
    const auto result = replicator.repair({id(1), id(0), misnamed, id(2), id(0)}, *copy,
                                          *primary.destination, primary.keys);
    EXPECT_EQ(result.repaired, (std::vector<PackID>{id(0), id(0)}));
    EXPECT_EQ(result.refused, (std::vector<PackID>{id(1), misnamed, id(2)}));
    EXPECT_EQ(primary.read(RepositoryLayout::pack(id(0))), packBytes(0));
    // A refused pack leaves the primary as it was: the damaged three bytes stay, and no file
    // appears under the misnamed identifier.
    EXPECT_EQ(primary.read(RepositoryLayout::pack(id(1))), (Bytes{1, 2, 3}));
    EXPECT_FALSE(primary.destination->exists(RepositoryLayout::pack(misnamed)));
}

// Repair takes the caller's word for what is damaged: a pack that is intact in the primary is
// still written and reported as repaired.
TEST_F(Repair, AnUndamagedPackNamedInTheListIsWrittenAgainUnchanged) {
    EXPECT_EQ(replicator.repair({id(1)}, *copy, *primary.destination, primary.keys).repaired,
              std::vector<PackID>{id(1)});
    EXPECT_EQ(primary.read(RepositoryLayout::pack(id(1))), packBytes(1));
}

TEST_F(Repair, AFailedWriteIntoThePrimaryEndsTheRepairAndKeepsEarlierRepairs) {
    damageInPrimary(0);
    damageInPrimary(1);
    auto into = std::make_shared<FaultInjectingDestination>(primary.destination);
    // The second commit belongs to pack 1: pack 0 has been committed by then, and pack 1's new
    // bytes must not show in the primary without their commit.
    into->failCall(Operation::commit, 2,
                   DestinationError::ioFailed(RepositoryLayout::pack(id(1)), "disk full"));
    EXPECT_THROW(replicator.repair({id(0), id(1), id(2)}, *copy, *into, primary.keys),
                 DestinationError);
    EXPECT_EQ(primary.read(RepositoryLayout::pack(id(0))), packBytes(0));
    EXPECT_EQ(primary.read(RepositoryLayout::pack(id(1))), (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace tandrel::repairTests
