#pragma once
// Substring search that ignores case and diacritical marks ("e" finds "É"), the same
// in every locale. Ill-formed UTF-8 never throws: each bad sequence matches as U+FFFD.

#include <string>
#include <string_view>

namespace tandrel::text {

// Whether `text` contains `query` once both are folded. An empty query matches.
bool containsIgnoringCaseAndDiacritics(std::string_view text, std::string_view query);

// The folded form that matching compares (decomposed, marks removed, case folded).
// Fold a query once and search many names with foldedContains.
std::string foldedForMatching(std::string_view text);
bool foldedContains(std::string_view text, std::string_view foldedQuery);

}  // namespace tandrel::text
