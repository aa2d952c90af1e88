// The writers of a restore: the pieces of one file never run beside each other, files
// run beside each other, and what is under way stays within its bounds.

#include "restore/FileWriters.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tandrel::restore_detail {
namespace {

using namespace std::chrono_literals;

// Raises `most` to `value` when that is more.
template <class Number>
void raise(std::atomic<Number>& most, Number value) {
    Number seen = most;
    while (value > seen && !most.compare_exchange_weak(seen, value)) {
    }
}

TEST(FileWriters, RunsALanesPiecesOneAtATimeBesideOtherLanesWithinTheBounds) {
    constexpr int lanes = 4, piecesPerLane = 30, smallPieces = 200;
    // Pieces large enough to be passed on one by one, as a long file's are.
    constexpr std::size_t pieceBytes = 256 * 1024, bytesAllowed = 6 * pieceBytes,
                          laneBytes = 2 * pieceBytes;
    struct Count {
        std::atomic<int> inside{0};
        std::atomic<int> ran{0};
        std::atomic<bool> overlapped{false};
        std::atomic<std::size_t> held{0}, mostHeld{0};
    };
    Count counts[lanes];
    std::atomic<int> lanesAtOnce{0}, mostLanesAtOnce{0}, smallRan{0};
    std::atomic<std::size_t> bytesHeld{0}, mostBytesHeld{0};
    {
        FileWriters writers(4, 16, bytesAllowed, laneBytes);
        std::shared_ptr<FileWriters::Lane> lane[lanes];
        for (auto& each : lane)
            each = std::make_shared<FileWriters::Lane>();
        for (int piece = 0; piece < piecesPerLane; ++piece) {
            for (int l = 0; l < lanes; ++l) {
                // Counted from handing over to running, as a piece holds its bytes.
                raise(mostBytesHeld, bytesHeld += pieceBytes);
                raise(counts[l].mostHeld, counts[l].held += pieceBytes);
                writers.submit(
                    [&, l] {
                        Count& count = counts[l];
                        if (count.inside.fetch_add(1) != 0) count.overlapped = true;
                        raise(mostLanesAtOnce, ++lanesAtOnce);
                        std::this_thread::sleep_for(200us);
                        --lanesAtOnce;
                        count.inside.fetch_sub(1);
                        ++count.ran;
                        bytesHeld -= pieceBytes;
                        count.held -= pieceBytes;
                    },
                    pieceBytes, lane[l]);
            }
            for (int s = 0; s < smallPieces / piecesPerLane; ++s)
                writers.submit([&] { ++smallRan; }, 0);
        }
        writers.drain();
        EXPECT_EQ(bytesHeld.load(), 0u) << "drain waits for pieces waiting in a lane";
    }
    for (int l = 0; l < lanes; ++l) {
        EXPECT_EQ(counts[l].ran.load(), piecesPerLane) << "lane " << l;
        EXPECT_FALSE(counts[l].overlapped.load()) << "lane " << l;
        EXPECT_LE(counts[l].mostHeld.load(), laneBytes + pieceBytes) << "lane " << l;
    }
    EXPECT_EQ(smallRan.load(), smallPieces / piecesPerLane * piecesPerLane);
    EXPECT_GT(mostLanesAtOnce.load(), 1) << "files are written beside each other";
    // Counted here before the piece waits for room, so one more piece than a bound
    // can show; never a lane's whole backlog.
    EXPECT_LE(mostBytesHeld.load(), bytesAllowed + pieceBytes);
}

}  // namespace
}  // namespace tandrel::restore_detail
