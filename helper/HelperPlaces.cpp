/*
 * Translates between the mount folders' real paths and the logical ones under
 * SnapshotMount::mountRoot, by text alone and without touching the disk. A real path carries the
 * user's id as its first part below mountRoot; forUser moves the root down past that part, so
 * logical paths made from its result don't show it.
 */
#include "helper/HelperPlaces.hpp"

#include "core/model/SnapshotMount.hpp"

#include <charconv>

namespace tandrel {
namespace {

// The rest of `path` after `root` and "/", or nothing when it does not begin so.
std::optional<std::string_view> below(std::string_view path, std::string_view root) {
    // The size test comes first, so that root itself, with or without a final slash, gives nothing
    // and the index stays in range.
    if (path.size() <= root.size() + 1 || !path.starts_with(root) || path[root.size()] != '/')
        return std::nullopt;
    return path.substr(root.size() + 1);
}

}  // namespace

HelperPlaces HelperPlaces::installed() {
    return {"/run/tandrel-helper/snapshots", "/", std::string(SnapshotMount::snapshotStore), "/",
            0};
}

std::string HelperPlaces::userFolder(uid_t user) const {
    return mountRoot + "/" + std::to_string(user);
}

HelperPlaces HelperPlaces::forUser(uid_t user) const {
    HelperPlaces mine = *this;
    // With this root, "<mountRoot>/1000/x" maps to the logical "x", not "1000/x".
    mine.mountRoot = userFolder(user);
    return mine;
}

std::optional<uid_t> HelperPlaces::userOf(std::string_view real) const {
    const auto rest = below(real, mountRoot);
    if (!rest) return std::nullopt;
    const std::string_view digits = rest->substr(0, rest->find('/'));
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Only the folder's own spelling: no sign, no leading zeros.
    if (error != std::errc() || end != digits.data() + digits.size() ||
        (digits.size() > 1 && digits.front() == '0') ||
        value >= static_cast<unsigned long>(static_cast<uid_t>(-1)))
        return std::nullopt;
    // The bound above was tested on the wider type, since narrowing first could turn 4294967296
    // into 0, which is root.
    return static_cast<uid_t>(value);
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
