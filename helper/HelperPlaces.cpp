#include "helper/HelperPlaces.hpp"

#include "core/model/SnapshotMount.hpp"

namespace tandrel {
namespace {

// The rest of `path` after `root` and "/", or nothing when it does not begin so.
std::optional<std::string_view> below(std::string_view path, std::string_view root) {
    if (path.size() <= root.size() + 1 || !path.starts_with(root) || path[root.size()] != '/')
        return std::nullopt;
    return path.substr(root.size() + 1);
}

}  // namespace

HelperPlaces HelperPlaces::installed() {
    return {"/run/tandrel-helper/snapshots", "/", "/.tandrel-snapshots", "/", 0};
}

std::optional<std::string> HelperPlaces::logicalFolder(std::string_view real) const {
    const auto rest = below(real, mountRoot);
    if (!rest) return std::nullopt;
    return std::string(SnapshotMount::mountRoot) + "/" + std::string(*rest);
}

std::string HelperPlaces::realFolder(std::string_view logical) const {
    const auto rest = below(logical, SnapshotMount::mountRoot);
    return mountRoot + "/" + std::string(rest.value_or(logical));
}

}  // namespace tandrel
