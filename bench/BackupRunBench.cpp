// Backs a folder up into a repository and says how long it took.
//
//   BackupRunBench backup <repository folder> <source folder>
//       one run; the repository is made on first use (fixed test keys, never for
//       real data). Prints "seconds bytesLogical bytesNew files peakMiB".
//   BackupRunBench
//       a first, an unchanged and a 1 %-changed run over a small generated tree.
//
// bench/backup-compare.py runs it beside restic and borg on a large mixed tree.

#include "bench/BenchRepository.hpp"
#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

namespace {

using namespace tandrel;

using bench::peakMiB;
using bench::resetPeak;

struct Run {
    double seconds = 0;
    SnapshotStats stats;
    double peak = 0;
};

Run backUp(const std::string& repositoryFolder, const std::string& source) {
    resetPeak();
    const auto started = std::chrono::steady_clock::now();
    const auto repository =
        bench::openBenchRepository(repositoryFolder, true, Repository::Access::readWrite);
    RepositoryBackupTarget target(*repository);
    const auto result = BackupCoordinator(ReconciliationPolicy::standard)
                            .run(source, SnapshotSource::Kind::folder, target, "bench", {});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return Run{seconds, result.stats, peakMiB()};
}

void print(const char* what, const Run& run) {
    std::printf("%-10s %8.2f s %9.1f MB/s %8.1f MiB peak  %llu files, %.1f MB read, %.1f MB new\n",
                what, run.seconds, static_cast<double>(run.stats.bytesLogical) / 1e6 / run.seconds,
                run.peak, static_cast<unsigned long long>(run.stats.files),
                static_cast<double>(run.stats.bytesLogical) / 1e6,
                static_cast<double>(run.stats.bytesNew) / 1e6);
}

void writeFile(const std::string& path, std::size_t size, std::mt19937_64& random) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t value = random();
        std::memcpy(content.data() + i, &value, std::min<std::size_t>(8, size - i));
    }
    std::ofstream(path, std::ios::binary) << content;
}

// A scratch folder removed with everything in it when it goes.
int smallCycle() {
    const bench::ScratchFolder folder;
    const std::string source = folder.path + "/source";
    const std::string repository = folder.path + "/repository";
    std::mt19937_64 random(7);
    for (int i = 0; i < 400; ++i) {
        const std::string directory = source + "/d" + std::to_string(i % 20);
        std::filesystem::create_directories(directory);
        writeFile(directory + "/f" + std::to_string(i), 4096 + random() % 300000, random);
    }
    print("first", backUp(repository, source));
    print("unchanged", backUp(repository, source));
    for (int i = 0; i < 400; i += 100) {
        std::ofstream(source + "/d" + std::to_string(i % 20) + "/f" + std::to_string(i),
                      std::ios::app)
            << "changed";
    }
    print("changed", backUp(repository, source));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 1) return smallCycle();
        if (argc == 4 && std::string(argv[1]) == "backup") {
            const Run run = backUp(argv[2], argv[3]);
            std::printf("%.3f %llu %llu %llu %.1f\n", run.seconds,
                        static_cast<unsigned long long>(run.stats.bytesLogical),
                        static_cast<unsigned long long>(run.stats.bytesNew),
                        static_cast<unsigned long long>(run.stats.files), run.peak);
            return 0;
        }
        std::cerr << "usage: BackupRunBench [backup <repository folder> <source folder>]\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "backup failed: " << error.what() << "\n";
        return 1;
    }
}
