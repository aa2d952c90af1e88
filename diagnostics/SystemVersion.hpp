#pragma once
// The operating system's version text for crash notes and the diagnostic report.

#include <string>
#include <string_view>

namespace tandrel::SystemVersion {

// The distribution's name (PRETTY_NAME of /etc/os-release) and the kernel's version:
// "Debian GNU/Linux 12 (bookworm), Linux 6.1.0".
std::string text();

// PRETTY_NAME of an os-release text, unquoted; empty when there is none.
std::string prettyName(std::string_view osRelease);

}  // namespace tandrel::SystemVersion
