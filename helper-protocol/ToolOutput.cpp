/*
 * Repairs the tool's bytes as UTF-8 first, then trims the repaired copy.
 */
#include "helper-protocol/ToolOutput.hpp"

#include "core/util/UTF8.hpp"

#include <cstdint>
#include <span>

namespace tandrel::ToolOutput {

std::string text(std::string_view printed) {
    const std::string decoded = UTF8::repairing(
        std::span(reinterpret_cast<const std::uint8_t*>(printed.data()), printed.size()));
    constexpr std::string_view space = " \t\n\r\v\f";
    const auto first = decoded.find_first_not_of(space);
    // Empty or all-blank output ends here, as substr would throw on npos.
    if (first == std::string::npos) return {};
    // For " ok\n", first is 1 and last 2, so 2 characters stay.
    return decoded.substr(first, decoded.find_last_not_of(space) - first + 1);
}

}  // namespace tandrel::ToolOutput
