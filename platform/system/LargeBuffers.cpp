#include "platform/system/LargeBuffers.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace tandrel::LargeBuffers {

void reserve(std::vector<std::uint8_t>& buffer, std::size_t bytes) {
    if (bytes <= buffer.capacity()) return;
    buffer.reserve(bytes);
    if (bytes < hugePageBytes) return;
    // Only whole huge pages inside the buffer can be advised; the edges stay small.
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (start + hugePageBytes - 1) & ~(std::uintptr_t{hugePageBytes} - 1);
    const std::uintptr_t end = (start + buffer.capacity()) & ~(std::uintptr_t{hugePageBytes} - 1);
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace tandrel::LargeBuffers
