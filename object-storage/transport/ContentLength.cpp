/*
 * Takes the whole text or nothing: from_chars refuses a leading plus, so one is stripped first,
 * while "12 kB" or a value past 64 bits gives nullopt.
 */
#include "object-storage/transport/ContentLength.hpp"

#include <charconv>

namespace tandrel::ContentLength {

std::optional<std::int64_t> parse(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace tandrel::ContentLength
