#pragma once
// Advice about backing up a photo library while the photo application has it open,
// and how to tell that a source is or holds one.

#include <string>
#include <string_view>
#include <vector>

namespace tandrel::PhotoLibraryAdvice {

inline constexpr std::string_view packageExtension = "photoslibrary";

const std::string& whileOpen();
const std::string& alternative();

// Whether the path's extension, with A-Z lowered, is the photo-library extension.
bool isPhotoLibrary(std::string_view path);
// Whether one of the names in a folder is a photo library; decided from the names
// alone, without looking at the folder.
bool containsPhotoLibrary(std::string_view folder, const std::vector<std::string>& entries);

}  // namespace tandrel::PhotoLibraryAdvice
