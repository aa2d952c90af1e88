// The damage records stay few and an opening's bounded reading takes what matters: each
// finding folds the records standing into its own, and a reading of only a few takes
// the newest first, since each names what its writer read before it.

#include "repository/Repository.hpp"
#include "repository/format/DamageRecord.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/store/DamageStore.hpp"
#include "repository/tests/RepositoryTestSupport.hpp"
#include "storage/ForwardingDestination.hpp"
#include "storage/testing/InMemoryDestination.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tandrel::damageStoreTests {
namespace {

using testing::filledID;
using testing::fixedCipher;
using testing::fixedKeys;

DamagedBlob numbered(std::uint8_t number) {
    return {filledID<PackID>(number), filledID<BlobID>(number)};
}

// Lists in the reverse of the order it holds (names in order of their bytes), as a
// storage may list in any order: a name of an earlier version's comes first.
class ListsInReverse final : public ForwardingDestination {
public:
    using ForwardingDestination::ForwardingDestination;
    std::vector<RepoPath> list(const RepoPath& path) override {
        std::vector<RepoPath> listed = ForwardingDestination::list(path);
        std::reverse(listed.begin(), listed.end());
        return listed;
    }
};

class DamageStoreTest : public ::testing::Test {
protected:
    void plant(const UUID& id, const std::vector<DamagedBlob>& blobs) {
        const DamageRecord record(id, Date(800'000'000), blobs);
        Repository::write(SignedFile::seal(record, keys, cipher), RepositoryLayout::damage(id),
                          location);
    }
    std::size_t records() { return location.list(RepositoryLayout::damageDirectory()).size(); }

    ListsInReverse location{std::make_shared<InMemoryDestination>()};
    RepositoryKeys keys = fixedKeys();
    BlobCipher cipher = fixedCipher();
    DamageStore store{location, keys, cipher};
};

TEST_F(DamageStoreTest, EachFindingFoldsTheRecordsStandingIntoOne) {
    // Two records of an earlier version, a file per finding.
    plant(UUID::random(), {numbered(1)});
    plant(UUID::random(), {numbered(2)});
    store.add({numbered(3)}, Date(800'000'000));
    store.add({numbered(4)}, Date(800'000'060));
    EXPECT_EQ(records(), 1u);
    const DamageStore::Loaded loaded = store.load();
    for (std::uint8_t number = 1; number <= 4; ++number)
        EXPECT_TRUE(loaded.damage.isDamaged(numbered(number).blob, numbered(number).pack));
}

// Where the records folded could not be removed (a storage that keeps whatever was
// written), the newest record names what the older ones did: a reading of two of 42
// records knows every damage.
TEST_F(DamageStoreTest, AReadingOfAFewTakesTheNewestFirst) {
    std::vector<DamagedBlob> every;
    for (std::uint8_t number = 1; number <= 40; ++number) {
        plant(UUID::random(), {numbered(number)});
        every.push_back(numbered(number));
    }
    plant(DamageRecord::newID(Date(800'000'000)), every);
    plant(DamageRecord::newID(Date(800'000'060)), {numbered(41)});
    const DamageStore::Loaded loaded = store.load(2);
    EXPECT_EQ(loaded.files.size(), 2u);
    EXPECT_EQ(loaded.unread, 40u);
    for (std::uint8_t number = 1; number <= 41; ++number)
        EXPECT_TRUE(loaded.damage.isDamaged(numbered(number).blob, numbered(number).pack))
            << int(number);
}

TEST(DamageRecordName, OrdersByTimeAndTellsEarlierNamesApart) {
    const UUID earlier = DamageRecord::newID(Date(800'000'000));
    const UUID later = DamageRecord::newID(Date(800'000'000.002));
    ASSERT_TRUE(DamageRecord::orderOf(earlier) && DamageRecord::orderOf(later));
    EXPECT_EQ(*DamageRecord::orderOf(later) - *DamageRecord::orderOf(earlier), 2u);
    // Still a UUID of the standard variant, so it names a file as every record's does.
    EXPECT_EQ(earlier.uuidString()[14], '7');
    EXPECT_EQ(RepositoryLayout::uuidText(earlier).size(), 32u);
    EXPECT_FALSE(DamageRecord::orderOf(UUID::random()));
    // A clock far off gives an end of the range, never a wrapped time.
    EXPECT_EQ(DamageRecord::orderOf(DamageRecord::newID(Date(-1e12))), 0u);
    EXPECT_EQ(DamageRecord::orderOf(DamageRecord::newID(Date(1e18))), (1ULL << 48) - 1);
}

}  // namespace
}  // namespace tandrel::damageStoreTests
