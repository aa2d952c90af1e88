/*
 * Hands byte buffers out last in, first out, and counts their capacities under the mutex to bound
 * the total.
 */
#include "TandrelRepository/store/SpareBuffers.hpp"

namespace tandrel {

std::vector<std::uint8_t> SpareBuffers::take() {
    std::lock_guard lock(mutex_);
    if (spares_.empty()) return {};
    std::vector<std::uint8_t> buffer = std::move(spares_.back());
    spares_.pop_back();
    // Moving a vector keeps its capacity, so this subtracts exactly what give() added.
    keptBytes_ -= buffer.capacity();
    return buffer;
}

void SpareBuffers::give(std::vector<std::uint8_t> buffer) {
    buffer.clear();
    const std::size_t capacity = buffer.capacity();
    if (capacity == 0 || capacity > largestKept) return;
    std::lock_guard lock(mutex_);
    if (keptBytes_ + capacity > mostKept) return;
    keptBytes_ += capacity;
    spares_.push_back(std::move(buffer));
}

}  // namespace tandrel
