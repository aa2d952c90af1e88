// What bringing a current copy up to date costs after a small backup: a primary of
// 0.5, 1 or 2 GiB (incompressible, so full 64 MiB packs) with a current copy in a
// local folder takes 20 MiB of new data, then the copy is updated. Reported per size:
// the bytes read from the primary and from the copy during the update, and the
// update's time. Both should follow what changed, not the size of the backup.

#include "bench/BenchRepository.hpp"
#include "platform/random/SecureRandom.hpp"
#include "repository/Repository.hpp"
#include "repository/format/TreeObject.hpp"
#include "repository/replicate/Replicator.hpp"
#include "storage/ForwardingDestination.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <unistd.h>

namespace {

using namespace tandrel;

constexpr std::size_t chunkBytes = 1 << 20;
constexpr std::size_t batchSize = 8;
constexpr std::size_t newChunks = 20;

// Counts the bytes read through it, whole files and ranges alike.
class CountingDestination final : public ForwardingDestination {
public:
    using ForwardingDestination::ForwardingDestination;
    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override {
        ForwardingDestination::readInto(path, range, into);
        bytesRead += into.size();
    }
    std::vector<std::uint8_t> readAtMost(const RepoPath& path, std::int64_t most) override {
        auto bytes = ForwardingDestination::readAtMost(path, most);
        bytesRead += bytes.size();
        return bytes;
    }
    std::atomic<std::uint64_t> bytesRead = 0;
};

std::shared_ptr<CountingDestination> countedFolder(const std::string& path) {
    return std::make_shared<CountingDestination>(std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), path, std::nullopt,
        LocalFolderDestination::Preparation::preparing));
}

// Stores `chunks` distinct random chunks and commits them as one snapshot.
void backUp(Repository& repository, std::size_t chunks, std::uint64_t& counter) {
    std::array<std::vector<std::uint8_t>, batchSize> batch;
    batch.fill(SecureRandom::bytes(chunkBytes));
    for (std::size_t done = 0; done < chunks; done += batchSize) {
        auto owned = std::make_shared<std::array<std::vector<std::uint8_t>, batchSize>>(batch);
        Repository::HandedChunks handed{owned, {}};
        for (std::size_t i = 0; i < batchSize && done + i < chunks; ++i) {
            ++counter;
            std::memcpy((*owned)[i].data(), &counter, sizeof counter);
            handed.chunks.emplace_back((*owned)[i]);
        }
        repository.handOver(std::move(handed), BlobType::data, {});
    }
    repository.finishHandOvers();
    const BlobID root = repository.store(TreeObject::encode({}), BlobType::tree).id;
    repository.commit(root, {}, {}, {}, "bench", {}, std::nullopt, Date::repositoryNow());
}

void BM_CopyUpdateAfterSmallBackup(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const RepositoryKeys keys = RepositoryKeys::generate(RepositoryID(RepositoryID::Bytes{7}));
    const bench::ScratchFolder folder{"tandrel-copy-update"};
    auto primary = countedFolder(folder.path + "/primary");
    auto copy = countedFolder(folder.path + "/copy");
    auto repository = Repository::create(primary, keys, DeviceID(DeviceID::Bytes{1}), "bench",
                                         std::nullopt, 2, Date::repositoryNow());
    std::uint64_t counter = 0;
    backUp(*repository, size / chunkBytes, counter);
    Replicator().replicate(*repository, *copy, keys);

    std::uint64_t primaryBytes = 0;
    std::uint64_t copyBytes = 0;
    std::int64_t copied = 0;
    for (auto _ : state) {
        backUp(*repository, newChunks, counter);
        // What the backups wrote reaches the disk before the clock starts, so the update's
        // own durable writes do not wait behind gigabytes of someone else's.
        ::sync();
        primary->bytesRead = 0;
        copy->bytesRead = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto report = Replicator().replicate(*repository, *copy, keys);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!report.isCurrent) state.SkipWithError("the copy did not become current");
        primaryBytes += primary->bytesRead;
        copyBytes += copy->bytesRead;
        copied += report.bytesCopied;
    }
    const auto perRun = [&](double total) {
        return total / static_cast<double>(state.iterations()) / (1 << 20);
    };
    state.counters["primary_MiB"] = perRun(static_cast<double>(primaryBytes));
    state.counters["copy_MiB"] = perRun(static_cast<double>(copyBytes));
    state.counters["copied_MiB"] = perRun(static_cast<double>(copied));
}

BENCHMARK(BM_CopyUpdateAfterSmallBackup)
    ->Arg(std::int64_t{512} << 20)
    ->Arg(std::int64_t{1} << 30)
    ->Arg(std::int64_t{2} << 30)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
