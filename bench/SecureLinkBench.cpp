// How fast the secure link moves frames over loopback TCP, next to the raw
// ChaCha20-Poly1305 speed of one core: sealing, writing, reading and opening should
// together cost little more than the cipher pass on each end. Each end has its own
// network queue, as a listening computer and a connecting device do. Every link figure
// carries its ratio to the raw cipher's speed for the same frame size.
//
// On a busy machine the elapsed time mostly measures waiting for a core, so each link
// figure also carries the processor time that all of the process's threads spent per
// byte: "cpu_ratio" is the raw cipher's processor time for the same bytes divided by
// the link's (one pass would give 1; sealing and opening are two, so 0.5 is the best a
// link can do). "core_ratio" divides the raw cipher's processor time per byte by that
// of the busiest thread of the process (the one sealing, the one opening, or one that
// writes or reads the connection for them): the share of the raw cipher's speed that
// a link reaches when each of its threads has a core of its own, which the machine's
// load does not change.

#include "platform/crypto/ChaChaPoly.hpp"
#include "transfer/NetworkLink.hpp"
#include "transfer/SecureLink.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <dirent.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using tandrel::Frame;
using tandrel::NetworkLink;
using tandrel::NetworkQueue;
using tandrel::SecureLink;
using tandrel::SymmetricKey;

const SymmetricKey upKey(std::vector<std::uint8_t>(32, 1));
const SymmetricKey downKey(std::vector<std::uint8_t>(32, 2));

// A connected pair of secure links, each end on its own queue.
struct LinkPair {
    std::shared_ptr<NetworkQueue> clientQueue = NetworkQueue::make();
    std::shared_ptr<NetworkQueue> serverQueue = NetworkQueue::make();
    std::unique_ptr<SecureLink> client;
    std::unique_ptr<SecureLink> server;
    // The memory each end receives into.
    std::vector<std::uint8_t> clientRoom;
    std::vector<std::uint8_t> serverRoom;

    LinkPair() {
        asio::ip::tcp::acceptor acceptor(serverQueue->context(),
                                         {asio::ip::make_address("127.0.0.1"), 0});
        auto outgoing = std::make_shared<NetworkLink>(clientQueue, acceptor.local_endpoint());
        outgoing->start();
        asio::ip::tcp::socket accepted(serverQueue->context());
        acceptor.accept(accepted);
        auto incoming = std::make_shared<NetworkLink>(serverQueue, std::move(accepted));
        incoming->start();
        client = std::make_unique<SecureLink>(outgoing, upKey, downKey);
        server = std::make_unique<SecureLink>(incoming, downKey, upKey);
    }

    // A few frames each way first, so the connection's windows have opened.
    void warmUp(const Frame& frame);
};

Frame frameOf(std::size_t bytes) {
    return Frame{std::vector<std::uint8_t>{'{', '}'}, std::vector<std::uint8_t>(bytes, 0x5A)};
}

