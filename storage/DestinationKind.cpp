/*
 * Maps sync services to their stored names and back, and hashes a destination's kind together with
 * its provider.
 */
#include "storage/DestinationKind.hpp"

#include <functional>

namespace tandrel {

std::string_view CloudProviders::rawValue(CloudProvider provider) {
    switch (provider) {
        case CloudProvider::iCloudDrive:
            return "iCloudDrive";
        case CloudProvider::protonDrive:
            return "protonDrive";
        case CloudProvider::dropbox:
            return "dropbox";
        case CloudProvider::oneDrive:
            return "oneDrive";
        case CloudProvider::googleDrive:
            return "googleDrive";
        case CloudProvider::other:
            return "other";
    }
    return "other";
}

std::optional<CloudProvider> CloudProviders::fromRawValue(std::string_view text) {
    // Searching through rawValue() keeps both directions in step; a provider missing from allCases
    // would never be found.
    for (CloudProvider provider : allCases) {
        if (rawValue(provider) == text) return provider;
    }
    return std::nullopt;
}

}  // namespace tandrel

std::size_t std::hash<tandrel::DestinationKind>::operator()(
    const tandrel::DestinationKind& kind) const noexcept {
    // Without a provider the hash is the kind's position, 2 for networkShare; a cloud folder
    // starts at 3 and becomes 93 plus the hash of its provider's name.
    std::size_t seed = static_cast<std::size_t>(kind.kind());
    if (const auto provider = kind.provider()) {
        seed =
            seed * 31 + std::hash<std::string_view>{}(tandrel::CloudProviders::rawValue(*provider));
    }
    return seed;
}
