// Replaces the global allocation functions of this test program so that a test can
// count the allocations its own thread makes.

#include "core/tests/AllocationCounter.hpp"

#include <cstdlib>
#include <new>

namespace tandrel::testing {
thread_local std::size_t allocations = 0;

std::size_t allocationsSoFar() {
    return allocations;
}

}  // namespace tandrel::testing

// Every unaligned form is replaced, so that each allocation is released by its pair.
namespace {
void* counted(std::size_t size) noexcept {
    ++tandrel::testing::allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* countedOrThrow(std::size_t size) {
    if (void* memory = counted(size)) return memory;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) {
    return countedOrThrow(size);
}
void* operator new[](std::size_t size) {
    return countedOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted(size);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
