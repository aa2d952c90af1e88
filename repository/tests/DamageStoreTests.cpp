// The damage records stay few and an opening's bounded reading takes what matters: each
// finding folds the records standing into its own, and a reading of only a few takes
// the newest first, since each names what its writer read before it.

#include "repository/Repository.hpp"
#include "repository/format/DamageRecord.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/store/DamageStore.hpp"
#include "repository/tests/RepositoryTestSupport.hpp"
#include "storage/ForwardingDestination.hpp"
#include "storage/testing/InMemoryDestination.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tandrel::damageStoreTests {
namespace {

using testing::filledID;
using testing::fixedCipher;
using testing::fixedKeys;

DamagedBlob numbered(std::uint8_t number) {
    return {filledID<PackID>(number), filledID<BlobID>(number)};
}

// A blob and its pack of random identifiers, as damage found names them: nothing in a
// record of them compresses.
DamagedBlob randomBlob() {
    PackID::Bytes pack{};
    BlobID::Bytes blob{};
    for (std::size_t half = 0; half < 2; ++half) {
        const UUID::Bytes one = UUID::random().bytes();
        const UUID::Bytes other = UUID::random().bytes();
        std::copy(one.begin(), one.end(), pack.begin() + static_cast<std::ptrdiff_t>(16 * half));
        std::copy(other.begin(), other.end(),
                  blob.begin() + static_cast<std::ptrdiff_t>(16 * half));
    }
    return {PackID(pack), BlobID(blob)};
}

// Lists in the reverse of the order it holds (names in order of their bytes), as a
// storage may list in any order: a name of an earlier version's comes first. Counts what
// it is asked: the reads, each path read, the sizes asked and the removals. With
// `statesSizes`, its listing states each entry's size, as an object store's or a WebDAV
// server's does.
class ListsInReverse final : public ForwardingDestination {
public:
    explicit ListsInReverse(std::shared_ptr<Destination> underlying, bool statesSizes = false)
        : ForwardingDestination(std::move(underlying)), statesSizes_(statesSizes) {}
    std::vector<RepoPath> list(const RepoPath& path) override {
        std::vector<RepoPath> listed = ForwardingDestination::list(path);
        std::reverse(listed.begin(), listed.end());
        return listed;
    }
    std::vector<ListedFile> listSized(const RepoPath& path) override {
        std::vector<ListedFile> listed = ForwardingDestination::listSized(path);
        if (statesSizes_)
            for (ListedFile& entry : listed)
                entry.size = underlying()->size(entry.path);
        return listed;
    }
    std::vector<std::uint8_t> readAtMost(const RepoPath& path, std::int64_t most) override {
        ++reads;
        {
            std::lock_guard lock(mutex_);
            read_.push_back(path);
        }
        return ForwardingDestination::readAtMost(path, most);
    }
    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override {
        {
            std::lock_guard lock(mutex_);
            read_.push_back(path);
        }
        ForwardingDestination::readInto(path, range, into);
    }
    std::optional<std::int64_t> size(const RepoPath& of) override {
        ++sizesAsked;
        return ForwardingDestination::size(of);
    }
    void remove(const RepoPath& path) override {
        ++removals;
        ForwardingDestination::remove(path);
    }
    // Every path read, in any way, since the last call.
    std::vector<RepoPath> takeRead() {
        std::lock_guard lock(mutex_);
        return std::exchange(read_, {});
    }
    std::atomic<int> reads{0};
    std::atomic<int> sizesAsked{0};
    std::atomic<int> removals{0};

private:
    bool statesSizes_;
    std::mutex mutex_;
    std::vector<RepoPath> read_;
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

// Entries that are no record (planted, or left by something else) never take a record's
// place in an opening's bounded reading, whatever their names say, and cost a bounded
// number of reads however many there are.
TEST_F(DamageStoreTest, EntriesThatAreNoRecordNeverCrowdOutARecord) {
    const Date now = Date::repositoryNow();
    struct Case {
        const char* what;
        std::size_t count;
        Date namedAt;  // the moment their names give
        std::int64_t size;
    };
    const Case cases[] = {
        {"named far in the future", 16, now.addingTimeInterval(10 * 365 * 86'400.0), 100},
        {"named after the record", 16, Date(800'000'100), 100},
        {"many, named far in the future", 1000, now.addingTimeInterval(86'400.0 * 400), 10},
        {"larger than any record", 16, now.addingTimeInterval(86'400.0 * 400), (8 << 20) + 1},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        ListsInReverse fresh{std::make_shared<InMemoryDestination>()};
        DamageStore reading{fresh, keys, cipher};
        const UUID real = DamageRecord::newID(Date(800'000'000));
        Repository::write(
            SignedFile::seal(DamageRecord(real, Date(800'000'000), {numbered(7)}), keys, cipher),
            RepositoryLayout::damage(real), fresh);
        for (std::size_t index = 0; index < each.count; ++index) {
            const UUID junk = DamageRecord::newID(
                each.namedAt.addingTimeInterval(static_cast<double>(index) / 1000));
            Repository::write(std::vector<std::uint8_t>(static_cast<std::size_t>(each.size), 0x5A),
                              RepositoryLayout::damage(junk), fresh);
        }
        const DamageStore::Loaded loaded = reading.load(DamageStore::mostRecordsAtOpening);
        EXPECT_TRUE(loaded.damage.isDamaged(numbered(7).blob, numbered(7).pack));
        EXPECT_EQ(loaded.files.size(), 1u);
        EXPECT_LE(fresh.reads.load(), static_cast<int>((DamageStore::passedOverPerRecord + 1) *
                                                       DamageStore::mostRecordsAtOpening));
    }
}

// A claim reads every entry once: what is no record goes with the fold, so the next
// claim reads the one record and nothing else.
TEST_F(DamageStoreTest, AClaimRemovesWhatIsNoRecordSoNoLaterClaimReadsIt) {
    for (const std::size_t records : {1u, 3u}) {
        SCOPED_TRACE(records);
        ListsInReverse fresh{std::make_shared<InMemoryDestination>()};
        DamageStore claiming{fresh, keys, cipher};
        for (std::uint8_t number = 1; number <= records; ++number) {
            const UUID id = DamageRecord::newID(Date(800'000'000 + number));
            Repository::write(
                SignedFile::seal(DamageRecord(id, Date(800'000'000), {numbered(number)}), keys,
                                 cipher),
                RepositoryLayout::damage(id), fresh);
        }
        for (int index = 0; index < 40; ++index)
            Repository::write(std::vector<std::uint8_t>(64, 0x5A),
                              RepositoryLayout::damage(UUID::random()), fresh);
        const DamageStore::Loaded first = claiming.load();
        EXPECT_EQ(first.notRecords.size(), 40u);
        claiming.tidy(first, Date(800'000'100));
        EXPECT_EQ(fresh.list(RepositoryLayout::damageDirectory()).size(), 1u);

        fresh.reads = 0;
        const DamageStore::Loaded second = claiming.load();
        EXPECT_EQ(fresh.reads.load(), 1);
        EXPECT_TRUE(second.notRecords.empty());
        for (std::uint8_t number = 1; number <= records; ++number)
            EXPECT_TRUE(second.damage.isDamaged(numbered(number).blob, numbered(number).pack));
    }
}

// What cannot be a record is known by its name, or by its size against the largest
// record of that name, and never read: at an opening, and at a claim, which removes it
// without reading it either. What could be a record (an earlier version's name, which
// bounded a record only by what a reader takes) is still read.
TEST_F(DamageStoreTest, AnEntryThatCannotBeARecordIsNeverRead) {
    const Date now = Date::repositoryNow();
    const auto named = [](const UUID& id) {
        return RepositoryLayout::uuidText(id) + std::string(RepositoryLayout::damageSuffix);
    };
    for (const bool statesSizes : {true, false}) {
        SCOPED_TRACE(statesSizes ? "a listing that states sizes" : "a listing without sizes");
        ListsInReverse fresh{std::make_shared<InMemoryDestination>(), statesSizes};
        DamageStore claiming{fresh, keys, cipher};
        const UUID real = DamageRecord::newID(now.addingTimeInterval(-3600));
        Repository::write(
            SignedFile::seal(DamageRecord(real, Date(800'000'000), {numbered(7)}), keys, cipher),
            RepositoryLayout::damage(real), fresh);

        struct Planted {
            std::string name;
            std::int64_t size;
            bool mayBeARecord;
        };
        std::vector<Planted> planted;
        for (int index = 0; index < 3; ++index) {
            const std::string number = std::to_string(index);
            // Named newer than the record, so that a bounded reading meets them first.
            planted.push_back({named(DamageRecord::newID(now.addingTimeInterval(-60 + index))),
                               DamageStore::largestWritten + 1, false});
            planted.push_back(
                {named(DamageRecord::newID(now.addingTimeInterval(10 * 365 * 86'400.0 + index))),
                 8 << 20, false});
            planted.push_back({named(UUID::random()), (8 << 20) + 1, false});
            planted.push_back({"junk-" + number + ".damage", 64, false});
            planted.push_back({"0123456789abcdef" + number + ".damage", 64, false});
            planted.push_back({named(UUID::random()), DamageStore::largestWritten + 1, true});
        }
        for (const Planted& each : planted)
            Repository::write(std::vector<std::uint8_t>(static_cast<std::size_t>(each.size), 0x5A),
                              *RepoPath::make({"damage", each.name}), fresh);
        const auto readIsAllowed = [&](const std::vector<RepoPath>& read) {
            for (const RepoPath& path : read) {
                const std::string& name = path.components().back();
                const auto each = std::find_if(planted.begin(), planted.end(),
                                               [&](const Planted& p) { return p.name == name; });
                EXPECT_TRUE(path == RepositoryLayout::damage(real) ||
                            (each != planted.end() && each->mayBeARecord))
                    << name << " was read";
            }
        };

        // An opening's bounded reading.
        const DamageStore::Loaded opening = claiming.load(DamageStore::mostRecordsAtOpening);
        readIsAllowed(fresh.takeRead());
        EXPECT_TRUE(opening.damage.isDamaged(numbered(7).blob, numbered(7).pack));

        // A claim's whole reading: what may be a record is read, and found to be none.
        fresh.sizesAsked = 0;
        const DamageStore::Loaded claimed = claiming.load();
        const std::vector<RepoPath> read = fresh.takeRead();
        readIsAllowed(read);
        for (const Planted& each : planted) {
            if (each.mayBeARecord) {
                EXPECT_EQ(
                    std::count(read.begin(), read.end(), *RepoPath::make({"damage", each.name})),
                    1);
            }
        }
        EXPECT_EQ(claimed.files, std::vector<RepoPath>{RepositoryLayout::damage(real)});
        EXPECT_TRUE(claimed.damage.isDamaged(numbered(7).blob, numbered(7).pack));
        // Sizes are asked only of what is read, where the listing states them.
        if (statesSizes) {
            EXPECT_LE(fresh.sizesAsked.load(), 4);
        }
        std::set<std::string> notRecords;
        for (const RepoPath& path : claimed.notRecords)
            notRecords.insert(path.components().back());
        std::set<std::string> plantedNames;
        for (const Planted& each : planted)
            plantedNames.insert(each.name);
        EXPECT_EQ(notRecords, plantedNames);

        // Removed without a read, so that the next claim meets the record alone.
        claiming.tidy(claimed, Date(800'000'100));
        EXPECT_TRUE(fresh.takeRead().empty());
        EXPECT_EQ(fresh.removals.load(), static_cast<int>(planted.size()));
        const DamageStore::Loaded next = claiming.load();
        EXPECT_EQ(fresh.takeRead(), std::vector<RepoPath>{RepositoryLayout::damage(real)});
        EXPECT_TRUE(next.notRecords.empty());
        EXPECT_TRUE(next.damage.isDamaged(numbered(7).blob, numbered(7).pack));
    }
}

// Every record a writer makes, however many blobs it names, is within the size a reader
// takes for its name, well below the largest file a reader takes at all.
TEST(DamageRecordSize, NoRecordWrittenIsLargerThanTheLargestWritten) {
    const RepositoryKeys keys = fixedKeys();
    const BlobCipher cipher = fixedCipher();
    std::vector<DamagedBlob> found;
    for (std::size_t index = 0; index < DamageStore::mostBlobsPerRecord; ++index)
        found.push_back(randomBlob());
    const Date now = Date::repositoryNow();
    const std::vector<std::uint8_t> sealed =
        SignedFile::seal(DamageRecord(DamageRecord::newID(now), now, found), keys, cipher);
    EXPECT_LE(static_cast<std::int64_t>(sealed.size()), DamageStore::largestWritten);
    EXPECT_GT(static_cast<std::int64_t>(sealed.size()), DamageStore::largestWritten * 9 / 10);
    EXPECT_LT(DamageStore::largestWritten, RepositoryFormat::Largest::damage);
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
