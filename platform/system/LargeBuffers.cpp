#include "platform/system/LargeBuffers.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace tandrel::LargeBuffers {

void adviseHugePages(const void* start, std::size_t bytes) {
    // Only whole huge pages inside the buffer can be advised; the edges stay small.
    const auto from = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t first = (from + hugePageBytes - 1) & ~(std::uintptr_t{hugePageBytes} - 1);
    const std::uintptr_t end = (from + bytes) & ~(std::uintptr_t{hugePageBytes} - 1);
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace tandrel::LargeBuffers
