#pragma once
// The storage module's user-facing texts, looked up by their English form in the
// module's own table for the current locale (Tandrel_TandrelStorage.bundle, found
// beside the core's bundle), the English form being the fallback.

#include "core/wording/LocalizedText.hpp"
#include "core/wording/TandrelResources.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace tandrel::StorageText {

inline constexpr const char* bundleName = "Tandrel_TandrelStorage.bundle";

// The module's bundle; not a module bundle (so every text English) when missing.
const ResourceBundle& resources();

// The text in the current locale with the values put in ("%@", "%lld").
std::string localized(std::string_view english, std::initializer_list<TextArgument> arguments = {});

}  // namespace tandrel::StorageText
