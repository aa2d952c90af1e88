#include "repository/verify/Verification.hpp"

#include "crypto/BlobCipherError.hpp"
#include "repository/format/PackFile.hpp"
#include "storage/DestinationError.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <stdexcept>

namespace tandrel::verificationRunTests {
namespace {

using Verification::Depth;

PackID pack(std::size_t number) {
    PackID::Bytes bytes{};
    bytes[0] = static_cast<std::uint8_t>(number);
    bytes[1] = static_cast<std::uint8_t>(number >> 8);
    return PackID(bytes);
}

// Packs as plain byte strings: a pack is intact when its bytes are all equal to its
// first byte, which is its number.
class FakePacks : public Verification::Packs {
public:
    std::unordered_set<PackID> index;
    std::vector<PackID> onLocation;
    std::unordered_map<PackID, std::vector<std::uint8_t>> files;
    std::unordered_map<PackID, std::exception_ptr> readFailures;
    std::vector<PackID> reads;
    int attributions = 0;

    void add(std::size_t number, std::size_t size = 10) {
        index.insert(pack(number));
        onLocation.push_back(pack(number));
        files[pack(number)] = std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(number));
    }

    std::unordered_set<PackID> known() override { return index; }
    std::vector<PackID> present() override { return onLocation; }
    std::vector<std::uint8_t> read(const PackID& id) override {
        reads.push_back(id);
        if (const auto failure = readFailures.find(id); failure != readFailures.end()) {
            std::rethrow_exception(failure->second);
        }
        if (!files.contains(id)) throw DestinationError::notFound(RepoPath());
        return files.at(id);
    }
    std::vector<BlobID> unopenedBlobs(std::span<const std::uint8_t>, const PackID& id) override {
        const auto found = unopened.find(id);
        return found == unopened.end() ? std::vector<BlobID>{} : found->second;
    }
    std::vector<BlobID> storedElsewhere(const PackID& id) override {
        const auto found = elsewhere.find(id);
        return found == elsewhere.end() ? std::vector<BlobID>{} : found->second;
    }
    std::unordered_map<PackID, std::vector<BlobID>> unopened;
    std::unordered_map<PackID, std::vector<BlobID>> elsewhere;
    void check(std::span<const std::uint8_t> bytes, const PackID& id) override {
        for (std::uint8_t byte : bytes) {
            if (byte != id.bytes()[0]) throw PackFile::Error::hashMismatch(id, id);
        }
    }
    std::vector<Verification::Damage> attribute(
        std::vector<Verification::Damage> damages) override {
        ++attributions;
        for (auto& damage : damages)
            damage.affectedFileCount = 1;
        return damages;
    }
    std::vector<Verification::SnapshotProblem> snapshotProblems() override { return problems; }
    std::unordered_set<PackID> awaitingIndexFile() override { return awaiting; }
    std::unordered_set<PackID> awaitingAndReached() override { return reached; }
    std::vector<Verification::SnapshotProblem> problems;
    std::unordered_set<PackID> awaiting;
    std::unordered_set<PackID> reached;
};

// Intact packs are not enough: a deep check also names the snapshots that cannot be
// restored and the packs no index file names; a sampled check does neither.
TEST(Verify, ADeepCheckNamesUnrestorableSnapshotsAndUnindexedPacks) {
    FakePacks packs;
    packs.add(1);
    packs.onLocation.push_back(pack(9));
    const SnapshotID snapshot(UUID::random());
    packs.problems = {{snapshot, "its record cannot be read"}};

    const auto deep = Verification::verify(Depth::deep(), Date(0), packs);
    EXPECT_TRUE(deep.damaged.empty());
    EXPECT_EQ(deep.unreadableSnapshots, packs.problems);
    EXPECT_EQ(deep.unindexedPacks, std::vector<PackID>{pack(9)});
    EXPECT_FALSE(deep.isHealthy());
    EXPECT_FALSE(deep.isFullyVerified());

    const auto sampled = Verification::verify(Depth::sampling(1.0), Date(0), packs);
    EXPECT_TRUE(sampled.unreadableSnapshots.empty());
    EXPECT_TRUE(sampled.unindexedPacks.empty());
    EXPECT_TRUE(sampled.isFullyVerified());
}

// Packs indexed from their own contents stay listed until an index file names them;
// those the snapshots reach show that an index file was lost. Neither is damage.
TEST(Verify, PacksAwaitingAnIndexFileAreListedAndThoseInUseNamed) {
    FakePacks packs;
    for (std::size_t number = 1; number <= 4; ++number)
        packs.add(number);
    packs.awaiting = {pack(2), pack(3)};
    packs.reached = {pack(3), pack(4)};  // 4 is in an index file: not listed

    const auto deep = Verification::verify(Depth::deep(), Date(0), packs);
    EXPECT_TRUE(deep.isFullyVerified());
    EXPECT_EQ(deep.packsChecked, 4);
    const std::unordered_set<PackID> listed(deep.unindexedPacks.begin(), deep.unindexedPacks.end());
    EXPECT_EQ(listed, packs.awaiting);
    EXPECT_EQ(deep.unindexedInUse, std::vector<PackID>{pack(3)});

    const auto sampled = Verification::verify(Depth::sampling(1.0), Date(0), packs);
    EXPECT_TRUE(sampled.unindexedPacks.empty());
    EXPECT_TRUE(sampled.unindexedInUse.empty());
}

// A pack the listing leaves out is asked for all the same: only a read tells a pack
// that is gone from a listing that does not show it, and a listing's fault is never
// damage.
TEST(Verify, MissingPacksComeFirstAndTheSampleIsDrawnFromThePresentOnes) {
    FakePacks packs;
    for (std::size_t number = 0; number < 100; ++number)
        packs.add(number);
    // Three packs gone, one there but left out of the listing, and one on the location
    // that the index does not name.
    for (std::size_t number : {7, 40, 93}) {
        std::erase(packs.onLocation, pack(number));
        packs.files.erase(pack(number));
    }
    std::erase(packs.onLocation, pack(60));
    packs.onLocation.push_back(pack(500));
    const FixedClock clock(Date(1000.0004));

    const auto report = Verification::verify(Depth::sampling(0.05), Date(990.5), packs, clock);

    EXPECT_EQ(report.packsChecked, 9);
    EXPECT_EQ(report.packsTotal, 100);
    EXPECT_EQ(packs.reads.size(), 9U);
    EXPECT_EQ(std::count(packs.reads.begin(), packs.reads.end(), pack(60)), 1);
    EXPECT_EQ(report.bytesRead, 60U);
    ASSERT_EQ(report.damaged.size(), 3U);
    for (const auto& damage : report.damaged) {
        EXPECT_EQ(damage.reason, "it is missing");
        EXPECT_EQ(damage.affectedFileCount, 1);
        EXPECT_NE(damage.pack, pack(500));
    }
    for (const PackID& read : packs.reads)
        EXPECT_NE(read, pack(500));
    EXPECT_EQ(report.depth, Depth::sampling(0.05));
    EXPECT_EQ(report.startedAt, Date(990.5));
    EXPECT_EQ(report.finishedAt, Date(1000.0004).repositoryPrecision());
    EXPECT_FALSE(report.isHealthy());
}

TEST(Verify, ReadAndCheckFailuresAreDamageInCheckingOrder) {
    FakePacks packs;
    for (std::size_t number = 1; number <= 4; ++number)
        packs.add(number, 8);
    packs.files[pack(2)][3] ^= 0x01;  // fails its check, yet its bytes were read
    packs.readFailures[pack(3)] = std::make_exception_ptr(DestinationError::notFound(RepoPath()));
    packs.readFailures[pack(4)] = std::make_exception_ptr(DestinationError::interrupted());

    const auto report = Verification::verify(Depth::deep(), Date(0), packs);

    EXPECT_EQ(report.packsChecked, 4);
    EXPECT_EQ(report.bytesRead, 16U);
    ASSERT_EQ(report.damaged.size(), 3U);
    std::map<std::uint8_t, std::string> reasons;
    for (const auto& damage : report.damaged)
        reasons[damage.pack.bytes()[0]] = damage.reason;
    EXPECT_EQ(reasons[2], "its contents no longer match its name");
    EXPECT_EQ(reasons[3], "it is missing");
    // A case name is no reason a person can read.
    EXPECT_EQ(reasons[4], "it cannot be read");
    // Damages follow the order the packs were read in.
    std::vector<PackID> damagedOrder;
    for (const auto& damage : report.damaged)
        damagedOrder.push_back(damage.pack);
    std::vector<PackID> readOrder;
    for (const PackID& read : packs.reads) {
        if (read != pack(1)) readOrder.push_back(read);
    }
    EXPECT_EQ(damagedOrder, readOrder);
}

// A pack whose every damaged blob was stored again elsewhere costs nothing: it reads as
// mended, not as damage. Damaged framing alone, or a blob still lost, stays damage.
TEST(Verify, APackWhoseDamagedBlobsWereStoredAgainReadsAsMended) {
    const BlobID lost(BlobID::Bytes{1});
    const BlobID storedAgain(BlobID::Bytes{2});
    struct Case {
        const char* name;
        std::vector<BlobID> unopened;
        std::vector<BlobID> elsewhere;
        bool mended;
    };
    for (const Case& test : std::vector<Case>{
             {"stored again", {}, {storedAgain}, true},
             {"framing alone", {}, {}, false},
             {"one stored again, one still lost", {lost}, {storedAgain}, false},
         }) {
        SCOPED_TRACE(test.name);
        FakePacks packs;
        packs.add(1);
        packs.add(2);
        packs.files[pack(2)][0] ^= 0x01;
        packs.unopened[pack(2)] = test.unopened;
        packs.elsewhere[pack(2)] = test.elsewhere;

        for (const Depth& depth : {Depth::deep(), Depth::sampling(1.0)}) {
            const auto report = Verification::verify(depth, Date(0), packs);
            EXPECT_EQ(report.isHealthy(), test.mended);
            EXPECT_EQ(report.damaged.size(), test.mended ? 0U : 1U);
            ASSERT_EQ(report.mended.size(), test.mended ? 1U : 0U);
            if (test.mended) {
                EXPECT_EQ(report.mended[0].pack, pack(2));
            }
            EXPECT_EQ(report.intactPacks, std::vector<PackID>{pack(1)});
        }
    }
}

// A damaged pack's reason once showed the error's case name ("blobNotPresent(ab…)",
// "ioFailed(path: …)"); every reason reads as words now.
TEST(Verify, EveryReasonForDamageIsWords) {
    const BlobID blob(BlobID::Bytes{0xab});
    const std::vector<std::exception_ptr> errors = {
        std::make_exception_ptr(PackFile::Error::blobNotPresent(blob)),
        std::make_exception_ptr(PackFile::Error::blobRangeOutOfBounds(blob)),
        std::make_exception_ptr(PackFile::Error::tooLarge(1LL << 40)),
        std::make_exception_ptr(PackFile::Error::tooSmall(19)),
        std::make_exception_ptr(DestinationError::ioFailed(RepoPath(), "EIO")),
        std::make_exception_ptr(DestinationError::shortRead(RepoPath(), 10, 2)),
        std::make_exception_ptr(BlobCipherError::authenticationFailed(blob)),
        std::make_exception_ptr(std::runtime_error("socketClosed")),
        std::make_exception_ptr(42),
    };
    const std::regex code("[a-z][A-Z]|[0-9a-f]{16}|\\(");
    for (const auto& error : errors) {
        const std::string reason = Verification::describe(error);
        EXPECT_FALSE(reason.empty());
        EXPECT_FALSE(std::regex_search(reason, code)) << reason;
    }
}

TEST(Verify, AnEmptyOrIntactRepositoryIsHealthyWithoutAttribution) {
    FakePacks empty;
    const auto nothing = Verification::verify(Depth::sampling(0.05), Date(0), empty);
    EXPECT_EQ(nothing.packsChecked, 0);
    EXPECT_EQ(nothing.packsTotal, 0);
    EXPECT_TRUE(nothing.isFullyVerified());
    EXPECT_TRUE(empty.reads.empty());

    FakePacks one;
    one.add(1);
    const auto single = Verification::verify(Depth::sampling(0.05), Date(0), one);
    EXPECT_TRUE(single.isFullyVerified());
    EXPECT_EQ(one.attributions, 0);
}

TEST(Verify, AFailingListingEndsTheVerification) {
    class Unlisted final : public FakePacks {
    public:
        std::vector<PackID> present() override { throw DestinationError::interrupted(); }
    };
    Unlisted packs;
    EXPECT_THROW(Verification::verify(Depth::deep(), Date(0), packs), DestinationError);
}

}  // namespace
}  // namespace tandrel::verificationRunTests
