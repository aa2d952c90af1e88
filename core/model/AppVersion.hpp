#pragma once
// The application's version text, from its bundle: "1.4 (212)" when the build number
// differs from the version, "1.4" alone otherwise.

#include "core/util/Bundle.hpp"

#include <string>
#include <string_view>

namespace tandrel::AppVersion {

// The text used when the bundle carries no version.
inline constexpr std::string_view unknown = "0.0.0-unbundled";

std::string current(const Bundle& bundle = Bundle::main());

}  // namespace tandrel::AppVersion
