#pragma once
// Reading typed text character by character: user-perceived characters (extended
// grapheme clusters) as slices of the text, white space, and the composed normal form.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// The text library could not be loaded or failed on a text.
class UnicodeTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace text {

// The text cut into user-perceived characters, each a slice of `text`; an ill-formed
// byte counts as a character of its own.
std::vector<std::string_view> characters(std::string_view text);

// Whether the character is white space (its first code point has the Unicode
// White_Space property: blanks, tabs, line breaks, no-break spaces).
bool isWhiteSpace(std::string_view character);

// The text in Normalization Form C (canonical decomposition, then composition).
std::string normalizedNFC(std::string_view text);

}  // namespace text
}  // namespace tandrel
