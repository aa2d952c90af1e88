#pragma once
// The name a pairing device gives itself is its own choice and only ever shown: it is
// cut to a short length and cleared of control characters before it is kept. What a
// device stores on this computer is keyed by its authenticated identity, never by
// this name.

#include <cstddef>
#include <string>
#include <string_view>

namespace tandrel::DeviceName {

inline constexpr std::size_t maximumCharacters = 64;

// `name` without control characters (C0, DEL, C1) or bytes that are not UTF-8, cut
// after `maximumCharacters` characters.
std::string forDisplay(std::string_view name);

}  // namespace tandrel::DeviceName
