#pragma once
// LZVN, the byte-oriented LZ format of small blocks: one opcode per command, giving
// up to a few literals and a match with a new or the previous distance.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tandrel::lzvn {

// Decodes the opcodes of `payload` into output[position, position + rawSize); matches
// may reach back to the start of `output`. True only when the payload reaches its end
// opcode having produced exactly `rawSize` bytes, and ends with that opcode's padding.
bool decode(std::span<const std::uint8_t> payload, std::span<std::uint8_t> output,
            std::size_t position, std::size_t rawSize);

// Encodes `input` as opcodes ending with the end opcode into `output`; returns the
// bytes written, or 0 when they do not fit. Inputs must be shorter than 65536 bytes.
std::size_t encode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

}  // namespace tandrel::lzvn
