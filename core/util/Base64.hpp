#pragma once
// Standard base64 with padding (RFC 4648, section 4), decoded strictly: no white
// space, no missing or misplaced padding, no stray bits in the last character.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::Base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace tandrel::Base64
