#pragma once
// Folding several hashes into one, for std::hash of values with many fields.

#include <cstddef>
#include <functional>

namespace tandrel {

inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
void hashCombineValue(std::size_t& seed, const T& value) {
    hashCombine(seed, std::hash<T>{}(value));
}

}  // namespace tandrel
