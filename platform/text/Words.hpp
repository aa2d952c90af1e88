#pragma once
// Cutting text into words at whitespace, for filling paragraphs into lines.

#include <string_view>
#include <vector>

namespace tandrel::text {

// The pieces between runs of whitespace (any Unicode White_Space character), without
// empty pieces; views into `text`. Ill-formed UTF-8 is never whitespace.
std::vector<std::string_view> whitespaceSeparatedWords(std::string_view text);

}  // namespace tandrel::text
