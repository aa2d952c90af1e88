#include "transfer/phone/PhotoResources.hpp"

#include "core/wording/LocalizedText.hpp"
#include "platform/text/Characters.hpp"

#include <algorithm>

namespace tandrel::PhotoResources {
namespace {

constexpr std::size_t kIdentifierCharacters = 8;

// The extension is what follows the last "." of the last path component; a dot that
// starts the component (a hidden file's name) or ends it marks no extension.
std::size_t extensionDot(std::string_view fileName) {
    const std::size_t slash = fileName.rfind('/');
    const std::size_t componentStart = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot <= componentStart || dot + 1 == fileName.size())
        return std::string_view::npos;
    return dot;
}

std::string identifierPrefix(std::string_view identifier) {
    std::string prefix;
    std::size_t taken = 0;
    for (const auto character : text::characters(identifier)) {
        if (taken == kIdentifierCharacters) break;
        prefix += character;
        ++taken;
    }
    return prefix;
}

}  // namespace

const std::vector<ResourceType>& wanted() {
    static const std::vector<ResourceType> types = {
        ResourceType::fullSizePhoto, ResourceType::fullSizeVideo, ResourceType::fullSizePairedVideo,
        ResourceType::photo,         ResourceType::video,         ResourceType::pairedVideo,
        ResourceType::alternatePhoto};
    return types;
}

std::string whatAPhotoIsMadeOf() {
    return localized(
        "A Live Photo is kept as both its picture and its video, and a RAW shot as both the RAW "
        "and the JPEG, so those come back as two files each. An edited photo keeps the edit and "
        "the original it was made from.");
}

std::vector<std::size_t> keep(const std::vector<ResourceType>& types) {
    const auto& kept = wanted();
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (std::find(kept.begin(), kept.end(), types[i]) != kept.end()) positions.push_back(i);
    }
    if (positions.empty() && !types.empty()) positions.push_back(0);
    return positions;
}

std::string name(std::string_view fileName, std::string_view identifier, std::size_t position) {
    const std::size_t dot = extensionDot(fileName);
    std::string stored(fileName.substr(0, dot));
    // Appended in turn: `"-" + std::string` trips GCC 12's -Wrestrict in Release builds.
    stored += '-';
    stored += identifierPrefix(identifier);
    if (position != 0) {
        stored += '-';
        stored += std::to_string(position);
    }
    if (dot != std::string_view::npos) stored += fileName.substr(dot);
    // The name comes from the photo library and the identifier from the asset: neither
    // may turn the stored name into a path.
    std::replace(stored.begin(), stored.end(), '/', '_');
    std::replace(stored.begin(), stored.end(), '\0', '_');
    return stored;
}

}  // namespace tandrel::PhotoResources
