#pragma once
// Lower-case hexadecimal text of byte strings.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::Hex {

// Two lower-case digits per byte, most significant first; empty input gives "".
std::string encode(std::span<const std::uint8_t> bytes);
// Either case; nothing for odd length or any non-hexadecimal character.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace tandrel::Hex
