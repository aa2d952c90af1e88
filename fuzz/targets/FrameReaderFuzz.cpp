// A peer link's incoming bytes, cut into frames: the first byte sets how the bytes are
// split into reads. The frames taken as the bytes arrive are the frames of the whole.
#include "fuzz/targets/FuzzCheck.hpp"
#include "transfer/FrameAssembler.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace tandrel;

// The frames of the bytes taken at once, up to the first refused lengths.
std::vector<Frame> framesOfTheWhole(std::span<const std::uint8_t> bytes, bool& refused) {
    std::vector<std::uint8_t> buffer(bytes.begin(), bytes.end());
    std::vector<Frame> frames;
    try {
        while (auto frame = Frame::take(buffer, Frame::Limits::plain))
            frames.push_back(std::move(*frame));
    } catch (const Frame::Error&) {
        refused = true;
    }
    return frames;
}

std::vector<Frame> framesAsTheyArrive(std::span<const std::uint8_t> bytes, std::size_t readSize,
                                      bool& refused) {
    FrameAssembler assembler;
    std::vector<Frame> frames;
    std::size_t offset = 0;
    try {
        while (true) {
            while (auto frame = assembler.take(Frame::Limits::plain))
                frames.push_back(std::move(*frame));
            if (offset == bytes.size()) break;
            const auto space = assembler.space(std::min(readSize, bytes.size() - offset));
            std::memcpy(space.data(), bytes.data() + offset, space.size());
            assembler.filled(space.size());
            offset += space.size();
        }
    } catch (const Frame::Error&) {
        refused = true;
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    const std::size_t readSize = std::size_t{data[0]} % 64 + 1;
    bool refusedWhole = false;
    bool refusedArriving = false;
    const auto whole = framesOfTheWhole(bytes, refusedWhole);
    const auto arriving = framesAsTheyArrive(bytes, readSize, refusedArriving);
    fuzz::check(whole == arriving && refusedWhole == refusedArriving,
                "frames taken as they arrive differ from the frames of the whole");
    return 0;
}
