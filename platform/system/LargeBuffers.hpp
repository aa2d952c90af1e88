#pragma once
// Room for large byte buffers (packs, file slices, read-backs) that the kernel may
// back with huge pages. Touching fresh memory one small page at a time is what a
// backup would otherwise spend much of its time on: a 64 MiB buffer needs 16,384
// page faults, or 32 with huge pages.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tandrel::LargeBuffers {

// Buffers below this size are reserved as usual.
inline constexpr std::size_t hugePageBytes = 2 * 1024 * 1024;

// Reserves room for `bytes` bytes in `buffer` and, for large buffers, asks the kernel
// to back the new room with huge pages where it can. Only a hint: nothing fails.
void reserve(std::vector<std::uint8_t>& buffer, std::size_t bytes);

}  // namespace tandrel::LargeBuffers
