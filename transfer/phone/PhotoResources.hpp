#pragma once
// Which stored pieces of a photo-library asset go into a phone's backup, and the file
// names they are kept under.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::PhotoResources {

// The kinds of resource a photo library stores for one asset, with the numbers the
// phone's photo library gives them. Other numbers may arrive; they are simply not kept.
enum class ResourceType : int {
    photo = 1,
    video = 2,
    audio = 3,
    alternatePhoto = 4,
    fullSizePhoto = 5,
    fullSizeVideo = 6,
    adjustmentData = 7,
    adjustmentBasePhoto = 8,
    pairedVideo = 9,
    fullSizePairedVideo = 10,
    adjustmentBasePairedVideo = 11,
    adjustmentBaseVideo = 12,
};

// The resource types that go into the backup, in order of preference.
const std::vector<ResourceType>& wanted();

// What the backup keeps of Live Photos, RAW shots and edited photos.
std::string whatAPhotoIsMadeOf();

// The positions (from 0) of the asset's resources whose type is wanted, in the
// library's order; position 0 alone when none is, so that an asset with a resource is
// never left without one; nothing for an asset with none.
std::vector<std::size_t> keep(const std::vector<ResourceType>& types);

// The name a resource is stored under: its file name without the extension, "-", the
// first 8 characters of the asset's identifier, "-" and the position unless it is 0,
// then "." and the extension when the file name has one. The result is always one
// plain file name: a "/" (or NUL) that came in with the names becomes "_".
std::string name(std::string_view fileName, std::string_view identifier, std::size_t position);

}  // namespace tandrel::PhotoResources
