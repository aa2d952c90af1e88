// How long comparing two listings of 200,000 files takes, as the compare screen asks:
// one tenth of the files differ (a third changed, a third removed, a third added),
// and, as the worst case, two listings with no path in common.

#include "core/model/SnapshotComparison.hpp"
#include "platform/text/TextLocale.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

using namespace tandrel;

// Divided among the 30 remainders in tenthChanged, 200,000 gives 6,667 files to each of remainders
// 0 and 1: 6,667 changed, 6,667 removed and 6,667 added paths, about a tenth of the listing.
constexpr std::size_t filesPerSide = 200'000;

// The number in the file name keeps paths unique under one root; the two remainders only spread
// them over folders. For example, n = 1014 under "old" gives "old/Documents/Project 44/Part1/file
// 1014.txt".
std::string pathOf(std::size_t n, const char* root) {
    return std::string(root) + "/Documents/Project " + std::to_string(n % 97) + "/Part" +
           std::to_string(n % 1013) + "/file " + std::to_string(n) + ".txt";
}

// The generator is seeded afresh on each call, so equal seeds give equal text. Both listings rely
// on this for files that are meant to match.
std::string fingerprintOf(std::uint64_t seed) {
    static const char digits[] = "0123456789abcdef";
    std::mt19937_64 random(seed);
    std::string text(64, '0');
    for (auto& c : text)
        c = digits[random() % 16];
    return text;
}

struct Pair {
    SnapshotComparison::Listing from, to;
    SnapshotComparison::Sizes sizes;
};

Pair tenthChanged() {
    Pair pair;
    pair.from.reserve(filesPerSide);
    pair.to.reserve(filesPerSide);
    for (std::size_t n = 0; n < filesPerSide; ++n) {
        const auto path = pathOf(n, "Users/me");
        const auto fingerprint = fingerprintOf(n);
        pair.sizes[path] = n * 37;
        pair.from.emplace(path, fingerprint);
        switch (n % 30) {
            case 0:
                // The seeds of `from` end at 199,999, so adding filesPerSide picks one that no
                // file there used: n = 30 takes 200,030.
                pair.to.emplace(path, fingerprintOf(n + filesPerSide));
                break;  // changed
            case 1:
                pair.to.emplace(pathOf(n, "Users/me/new"), fingerprint);
                break;  // removed + added
            default:
                pair.to.emplace(path, fingerprint);
                break;
        }
    }
    return pair;
}

Pair nothingInCommon() {
    Pair pair;
    // Both sides use seed n, so fingerprints agree and only the paths differ: 400,000 distinct
    // paths in all. The sizes stay empty.
    for (std::size_t n = 0; n < filesPerSide; ++n) {
        pair.from.emplace(pathOf(n, "old"), fingerprintOf(n));
        pair.to.emplace(pathOf(n, "new"), fingerprintOf(n));
    }
    return pair;
}

void compare(benchmark::State& state, const Pair& pair) {
    text::ScopedLocale locale("en_US");
    std::size_t found = 0;
    for (auto _ : state) {
        const auto changes = SnapshotComparison::changes(pair.from, pair.to, pair.sizes);
        found = changes.size();
        benchmark::DoNotOptimize(changes.data());
    }
    state.counters["changes"] = static_cast<double>(found);
}

void TenthChanged(benchmark::State& state) {
    // Static, so the listings are built once, outside the timed loop, even when the library calls
    // this function again to settle the iteration count.
    static const Pair pair = tenthChanged();
    compare(state, pair);
}
BENCHMARK(TenthChanged)->Unit(benchmark::kMillisecond);

void NothingInCommon(benchmark::State& state) {
    static const Pair pair = nothingInCommon();
    compare(state, pair);
}
BENCHMARK(NothingInCommon)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
