#pragma once
// File-browser ordering of names in the current locale: case ignored, runs of digits
// compared by value ("file2" before "file10"), accents after the base letter; names
// equal under those rules fall back to code-point order, so the order is total.

#include <string>
#include <string_view>

namespace tandrel::text {

// Negative, zero or positive as a sorts before, with or after b. Ill-formed UTF-8 is
// compared as if each bad sequence were U+FFFD.
int standardCompare(std::string_view a, std::string_view b);

// A key whose byte order (operator<) is standardCompare's order. Make one per name
// when sorting many names; keys are only comparable within one locale.
std::string standardSortKey(std::string_view name);

}  // namespace tandrel::text
