#pragma once
// The character data of an XML element as text: both listing parsers read element
// values by scanning, and servers escape names differently (nginx, rclone and Go's
// XML writer use numeric references where others use the named ones), so every
// reference must be undone or a folder whose name holds "&" or "'" lists as empty.

#include <string>
#include <string_view>

namespace tandrel::XMLText {

// Replaces the five predefined entities and decimal ("&#39;") and hexadecimal
// ("&#x27;") character references by the characters they stand for, in one pass (so
// "&amp;lt;" gives "&lt;"). A reference that is malformed, names an unknown entity or
// a code point XML does not allow in text is kept as written.
std::string decoded(std::string_view text);

}  // namespace tandrel::XMLText
