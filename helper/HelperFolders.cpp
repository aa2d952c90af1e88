/*
 * Opens the helper's folders through TrustedFolder's checks and compares places purely as path
 * text.
 */
#include "helper/HelperFolders.hpp"

#include "helper/HelperLog.hpp"

namespace tandrel::helperFolders {

std::optional<TrustedFolder> openIfThere(const HelperPlaces& places, const std::string& path) {
    try {
        return TrustedFolder::open(places.trustedTop, path, places.owner, std::nullopt);
    } catch (const TrustedFolderError& error) {
        // Only absence counts as nothing; a folder that exists but fails its checks still throws,
        // so no caller mistakes it for a missing one.
        if (error.missing()) return std::nullopt;
        throw;
    }
}

std::optional<TrustedFolder> openForCleanUp(const HelperPlaces& places, const std::string& path,
                                            const std::string& leftAlone) {
    try {
        return openIfThere(places, path);
    } catch (const TrustedFolderError& error) {
        HelperLog::write("Left " + leftAlone + " alone: " + error.what());
        return std::nullopt;
    }
}

bool isBelow(const std::string& path, const std::string& folder) {
    if (folder.empty() || folder == "/") return !path.empty() && path != "/";
    // The slash keeps siblings apart: for folder "/a/b", "/a/b/c" passes, "/a/bc" fails at 'c'.
    return path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/';
}

}  // namespace tandrel::helperFolders
