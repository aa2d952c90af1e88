#pragma once
// Removes personal details from diagnostic text before it leaves the program: home
// folders become "~", drive names "<drive>", and e-mail addresses, recovery keys and
// session tokens become placeholders. The replacements run in a fixed order, each on
// the output of the one before.

#include <string>
#include <string_view>

namespace tandrel::Redaction {

// `homeDirectory` (replaced first, when not empty) and `username` (the user's short
// name; its own home is replaced only when it is not empty) name the running user.
// Safe from any thread; the patterns are compiled once.
std::string scrub(std::string_view text, std::string_view homeDirectory, std::string_view username);

}  // namespace tandrel::Redaction
