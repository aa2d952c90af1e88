// How fast the scanner walks a large tree with full metadata capture: 200,000 small
// files in 200 folders of 1,000, in two levels, on the temporary folder's file system
// (warm cache).

#include "engine/fs/DirectoryScanner.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

// Builds a throwaway tree of files once, then times complete walks over it. scanTree asks tree()
// for the root before its timed loop, so creating the files is not measured, and when the
// benchmark library calls scanTree again the same tree is reused. These three constants multiply
// to the file count: 20 × 10 × 1,000 = 200,000.
constexpr int topFolders = 20;
constexpr int subFolders = 10;
constexpr int filesPerFolder = 1000;

// The generated tree, made once and removed when the program ends.
class GeneratedTree {
public:
    GeneratedTree() {
        const char* base = std::getenv("TMPDIR");
        // An unset and an empty TMPDIR both fall back to /tmp. The name must end in the six X
        // characters, which mkdtemp overwrites in place; pattern then holds the real path.
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tandrel-scan-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        for (int top = 0; top < topFolders; ++top) {
            const std::string topPath = root_ + "/top" + std::to_string(top);
            ::mkdir(topPath.c_str(), 0755);
            for (int sub = 0; sub < subFolders; ++sub) {
                const std::string subPath = topPath + "/folder" + std::to_string(sub);
                ::mkdir(subPath.c_str(), 0755);
                for (int file = 0; file < filesPerFolder; ++file) {
                    const std::string filePath = subPath + "/file-" + std::to_string(file) + ".txt";
                    const int fd =
                        ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                    // A short write counts as a failure too: the text is 9 bytes with its newline.
                    if (fd < 0 || ::write(fd, "contents\n", 9) != 9)
                        throw std::runtime_error("cannot write " + filePath);
                    ::close(fd);
                }
            }
        }
    }
    ~GeneratedTree() {
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

const GeneratedTree& tree() {
    static const GeneratedTree generated;
    return generated;
}

void scanTree(benchmark::State& state) {
    const tandrel::DirectoryScanner scanner(tree().root(), {});
    std::int64_t entries = 0;
    for (auto _ : state) {
        auto iterator = scanner.makeIterator();
        while (auto entry = iterator.next()) {
            benchmark::DoNotOptimize(entry->metadata);
            ++entries;
        }
    }
    // entries adds up over all iterations, so dividing gives the count for one walk.
    state.counters["entries"] =
        static_cast<double>(entries) / static_cast<double>(state.iterations());
    // A rate counter is divided by elapsed time, here wall time because of UseRealTime, so it
    // takes the undivided sum.
    state.counters["entries_per_second"] =
        benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
}
BENCHMARK(scanTree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
