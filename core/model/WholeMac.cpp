#include "core/model/WholeMac.hpp"

#include "core/util/PathText.hpp"
#include "platform/files/FileSystemQueries.hpp"

namespace tandrel {

const std::set<std::string>& WholeMac::systemFolders() {
    static const std::set<std::string> folders = {
        "/System/Volumes/Data/private/var/vm",
        "/System/Volumes/Data/Library/Caches",
        "/System/Volumes/Data/System/Library/Caches",
        "/proc",
        "/sys",
        "/dev",
        "/run",
        "/var/cache",
    };
    return folders;
}

Exclusions WholeMac::exclusions(const Exclusions::Chosen& chosen,
                                std::optional<std::string_view> backupPath) {
    std::set<std::string> folders = systemFolders();
    if (backupPath && !backupPath->empty()) folders.insert(PathText::standardizing(*backupPath));
    return Exclusions(Exclusions::defaultNames(), Exclusions::defaultAnchoredPaths(), chosen,
                      std::move(folders));
}

WholeMac::Access WholeMac::access(const std::function<bool(std::string_view)>& canList) {
    const bool listed = canList ? canList(accessProbe) : FileSystemQueries::canList(accessProbe);
    return listed ? Access::granted : Access::needsFullDiskAccess;
}

AppLocation AppLocation::of(std::string_view bundlePath) {
    if (bundlePath.find("/AppTranslocation/") != std::string_view::npos) return temporaryCopy;
    if (bundlePath.starts_with("/Volumes/")) return diskImage;
    return installed;
}

}  // namespace tandrel
