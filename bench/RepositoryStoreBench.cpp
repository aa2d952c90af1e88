// How fast a backup's new data goes into a repository in a local folder: 1 GiB of
// 1 MiB chunks handed over eight at a time, as a backup run does, named and sealed
// side by side at this machine's sealing width, packed, written durably, read back
// and checked, then committed. Incompressible chunks and text-like ones.

#include "bench/BenchRepository.hpp"
#include "platform/random/SecureRandom.hpp"
#include "repository/Repository.hpp"
#include "repository/store/ParallelSealing.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tandrel;

constexpr std::size_t kChunkBytes = 1 << 20;
constexpr std::size_t kChunks = 1024;
constexpr std::size_t kBatch = 8;

std::vector<std::uint8_t> textLike() {
    constexpr std::string_view words[] = {"backup ", "chunk ",    "repository ", "the ",
                                          "of ",     "snapshot ", "seal ",       "and ",
                                          "pack ",   "index ",    "\n"};
    std::vector<std::uint8_t> bytes;
    std::uint32_t state = 12345;
    while (bytes.size() < kChunkBytes) {
        state = state * 1103515245 + 12345;
        const std::string_view word = words[(state >> 16) % std::size(words)];
        bytes.insert(bytes.end(), word.begin(), word.end());
    }
    bytes.resize(kChunkBytes);
    return bytes;
}

// A scratch folder under $TMPDIR (else /tmp), removed with its contents afterwards.
void storeOneGiB(benchmark::State& state, const std::vector<std::uint8_t>& base) {
    const RepositoryKeys keys = RepositoryKeys::generate(RepositoryID(RepositoryID::Bytes{7}));
    const DeviceID device(DeviceID::Bytes{1});
    for (auto _ : state) {
        state.PauseTiming();
        const bench::ScratchFolder folder;
        auto destination = std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(),
            folder.path + "/repository", std::nullopt,
            LocalFolderDestination::Preparation::preparing);
        auto repository =
            Repository::create(destination, keys, device, "bench", std::nullopt, 2, Date());
        state.ResumeTiming();

        // A counter in front makes every chunk new. Each batch is a buffer of its own,
        // which the repository keeps until its chunks are placed, as a run's slices are.
        std::uint64_t counter = 0;
        BlobID root = BlobID(BlobID::Bytes{});
        for (std::size_t done = 0; done < kChunks; done += kBatch) {
            auto bytes = std::make_shared<std::vector<std::uint8_t>>(kBatch * kChunkBytes);
            std::vector<std::span<const std::uint8_t>> views;
            for (std::size_t i = 0; i < kBatch; ++i) {
                std::uint8_t* chunk = bytes->data() + i * kChunkBytes;
                std::memcpy(chunk, base.data(), kChunkBytes);
                ++counter;
                std::memcpy(chunk, &counter, sizeof counter);
                views.emplace_back(chunk, kChunkBytes);
            }
            const Repository::Named named =
                repository->handOver({std::move(bytes), std::move(views)}, BlobType::data, {});
            if (done == 0) root = named.get().front();
        }
        repository->finishHandOvers();
        repository->commit(root, {}, {}, {}, "bench", {}, std::nullopt, Date());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunks * kChunkBytes));
    state.counters["width"] = static_cast<double>(ParallelSealing::width());
}

void BM_StoreIncompressible(benchmark::State& state) {
    storeOneGiB(state, SecureRandom::bytes(kChunkBytes));
}
void BM_StoreTextLike(benchmark::State& state) {
    storeOneGiB(state, textLike());
}

BENCHMARK(BM_StoreIncompressible)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_StoreTextLike)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
