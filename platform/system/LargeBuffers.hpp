#pragma once
// Room for large byte buffers (packs, file slices, read-backs) that the kernel may
// back with huge pages. Touching fresh memory one small page at a time is what a
// backup would otherwise spend much of its time on: a 64 MiB buffer needs 16,384
// page faults, or 32 with huge pages.

#include <cstddef>
#include <cstdint>

namespace tandrel::LargeBuffers {

// Buffers below this size are reserved as usual.
inline constexpr std::size_t hugePageBytes = 2 * 1024 * 1024;

// Asks the kernel to back the whole huge pages inside `bytes` bytes from `start` with
// huge pages where it can. Only a hint: nothing fails.
void adviseHugePages(const void* start, std::size_t bytes);

// Reserves room for `bytes` bytes in `buffer` (a vector of bytes) and, for large
// buffers, asks for huge pages behind the new room.
template <class Buffer>
void reserve(Buffer& buffer, std::size_t bytes) {
    if (bytes <= buffer.capacity()) return;
    buffer.reserve(bytes);
    if (bytes >= hugePageBytes) adviseHugePages(buffer.data(), buffer.capacity());
}

}  // namespace tandrel::LargeBuffers
