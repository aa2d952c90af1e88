// LZVN payloads: the first two bytes give the size to decode to, the rest is the payload.
#include "fuzz/targets/FuzzCheck.hpp"
#include "platform/compression/LZVN.hpp"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel;
    if (size < 2) return 0;
    // The size is little-endian: bytes 0x34 and 0x12 give 0x1234, or 4660. Two bytes keep it at
    // 65535 or below, which bounds the buffers that follow.
    const std::size_t rawSize = data[0] | (std::size_t{data[1]} << 8);
    const std::span<const std::uint8_t> payload(data + 2, size - 2);
    std::vector<std::uint8_t> output(rawSize);
    if (!lzvn::decode(payload, output, 0, rawSize)) return 0;
    // The fixed 64 bytes give the encoder room even when rawSize is 0, where it must still write
    // something to pass the check.
    std::vector<std::uint8_t> again(2 * rawSize + 64);
    const std::size_t written = lzvn::encode(output, again);
    fuzz::check(written != 0, "decoded bytes do not encode");
    std::vector<std::uint8_t> back(rawSize);
    fuzz::check(lzvn::decode(std::span(again).first(written), back, 0, rawSize) && back == output,
                "our payload reads back otherwise");
    return 0;
}
