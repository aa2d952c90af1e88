#pragma once
// What a system tool printed, as a text to show: decoded as UTF-8 with ill-formed
// sequences replaced, and trimmed of white space and line breaks at both ends.

#include <string>
#include <string_view>

namespace tandrel::ToolOutput {

std::string text(std::string_view printed);

}  // namespace tandrel::ToolOutput
