#pragma once
// The files the crash writer makes: each names its length and pattern in a header,
// so a reader can tell a complete file from a partial one.

#include "storage/RepoPath.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

namespace tandrel::TestWriterFile {

inline RepoPath path(std::uint64_t round) {
    return *RepoPath::make(
        {"data", "d" + std::to_string(round % 3), "f" + std::to_string(round % 7)});
}

inline std::uint8_t patternByte(std::uint64_t seed, std::size_t index) {
    return static_cast<std::uint8_t>((seed * 131 + index * 31 + (index >> 8)) & 0xFF);
}

inline std::vector<std::uint8_t> content(std::uint64_t round) {
    const std::uint64_t seed = round * 2654435761u + 7;
    const std::uint64_t length = 1 + (seed >> 3) % 40000;
    std::vector<std::uint8_t> bytes(16 + length);
    std::memcpy(bytes.data(), &length, 8);
    std::memcpy(bytes.data() + 8, &seed, 8);
    for (std::size_t index = 0; index < length; ++index)
        bytes[16 + index] = patternByte(seed, index);
    return bytes;
}

// Whether `bytes` are exactly one complete file of the writer.
inline bool isComplete(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 16) return false;
    std::uint64_t length, seed;
    std::memcpy(&length, bytes.data(), 8);
    std::memcpy(&seed, bytes.data() + 8, 8);
    if (bytes.size() != 16 + length) return false;
    for (std::size_t index = 0; index < length; ++index) {
        if (bytes[16 + index] != patternByte(seed, index)) return false;
    }
    return true;
}

}  // namespace tandrel::TestWriterFile
