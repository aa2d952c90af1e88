#include "RepositoryFixture.hpp"

#include "platform/random/SecureRandom.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/store/PackReader.hpp"
#include "repository/store/PackWriter.hpp"
#include "repository/store/SpareBuffers.hpp"
#include "storage/testing/InMemoryDestination.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tandrel::packStreamTests {
namespace {

using testing::RepositoryFixture;
using Operation = FaultInjectingDestination::Operation;
using StreamedPackTest = RepositoryFixture;

BlobID blobNumber(std::uint32_t n) {
    BlobID::Bytes bytes{};
    for (std::size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
    bytes[31] = 0x5a;
    return BlobID(bytes);
}

// Blob sizes around a piece of a streamed pack and around a full pack: whatever the
// cut, a pack sent in pieces is the pack built whole, byte for byte up to its sealed
// directory, and a sound pack named by the hash of its bytes. The streamed pack is full
// at four pieces rather than the format's 64 MiB: the largest blobs still cross pieces.
TEST(PackStream, APackStreamedInPiecesIsThePackBuiltWhole) {
    constexpr std::size_t piece = PackStream::pieceBytes;
    constexpr auto fullAt = static_cast<std::int64_t>(4 * piece);
    constexpr std::size_t header = 8;
    constexpr auto largest = static_cast<std::size_t>(RepositoryFormat::chunkMaxBytes) + 37;
    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;  // empty with `untilFull`: largest blobs
        bool untilFull = false;
        std::size_t beyondFull = 0;  // more largest blobs after the pack is full
    };
    const std::vector<Case> cases = {
        {"no blob", {}},
        {"one small blob", {100}},
        {"a byte short of a piece", {piece - header - 1}},
        {"exactly a piece", {piece - header}},
        {"a byte past a piece", {piece - header + 1}},
        {"a piece, then one byte", {piece - header, 1}},
        {"small blobs across several pieces", std::vector<std::size_t>(3000, 3001)},
        {"largest blobs until full", {}, true},
        {"largest blobs past full", {}, true, 2},
    };
    const TemporaryFolder folder;
    const auto local = std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), folder / "repository",
        std::nullopt, LocalFolderDestination::Preparation::preparing);
    const auto memory = std::make_shared<InMemoryDestination>();
    const BlobCipher cipher = testing::fixedCipher();
    SpareBuffers spares;
    std::uint32_t number = 0;
    for (const Case& c : cases) {
        for (const std::shared_ptr<Destination>& destination :
             std::vector<std::shared_ptr<Destination>>{local, memory}) {
            PackWriter whole(cipher);
            PackWriter streamed(
                cipher, std::make_shared<PackStream>(destination->openStaging(), spares), fullAt);
            const auto add = [&](std::size_t size) {
                const BlobID id = blobNumber(++number);
                const std::vector<std::uint8_t> sealed = SecureRandom::bytes(size);
                whole.addSealed(id, BlobType::data, sealed);
                streamed.addSealed(id, BlobType::data, sealed);
                EXPECT_EQ(streamed.byteCount(), whole.byteCount()) << c.name;
            };
            for (const std::size_t size : c.sizes)
                add(size);
            while (c.untilFull && !streamed.isFull())
                add(largest);
            for (std::size_t i = 0; i < c.beyondFull; ++i)
                add(largest);

            const PackWriter::Finished built = whole.finish();
            const PackWriter::Finished sent = streamed.finish();
            EXPECT_EQ(sent.entries, built.entries) << c.name;
            EXPECT_TRUE(sent.bytes.empty()) << c.name;
            const RepoPath path = RepositoryLayout::pack(sent.id);
            sent.stream->commitAs(path);
            // The directory is sealed under a fresh nonce each time: everything before it
            // is the same, and the file is a sound pack named by its hash.
            const std::vector<std::uint8_t> file = destination->read(path, std::nullopt);
            EXPECT_EQ(static_cast<std::int64_t>(file.size()), sent.byteCount) << c.name;
            EXPECT_EQ(file.size(), built.bytes.size()) << c.name;
            const std::size_t body =
                built.entries.empty() ? header
                                      : built.entries.back().offset + built.entries.back().length;
            ASSERT_GE(file.size(), body) << c.name;
            EXPECT_TRUE(std::equal(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(body),
                                   built.bytes.begin()))
                << c.name;
            EXPECT_EQ(packIDHashing(file), sent.id) << c.name;
            EXPECT_EQ(PackReader(file, sent.id, cipher).entries(), built.entries) << c.name;
            destination->remove(path);
        }
    }
    EXPECT_TRUE(local->list(RepositoryLayout::tmpDirectory()).empty());
}

