#include "RepositoryFixture.hpp"

#include "platform/random/SecureRandom.hpp"
#include "repository/RepositoryDamage.hpp"
#include "repository/format/IndexFile.hpp"
#include "repository/format/TreeObject.hpp"
#include "repository/store/RepositoryPresentation.hpp"
#include "storage/ForwardingDestination.hpp"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace tandrel::packsInFlightTests {
namespace {

using namespace std::chrono_literals;
using testing::RepositoryFixture;
using Operation = FaultInjectingDestination::Operation;

// A destination reached across a network, as the repository sees it: several writes
// worth overlapping, each pack gathered whole and sent in one upload that takes a
// while. It counts the pack uploads open and the packs held at once, notes the size of
// each pack in the order they were opened and every pack an index file names that had
// not landed when that index file was written. The first uploads wait until as many
// are open as the destination asked for, and then until the next pack is made ready to
// go, so the counts show the overlap, any upload past it and what was made ready while
// they waited, whatever the machine's pace.
class RemoteLikeDestination final : public ForwardingDestination {
public:
    RemoteLikeDestination(std::shared_ptr<Destination> underlying, std::size_t overlapping)
        : ForwardingDestination(std::move(underlying)), overlapping_(overlapping) {}

    std::size_t writesWorthOverlapping() const override { return overlapping_; }

    // Gathers the pack whole before one write, as a network destination does.
    std::unique_ptr<StagingWriter> openStaging() override {
        return std::make_unique<HeldPack>(*this, Destination::openStaging());
    }

    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override {
        auto writer = ForwardingDestination::openWrite(path);
        const std::string& folder = path.components().front();
        if (folder == RepositoryLayout::packsDirectory().components().front())
            return std::make_unique<PackUpload>(*this, path, std::move(writer));
        if (folder == RepositoryLayout::indexDirectory().components().front())
            return std::make_unique<IndexUpload>(*this, std::move(writer));
        return writer;
    }

    // Index files are read with the repository's cipher from then on.
    void readIndexesWith(const BlobCipher& cipher) {
        std::lock_guard lock(mutex_);
        cipher_.emplace(cipher);
    }

    std::size_t mostUploadsAtOnce() const {
        std::lock_guard lock(mutex_);
        return mostUploads_;
    }
    std::size_t mostPacksHeldAtOnce() const {
        std::lock_guard lock(mutex_);
        return mostHeld_;
    }
    // Packs whose digests were worked out before the first upload ended.
    std::size_t preparedBeforeFirstLanding() const {
        std::lock_guard lock(mutex_);
        return preparedBeforeLanding_;
    }
    // The bytes of each pack, in the order the packs were opened.
    std::vector<std::size_t> packSizes() const {
        std::lock_guard lock(mutex_);
        return sizes_;
    }
    std::size_t indexFilesWritten() const {
        std::lock_guard lock(mutex_);
        return indexFiles_;
    }
    std::vector<PackID> indexedBeforeLanding() const {
        std::lock_guard lock(mutex_);
        return indexedBeforeLanding_;
    }

private:
    // One pack on its way: from its first byte until it is in place or given up.
    class HeldPack final : public StagingWriter {
    public:
        HeldPack(RemoteLikeDestination& owner, std::unique_ptr<StagingWriter> gathering)
            : owner_(owner), gathering_(std::move(gathering)) {
            std::lock_guard lock(owner_.mutex_);
            owner_.mostHeld_ = std::max(owner_.mostHeld_, ++owner_.held_);
            number_ = owner_.sizes_.size();
            owner_.sizes_.push_back(0);
        }
        ~HeldPack() override { letGo(); }
        void write(std::span<const std::uint8_t> bytes) override {
            gathering_->write(bytes);
            std::lock_guard lock(owner_.mutex_);
            owner_.sizes_[number_] += bytes.size();
        }
        bool holdsWholeFile() const override { return gathering_->holdsWholeFile(); }
        void prepareAs(const RepoPath& path, std::span<const std::uint8_t, 32> sha256) override {
            gathering_->prepareAs(path, sha256);
            std::lock_guard lock(owner_.mutex_);
            owner_.prepared_ += 1;
            owner_.changed_.notify_all();
        }
        void commitAs(const RepoPath& path) override {
            try {
                gathering_->commitAs(path);
            } catch (...) {
                letGo();
                throw;
            }
            letGo();
        }
        void cancel() noexcept override {
            gathering_->cancel();
            letGo();
        }

