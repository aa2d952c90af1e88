#pragma once
// Locale-independent case mapping of UTF-8 text over ICU.

#include <string>
#include <string_view>

namespace tandrel::CaseMapping {

// Full Unicode lower-casing (one character may become several) in the root locale.
// Ill-formed UTF-8 becomes U+FFFD first; never fails because of the content.
std::string lowercased(std::string_view text);
// Full Unicode upper-casing ("ß" becomes "SS") in the root locale; the same rules.
std::string uppercased(std::string_view text);

}  // namespace tandrel::CaseMapping
