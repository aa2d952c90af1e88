// How fast a deep verification checks a repository: every pack read whole from a
// local folder, hashed and its directory opened. Bytes per second count the pack
// files read. The repository is built once: 4 full packs of 1 MiB random chunks.

#include "repository/format/RepositoryLayout.hpp"
#include "repository/store/PackWriter.hpp"
#include "repository/testing/SplitMixBytes.hpp"
#include "repository/verify/RepositoryScan.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

using namespace tandrel;

// Members are initialised in the order they are declared, so `root` must stay ahead of
// `destination`, which is built from it. The random part of the folder name keeps two runs apart,
// and the destructor deletes the folder with everything in it.
struct BenchmarkRepository {
    std::filesystem::path root = std::filesystem::temp_directory_path() /
                                 ("tandrel-verify-bench-" + UUID::random().uuidString());
    LocalFolderDestination destination{DestinationID(UUID::random()),
                                       DestinationKind::localFolder(), root.string(), std::nullopt,
                                       LocalFolderDestination::Preparation::preparing};
    BlobCipher cipher{RepositoryKeys::generate(RepositoryID(RepositoryID::Bytes{})),
                      BlobCipher::Sealing::nonceFromStoredBytes};
    RepositoryIndex index;

    BenchmarkRepository() {
        // Runs on across all four packs, so no two chunks are made from the same seed.
        std::uint64_t seed = 1;
        for (int pack = 0; pack < 4; ++pack) {
            PackWriter writer(cipher);
            while (!writer.isFull())
                writer.add(testing::splitMixBytes(1 << 20, seed++), BlobType::data);
            const PackWriter::Finished finished = writer.finish();
            auto file = destination.openWrite(RepositoryLayout::pack(finished.id));
            file->write(finished.bytes);
            file->commit();
            // Merged after the commit, so the index lists a pack only once its file is complete.
            index.merge({{finished.id, finished.entries}});
        }
    }
    ~BenchmarkRepository() { std::filesystem::remove_all(root); }
};

void deepVerification(benchmark::State& state) {
    // Static, so writing the packs happens once and stays outside the timed loop.
    static BenchmarkRepository repository;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        // Each pass gets a new scan. The repository holds only data blobs, so the callback that
        // would supply a tree throws if it is ever asked for one.
        RepositoryScan scan(
            repository.destination, repository.cipher, repository.index, {},
            [](const BlobID&) -> std::vector<std::uint8_t> { throw std::logic_error("no trees"); });
        const auto report = Verification::verify(Verification::Depth::deep(), Date(0), scan);
        if (!report.isFullyVerified()) state.SkipWithError("the benchmark repository is damaged");
        bytes += report.bytesRead;
    }
    // The library expects the total over all iterations, which is why `bytes` is summed in the
    // loop.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(deepVerification)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
