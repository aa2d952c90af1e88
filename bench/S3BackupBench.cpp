// Backs one generated tree (1 GB unless told otherwise) up into a bucket of a local S3
// server with Tandrel as the primary and restores it into a fresh folder, then does the
// same with restic's S3 backend in another bucket of the same server, and prints the
// times, their ratios, and the bytes Tandrel sent to and received from the server
// during its backup (a backup that reads nothing back receives next to nothing).
//
//   S3BackupBench [megabytes] [--restic-first] [--uploads N] [--delay MS]
//
// With S3BENCH_TRACE set, every request Tandrel makes is printed to standard error as
// "METHOD start end sent received path", in seconds from the start of its backup or
// restore.
//
// The server is the tests' own (scripts/install-deps.sh installs it); with
// TANDREL_S3_SERVER=rgw, a throw-away Ceph RADOS Gateway on loopback (its packages from
// scripts/install-deps.sh --rgw). restic comes from `make bench`'s packages.
// --restic-first runs restic before Tandrel, for alternating runs. Keys and passwords
// are fixed test values. Given how many pack uploads to keep going at once (--uploads;
// 0 is the destination's own choice) or a delay added before every request, as a
// distant server's round trip would (--delay), only Tandrel runs: for choosing how many
// uploads a remote destination overlaps.

#include "bench/BenchRepository.hpp"
#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "object-storage/testing/S3TestServer.hpp"
#include "object-storage/transport/CurlTransport.hpp"
#include "restore/RestoreCoordinator.hpp"
#include "storage/ForwardingDestination.hpp"

#include <atomic>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>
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

double megabytes(std::uint64_t bytes) {
    return static_cast<double>(bytes) / 1e6;
}

// Passes every request on and adds up the requests and the body bytes sent and
// received.
class ByteCountingTransport final : public S3Transport {
public:
    explicit ByteCountingTransport(std::shared_ptr<S3Transport> inner) : inner_(std::move(inner)) {}

    S3Response send(const std::string& method, const std::string& url, const HTTPHeaders& headers,
                    std::span<const std::uint8_t> body, std::size_t bodyLimit) override {
        ++(method == "GET" ? gets : method == "PUT" ? puts : others);
        sent += body.size();
        const auto began = Stopwatch::now();
        S3Response answer = inner_->send(method, url, headers, body, bodyLimit);
        received += answer.body.size();
        if (std::getenv("S3BENCH_TRACE"))
            std::fprintf(stderr, "%s %.3f %.3f %zu %zu %s\n", method.c_str(),
                         std::chrono::duration<double>(began - origin).count(),
                         std::chrono::duration<double>(Stopwatch::now() - origin).count(),
                         body.size(), answer.body.size(), url.substr(url.find("//") + 2).c_str());
        return answer;
    }

    void reset() {
        origin = Stopwatch::now();
        gets = puts = others = 0;
        sent = received = 0;
    }
    std::string summary() const {
        char text[160];
        std::snprintf(
            text, sizeof text, "%llu GET, %llu PUT, %llu other; sent %.1f MB, received %.1f MB",
            static_cast<unsigned long long>(gets.load()),
            static_cast<unsigned long long>(puts.load()),
            static_cast<unsigned long long>(others.load()), megabytes(sent), megabytes(received));
        return text;
    }

    std::atomic<std::uint64_t> gets{0}, puts{0}, others{0};
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> received{0};
    Stopwatch::time_point origin = Stopwatch::now();

private:
    std::shared_ptr<S3Transport> inner_;
};

// This process's peak resident memory since the last reset; /usr/bin/time would count
// the largest of its children too, the local server among them.
void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
long long peakMemoryMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) / 1024;
    return 0;
}

struct Times {
    double backup = 0;
    double restore = 0;
};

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

struct Shaping {
    std::size_t uploads = 0;  // 0: the destination's own choice
    std::chrono::milliseconds delay{0};
    bool given() const { return uploads > 0 || delay.count() > 0; }
};

