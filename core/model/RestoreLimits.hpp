#pragma once
// How deep a restore puts things back: a path below the restore folder of at most 512
// names and 4,096 bytes, each name counted with one byte for its separator. The
// restore refuses anything past either as a safety limit, so a backup leaves such an
// item out and names it rather than keep what its own restore would refuse.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace tandrel::RestoreLimits {

inline constexpr std::size_t mostComponents = 512;
inline constexpr std::size_t mostPathBytes = 4096;

enum class Exceeded {
    components,  // nested deeper than mostComponents
    pathBytes,   // a path longer than mostPathBytes
};

// Which limit the path below the restore folder goes past, the depth first; nothing
// when the restore takes it.
// `path` may come in two parts, `above` and then `below`, as a backup names an item
// below a folder it files under a name of its own.
inline std::optional<Exceeded> exceeded(std::span<const std::string> above,
                                        std::span<const std::string> below = {}) {
    if (above.size() + below.size() > mostComponents) return Exceeded::components;
    std::size_t bytes = 0;
    for (const auto part : {above, below})
        for (const std::string& name : part)
            bytes += name.size() + 1;
    if (bytes > mostPathBytes) return Exceeded::pathBytes;
    return std::nullopt;
}

}  // namespace tandrel::RestoreLimits
