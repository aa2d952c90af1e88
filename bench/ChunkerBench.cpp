// How fast the chunker finds cut points: it runs over every byte backed up. Bytes per
// second count the whole input, including the start of each chunk it skips.

#include "repository/format/RepositoryFormat.hpp"
#include "repository/store/Chunker.hpp"
#include "repository/testing/SplitMixBytes.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

std::vector<std::uint8_t> randomBytes(std::size_t size) {
    return tandrel::testing::splitMixBytes(size, 0x1234);
}

const tandrel::Chunker chunker(tandrel::RepositoryFormat::chunkMinBytes,
                               tandrel::RepositoryFormat::chunkAvgBytes,
                               tandrel::RepositoryFormat::chunkMaxBytes,
                               tandrel::RepositoryFormat::chunkNormalization);

void splitRandom(benchmark::State& state) {
    const auto input = randomBytes(256 << 20);
    std::size_t chunks = 0;
    for (auto _ : state) {
        const auto ranges = chunker.split(input);
        chunks = ranges.size();
        benchmark::DoNotOptimize(ranges.data());
    }
    state.counters["chunks"] = static_cast<double>(chunks);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input.size()));
}
BENCHMARK(splitRandom)->Unit(benchmark::kMillisecond);

// Every byte hashed: a window of exactly maxSize that never reaches a cut before its
// end is the worst case per hashed byte.
void hashedBytesOnly(benchmark::State& state) {
    const tandrel::Chunker neverCuts(1, std::int64_t{1} << 40, std::int64_t{1} << 40, 0);
    const auto input = randomBytes(64 << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(neverCuts.nextBoundary(input));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input.size()));
}
BENCHMARK(hashedBytesOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
