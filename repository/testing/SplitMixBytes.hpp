#pragma once
// Reproducible pseudo-random bytes for tests and benchmarks: the output of SplitMix64
// started from `seed` (the state grows by 0x9E3779B97F4A7C15 before each output),
// each 64-bit output written little-endian. Golden values are computed from it.

#include <cstdint>
#include <vector>

namespace tandrel::testing {

inline std::vector<std::uint8_t> splitMixBytes(std::size_t size, std::uint64_t seed = 0) {
    std::vector<std::uint8_t> bytes(size);
    std::uint64_t state = seed;
    for (std::size_t offset = 0; offset < size; offset += 8) {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        for (std::size_t i = 0; i < 8 && offset + i < size; ++i) {
            bytes[offset + i] = static_cast<std::uint8_t>(z >> (8 * i));
        }
    }
    return bytes;
}

}  // namespace tandrel::testing
