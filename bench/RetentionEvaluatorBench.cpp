// How long the retention evaluator takes over a long history: 100,000 snapshots, one
// an hour for about eleven years, in shuffled order, with a cleared and an active hold.

#include "core/policy/RetentionEvaluator.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using namespace tandrel;

// Retention decisions are timed over one shared history, which is built on first use and then only
// read. evaluate runs retained() under the policy that each registration captures and reports how
// many snapshots were kept, while prunableSmart runs prunable() on the same data. Both pass the
// same fixed time as the present, so the ages do not shift between runs.
constexpr std::size_t snapshotCount = 100'000;
const Date now = Date::fromUnixTime(1773144000.0);

// Writes n big-endian into the last eight bytes, so different numbers give different IDs: 258 sets
// byte 14 to 1 and byte 15 to 2.
SnapshotID numberedID(std::uint64_t n) {
    UUID::Bytes bytes{};
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<std::size_t>(15 - i)] = static_cast<std::uint8_t>(n >> (8 * i));
    return SnapshotID(UUID(bytes));
}

struct History {
    std::vector<Snapshot> snapshots;
    StoredSizes sizes;
    std::vector<RetentionHold> holds;
};

const History& history() {
    // A static local is initialised once, and the benchmarks call history() before their loops, so
    // building it is not timed.
    static const History made = [] {
        History h;
        h.snapshots.reserve(snapshotCount);
        for (std::uint64_t n = 0; n < snapshotCount; ++n) {
            // Snapshot n lies n hours before now: number 0 at now itself, number 99,999 about
            // 4,167 days back.
            h.snapshots.emplace_back(numberedID(n), n, DeviceID(DeviceID::Bytes{}), "Mac",
                                     std::nullopt,
                                     now.addingTimeInterval(-3600.0 * static_cast<double>(n)),
                                     BlobID(BlobID::Bytes{}), std::vector<SnapshotSource>{},
                                     SnapshotStats{}, std::set<SnapshotFlag>{}, std::nullopt);
            // Sizes run from 1,000,000 to 1,004,999 bytes and add up to about 100 GB, so the 50 GB
            // size policy below has a limit of about half the total.
            h.sizes.addedBytes[numberedID(n)] = static_cast<std::int64_t>(1'000'000 + n % 5000);
        }
        // The fixed seed gives the same order on every run with the same library. Sizes are keyed
        // by ID, so shuffling does not part them from their snapshots.
        std::shuffle(h.snapshots.begin(), h.snapshots.end(), std::mt19937_64(1));
        const HoldID hold(UUID(UUID::Bytes{}));
        // The final argument tells the two holds apart: a time for the cleared one, nullopt for
        // the active one. They begin 400 and 2,000 days back, at the hours of snapshots 9,600 and
        // 48,000.
        h.holds.emplace_back(hold, HoldReason::anomalyDetected(),
                             now.addingTimeInterval(-86400.0 * 400), now, now);
        h.holds.emplace_back(hold, HoldReason::anomalyDetected(),
                             now.addingTimeInterval(-86400.0 * 2000), now, std::nullopt);
        return h;
    }();
    return made;
}

void evaluate(benchmark::State& state, const RetentionPolicy& policy) {
    const History& h = history();
    std::size_t kept = 0;
    for (auto _ : state) {
        const auto retained =
            RetentionEvaluator::retained(h.snapshots, policy, h.holds, now, &h.sizes);
        kept = retained.size();
        benchmark::DoNotOptimize(kept);
    }
    // A change in this count between runs means that the evaluator decided differently, so their
    // times no longer compare like with like.
    state.counters["kept"] = static_cast<double>(kept);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * snapshotCount));
}

BENCHMARK_CAPTURE(evaluate, smart, RetentionPolicy::smart(24, 30, 12, 3))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(evaluate, lastN, RetentionPolicy::lastN(1000))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(evaluate, duration, RetentionPolicy::duration(90))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(evaluate, latestOnly, RetentionPolicy::latestOnly())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(evaluate, size, RetentionPolicy::size(50'000'000'000))
    ->Unit(benchmark::kMillisecond);

void prunableSmart(benchmark::State& state) {
    const History& h = history();
    const auto policy = RetentionPolicy::smart(24, 30, 12, 3);
    for (auto _ : state) {
        // No sizes are passed here, unlike in evaluate.
        benchmark::DoNotOptimize(
            RetentionEvaluator::prunable(h.snapshots, policy, h.holds, now).size());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * snapshotCount));
}
BENCHMARK(prunableSmart)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