// A pack that fails on its way out, in the middle of its pieces, at its commit or
// because what lies in place reads back wrong however often it is read, leaves no
// file under packs/ or tmp/ and nothing in the index; its blobs were reported stored,
// so every later commit of that object reports them lost.
TEST_F(StreamedPackTest, APackThatFailsOnItsWayOutLeavesNothingBehind) {
    struct Case {
        const char* name;
        std::function<void(FaultInjectingDestination&)> plan;
        bool packError;  // the failure is the pack's check rather than the destination's
    };
    const auto nextCall = [](FaultInjectingDestination& d, Operation operation) {
        return d.callCount(operation) + 1;
    };
    const std::vector<Case> cases = {
        {"a write fails in the middle",
         [&](FaultInjectingDestination& d) {
             d.failCall(Operation::write, nextCall(d, Operation::write) + 1,
                        DestinationError::ioFailed(RepoPath(), "Input/output error"));
         },
         false},
        {"the disk is full in the middle",
         [&](FaultInjectingDestination& d) {
             d.failCall(Operation::write, nextCall(d, Operation::write) + 1,
                        DestinationError::outOfSpace(4 << 20, 0));
         },
         false},
        {"the commit fails",
         [&](FaultInjectingDestination& d) {
             d.failCall(Operation::commit, nextCall(d, Operation::commit),
                        DestinationError::ioFailed(RepoPath(), "Input/output error"));
         },
         false},
        {"every read-back differs",
         [&](FaultInjectingDestination& d) {
             const std::size_t first = nextCall(d, Operation::read);
             for (std::size_t n = first; n < first + 64; ++n)
                 d.flipByteOnRead(n, 1000);
         },
         true},
    };
    for (const Case& c : cases) {
        testing::ScratchLocation place;
        const auto repository = Repository::create(place.destination, keys, testing::thisDevice,
                                                   "1.4", std::nullopt, 2, now);
        c.plan(*place.destination);
        std::vector<BlobID> stored;
        for (int i = 0; i < 10; ++i) {
            const auto result = repository->store(SecureRandom::bytes(1 << 20), BlobType::data);
            EXPECT_TRUE(result.isNew) << c.name;
            stored.push_back(result.id);
        }
        const auto commitOnce = [&] {
            repository->commit(stored.front(), {}, {}, {}, "Laptop", {}, std::nullopt, now);
        };
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (c.packError) {
                EXPECT_ANY_THROW(commitOnce()) << c.name;
            } else {
                EXPECT_THROW(commitOnce(), DestinationError) << c.name;
            }
        }
        EXPECT_EQ(repository->blobCount(), 0) << c.name;
        for (const BlobID& id : stored)
            EXPECT_FALSE(repository->contains(id)) << c.name;
        std::size_t packs = 0;
        for (const RepoPath& folder : place.local->list(RepositoryLayout::packsDirectory()))
            packs += place.local->list(folder).size();
        EXPECT_EQ(packs, 0u) << c.name;
        EXPECT_TRUE(place.local->list(RepositoryLayout::tmpDirectory()).empty()) << c.name;
        EXPECT_TRUE(place.local->list(RepositoryLayout::indexDirectory()).empty()) << c.name;
    }
}

// A pack streams to its staging file while it fills; an object let go before the
// pack is finished takes the staging file with it.
TEST_F(StreamedPackTest, AnOpenPackStreamsToTmpAndGoesWithItsRepository) {
    auto repository = create();
    for (int i = 0; i < 10; ++i)
        repository->store(SecureRandom::bytes(1 << 20), BlobType::data);
    EXPECT_EQ(location.local->list(RepositoryLayout::tmpDirectory()).size(), 1u);
    repository.reset();
    EXPECT_TRUE(location.local->list(RepositoryLayout::tmpDirectory()).empty());
    EXPECT_TRUE(packFiles().empty());
}

}  // namespace
}  // namespace tandrel::packStreamTests
