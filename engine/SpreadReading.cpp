#include "engine/SpreadReading.hpp"

#include "core/util/WorkerPool.hpp"
#include "engine/fs/RawPOSIX.hpp"

#include <algorithm>
#include <cerrno>
#include <future>
#include <vector>

namespace tandrel::SpreadReading {

namespace {

// A part smaller than this costs more in handing over and waking than its copy.
constexpr std::size_t smallestPart = 512 * 1024;
// Helping threads beside the reader's own, shared by every reader of the process.
constexpr std::size_t helperCount = 3;

WorkerPool& helpers() {
    static WorkerPool pool(helperCount);
    return pool;
}

struct Part {
    ssize_t count = 0;
    int error = 0;
};

Part readPart(int fd, std::uint8_t* into, std::size_t count, std::uint64_t offset) {
    const ssize_t read = RawPOSIX::readAt(fd, into, count, offset);
    return {read, read < 0 ? errno : 0};
}

}  // namespace

ssize_t readAt(int fd, std::uint8_t* into, std::size_t count, std::uint64_t offset) {
    const std::size_t parts = std::min(helperCount + 1, count / smallestPart);
    if (parts < 2 || helpers().isWorkerThread()) return RawPOSIX::readAt(fd, into, count, offset);
    const std::size_t each = count / parts;
    const auto lengthOf = [&](std::size_t part) {
        return part + 1 == parts ? count - part * each : each;
    };
    std::vector<std::future<Part>> others;
    others.reserve(parts - 1);
    Part first;
    try {
        for (std::size_t part = 1; part < parts; ++part) {
            const std::size_t start = part * each;
            others.push_back(helpers().submit([fd, into, start, length = lengthOf(part), offset] {
                return readPart(fd, into + start, length, offset + start);
            }));
        }
        first = readPart(fd, into, each, offset);
    } catch (...) {
        // The parts under way write into the caller's slice: none may outlive this call.
        for (auto& other : others)
            other.wait();
        throw;
    }
    std::vector<Part> rest;
    rest.reserve(others.size());
    for (auto& other : others)
        rest.push_back(other.get());
    if (first.count < 0) {
        errno = first.error;
        return -1;
    }
    // Bytes count only up to the first part that came up short.
    auto total = static_cast<std::size_t>(first.count);
    if (total < each) return static_cast<ssize_t>(total);
    for (std::size_t part = 1; part < parts; ++part) {
        const Part& read = rest[part - 1];
        if (read.count <= 0) break;
        total += static_cast<std::size_t>(read.count);
        if (static_cast<std::size_t>(read.count) < lengthOf(part)) break;
    }
    return static_cast<ssize_t>(total);
}

}  // namespace tandrel::SpreadReading
