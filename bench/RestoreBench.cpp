// The restore write path: trees and blobs served from memory, files created through
// the restore root and filled with positional writes, metadata put back.
//
//   RestoreBench restore <repository folder> <target folder>
//       restores the newest snapshot of a repository made by BackupRunBench (fixed
//       test keys) into the target folder. Prints "seconds bytes files peakMiB".
//   RestoreBench [benchmark options]
//       the write path alone, from memory.
//
// bench/backup-compare.py runs the first form beside restic restore.

#include "bench/BenchRepository.hpp"
#include "restore/RestoreCoordinator.hpp"
#include "restore/tests/FakeRestoreSource.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

using namespace tandrel;

// Restores are measured along two paths that main chooses between: restoreNewest opens a
// repository on disk and restores from it once, while Google Benchmark runs RestoreFiles over and
// over against a source held in memory. Both end in RestoreCoordinator::restore and treat a run as
// good only if its result is complete. RestoreFiles builds its blobs and tree once, before the
// timed loop, so that only the restore itself is measured.
constexpr std::size_t blobSize = 1 << 20;

void RestoreFiles(benchmark::State& state) {
    const auto files = static_cast<int>(state.range(0));
    const auto blobsPerFile = static_cast<std::size_t>(state.range(1));
    testing::FakeRestoreSource source;
    std::vector<BlobID> blobs;
    // Each blob repeats its index as a byte, so up to 256 blobs differ in content. All files list
    // these same blobs: with 64 files of 4 blobs the source is given 4 MiB, while the restore
    // writes 256 MiB.
    for (std::size_t i = 0; i < blobsPerFile; ++i)
        blobs.push_back(
            source.put(std::vector<std::uint8_t>(blobSize, static_cast<std::uint8_t>(i))));
    std::vector<TreeObject::Entry> entries;
    for (int i = 0; i < files; ++i) {
        TreeObject::Entry e;
        const std::string name = "file-" + std::to_string(i);
        e.name.assign(name.begin(), name.end());
        e.mode = 0644;
        // The running user's own IDs, so that the entries ask for no change of owner that would
        // need privileges.
        e.uid = ::getuid();
        e.gid = ::getgid();
        // Must agree with contentBlobs: 4 blobs make 4,194,304 bytes, and 0 blobs make an empty
        // file.
        e.size = blobsPerFile * blobSize;
        e.contentBlobs = blobs;
        entries.push_back(std::move(e));
    }
    source.setRoot(source.tree(entries));

    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/tandrel-restore-bench-XXXXXX";
    const std::string scratch = ::mkdtemp(pattern);
    int run = 0;
    for (auto _ : state) {
        const std::string target = scratch + "/" + std::to_string(run++);
        const auto result =
            RestoreCoordinator().restore(SnapshotID(UUID::random()), source, target, {});
        if (!result.isComplete()) state.SkipWithError("restore incomplete");
        // Removing the tree is kept off the clock, and doing it each round stops the targets from
        // piling up on the disk.
        state.PauseTiming();
        std::filesystem::remove_all(target);
        state.ResumeTiming();
    }
    std::filesystem::remove_all(scratch);
    state.SetBytesProcessed(state.iterations() * files *
                            static_cast<std::int64_t>(blobsPerFile * blobSize));
    // With 0 blobs per file the byte count above is 0, which leaves this rate as the useful figure
    // for that case.
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(state.iterations() * files),
                                                   benchmark::Counter::kIsRate);
}
// The arguments are files, then blobs per file: 256 MiB of content in the first case, and 2,048
// empty files in the second, which leaves creation and metadata.
BENCHMARK(RestoreFiles)
    ->Args({64, 4})
    ->Args({2048, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int restoreNewest(const std::string& repositoryFolder, const std::string& target) {
    // Reset before opening, so that the printed peak covers loading the repository as well as
    // restoring; the clock below spans both too.
    bench::resetPeak();
    const auto started = std::chrono::steady_clock::now();
    const auto repository =
        bench::openBenchRepository(repositoryFolder, false, Repository::Access::readOnly);
    const auto snapshots = repository->snapshotIDs();
    if (snapshots.empty()) {
        std::cerr << "the repository holds no snapshot\n";
        return 1;
    }
    // back() is the newest snapshot only as long as snapshotIDs() lists them oldest first.
    const auto result = RestoreCoordinator().restore(snapshots.back(), *repository, target, {});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (const auto& failure : result.failures)
        std::cerr << failure.path << ": " << failure.reason << "\n";
    // Read after the clock has stopped. The byte count is the one recorded in the snapshot, so
    // failed files do not lower it.
    const auto stats = repository->snapshot(snapshots.back()).stats;
    std::printf("%.3f %llu %llu %.1f\n", seconds,
                static_cast<unsigned long long>(stats.bytesLogical),
                static_cast<unsigned long long>(result.filesRestored + result.hardLinksRestored +
                                                result.symlinksRestored),
                bench::peakMiB());
    // The figures are printed even after an incomplete restore; a calling script has to look at
    // the exit status.
    return result.isComplete() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "restore") {
        if (argc != 4) {
            std::cerr << "usage: RestoreBench restore <repository folder> <target folder>\n";
            return 2;
        }
        try {
            return restoreNewest(argv[2], argv[3]);
        } catch (const std::exception& error) {
            std::cerr << "restore failed: " << error.what() << "\n";
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    // Initialize has to come first, because it takes the flags it knows out of argv; whatever is
    // left here is a mistake.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
