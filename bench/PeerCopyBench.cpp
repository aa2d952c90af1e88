// How long bringing a copy up to date takes on another computer over the sealed peer
// link (loopback here), next to a copy in a local folder: one generated repository of
// 1 GiB (incompressible, so its packs are full 64 MiB packs) is replicated to both in
// one run. The peer copy's time should stay within 1.25 times the local one's.

#include "bench/BenchRepository.hpp"
#include "platform/random/SecureRandom.hpp"
#include "repository/Repository.hpp"
#include "repository/replicate/Replicator.hpp"
#include "storage/LocalFolderDestination.hpp"
#include "transfer/NetworkLink.hpp"
#include "transfer/TransferClient.hpp"
#include "transfer/TransferServer.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace {

using namespace tandrel;

// Generates one repository, then times replicating it first to a local folder and then over a
// paired link. generated() fills the primary, and Peer starts a server in this process and pairs
// with it, both before the timed loop. The two replications read the same primary with the same
// keys, so their times can be set against each other. Each destination starts out empty, which
// makes both runs full copies.
constexpr std::size_t chunkBytes = 1 << 20;
constexpr std::size_t chunks = 1024;
// Must divide chunks evenly, as generated() always fills whole batches: 1024 / 8 = 128 batches.
constexpr std::size_t batchSize = 8;

std::shared_ptr<Destination> folderAt(const std::string& path) {
    return std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), path, std::nullopt,
        LocalFolderDestination::Preparation::preparing);
}

// One random 1 MiB block serves for every chunk. The counter written over its first eight bytes
// makes the chunks differ, so none repeats another, while the rest stays incompressible.
std::shared_ptr<Repository> generated(const std::string& folder, const RepositoryKeys& keys) {
    auto repository = Repository::create(folderAt(folder), keys, DeviceID(DeviceID::Bytes{1}),
                                         "bench", std::nullopt, 2, Date());
    std::array<std::vector<std::uint8_t>, batchSize> batch;
    batch.fill(SecureRandom::bytes(chunkBytes));
    std::uint64_t counter = 0;
    BlobID root = BlobID(BlobID::Bytes{});
    for (std::size_t done = 0; done < chunks; done += batchSize) {
        // Each batch gets buffers of its own, and their shared owner is handed over together with
        // the chunks.
        auto owned = std::make_shared<std::array<std::vector<std::uint8_t>, batchSize>>(batch);
        Repository::HandedChunks handed{owned, {}};
        for (auto& chunk : *owned) {
            ++counter;
            std::memcpy(chunk.data(), &counter, sizeof counter);
            handed.chunks.emplace_back(chunk);
        }
        // Waiting on each batch leaves root as the ID of its first chunk. After the last batch
        // that is the chunk numbered 1017, which the commit below takes as its root.
        root = repository->handOver(std::move(handed), BlobType::data, {}).get().front();
    }
    repository->finishHandOvers();
    repository->commit(root, {}, {}, {}, "bench", {}, std::nullopt, Date());
    return repository;
}

// A receiving computer on loopback and a paired link to it.
struct Peer {
    explicit Peer(const std::string& folder) {
        TransferServer::Options options;
        options.listenAddress = asio::ip::address_v4::loopback();
        // The folder is captured by value because the server may call this after the constructor
        // has returned, when the argument, a temporary, is gone. Each device gets a subfolder
        // named by its ID.
        server = std::make_unique<TransferServer>(std::vector<PairingDesk::Device>{}, options,
                                                  [folder](const PairingDesk::Device& device) {
                                                      return folderAt(folder + "/" + device.id());
                                                  });
        // Set before start, so the listening event that brings the port cannot be missed.
        server->setOnEvent([this](const TransferServer::Event& event) {
            if (event.kind != TransferServer::Event::Kind::listening) return;
            std::lock_guard guard(lock);
            port = event.port;
            changed.notify_all();
        });
        server->start("Bench Mac");
        {
            std::unique_lock guard(lock);
            // The condition also covers an event that arrived before this wait began.
            changed.wait(guard, [&] { return port != 0; });
        }
        // The offer has to stand before the client pairs, and both sides must give the same code.
        server->offerPairing("ABCDEF", Date::repositoryNow());
        auto connection = std::make_shared<NetworkLink>(
            queue, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
        connection->start();
        link = TransferClient::pair(connection, "Bench Mac", "ABCDEF", "Bench",
                                    PairingDesk::Device::Kind::mac)
                   .link;
    }
    std::unique_ptr<TransferServer> server;
    std::shared_ptr<NetworkQueue> queue = NetworkQueue::make();
    std::shared_ptr<SecureLink> link;
    std::mutex lock;
    std::condition_variable changed;
    // Zero means the server has not yet reported that it is listening.
    std::uint16_t port = 0;
};

double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CopyToPeerAndFolder(benchmark::State& state) {
    const RepositoryKeys keys = RepositoryKeys::generate(RepositoryID(RepositoryID::Bytes{9}));
    const bench::ScratchFolder folder{"tandrel-peer"};
    auto repository = generated(folder.path + "/primary", keys);
    Peer peer(folder.path + "/peer");
    double local = 0;
    double remote = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        // Opening the destination is inside the timed work on both sides, but pairing is not.
        local = secondsOf([&] {
            bytes = Replicator()
                        .replicate(*repository, *folderAt(folder.path + "/copy"), keys)
                        .bytesCopied;
        });
        remote = secondsOf([&] {
            Replicator().replicate(*repository, *TransferClient::destination(peer.link), keys);
        });
    }
    state.counters["local_s"] = local;
    state.counters["peer_s"] = remote;
    // For example, 4 s locally and 5 s to the peer give 1.25.
    state.counters["ratio"] = remote / local;
    state.counters["GiB"] = static_cast<double>(bytes) / (1 << 30);
    peer.link->close();
}

// One iteration only: a second would find both destinations already filled and time an update with
// nothing new to copy.
BENCHMARK(BM_CopyToPeerAndFolder)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
