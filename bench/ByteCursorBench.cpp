// How fast the bounded reader gets through fixed-width fields and identifiers, the
// bulk of pack, index and tree parsing.

#include "core/util/ByteCursor.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// The multiplier is odd, so the bytes run through all 256 values before repeating: 7, 138, 13 (269
// less 256) and so on. The input is the same in every run.
std::vector<std::uint8_t> makeInput(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return bytes;
}

void fixedWidthFields(benchmark::State& state) {
    const auto input = makeInput(64 << 20);
    for (auto _ : state) {
        // A new cursor per iteration starts again at the first byte.
        tandrel::ByteCursor cursor(input);
        std::uint64_t sum = 0;
        // One index entry's worth of fields: 8 + 4 + 4 + 8 + 2 + 1 + 1 = 28 bytes.
        while (cursor.remaining() >= 28) {
            sum += cursor.takeUInt64();
            sum += cursor.takeUInt32();
            sum += cursor.takeUInt32();
            // The signed field is cast so that the sum stays unsigned, where overflow simply
            // wraps. Summing gives each read a use, and DoNotOptimize keeps the total from being
            // dropped.
            sum += static_cast<std::uint64_t>(cursor.takeInt64());
            sum += cursor.takeUInt16();
            sum += cursor.takeUInt8();
            sum += cursor.takeUInt8();
        }
        benchmark::DoNotOptimize(sum);
    }
    // The whole input is counted, although 64 MiB holds 2396745 entries of 28 bytes and leaves 4
    // bytes unread.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input.size()));
}
BENCHMARK(fixedWidthFields)->Unit(benchmark::kMillisecond);

void identifiers(benchmark::State& state) {
    const auto input = makeInput(32 << 20);
    for (auto _ : state) {
        tandrel::ByteCursor cursor(input);
        std::size_t hash = 0;
        // 32 MiB divides evenly into 1048576 identifiers. Hashing each one is part of the measured
        // time.
        while (cursor.remaining() >= 32)
            hash ^= std::hash<tandrel::BlobID>{}(cursor.takeBlobID());
        benchmark::DoNotOptimize(hash);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input.size()));
}
BENCHMARK(identifiers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
