/*
 * Words the room the backups take, adding what they hold when the saving is large enough to
 * mention.
 */
#include "core/model/StorageFootprint.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

namespace tandrel {

std::optional<std::string> StorageFootprint::sentence() const {
    // The signed amount is tested before the cast below, which would turn a negative one into a
    // huge count.
    if (logicalBytes == 0 || storedBytes < 1) return std::nullopt;
    const auto stored = static_cast<std::uint64_t>(storedBytes);
    if (stored < logicalBytes &&
        1.0 - static_cast<double>(stored) / static_cast<double>(logicalBytes) >= 0.05) {
        return localized(
            "%@ on disk, holding %@ of files, because the same thing is stored once and what "
            "compresses is compressed.",
            {Phrasing::bytes(stored), Phrasing::bytes(logicalBytes)});
    }
    return localized("%@ on disk.", {Phrasing::bytes(stored)});
}

}  // namespace tandrel
