#pragma once
// A quick, non-cryptographic hash over a short byte string, for in-memory tables
// keyed by identifiers. Its values are never stored.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tandrel {

inline std::size_t fastHash(const std::uint8_t* data, std::size_t size) noexcept {
    std::uint64_t hash = 0x9E3779B97F4A7C15ULL ^ size;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        hash = (hash ^ word) * 0xBF58476D1CE4E5B9ULL;
        hash ^= hash >> 31;
    }
    for (; i < size; ++i) {
        hash = (hash ^ data[i]) * 0x94D049BB133111EBULL;
    }
    hash ^= hash >> 29;
    return static_cast<std::size_t>(hash);
}

}  // namespace tandrel
