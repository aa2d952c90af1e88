#pragma once
// Our LZFSE codec: encodes and decodes whole buffers in the LZFSE stream format, so
// that streams written elsewhere read here and ours read anywhere.
//
// Both calls work on caller-provided buffers and never grow them. Thread-safe: no
// state outlives a call.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tandrel::LZFSE {

// Compresses `input` into `output` and returns the number of bytes written, or 0 when
// the stream does not fit into `output`. The same input always gives the same bytes:
// for inputs under 4096 bytes the smallest of one raw, LZVN or LZFSE block, LZFSE
// blocks otherwise, then the end marker.
std::size_t encode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

// Decodes `stream` into `output`. True only when the stream is well formed and
// decodes to exactly `output.size()` bytes; any other stream is refused (the contents
// of `output` are then unspecified). Bytes after the end marker are ignored. Safe on
// hostile input: nothing is read or written outside the two buffers.
bool decode(std::span<const std::uint8_t> stream, std::span<std::uint8_t> output);

// The size the blocks of `stream` say it decodes to, read from their headers alone
// (cheap: nothing is decoded). Nothing when the blocks do not lead to the end marker
// within the stream, or when a block claims more than its own bytes could produce, so
// a caller can size the output by it: a small stream never asks for a large buffer.
std::optional<std::uint64_t> declaredSize(std::span<const std::uint8_t> stream);

}  // namespace tandrel::LZFSE
