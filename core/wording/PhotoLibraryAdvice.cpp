/*
 * Holds two fixed pieces of advice about photo libraries and recognises a library by its name's
 * extension alone.
 */
#include "core/wording/PhotoLibraryAdvice.hpp"

#include "core/util/PathText.hpp"
#include "core/wording/LocalizedText.hpp"

#include <algorithm>

namespace tandrel::PhotoLibraryAdvice {

const std::string& whileOpen() {
    // Looked up on the first call and then kept, so the returned reference stays valid until the
    // program exits and later calls skip the lookup.
    static const std::string text = localized(
        "Your Photos library is included. It is a database as well as a pile of pictures, so a "
        "backup taken while Photos is open may catch it mid change. The photos themselves are "
        "always readable, and closing Photos before a backup is what makes the library itself "
        "certain.");
    return text;
}

const std::string& alternative() {
    static const std::string text = localized(
        "If you would rather not think about it, Photos can be set to keep originals in iCloud "
        "and download them, and those downloaded originals are ordinary files that back up "
        "cleanly whatever Photos is doing.");
    return text;
}

bool isPhotoLibrary(std::string_view path) {
    // "Trip.PhotosLibrary" matches, since the extension is lowered before the comparison with the
    // lower-case constant.
    return PathText::lowerCasePathExtension(path) == packageExtension;
}

// The folder's own path plays no part in the answer, and an empty list of entries gives false.
bool containsPhotoLibrary(std::string_view, const std::vector<std::string>& entries) {
    return std::any_of(entries.begin(), entries.end(),
                       [](const std::string& name) { return isPhotoLibrary(name); });
}

}  // namespace tandrel::PhotoLibraryAdvice
