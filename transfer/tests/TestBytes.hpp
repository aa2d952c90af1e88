#pragma once
// Small helpers the transfer tests share: byte strings from hex and text, paths.

#include "core/util/Hex.hpp"
#include "storage/RepoPath.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes fromHex(std::string_view hex) {
    const auto bytes = Hex::decode(hex);
    EXPECT_TRUE(bytes) << hex;
    return bytes.value_or(Bytes{});
}

inline Bytes fromText(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// A repository path that is known to be valid.
inline RepoPath repoPath(std::vector<std::string> components) {
    return *RepoPath::make(std::move(components));
}

// first, first + 1, ... (wrapping at 256), `count` bytes.
inline Bytes counting(std::size_t count, std::uint8_t first = 0) {
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

}  // namespace tandrel::testing
