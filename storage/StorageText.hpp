#pragma once
// The storage module's user-facing texts. Each is looked up by its English form in
// the module's table for the current locale, the English form being the fallback;
// placeholders are filled by our own code, never by printf-style formatting.

#include <initializer_list>
#include <string>
#include <string_view>

namespace tandrel::StorageText {

// The text for the current locale whose English form is `english`.
std::string localized(std::string_view english);

// Fills the placeholders of `format` from left to right: "%@" takes a text and
// "%lld" a decimal integer, both handed in as text. Missing values leave the
// placeholder out; surplus values are ignored.
std::string substituting(std::string_view format, std::initializer_list<std::string_view> values);

}  // namespace tandrel::StorageText
