// The restore write path: trees and blobs served from memory, files created through
// the restore root and filled with positional writes, metadata put back.

#include "restore/RestoreCoordinator.hpp"
#include "restore/tests/FakeRestoreSource.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace tandrel;

constexpr std::size_t blobSize = 1 << 20;

void RestoreFiles(benchmark::State& state) {
    const auto files = static_cast<int>(state.range(0));
    const auto blobsPerFile = static_cast<std::size_t>(state.range(1));
    testing::FakeRestoreSource source;
    std::vector<BlobID> blobs;
    for (std::size_t i = 0; i < blobsPerFile; ++i)
        blobs.push_back(source.put(std::vector<std::uint8_t>(blobSize, static_cast<std::uint8_t>(i))));
    std::vector<TreeObject::Entry> entries;
    for (int i = 0; i < files; ++i) {
        TreeObject::Entry e;
        const std::string name = "file-" + std::to_string(i);
        e.name.assign(name.begin(), name.end());
        e.mode = 0644;
        e.uid = ::getuid();
        e.gid = ::getgid();
        e.size = blobsPerFile * blobSize;
        e.contentBlobs = blobs;
        entries.push_back(std::move(e));
    }
    source.setRoot(source.tree(entries));

    char pattern[] = "/tmp/tandrel-restore-bench-XXXXXX";
    const std::string scratch = ::mkdtemp(pattern);
    int run = 0;
    for (auto _ : state) {
        const std::string target = scratch + "/" + std::to_string(run++);
        const auto result = RestoreCoordinator().restore(SnapshotID(UUID::random()), source, target, {});
        if (!result.isComplete()) state.SkipWithError("restore incomplete");
        state.PauseTiming();
        std::filesystem::remove_all(target);
        state.ResumeTiming();
    }
    std::filesystem::remove_all(scratch);
    state.SetBytesProcessed(state.iterations() * files * static_cast<std::int64_t>(blobsPerFile * blobSize));
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(state.iterations() * files), benchmark::Counter::kIsRate);
}
BENCHMARK(RestoreFiles)->Args({64, 4})->Args({2048, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