// Processor time of every thread of the process so far, in seconds.
double processorSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& value) {
        return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The raw cipher's processor time per byte: the least of a few runs, measured once.
double rawProcessorSecondsPerByte(std::size_t bytes) {
    static std::map<std::size_t, double> measured;
    if (auto found = measured.find(bytes); found != measured.end()) return found->second;
    std::vector<std::uint8_t> buffer(bytes + 16, 0x5A);
    const auto nonce = SecureLink::nonce(0);
    double best = 1e9;
    for (int trial = 0; trial < 8; ++trial) {
        const double start = processorSeconds();
        tandrel::ChaChaPoly::seal(std::span(buffer).first(bytes), upKey, nonce, {}, buffer);
        best = std::min(best, (processorSeconds() - start) / static_cast<double>(bytes));
    }
    return measured[bytes] = best;
}

// Processor time of the calling thread so far, in seconds.
double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Processor time of every thread of the process so far, in seconds, by thread.
std::map<std::string, double> secondsByThread() {
    std::map<std::string, double> seconds;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return seconds;
    while (const dirent* entry = ::readdir(tasks)) {
        const std::string name = entry->d_name;
        if (name.front() == '.') continue;
        std::ifstream schedstat("/proc/self/task/" + name + "/schedstat");
        double nanoseconds = 0;
        if (schedstat >> nanoseconds) seconds[name] = nanoseconds / 1e9;
    }
    ::closedir(tasks);
    return seconds;
}

// The most processor time any thread that lived through both readings spent between them.
double busiestBetween(const std::map<std::string, double>& before,
                      const std::map<std::string, double>& after) {
    double busiest = 0;
    for (const auto& [thread, seconds] : after)
        if (auto earlier = before.find(thread); earlier != before.end())
            busiest = std::max(busiest, seconds - earlier->second);
    return busiest;
}

double megabytesPerSecond(std::size_t bytes, double seconds) {
    return static_cast<double>(bytes) / seconds / 1e6;
}

// The raw cipher's speed for one frame size: the best of a few runs, measured once.
double rawSpeed(std::size_t bytes) {
    static std::map<std::size_t, double> measured;
    if (auto found = measured.find(bytes); found != measured.end()) return found->second;
    std::vector<std::uint8_t> buffer(bytes + 16, 0x5A);
    const auto nonce = SecureLink::nonce(0);
    double best = 0;
    for (int trial = 0; trial < 8; ++trial) {
        const auto start = std::chrono::steady_clock::now();
        tandrel::ChaChaPoly::seal(std::span(buffer).first(bytes), upKey, nonce, {}, buffer);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::max(best, megabytesPerSecond(bytes, took.count()));
    }
    return measured[bytes] = best;
}

// `busiest`: the processor time of the busiest thread, summed over the iterations, for
// `streamBytes` of each iteration's bytes (one direction's).
void report(benchmark::State& state, std::size_t bytesPerIteration, std::size_t frameBytes,
            double seconds, double processor, double busiest, std::size_t streamBytes) {
    const auto moved = static_cast<std::size_t>(state.iterations()) * bytesPerIteration;
    const double processorPerByte = processor / static_cast<double>(moved);
    const double busiestPerByte =
        busiest / static_cast<double>(static_cast<std::size_t>(state.iterations()) * streamBytes);
    state.counters["core_ratio"] = rawProcessorSecondsPerByte(frameBytes) / busiestPerByte;
    state.counters["cpu_ns/KiB"] = processorPerByte * 1024 * 1e9;
    state.counters["cpu_ratio"] = rawProcessorSecondsPerByte(frameBytes) / processorPerByte;
    state.SetBytesProcessed(static_cast<std::int64_t>(moved));
    const double speed = megabytesPerSecond(moved, seconds);
    state.counters["MB/s"] = speed;
    state.counters["raw_MB/s"] = rawSpeed(frameBytes);
    state.counters["ratio"] = speed / rawSpeed(frameBytes);
}

void rawCipher(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> buffer(bytes + 16, 0x5A);
    const auto nonce = SecureLink::nonce(0);
    for (auto _ : state) {
        tandrel::ChaChaPoly::seal(std::span(buffer).first(bytes), upKey, nonce, {}, buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    const auto moved = static_cast<std::size_t>(state.iterations()) * bytes;
    state.SetBytesProcessed(static_cast<std::int64_t>(moved));
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(moved) / 1e6, benchmark::Counter::kIsRate);
}

// Frames per round: a stream of 128 MiB, so that sealing the next frame overlaps
// with opening the last one as it does in a long transfer.
std::size_t framesPerRound(std::size_t bytes) {
    return std::max<std::size_t>(2, (128u << 20) / bytes);
}

// Moves the frames and returns the processor time of the busier of its two threads.
// The receiving end reuses each payload's memory for the next, as a serving end does.
// `room` is the receiving end's, kept from round to round as for a whole session.
double stream(SecureLink& from, SecureLink& to, std::vector<std::uint8_t>& room, const Frame& frame,
              std::size_t frames) {
    auto sending = std::async(std::launch::async, [&] {
        const double start = threadSeconds();
        for (std::size_t i = 0; i < frames; ++i)
            from.send(frame);
        return threadSeconds() - start;
    });
    const double start = threadSeconds();
    for (std::size_t i = 0; i < frames; ++i) {
        Frame received = to.receiveReusing(std::move(room));
        benchmark::DoNotOptimize(received.payload.data());
        room = std::move(received.payload);
    }
    const double receiving = threadSeconds() - start;
    return std::max(receiving, sending.get());
}

void LinkPair::warmUp(const Frame& frame) {
    stream(*client, *server, serverRoom, frame, 2);
    stream(*server, *client, clientRoom, frame, 2);
}

// Times `round` (which moves `directions` streams of frames) over a warmed-up pair.
template <class Round>
void measure(benchmark::State& state, std::size_t directions, Round round) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const std::size_t frames = framesPerRound(bytes);
    LinkPair pair;
    const Frame frame = frameOf(bytes);
    pair.warmUp(frame);
    double seconds = 0;
    double processor = 0;
    double busiest = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double processorStart = processorSeconds();
        const auto threadsBefore = secondsByThread();
        // The threads that move the bytes, and the ones that live through the round:
        // the links' own threads, which the round's may hand work to.
        const double moving = round(pair, frame, frames);
        busiest += std::max(moving, busiestBetween(threadsBefore, secondsByThread()));
        processor += processorSeconds() - processorStart;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, directions * frames * bytes, bytes, seconds, processor, busiest, frames * bytes);
}

void oneDirection(benchmark::State& state) {
    measure(state, 1, [](LinkPair& pair, const Frame& frame, std::size_t frames) {
        return stream(*pair.client, *pair.server, pair.serverRoom, frame, frames);
    });
}

// Both directions' payloads count.
void bothDirections(benchmark::State& state) {
    measure(state, 2, [](LinkPair& pair, const Frame& frame, std::size_t frames) {
        auto down = std::async(std::launch::async, [&] {
            return stream(*pair.server, *pair.client, pair.clientRoom, frame, frames);
        });
        const double up = stream(*pair.client, *pair.server, pair.serverRoom, frame, frames);
        return std::max(up, down.get());
    });
}

constexpr std::int64_t eightMiB = 8 << 20;
constexpr std::int64_t sixtyFourMiB = 64 << 20;

BENCHMARK(rawCipher)->Arg(eightMiB)->Arg(sixtyFourMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(oneDirection)
    ->Arg(eightMiB)
    ->Arg(sixtyFourMiB)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(bothDirections)
    ->Arg(eightMiB)
    ->Arg(sixtyFourMiB)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
