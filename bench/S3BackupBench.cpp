// Backs one generated tree of about 500 MB up into a bucket of a local S3 server with
// Tandrel as the primary, and with restic's S3 backend into another bucket of the same
// server, in one run, and prints both times and their ratio.
//
//   S3BackupBench [megabytes [uploads at once [added round trip in ms]]]
//
// The server is the tests' own (scripts/install-deps.sh installs it); restic comes
// from `make bench`'s packages. Keys and passwords are fixed test values. Given how many
// pack uploads to keep going at once (0: the destination's own choice) and a delay
// added before every request, as a distant server's round trip would, only Tandrel
// runs: for choosing how many uploads a remote destination overlaps.

#include "bench/BenchRepository.hpp"
#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "object-storage/testing/S3TestServer.hpp"
#include "object-storage/transport/CurlTransport.hpp"
#include "storage/ForwardingDestination.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace {

using namespace tandrel;
using Stopwatch = std::chrono::steady_clock;

double secondsSince(Stopwatch::time_point start) {
    return std::chrono::duration<double>(Stopwatch::now() - start).count();
}

void writeFile(const std::string& path, std::size_t size, std::mt19937_64& random,
               bool compressible) {
    std::string content(size, '\0');
    static const char words[] = "the quick brown fox jumps over a lazy dog while backups run ";
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t value = random();
        if (compressible) {
            const std::size_t at = value % (sizeof words - 9);
            std::memcpy(content.data() + i, words + at, std::min<std::size_t>(8, size - i));
        } else {
            std::memcpy(content.data() + i, &value, std::min<std::size_t>(8, size - i));
        }
    }
    std::ofstream(path, std::ios::binary) << content;
}

// Small files (a tenth), incompressible large ones (half) and compressible large ones.
std::uint64_t generate(const std::string& tree, std::uint64_t megabytes) {
    std::mt19937_64 random(20261212);
    const std::uint64_t total = megabytes << 20;
    std::uint64_t written = 0;
    int index = 0;
    while (written < total / 10) {
        const std::string folder = tree + "/small/" + std::to_string(index / 100);
        std::filesystem::create_directories(folder);
        const std::size_t size = 4096 + random() % 60000;
        writeFile(folder + "/file-" + std::to_string(index++) + ".txt", size, random, true);
        written += size;
    }
    std::filesystem::create_directories(tree + "/large");
    for (int large = 0; written < total; ++large) {
        const std::size_t size = 8u << 20;
        writeFile(tree + "/large/" + std::to_string(large) + ".bin", size, random, large % 2 == 1);
        written += size;
    }
    return written;
}

// Waits a round trip before each request, as a server far away would.
class DelayedTransport final : public S3Transport {
public:
    DelayedTransport(std::shared_ptr<S3Transport> underlying, std::chrono::milliseconds delay)
        : underlying_(std::move(underlying)), delay_(delay) {}
    S3Response send(const std::string& method, const std::string& url, const HTTPHeaders& headers,
                    std::span<const std::uint8_t> body, std::size_t bodyLimit) override {
        std::this_thread::sleep_for(delay_);
        return underlying_->send(method, url, headers, body, bodyLimit);
    }

private:
    std::shared_ptr<S3Transport> underlying_;
    std::chrono::milliseconds delay_;
};

// The S3 destination with another number of uploads at once.
class Overlapping final : public ForwardingDestination {
public:
    Overlapping(std::shared_ptr<Destination> underlying, std::size_t uploads)
        : ForwardingDestination(std::move(underlying)), uploads_(uploads) {}
    std::size_t writesWorthOverlapping() const override { return uploads_; }

private:
    std::size_t uploads_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500;
    const bool tandrelOnly = argc > 2;
    const std::size_t uploads = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
    const std::chrono::milliseconds delay(argc > 3 ? std::strtoll(argv[3], nullptr, 10) : 0);
    TemporaryFolder work;
    const std::string tree = work / "tree";
    const auto bytes = generate(tree, megabytes);
    std::printf("tree: %.1f MB\n", static_cast<double>(bytes) / 1e6);

    testing::S3TestServer server;
    if (!server.problem().empty()) {
        std::fprintf(stderr, "%s\n", server.problem().c_str());
        return 1;
    }
    auto transport = std::make_shared<CurlTransport>();
    server.makePlace("tandrel", transport);
    server.makePlace("restic", transport);

    std::shared_ptr<Destination> destination =
        server.destination("tandrel", "bench", testing::S3TestServer::builtIn,
                           delay.count() > 0 ? std::make_shared<DelayedTransport>(transport, delay)
                                             : std::shared_ptr<S3Transport>(transport));
    if (uploads > 0) destination = std::make_shared<Overlapping>(destination, uploads);
    auto repository = Repository::create(destination, bench::benchKeys(), bench::benchDevice,
                                         "bench", std::nullopt, 2, Date::repositoryNow());
    auto started = Stopwatch::now();
    RepositoryBackupTarget target(*repository);
    BackupCoordinator(ReconciliationPolicy::standard)
        .run(tree, SnapshotSource::Kind::folder, target, "bench", {});
    const double tandrelSeconds = secondsSince(started);
    if (tandrelOnly) {
        std::printf("Tandrel %8.2f s  %7.1f MB/s  (%zu uploads at once, %lld ms added)\n",
                    tandrelSeconds, static_cast<double>(bytes) / 1e6 / tandrelSeconds,
                    destination->writesWorthOverlapping(), static_cast<long long>(delay.count()));
        return 0;
    }

    ::setenv("AWS_ACCESS_KEY_ID", "S3RVER", 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", "S3RVER", 1);
    ::setenv("RESTIC_PASSWORD", "bench-only", 1);
    ::setenv("RESTIC_CACHE_DIR", (work / "restic-cache").c_str(), 1);
    const std::string resticRepository = "s3:" + server.endpoint() + "/restic/bench";
    std::string output;
    if (testing::runProgram(
            {"restic", "-r", resticRepository, "-o", "s3.bucket-lookup=path", "--quiet", "init"},
            300, &output) != 0) {
        std::fprintf(stderr, "restic could not make its repository: %s\n", output.c_str());
        return 1;
    }
    started = Stopwatch::now();
    if (testing::runProgram({"restic", "-r", resticRepository, "-o", "s3.bucket-lookup=path",
                             "--quiet", "backup", tree},
                            3600, &output) != 0) {
        std::fprintf(stderr, "restic could not back up: %s\n", output.c_str());
        return 1;
    }
    const double resticSeconds = secondsSince(started);

    std::printf("Tandrel %8.2f s  %7.1f MB/s\n", tandrelSeconds,
                static_cast<double>(bytes) / 1e6 / tandrelSeconds);
    std::printf("restic  %8.2f s  %7.1f MB/s\n", resticSeconds,
                static_cast<double>(bytes) / 1e6 / resticSeconds);
    std::printf("Tandrel takes %.2f times restic's time\n", tandrelSeconds / resticSeconds);
    return 0;
}