Times runTandrel(const testing::S3TestServer& server, const std::shared_ptr<S3Transport>& curl,
                 const std::string& tree, const std::string& restored, const Shaping& shaping) {
    const std::shared_ptr<S3Transport> shaped =
        shaping.delay.count() > 0 ? std::make_shared<DelayedTransport>(curl, shaping.delay) : curl;
    const auto counting = std::make_shared<ByteCountingTransport>(shaped);
    std::shared_ptr<Destination> destination =
        server.destination("tandrel", "bench", testing::S3TestServer::builtIn, counting);
    if (shaping.uploads > 0)
        destination = std::make_shared<Overlapping>(destination, shaping.uploads);
    auto repository = Repository::create(destination, bench::benchKeys(), bench::benchDevice,
                                         "bench", std::nullopt, 2, Date::repositoryNow());
    counting->reset();
    Times times;
    auto started = Stopwatch::now();
    RepositoryBackupTarget target(*repository);
    BackupCoordinator(ReconciliationPolicy::standard)
        .run(tree, SnapshotSource::Kind::folder, target, "bench", {});
    times.backup = secondsSince(started);
    const std::uint64_t sent = counting->sent;
    const std::uint64_t received = counting->received;
    const std::string backupRequests = counting->summary();
    repository.reset();

    counting->reset();
    resetPeakMemory();
    started = Stopwatch::now();
    const auto reopened = Repository::open(destination, bench::benchKeys(), bench::benchDevice,
                                           "bench", std::nullopt, Repository::Access::readOnly)
                              .repository;
    const auto result =
        RestoreCoordinator().restore(reopened->snapshotIDs().back(), *reopened, restored, {});
    times.restore = secondsSince(started);
    const long long restorePeak = peakMemoryMiB();
    if (!result.isComplete()) {
        for (const auto& failure : result.failures)
            std::fprintf(stderr, "%s: %s\n", failure.path.c_str(), failure.reason.c_str());
        throw std::runtime_error("Tandrel's restore was not complete");
    }
    std::printf("Tandrel: %zu uploads at once, %lld ms added before each request\n",
                destination->writesWorthOverlapping(),
                static_cast<long long>(shaping.delay.count()));
    std::printf("Tandrel backup:  %s\nTandrel restore: %s\n", backupRequests.c_str(),
                counting->summary().c_str());
    std::printf("Tandrel restore peak memory %lld MiB\n", restorePeak);
    std::printf("Tandrel backup sent %.1f MB and received %.2f MB (%.2f %%)\n", megabytes(sent),
                megabytes(received),
                100.0 * static_cast<double>(received) /
                    static_cast<double>(std::max<std::uint64_t>(sent, 1)));
    return times;
}

Times runRestic(const testing::S3TestServer& server, const std::string& tree,
                const std::string& restored, const std::string& cache) {
    ::setenv("AWS_ACCESS_KEY_ID", testing::S3TestServer::builtIn.accessKeyID.c_str(), 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", testing::S3TestServer::builtIn.secretAccessKey.c_str(), 1);
    ::setenv("RESTIC_PASSWORD", "bench-only", 1);
    ::setenv("RESTIC_CACHE_DIR", cache.c_str(), 1);
    const std::string repository = "s3:" + server.endpoint() + "/restic/bench";
    const auto restic = [&](std::vector<std::string> arguments, const char* what) {
        arguments.insert(arguments.begin(),
                         {"restic", "-r", repository, "-o", "s3.bucket-lookup=path", "--quiet"});
        std::string output;
        if (testing::runProgram(arguments, 3600, &output) != 0)
            throw std::runtime_error("restic could not " + std::string(what) + ": " + output);
    };
    restic({"init"}, "make its repository");
    Times times;
    auto started = Stopwatch::now();
    restic({"backup", tree}, "back up");
    times.backup = secondsSince(started);
    started = Stopwatch::now();
    restic({"restore", "latest", "--target", restored}, "restore");
    times.restore = secondsSince(started);
    return times;
}

void print(const char* who, const Times& times, std::uint64_t bytes) {
    std::printf("%-8s backup %8.2f s %7.1f MB/s   restore %8.2f s %7.1f MB/s\n", who, times.backup,
                megabytes(bytes) / times.backup, times.restore, megabytes(bytes) / times.restore);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t size = 1024;
    bool resticFirst = false;
    Shaping shaping;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument == "--restic-first") {
            resticFirst = true;
        } else if (argument == "--uploads" && index + 1 < argc) {
            shaping.uploads = std::strtoull(argv[++index], nullptr, 10);
        } else if (argument == "--delay" && index + 1 < argc) {
            shaping.delay = std::chrono::milliseconds(std::strtoll(argv[++index], nullptr, 10));
        } else {
            size = std::strtoull(argv[index], nullptr, 10);
        }
    }
    TemporaryFolder work;
    const std::string tree = work / "tree";
    const auto bytes = generate(tree, size);
    std::printf("tree: %.1f MB\n", megabytes(bytes));

    testing::S3TestServer server;
    if (!server.problem().empty()) {
        std::fprintf(stderr, "%s\n", server.problem().c_str());
        return 1;
    }
    auto transport = std::make_shared<CurlTransport>();
    server.makePlace("tandrel", transport);
    server.makePlace("restic", transport);

    try {
        Times tandrel, restic;
        if (shaping.given()) {
            tandrel = runTandrel(server, transport, tree, work / "tandrel-restored", shaping);
            print("Tandrel", tandrel, bytes);
            return 0;
        }
        if (resticFirst) restic = runRestic(server, tree, work / "restic-restored", work / "cache");
        tandrel = runTandrel(server, transport, tree, work / "tandrel-restored", shaping);
        if (!resticFirst)
            restic = runRestic(server, tree, work / "restic-restored", work / "cache");
        print("Tandrel", tandrel, bytes);
        print("restic", restic, bytes);
        std::printf(
            "Tandrel takes %.2f times restic's time to back up, %.2f to restore, "
            "%.2f for both\n",
            tandrel.backup / restic.backup, tandrel.restore / restic.restore,
            (tandrel.backup + tandrel.restore) / (restic.backup + restic.restore));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
