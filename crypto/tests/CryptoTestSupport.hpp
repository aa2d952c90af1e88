/*
 * Supplies the fixed byte patterns, repository ID and fixture files that the crypto tests use as
 * input.
 */
#pragma once

#include "core/model/Identifiers.hpp"
#include "core/util/Hex.hpp"
#include "platform/testing/BuildPaths.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::testing {

// Values wrap after 0xFF: counting(0xFE, 4) gives FE FF 00 01.
inline std::vector<std::uint8_t> counting(std::uint8_t first, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

inline std::vector<std::uint8_t> textBytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// The fixed inputs of the golden values: master key 00 01 … 1f, repository ID 20 21 … 3f.
inline RepositoryID goldenRepositoryID() {
    return RepositoryID::fromBytes(counting(0x20, 32)).value();
}

// A file that cannot be opened gives an empty vector rather than an error, so callers should check
// for that first. Binary mode keeps line endings as they are stored.
inline std::vector<std::uint8_t> fixture(const std::string& name) {
    std::ifstream file(std::string(TANDREL_TEST_DATA_DIR) + "/tests/fixtures/" + name,
                       std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace tandrel::testing
