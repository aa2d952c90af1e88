#pragma once
// An allocator for the large buffers that gather whole packs and objects in memory
// before they are sent. A fresh 64 MiB buffer touched page by page costs tens of thousands of
// page faults, and on some virtual machines that is most of a second: longer than
// compressing the pack it holds. Large blocks are therefore mapped on 2 MiB
// boundaries and offered to the kernel for huge pages, which take one fault each;
// where the kernel declines, they behave as ordinary memory.

#include <cstddef>
#include <new>

namespace tandrel {

namespace huge_page_detail {

// Blocks of at least this many bytes are mapped apart; smaller ones come from new.
inline constexpr std::size_t hugePageBytes = 2 * 1024 * 1024;

// Throws std::bad_alloc when no memory is left.
void* allocate(std::size_t bytes);
void release(void* block, std::size_t bytes) noexcept;

}  // namespace huge_page_detail

template <typename T>
class HugePageAllocator {
public:
    using value_type = T;

    HugePageAllocator() noexcept = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(huge_page_detail::allocate(count * sizeof(T)));
    }
    void deallocate(T* block, std::size_t count) noexcept {
        huge_page_detail::release(block, count * sizeof(T));
    }

    template <typename U>
    bool operator==(const HugePageAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace tandrel
