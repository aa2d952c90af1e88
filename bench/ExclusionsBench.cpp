// How fast the exclusion rules answer for the entries of one large scan.

#include "core/model/Exclusions.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace tandrel {
namespace {

// One million entries of a home folder: nested project folders with ordinary names.
std::vector<std::vector<std::string>> syntheticEntries() {
    static const std::vector<std::string> folders = {"Documents", "Projects", "Photos", "Music",
                                                     "Desktop",   "Library",  "src",    "2024",
                                                     "drafts",    "archive"};
    static const std::vector<std::string> extensions = {".txt", ".jpg", ".pdf", ".swift", ".md",
                                                        ".png", ".cpp", ".mov", ".docx",  ""};
    // The fixed seed makes the entries repeat from run to run, so timings compare the same input.
    std::mt19937_64 random(7);
    std::vector<std::vector<std::string>> entries;
    entries.reserve(1'000'000);
    while (entries.size() < 1'000'000) {
        std::vector<std::string> components;
        // Depth runs from 1 to 7 and counts the file name: a remainder of 3 gives depth 4, that is
        // three folders and then the file. Depth 1 is a file with no folder above it.
        const std::size_t depth = 1 + random() % 7;
        for (std::size_t d = 0; d + 1 < depth; ++d)
            components.push_back(folders[random() % folders.size()]);
        components.push_back("file " + std::to_string(random() % 100000) +
                             extensions[random() % extensions.size()]);
        entries.push_back(std::move(components));
    }
    return entries;
}

void ExcludesOverOneMillionEntries(benchmark::State& state) {
    // Of these paths, only Documents/archive can be built from the generator's folder names.
    // Generated names are either those folders or start with "file ", so none fits a pattern here
    // when read as a shell wildcard: an entry typically has to be tried against the whole list.
    const Exclusions::Chosen chosen{
        {"/home/ann/Videos", "/home/ann/Downloads", "/home/ann/Projects/build",
         "/media/ann/Scratch", "/home/ann/Documents/archive"},
        {"*.tmp", "*~", ".DS_Store", "*.o", "Thumbs.db", "IMG_????.HEIC", "*.part", "~$*",
         "*.[Bb][Aa][Kk]", "#*#"},
        std::nullopt};
    const Exclusions rules(Exclusions::defaultNames(), Exclusions::defaultAnchoredPaths(), chosen,
                           {});
    const auto entries = syntheticEntries();
    // Summed over all iterations, one for each entry a rule excludes, and divided by the
    // iterations at the end to give the count per pass.
    std::size_t left = 0;
    for (auto _ : state) {
        for (const auto& components : entries)
            left += rules.excludes(components, "/home/ann", "/home/ann").has_value();
        benchmark::DoNotOptimize(left);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries.size()));
    state.counters["leftOut"] = static_cast<double>(left) / static_cast<double>(state.iterations());
}
BENCHMARK(ExcludesOverOneMillionEntries)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tandrel

BENCHMARK_MAIN();
