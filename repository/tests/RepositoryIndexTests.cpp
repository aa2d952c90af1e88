#include "repository/store/RepositoryIndex.hpp"
#include "repository/testing/SplitMixBytes.hpp"
#include "repository/tests/RepositoryTestSupport.hpp"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

namespace tandrel::repositoryIndexTests {
namespace {

using Location = RepositoryIndex::Location;

// IDs that differ in one byte only, or that are random, in one run: the table must
// keep apart IDs that share long prefixes as well as spread random ones.
BlobID blobNumber(std::uint32_t number) {
    BlobID::Bytes bytes{};
    if (number % 2 == 0) {
        bytes.fill(0x5a);
        bytes[31] = static_cast<std::uint8_t>(number);
        bytes[30] = static_cast<std::uint8_t>(number >> 8);
        bytes[29] = static_cast<std::uint8_t>(number >> 16);
    } else {
        const std::vector<std::uint8_t> random = testing::splitMixBytes(bytes.size(), number);
        std::copy(random.begin(), random.end(), bytes.begin());
    }
    return BlobID(bytes);
}

PackID packNumber(std::uint32_t number) {
    PackID::Bytes bytes{};
    bytes[0] = static_cast<std::uint8_t>(number);
    bytes[1] = static_cast<std::uint8_t>(number >> 8);
    return PackID(bytes);
}

// Sections of a history in which most blobs come back in later packs, as after a
// rebuilt or rewritten index, with offsets and lengths at the ends of their ranges.
std::vector<IndexFile::Section> history(std::uint32_t packs, std::uint32_t blobsPerPack,
                                        std::uint32_t distinctBlobs, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<IndexFile::Section> sections;
    for (std::uint32_t pack = 0; pack < packs; ++pack) {
        IndexFile::Section section{packNumber(pack), {}};
        for (std::uint32_t i = 0; i < blobsPerPack; ++i) {
            const auto blob = static_cast<std::uint32_t>(random() % distinctBlobs);
            const std::uint64_t offset = i % 7 == 0 ? ~std::uint64_t{0} - i : 8 + random() % 1000;
            const std::uint32_t length = i % 5 == 0 ? ~std::uint32_t{0} : 1 + random() % 4096;
            section.entries.push_back(
                {blobNumber(blob), allBlobTypes[random() % 3], offset, length});
        }
        sections.push_back(std::move(section));
    }
    return sections;
}

// What the index must answer: the first location recorded for each blob.
std::unordered_map<BlobID, Location> firstLocations(
    const std::vector<IndexFile::Section>& sections) {
    std::unordered_map<BlobID, Location> expected;
    for (const IndexFile::Section& section : sections) {
        for (const PackFile::Entry& entry : section.entries)
            expected.try_emplace(entry.id, Location{section.pack, entry});
    }
    return expected;
}

void expectAnswers(const RepositoryIndex& index,
                   const std::unordered_map<BlobID, Location>& expected) {
    ASSERT_EQ(index.blobCount(), static_cast<std::int64_t>(expected.size()));
    std::unordered_map<PackID, std::size_t> perPack;
    for (const auto& [id, location] : expected) {
        ASSERT_EQ(index.location(id), location);
        ++perPack[location.pack];
    }
    std::size_t visited = 0;
    for (const auto& [id, location] : index.locations()) {
        ASSERT_EQ(expected.at(id), location);
        ++visited;
    }
    EXPECT_EQ(visited, expected.size());
    const std::vector<BlobID> ids = index.blobIDs();
    EXPECT_EQ(std::unordered_set<BlobID>(ids.begin(), ids.end()).size(), expected.size());
    EXPECT_EQ(index.packs().size(), perPack.size());
    for (const PackID& pack : {packNumber(0), packNumber(3), packNumber(70)}) {
        const std::vector<BlobID> in = index.blobsIn(pack);
        EXPECT_EQ(in.size(), perPack.contains(pack) ? perPack[pack] : 0u);
        for (const BlobID& id : in)
            EXPECT_EQ(index.location(id)->pack, pack);
    }
}

TEST(RepositoryIndexScale, AnswersAsAPlainMapAcrossBlocksGrowthAndDuplicates) {
    // About 60,000 distinct blobs in 100,000 entries: many blocks of records and
    // many growths of the table.
    const std::vector<IndexFile::Section> first = history(60, 1'000, 60'000, 1);
    const std::vector<IndexFile::Section> later = history(40, 1'000, 90'000, 2);
    std::vector<IndexFile::Section> all = first;
    all.insert(all.end(), later.begin(), later.end());
    const std::unordered_map<BlobID, Location> expected = firstLocations(all);

    RepositoryIndex merged(first);
    merged.merge(later);
    expectAnswers(merged, expected);

    // Merging another index keeps this one's locations first, as merging sections does.
    RepositoryIndex fromIndexes(first);
    fromIndexes.merge(RepositoryIndex(later));
    EXPECT_TRUE(fromIndexes == merged);

    // A copy stands on its own.
    RepositoryIndex copy = merged;
    copy.merge({{packNumber(900), {{blobNumber(999'999), BlobType::data, 8, 1}}}});
    EXPECT_FALSE(merged.contains(blobNumber(999'999)));
    EXPECT_FALSE(copy == merged);
    EXPECT_EQ(copy.blobCount(), merged.blobCount() + 1);

    const std::vector<BlobID> unknown = {blobNumber(999'998), blobNumber(0), blobNumber(999'998)};
    const std::vector<BlobID> expectedMissing =
        expected.contains(blobNumber(0))
            ? std::vector<BlobID>{blobNumber(999'998), blobNumber(999'998)}
            : unknown;
    EXPECT_EQ(merged.missing(unknown), expectedMissing);
}

TEST(RepositoryIndexScale, HoldsEachBlobInAboutSixtyBytes) {
    // From a few blobs up to past the point where the table has just doubled, the
    // index holds no more than 64 bytes a blob beyond a small fixed part.
    RepositoryIndex index;
    std::uint32_t next = 0;
    for (const std::uint32_t count : {1'000u, 12'289u, 49'153u, 98'305u}) {
        std::vector<PackFile::Entry> entries;
        for (; next < count; ++next)
            entries.push_back({blobNumber(next), BlobType::data, 8 + next, 100});
        index.merge({{packNumber(next), entries}});
        EXPECT_LE(index.memoryBytes(), 64 * static_cast<std::size_t>(count) + 4'096) << count;
    }
    // Reserving for a known count takes room for that count only.
    RepositoryIndex reserved;
    reserved.reserveCapacity(50'000);
    EXPECT_LE(reserved.memoryBytes(), 50'000u * 11);
}

}  // namespace
}  // namespace tandrel::repositoryIndexTests

namespace tandrel::repositoryIndexTests {
namespace {

// A blob stored again after damage is read from its new copy, whichever index file is
// merged first; without known damage the first location stays.
TEST(RepositoryIndexDamage, ASoundCopyTakesThePlaceOfOneKnownDamaged) {
    const BlobID blob = blobNumber(1), other = blobNumber(2);
    const PackID damagedPack = packNumber(1), newPack = packNumber(2);
    const IndexFile::Section old{damagedPack,
                                 {{blob, BlobType::data, 8, 40}, {other, BlobType::data, 48, 40}}};
    const IndexFile::Section again{newPack, {{blob, BlobType::data, 8, 40}}};
    const KnownDamage damage({{damagedPack, blob}});
    struct Case {
        const char* name;
        std::vector<std::vector<IndexFile::Section>> merges;
        KnownDamage damage;
        PackID expected;
    };
    for (const Case& c : {Case{"damaged first", {{old}, {again}}, damage, newPack},
                          Case{"sound first", {{again}, {old}}, damage, newPack},
                          Case{"nothing known", {{old}, {again}}, {}, damagedPack}}) {
        RepositoryIndex index;
        for (const auto& sections : c.merges)
            index.merge(sections, c.damage);
        EXPECT_EQ(index.location(blob)->pack, c.expected) << c.name;
        EXPECT_EQ(index.location(other)->pack, damagedPack) << c.name;
        RepositoryIndex copied;
        copied.merge(RepositoryIndex(std::vector{old}));
        copied.merge(RepositoryIndex(std::vector{again}), c.damage);
        EXPECT_EQ(copied.location(blob)->pack, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tandrel::repositoryIndexTests
