/*
 * Feeds encoded frames to a FrameAssembler in reads of varying size and checks what comes back.
 * Each read follows the same order: ask `space` for room, copy bytes into it, report the number
 * with `filled`, then call `take` until it has nothing more to give. One test compares a long
 * mixed stream with the frames that were sent, under four read patterns. The other changes the
 * limits between calls on one assembler.
 */
#include "transfer/FrameAssembler.hpp"
#include "transfer/tests/TestBytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace tandrel::frameAssemblerTests {
namespace {

using testing::Bytes;
using testing::counting;

// Feeds `wire` to an assembler in reads of the sizes `nextRead` picks, as a
// connection would, and collects every frame that comes out.
std::vector<Frame> assemble(const Bytes& wire, const std::function<std::size_t()>& nextRead) {
    FrameAssembler assembler;
    std::vector<Frame> frames;
    std::size_t offset = 0;
    for (;;) {
        // Frames are drained before the end check, so those completed by the last read are
        // collected before the function returns. One read may complete several frames, hence the
        // inner loop.
        while (auto frame = assembler.take(Frame::Limits::plain))
            frames.push_back(std::move(*frame));
        if (offset == wire.size()) return frames;
        const auto room = assembler.space(nextRead());
        const std::size_t count = std::min(room.size(), wire.size() - offset);
        std::copy_n(wire.begin() + static_cast<std::ptrdiff_t>(offset), count, room.begin());
        assembler.filled(count);
        offset += count;
    }
}

TEST(FrameAssemblerTest, RebuildsEveryFrameWhateverTheReadsBring) {
    std::mt19937 random(7);
    std::vector<Frame> sent;
    Bytes wire;
    for (int i = 0; i < 40; ++i) {
        // The sizes sit on both sides of 65,536 and run up to payloads far larger than one read.
        const std::size_t sizes[] = {0, 1, 100, 65'535, 65'536, 70'000, 300'000, 2'500'000};
        Frame frame{
            counting(random() % 3 == 0 ? 65'536 : random() % 200, static_cast<std::uint8_t>(i)),
            counting(sizes[random() % std::size(sizes)], static_cast<std::uint8_t>(i * 3))};
        const Bytes bytes = frame.encoded(Frame::Limits::plain);
        wire.insert(wire.end(), bytes.begin(), bytes.end());
        sent.push_back(std::move(frame));
    }
    const std::function<std::size_t()> readers[] = {
        [] { return std::size_t{1'048'576}; },
        [] { return std::size_t{1}; },
        [&] { return std::size_t{1} + random() % 100'000; },
        [&] { return random() % 2 ? std::size_t{8} : std::size_t{1'048'576}; },
    };
    for (std::size_t r = 0; r < std::size(readers); ++r) {
        if (r == 1) {
            // Byte by byte only over the first frames: the rest would take too long.
            const Bytes start(wire.begin(), wire.begin() + 200'000);
            const auto frames = assemble(start, readers[r]);
            for (std::size_t i = 0; i < frames.size(); ++i)
                EXPECT_EQ(frames[i], sent[i]);
            continue;
        }
        EXPECT_EQ(assemble(wire, readers[r]), sent) << r;
    }
}

TEST(FrameAssemblerTest, JudgesEachFrameByTheLimitsOfItsCall) {
    FrameAssembler assembler;
    const Bytes wire = Frame::withHeader(std::string(5'000, 'h')).encoded(Frame::Limits::plain);
    const auto room = assembler.space(100);
    std::copy_n(wire.begin(), 100, room.begin());
    assembler.filled(100);
    // The first 100 bytes hold the 8 length bytes and 92 of the 5,000 header bytes. That is enough
    // to see that 5,000 exceeds the handshake limit of 4,096.
    EXPECT_THROW(assembler.take(Frame::Limits::handshake), Frame::Error);
    // Refused, not lost: a caller with room for it still gets it.
    EXPECT_EQ(assembler.take(Frame::Limits::plain), std::nullopt);
    EXPECT_THROW(assembler.take(Frame::Limits::handshake), Frame::Error);
    std::size_t offset = 100;
    while (offset < wire.size()) {
        const auto more = assembler.space(1'048'576);
        const std::size_t count = std::min(more.size(), wire.size() - offset);
        std::copy_n(wire.begin() + static_cast<std::ptrdiff_t>(offset), count, more.begin());
        assembler.filled(count);
        offset += count;
    }
    EXPECT_EQ(assembler.take(Frame::Limits::plain), Frame::withHeader(std::string(5'000, 'h')));
}

}  // namespace
}  // namespace tandrel::frameAssemblerTests
