// Replaces the global allocation functions of this test program so that a test can
// count the allocations its own thread makes.

#include "core/tests/AllocationCounter.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace tandrel::testing {
// Per thread, so the count needs no atomics and a test is not disturbed by what other threads
// allocate.
thread_local std::size_t allocations = 0;
// Shared by all threads, because memory may be released on another thread than the one that
// allocated it.
std::atomic<std::size_t> inUse{0};
std::atomic<std::size_t> peak{0};

std::size_t allocationsSoFar() {
    return allocations;
}

std::size_t bytesInUse() {
    return inUse.load();
}

std::size_t peakBytesInUse() {
    return peak.load();
}

// The peak restarts from the bytes held now, not from zero, so what is already held still counts.
void resetPeakBytesInUse() {
    peak.store(inUse.load());
}

}  // namespace tandrel::testing

// Every unaligned form is replaced, so that each allocation is released by its pair.
namespace {
void* counted(std::size_t size) noexcept {
    // Counts the request even when malloc then fails.
    ++tandrel::testing::allocations;
    // malloc(0) may return null, which countedOrThrow would take for exhausted memory.
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory) {
        const std::size_t bytes = malloc_usable_size(memory);
        const std::size_t now = tandrel::testing::inUse.fetch_add(bytes) + bytes;
        std::size_t highest = tandrel::testing::peak.load();
        // A failed exchange reloads `highest`, so the loop ends once `now` is stored or another
        // thread has recorded at least as much.
        while (now > highest && !tandrel::testing::peak.compare_exchange_weak(highest, now)) {
        }
    }
    return memory;
}
void release(void* memory) noexcept {
    // The size has to be read before free, and by the same measure that `counted` added.
    if (memory) tandrel::testing::inUse.fetch_sub(malloc_usable_size(memory));
    std::free(memory);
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
    release(memory);
}
void operator delete[](void* memory) noexcept {
    release(memory);
}
// The size passed in is ignored, as it may be smaller than the usable size that was added.
void operator delete(void* memory, std::size_t) noexcept {
    release(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    release(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    release(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    release(memory);
}
