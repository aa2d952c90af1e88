#pragma once
// Reading a "content-length" value: a signed 64-bit decimal integer with an optional
// leading "+" or "-".

#include <cstdint>
#include <optional>
#include <string_view>

namespace tandrel::ContentLength {

std::optional<std::int64_t> parse(std::string_view text);

}  // namespace tandrel::ContentLength
