#pragma once
// The fuzz targets the replay program holds, by name: each target's entry point,
// compiled under a name of its own (fuzz/CMakeLists.txt makes the table).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tandrel::fuzz {

struct ReplayTarget {
    std::string_view name;
    int (*testOneInput)(const std::uint8_t* data, std::size_t size);
};

extern const std::vector<ReplayTarget> replayTargets;

}  // namespace tandrel::fuzz
