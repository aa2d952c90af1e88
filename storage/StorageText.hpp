#pragma once
// The storage module's user-facing texts, looked up by their English form in the
// module's own table for the current locale ("texts/storage/" of the resource folder,
// beside the core's tables), the English form being the fallback.

#include "core/wording/LocalizedText.hpp"
#include "core/wording/TandrelResources.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace tandrel::StorageText {

// The module's folder of text tables under "texts/" of the resource folder.
inline constexpr const char* textsName = "storage";

// The text in the current locale with the values put in ("%@", "%lld").
std::string localized(std::string_view english, std::initializer_list<TextArgument> arguments = {});

}  // namespace tandrel::StorageText