    private:
        void letGo() {
            if (std::exchange(letGo_, true)) return;
            std::lock_guard lock(owner_.mutex_);
            owner_.held_ -= 1;
        }
        RemoteLikeDestination& owner_;
        std::unique_ptr<StagingWriter> gathering_;
        std::size_t number_ = 0;
        bool letGo_ = false;
    };

    // One pack's upload: open from the moment its commit starts.
    class PackUpload final : public DurableWriter {
    public:
        PackUpload(RemoteLikeDestination& owner, RepoPath path,
                   std::unique_ptr<DurableWriter> writer)
            : owner_(owner), path_(std::move(path)), writer_(std::move(writer)) {}
        ~PackUpload() override { close(); }
        void write(std::span<const std::uint8_t> bytes) override { writer_->write(bytes); }
        void prepare(std::span<const std::uint8_t, 32> sha256) override {
            writer_->prepare(sha256);
        }
        void commit() override {
            {
                std::unique_lock lock(owner_.mutex_);
                owner_.mostUploads_ = std::max(owner_.mostUploads_, ++owner_.uploads_);
                opened_ = true;
                owner_.changed_.notify_all();
                if (!owner_.firstRoundDone_) {
                    // The first round goes on together, once one of them is done waiting.
                    // Waits for the events themselves, however slow the machine: a
                    // repository that never opens them leaves this test to the run's
                    // time limit, which names it.
                    owner_.changed_.wait(lock, [&] {
                        return owner_.uploads_ >= owner_.overlapping_ || owner_.firstRoundDone_;
                    });
                    // Until the next pack is made ready while they wait (or, wrongly, one
                    // upload past the limit opens). No later pack can be made ready before
                    // the first one lands, so the count below is exact.
                    owner_.changed_.wait(lock, [&] {
                        return owner_.uploads_ > owner_.overlapping_ ||
                               owner_.prepared_ > owner_.overlapping_ || owner_.firstRoundDone_;
                    });
                    if (!owner_.firstRoundDone_) owner_.preparedBeforeLanding_ = owner_.prepared_;
                    owner_.firstRoundDone_ = true;
                    owner_.changed_.notify_all();
                }
            }
            // The round trip.
            std::this_thread::sleep_for(100ms);
            try {
                writer_->commit();
            } catch (...) {
                close();
                throw;
            }
            {
                std::lock_guard lock(owner_.mutex_);
                owner_.landed_.insert(path_.components().back());
            }
            close();
        }
        void cancel() noexcept override {
            writer_->cancel();
            close();
        }

    private:
        void close() {
            if (std::exchange(closed_, true) || !opened_) return;
            std::lock_guard lock(owner_.mutex_);
            owner_.uploads_ -= 1;
        }
        RemoteLikeDestination& owner_;
        RepoPath path_;
        std::unique_ptr<DurableWriter> writer_;
        bool opened_ = false;
        bool closed_ = false;
    };

    // An index file: the packs it names must all have landed before it is written.
    class IndexUpload final : public DurableWriter {
    public:
        IndexUpload(RemoteLikeDestination& owner, std::unique_ptr<DurableWriter> writer)
            : owner_(owner), writer_(std::move(writer)) {}
        void write(std::span<const std::uint8_t> bytes) override {
            sealed_.insert(sealed_.end(), bytes.begin(), bytes.end());
            writer_->write(bytes);
        }
        void commit() override {
            {
                std::lock_guard lock(owner_.mutex_);
                owner_.indexFiles_ += 1;
                if (!owner_.cipher_) ADD_FAILURE() << "an index file before the cipher was known";
                if (owner_.cipher_) {
                    for (const auto& section :
                         IndexFile::decode(owner_.cipher_->openMetadata(sealed_))) {
                        const std::string name =
                            RepositoryLayout::pack(section.pack).components().back();
                        if (!owner_.landed_.contains(name))
                            owner_.indexedBeforeLanding_.push_back(section.pack);
                    }
                }
            }
            writer_->commit();
        }
        void cancel() noexcept override { writer_->cancel(); }

    private:
        RemoteLikeDestination& owner_;
        std::unique_ptr<DurableWriter> writer_;
        std::vector<std::uint8_t> sealed_;
    };

