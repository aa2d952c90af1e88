#pragma once
// A byte vector that grows without zeroing what it adds: for buffers whose bytes are
// all written before they are read, such as blobs sealed into room made for them.
// Zeroing a sealed blob's room first cost as much as a copy of every byte stored.

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace tandrel {

// Constructs elements without a value: default-initialised, so bytes are left as
// they are. Everything else is the standard allocator's.
template <class T>
struct DefaultInitializing : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitializing<U>;
    };

    DefaultInitializing() = default;
    template <class U>
    DefaultInitializing(const DefaultInitializing<U>&) noexcept {}

    template <class U>
    void construct(U* place) noexcept(noexcept(::new (static_cast<void*>(place)) U)) {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Arguments>
    void construct(U* place, Arguments&&... arguments) {
        ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
    }
};

using UninitializedBytes = std::vector<std::uint8_t, DefaultInitializing<std::uint8_t>>;

}  // namespace tandrel
