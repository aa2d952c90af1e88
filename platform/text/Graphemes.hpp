#pragma once
// Counting user-perceived characters, for wrapping text at a column.

#include <cstddef>
#include <string_view>

namespace tandrel::text {

// The number of grapheme clusters: "é" written as e + accent is 1, a flag is 1,
// "\r\n" is 1. Ill-formed UTF-8 counts one per bad sequence.
std::size_t graphemeCount(std::string_view text);

}  // namespace tandrel::text
