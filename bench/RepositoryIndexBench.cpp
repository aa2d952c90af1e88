// The blob index's memory and speed, and what opening a long history costs.
//
//   RepositoryIndexBench [Google Benchmark flags]
//       bytes per blob of the index at 1 M and 5 M blobs, beside a node-based map of
//       the same locations, and the time of a lookup that finds and one that misses.
//   RepositoryIndexBench history <index files> <entries per file>
//       makes a repository holding that many index files (fixed test keys, in a
//       scratch folder), opens it and prints "files entries seconds heldMiB peakMiB",
//       then builds its index again as a claim of the writer lock does and prints
//       "reload seconds peakMiB".

#include "bench/BenchRepository.hpp"
#include "repository/format/IndexFile.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/store/RepositoryIndex.hpp"
#include "repository/testing/SplitMixBytes.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>

namespace {

using namespace tandrel;

constexpr std::uint32_t blobsPerPack = 500;

// Bytes the allocator has handed out and not had back, from its own books.
std::size_t heapBytes() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

BlobID blobNumber(std::uint64_t number) {
    BlobID::Bytes bytes;
    const std::vector<std::uint8_t> random = testing::splitMixBytes(bytes.size(), number);
    std::copy(random.begin(), random.end(), bytes.begin());
    return BlobID(bytes);
}

// One pack's section of a repository of `blobs` distinct blobs; the pack ID is random
// too, as real ones are.
IndexFile::Section packSection(std::uint64_t pack, std::uint64_t blobs) {
    IndexFile::Section section{*PackID::fromBytes(testing::splitMixBytes(32, ~pack)), {}};
    std::uint64_t offset = 8;
    for (std::uint64_t blob = pack * blobsPerPack;
         blob < std::min(blobs, (pack + 1) * blobsPerPack); ++blob) {
        const std::uint32_t length = 100'000 + static_cast<std::uint32_t>(blob % 1'000'000);
        section.entries.push_back({blobNumber(blob), BlobType::data, offset, length});
        offset += length;
    }
    return section;
}

// Merges a repository of `blobs` blobs pack by pack, holding one section at a time.
template <class Merge>
void mergeRepository(std::uint64_t blobs, const Merge& merge) {
    for (std::uint64_t pack = 0; pack * blobsPerPack < blobs; ++pack)
        merge(packSection(pack, blobs));
}

using NodeMap = std::unordered_map<BlobID, RepositoryIndex::Location>;

RepositoryIndex compactIndex(std::uint64_t blobs) {
    RepositoryIndex index;
    mergeRepository(blobs, [&](const IndexFile::Section& section) { index.merge({section}); });
    return index;
}

// The same locations in a node-based map, as the index kept them before.
NodeMap nodeMap(std::uint64_t blobs) {
    NodeMap map;
    mergeRepository(blobs, [&](const IndexFile::Section& section) {
        for (const PackFile::Entry& entry : section.entries)
            map.try_emplace(entry.id, RepositoryIndex::Location{section.pack, entry});
    });
    return map;
}

template <auto build>
void BM_BytesPerBlob(benchmark::State& state) {
    const auto blobs = static_cast<std::uint64_t>(state.range(0));
    for (auto _ : state) {
        const std::size_t before = heapBytes();
        const auto built = build(blobs);
        state.counters["bytesPerBlob"] =
            static_cast<double>(heapBytes() - before) / static_cast<double>(blobs);
        benchmark::DoNotOptimize(&built);
    }
}
BENCHMARK(BM_BytesPerBlob<compactIndex>)
    ->Name("BM_IndexBytesPerBlob")
    ->Arg(1'000'000)
    ->Arg(5'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BytesPerBlob<nodeMap>)
    ->Name("BM_NodeMapBytesPerBlob")
    ->Arg(1'000'000)
    ->Arg(5'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

const RepositoryIndex& millionBlobs() {
    static const RepositoryIndex index = compactIndex(1'000'000);
    return index;
}

const NodeMap& millionBlobsInNodes() {
    static const NodeMap map = nodeMap(1'000'000);
    return map;
}

// Blobs stored (every chunk that comes again) or not (every new chunk).
std::vector<BlobID> asked(bool stored) {
    std::vector<BlobID> ids;
    for (std::uint64_t i = 0; i < 4'096; ++i)
        ids.push_back(blobNumber(stored ? (i * 7'919) % 1'000'000 : 2'000'000 + i));
    return ids;
}

// A lookup that finds its blob and one that does not, over 1 M blobs.
void BM_IndexLookup(benchmark::State& state) {
    const RepositoryIndex& index = millionBlobs();
    const std::vector<BlobID> ids = asked(state.range(0) == 1);
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.location(ids[next]));
        next = (next + 1) % ids.size();
    }
    state.SetLabel(state.range(0) == 1 ? "found" : "missing");
}
BENCHMARK(BM_IndexLookup)->Arg(1)->Arg(0);

void BM_NodeMapLookup(benchmark::State& state) {
    const auto& map = millionBlobsInNodes();
    const std::vector<BlobID> ids = asked(state.range(0) == 1);
    std::size_t next = 0;
    for (auto _ : state) {
        const auto found = map.find(ids[next]);
        benchmark::DoNotOptimize(found == map.end() ? std::nullopt : std::optional(found->second));
        next = (next + 1) % ids.size();
    }
    state.SetLabel(state.range(0) == 1 ? "found" : "missing");
}
BENCHMARK(BM_NodeMapLookup)->Arg(1)->Arg(0);

// Opens a repository of `files` index files of `entries` entries each.
int history(int files, int entries) {
    const std::string folder = (std::filesystem::temp_directory_path() /
                                ("tandrel-index-bench-" + std::to_string(getpid())))
                                   .string();
    std::filesystem::remove_all(folder);
    {
        const auto repository =
            bench::openBenchRepository(folder, true, Repository::Access::readWrite);
        std::filesystem::create_directories(folder + "/" +
                                            RepositoryLayout::indexDirectory().description());
        std::uint64_t blob = 0;
        for (int file = 0; file < files; ++file) {
            IndexFile::Section section{*PackID::fromBytes(testing::splitMixBytes(32, ~blob)), {}};
            for (int entry = 0; entry < entries; ++entry, ++blob)
                section.entries.push_back(
                    {blobNumber(blob), BlobType::tree, 8 + 100 * std::uint64_t(entry), 100});
            const std::vector<std::uint8_t> sealed =
                repository->cipher().sealMetadata(IndexFile::encode({section}));
            std::ofstream(folder + "/" + RepositoryLayout::index(UUID::random()).description(),
                          std::ios::binary)
                .write(reinterpret_cast<const char*>(sealed.data()),
                       static_cast<std::streamsize>(sealed.size()));
        }
    }
    ::malloc_trim(0);
    bench::resetPeak();
    const double baseline = bench::peakMiB();
    const std::size_t before = heapBytes();
    const auto started = std::chrono::steady_clock::now();
    const auto repository =
        bench::openBenchRepository(folder, false, Repository::Access::readWrite);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double held = static_cast<double>(heapBytes() - before) / (1 << 20);
    std::printf("%d %lld %.3f %.2f %.2f\n", files, static_cast<long long>(repository->blobCount()),
                seconds, held, bench::peakMiB() - baseline);
    // What every claim of the writer lock now costs: the index built again from the files.
    ::malloc_trim(0);
    bench::resetPeak();
    const double beforeReload = bench::peakMiB();
    const auto reloadStarted = std::chrono::steady_clock::now();
    repository->reload();
    std::printf(
        "reload %.3f %.2f\n",
        std::chrono::duration<double>(std::chrono::steady_clock::now() - reloadStarted).count(),
        bench::peakMiB() - beforeReload);
    std::filesystem::remove_all(folder);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "history")
        return history(std::atoi(argv[2]), std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
