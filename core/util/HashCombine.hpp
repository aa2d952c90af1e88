#pragma once
// Folding several hashes into one, for the value types that hash over many fields.

#include <cstddef>
#include <functional>
#include <optional>

namespace tandrel {

inline void hashCombine(std::size_t& seed, std::size_t value) noexcept {
    seed ^= value + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
void hashCombineValue(std::size_t& seed, const T& value) noexcept {
    hashCombine(seed, std::hash<T>{}(value));
}

// An absent value hashes apart from every present one.
template <class T>
void hashCombineValue(std::size_t& seed, const std::optional<T>& value) noexcept {
    hashCombine(seed, value.has_value());
    if (value) hashCombineValue(seed, *value);
}

// The combined hash of every argument, in order.
template <class... T>
std::size_t hashValues(const T&... values) noexcept {
    std::size_t seed = 0;
    (hashCombineValue(seed, values), ...);
    return seed;
}

}  // namespace tandrel