    const std::size_t overlapping_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t uploads_ = 0;
    std::size_t mostUploads_ = 0;
    bool firstRoundDone_ = false;
    std::size_t held_ = 0;
    std::size_t mostHeld_ = 0;
    std::size_t prepared_ = 0;
    std::size_t preparedBeforeLanding_ = 0;
    std::vector<std::size_t> sizes_;
    std::set<std::string> landed_;
    std::optional<BlobCipher> cipher_;
    std::size_t indexFiles_ = 0;
    std::vector<PackID> indexedBeforeLanding_;
};

// Packs of 1 MiB rather than 64, chunks of 64 KiB rather than 4 MiB and hand-overs
// held to three chunks, as the default dozen average ones are three such large ones:
// the overlap, the small first packs and the failures show the same with a
// sixty-fourth of the bytes.
constexpr Repository::Limits limits{.packBytes = 1 << 20, .handOverBytes = 192u << 10};
// Incompressible chunks, each told apart by its first bytes, so that any of them can
// be made again for a later backup without keeping them all.
constexpr std::size_t chunkBytes = 64u << 10;
constexpr std::size_t chunksPerPack = limits.packBytes / chunkBytes;

class Chunks {
public:
    std::vector<std::uint8_t> operator()(std::size_t index) const {
        std::vector<std::uint8_t> chunk = base_;
        std::memcpy(chunk.data(), &index, sizeof index);
        return chunk;
    }

private:
    std::vector<std::uint8_t> base_ = SecureRandom::bytes(chunkBytes);
};

// Three uploads at once, not the two of a folder, so the count shows the destination's
// own figure; one pack more than the repository may hold must then wait.
constexpr std::size_t overlapping = 3;

class PacksInFlightTest : public RepositoryFixture {
protected:
    std::shared_ptr<RemoteLikeDestination> remote =
        std::make_shared<RemoteLikeDestination>(location.destination, overlapping);
    std::shared_ptr<Repository> repository = made();
    Chunks chunks;

    std::shared_ptr<Repository> made() {
        auto created =
            Repository::create(remote, keys, testing::thisDevice, "1.4", std::nullopt, 2, now);
        created->setLimits(limits);
        remote->readIndexesWith(created->cipher());
        return created;
    }
    std::shared_ptr<Repository> reopened() {
        auto opened = Repository::open(remote, keys, testing::thisDevice, "1.4", std::nullopt,
                                       Repository::Access::readWrite)
                          .repository;
        opened->setLimits(limits);
        return opened;
    }
    // Hands a chunk over and waits only for its name, as a backup run does; the chunk
    // lives on with the hand-over until it is placed.
    static BlobID handOver(Repository& into, std::vector<std::uint8_t> chunk) {
        auto owner = std::make_shared<std::vector<std::vector<std::uint8_t>>>();
        owner->push_back(std::move(chunk));
        std::vector<std::span<const std::uint8_t>> views{owner->front()};
        return into
            .handOver({std::move(owner), std::move(views)}, BlobType::data, [](const auto&) {})
            .get()
            .front();
    }
    // Stores chunks 0 to `count` - 1 as one file's content and commits it.
    void backUp(Repository& into, std::size_t count) {
        TreeObject::Entry file;
        file.name = {'f'};
        file.contentBlobs.emplace();
        for (std::size_t i = 0; i < count; ++i)
            file.contentBlobs->push_back(handOver(into, chunks(i)));
        into.finishHandOvers();
        commit(into, into.store(TreeObject::encode({file}), BlobType::tree).id);
    }
    // Every chunk a repository says it holds reads back as it was handed over; how many
    // it holds.
    std::size_t expectHeldAsHanded(const Repository& held, std::size_t count,
                                   std::size_t expectHeld) {
        std::size_t found = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const auto chunk = chunks(i);
            const BlobID id = held.cipher().identity(chunk);
            if (!held.contains(id)) continue;
            found += 1;
            EXPECT_TRUE(held.blob(id) == chunk) << "chunk " << i;
        }
        EXPECT_GE(found, expectHeld);
        return found;
    }
};

