// Scrubbing a diagnostic text of personal details: a 100 KB crash note or log excerpt
// with paths, addresses and a recovery key scattered through it.
#include "diagnostics/Redaction.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string sampleText(std::size_t size) {
    const std::string lines[] = {
        "  at /home/ann/Projects/tandrel/build/libTandrelCore.so+0x1f2e3\n",
        "Could not read /media/ann/Backup Disk/Tandrel/packs/ab/abcdef for ann@example.org\n",
        "key ABCDE-FGHJK-MNPQR-STVWX-YZ012-34567-89ABC-DEFGH-JKMNP was typed\n",
        "plain words about a backup that ran for 3 minutes and read 1,204 files\n",
        "/Users/bob/Library/Application Support/Tandrel/last-crash.txt\n",
    };
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i)
        text += lines[i % 5];
    return text;
}

void scrub100KB(benchmark::State& state) {
    const std::string text = sampleText(100 * 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(tandrel::Redaction::scrub(text, "/home/ann", "ann"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(scrub100KB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
