#pragma once
// HTTP header names are ASCII and compared without regard to case.

#include <string>
#include <string_view>

namespace tandrel::HeaderNames {

inline std::string lowercased(std::string_view name) {
    std::string result(name);
    for (char& character : result)
        if (character >= 'A' && character <= 'Z') character = static_cast<char>(character + 32);
    return result;
}

}  // namespace tandrel::HeaderNames