// Packs go out several at once, as many as the destination finds worth it and no more,
// and the repository holds no more packs than that, one made ready to go the moment an
// upload ends (worked out while they are under way) and the one filling. What is stored
// is exactly what was handed over, and an index file names only packs in place.
TEST_F(PacksInFlightTest, PacksAreUploadedAsManyAtOnceAsTheDestinationAsksAndNoMore) {
    const std::size_t count = (overlapping + 2) * chunksPerPack + 2;
    backUp(*repository, count);

    EXPECT_EQ(remote->mostUploadsAtOnce(), overlapping);
    EXPECT_EQ(remote->preparedBeforeFirstLanding(), overlapping + 1);
    EXPECT_LE(remote->mostPacksHeldAtOnce(), overlapping + 2);
    EXPECT_GE(remote->indexFilesWritten(), 1u);
    EXPECT_TRUE(remote->indexedBeforeLanding().empty());
    const auto again = reopened();
    EXPECT_EQ(again->snapshotIDs().size(), 1u);
    expectHeldAsHanded(*again, count, count);
}

// A destination that holds a whole pack before sending it has nothing to send until one
// is full: the first packs of a run close smaller, so that the first upload starts
// early, and the next ones at the full size. A local folder's stay full size (see the
// hand-over tests): it streams each pack as it fills.
TEST_F(PacksInFlightTest, TheFirstPacksToADestinationThatHoldsThemWholeCloseSmaller) {
    // The last pack holds the file's tree alone.
    const std::size_t chunksIn[] = {2, 4, 8, chunksPerPack, chunksPerPack, 0};
    backUp(*repository, 2 + 4 + 8 + 2 * chunksPerPack);

    const auto sizes = remote->packSizes();
    ASSERT_EQ(sizes.size(), std::size(chunksIn));
    for (std::size_t i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(sizes[i] / chunkBytes, chunksIn[i]) << "pack " << i << ": " << sizes[i];
    expectHeldAsHanded(*reopened(), 2 + 4 + 8 + 2 * chunksPerPack, 2 + 4 + 8 + 2 * chunksPerPack);
}

// One pack among several in flight fails to land. The backup fails with a sentence a
// person can read, nothing is recorded as stored that is not, no index names a pack
// that has not landed, and the next backup stores everything and verifies.
TEST_F(PacksInFlightTest, APackFailingAmongSeveralInFlightFailsTheBackupAndLosesNothingStored) {
    location.destination->failCall(
        Operation::commit, location.destination->callCount(Operation::commit) + 2,
        DestinationError::ioFailed(RepositoryLayout::packsDirectory(), "Connection reset"));
    // The failure is learnt as the pack `overlapping` after it fills, and told to the
    // hand-overs after that: a pack more than the latest failed one needs.
    const std::size_t count = (overlapping + 4) * chunksPerPack;
    std::exception_ptr failure;
    std::size_t handed = 0;
    for (; handed < count && !failure; ++handed) {
        try {
            handOver(*repository, chunks(handed));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    ASSERT_TRUE(failure) << "the failed upload was never told";
    const std::string sentence = RepositoryPresentation::sentence(failure);
    EXPECT_FALSE(sentence.starts_with("Something went wrong")) << sentence;
    EXPECT_TRUE(sentence.ends_with(".")) << sentence;
    EXPECT_THROW(repository->finishHandOvers(), DestinationError);
    EXPECT_THROW(commit(*repository, repository->cipher().identity(chunks(0))), DestinationError);
    // The failed object's index names only packs that settled: every one is there.
    const auto found = RepositoryDamage::verify(*repository, Verification::Depth::deep(), now);
    EXPECT_TRUE(found.isHealthy()) << found.damaged.size() << " packs damaged or missing";
    // What it counts as stored is all in packs that landed: opening again finds every
    // landed pack, indexed or not.
    const std::int64_t indexed = repository->blobCount();
    repository.reset();
    {
        const auto afterFailure = reopened();
        EXPECT_TRUE(afterFailure->snapshotIDs().empty());
        const std::size_t landed = expectHeldAsHanded(*afterFailure, handed, 0);
        EXPECT_LE(indexed, static_cast<std::int64_t>(landed));
        EXPECT_LT(landed, handed);
    }
    const auto later = reopened();
    backUp(*later, count);
    EXPECT_EQ(later->snapshotIDs().size(), 1u);
    expectHeldAsHanded(*later, count, count);
    EXPECT_TRUE(
        RepositoryDamage::verify(*later, Verification::Depth::deep(), now).isFullyVerified());
    EXPECT_TRUE(remote->indexedBeforeLanding().empty());
}

}  // namespace
}  // namespace tandrel::packsInFlightTests
