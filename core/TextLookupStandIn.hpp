#pragma once
// Stands in for the module's text lookup and phrasing until they exist: every sentence
// of the reading and restore rules goes through these three functions, so switching
// to the real lookup happens here alone.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tandrel::TextLookupStandIn {

// The text looked up by its English key, with "%@" and "%lld" replaced by the values
// in order. For now the English text itself.
std::string localized(std::string_view key, std::initializer_list<std::string_view> values = {});

// The number with English digit grouping ("1,234").
std::string grouped(std::int64_t n);

// "nothing" for 0, otherwise a decimal file size such as "1 KB" or "2.5 MB".
std::string bytes(std::uint64_t n);

}  // namespace tandrel::TextLookupStandIn
