// What entries planted in a repository's damage/ folder cost each backup: a repository
// on the tests' lighttpd WebDAV server, one backup of a small folder before anything is
// planted, then <entries> files of <megabytes> MiB each (sparse on the server's disk)
// named as damage records are, then <backups> backups, each a run of its own (opening,
// the writer lock's claim, the backup, the release). Prints each backup's seconds and
// how many planted entries still stand after it.
//
//   DamageJunkBench [entries] [megabytes] [backups] [--names recent|future|random]
//
// --names: the planted names give a moment just past (recent, the default), a moment
// far in the future, or a random identifier as an earlier version's record has.
// Keys and passwords are fixed test values.

#include "bench/BenchRepository.hpp"
#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "object-storage/testing/LighttpdTestServer.hpp"
#include "object-storage/transport/CurlTransport.hpp"
#include "repository/format/DamageRecord.hpp"
#include "repository/format/RepositoryLayout.hpp"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace {

using namespace tandrel;
using Stopwatch = std::chrono::steady_clock;

double secondsSince(Stopwatch::time_point start) {
    return std::chrono::duration<double>(Stopwatch::now() - start).count();
}

// Hands a planted path to the server's user, as the server owns what it serves.
void giveToServer(const std::filesystem::path& path) {
    if (::geteuid() != 0) return;
    if (const passwd* user = ::getpwnam("www-data")) {
        if (::chown(path.c_str(), user->pw_uid, user->pw_gid) != 0) std::perror(path.c_str());
    }
}

struct Run {
    double opening = 0;
    double total = 0;
    std::string outcome;
};

// One backup as a run of the program makes it.
Run backUp(const std::shared_ptr<Destination>& destination, const std::string& source) {
    Run run;
    const auto start = Stopwatch::now();
    auto repository = Repository::open(destination, bench::benchKeys(), bench::benchDevice, "bench",
                                       std::nullopt, Repository::Access::readWrite)
                          .repository;
    run.opening = secondsSince(start);
    const RepositoryLock::Verdict verdict =
        repository->claimWriting("bench", Date::repositoryNow());
    if (!verdict.mayWrite()) {
        run.outcome = "refused";
        return run;
    }
    try {
        RepositoryBackupTarget target(*repository);
        BackupCoordinator(ReconciliationPolicy::standard)
            .run(source, SnapshotSource::Kind::folder, target, "Bench", {});
        run.outcome = "stored";
    } catch (const std::exception& error) {
        run.outcome = std::string("failed: ") + error.what();
    }
    repository->releaseWriting();
    run.total = secondsSince(start);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> numbers;
    std::string names = "recent";
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--names" && i + 1 < argc)
            names = argv[++i];
        else
            numbers.emplace_back(argument);
    }
    const std::size_t entries = numbers.size() > 0 ? std::stoul(numbers[0]) : 1000;
    const std::uint64_t megabytes = numbers.size() > 1 ? std::stoull(numbers[1]) : 8;
    const int backups = numbers.size() > 2 ? std::stoi(numbers[2]) : 3;

    testing::LighttpdTestServer server;
    if (!server.problem().empty()) {
        std::fprintf(stderr, "%s\n", server.problem().c_str());
        return 1;
    }
    const auto transport = std::make_shared<CurlTransport>();
    server.makePlace("bench", transport);
    std::shared_ptr<Destination> destination = server.destinationIn("bench", transport);
    Repository::create(destination, bench::benchKeys(), bench::benchDevice, "bench", std::nullopt,
                       2, Date::repositoryNow());

    bench::ScratchFolder source("damage-junk-source");
    for (int file = 0; file < 20; ++file)
        std::ofstream(source.path + "/file-" + std::to_string(file) + ".txt")
            << "the contents of file " << file << "\n";

    const Run clean = backUp(destination, source.path);
    std::printf("no planted entries: %.2f s (opening %.2f s), %s\n", clean.total, clean.opening,
                clean.outcome.c_str());

    const std::filesystem::path damage =
        std::filesystem::path(server.folder()) / "dav" / "bench" / "damage";
    if (!std::filesystem::exists(damage)) {
        std::filesystem::create_directories(damage);
        giveToServer(damage);
    }
    const Date now = Date::repositoryNow();
    for (std::size_t index = 0; index < entries; ++index) {
        const Date at = names == "future"
                            ? now.addingTimeInterval(10 * 365 * 86'400.0 + double(index) / 1000)
                            : now.addingTimeInterval(-60 - double(index) / 1000);
        const UUID id = names == "random" ? UUID::random() : DamageRecord::newID(at);
        const std::string name =
            RepositoryLayout::uuidText(id) + std::string(RepositoryLayout::damageSuffix);
        const std::filesystem::path path = damage / name;
        std::ofstream(path).close();
        std::filesystem::resize_file(path, megabytes << 20);
        giveToServer(path);
    }
    std::printf("planted %zu entries of %llu MiB named %s\n", entries,
                static_cast<unsigned long long>(megabytes), names.c_str());
    const auto allNames = [&] {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(damage))
            count += entry.is_regular_file() && entry.file_size() == (megabytes << 20) ? 1 : 0;
        return count;
    };
    for (int run = 1; run <= backups; ++run) {
        const Run each = backUp(destination, source.path);
        std::printf("backup %d: %.2f s (opening %.2f s), %s; %zu planted entries stand\n", run,
                    each.total, each.opening, each.outcome.c_str(), allNames());
        std::fflush(stdout);
    }
    return 0;
}
