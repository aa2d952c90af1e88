#include "storage/HugePageAllocator.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace tandrel::huge_page_detail {

namespace {

std::size_t roundedUp(std::size_t bytes) {
    return (bytes + hugePageBytes - 1) / hugePageBytes * hugePageBytes;
}

}  // namespace

void* allocate(std::size_t bytes) {
    if (bytes < hugePageBytes) return ::operator new(bytes);
    if (bytes > static_cast<std::size_t>(-1) - 2 * hugePageBytes) throw std::bad_alloc();
    const std::size_t length = roundedUp(bytes);
    // Mapped with a huge page's worth to spare, then trimmed to the aligned part.
    const std::size_t mapped = length + hugePageBytes;
    void* const mapping =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t aligned = (start + hugePageBytes - 1) & ~(hugePageBytes - 1);
    const std::size_t head = aligned - start;
    if (head > 0) ::munmap(mapping, head);
    if (mapped - head > length)
        ::munmap(reinterpret_cast<void*>(aligned + length), mapped - head - length);
    void* const block = reinterpret_cast<void*>(aligned);
    // Only advice: a kernel without huge pages leaves the memory as it is.
    ::madvise(block, length, MADV_HUGEPAGE);
    return block;
}

void release(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    if (bytes < hugePageBytes) {
        ::operator delete(block);
        return;
    }
    ::munmap(block, roundedUp(bytes));
}

}  // namespace tandrel::huge_page_detail
