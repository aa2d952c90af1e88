#include "core/wording/OtherBackupTools.hpp"

#include "core/wording/LocalizedText.hpp"

#include <algorithm>
#include <string_view>

namespace tandrel::OtherBackupTools {

std::optional<std::string> foundIn(std::span<const std::string> entries) {
    const auto has = [&](std::string_view name) {
        return std::find(entries.begin(), entries.end(), name) != entries.end();
    };
    const auto any = [&](auto test) { return std::any_of(entries.begin(), entries.end(), test); };
    // Timeshift and Back In Time keep one folder of their own at the top of the disk.
    if (has("timeshift") || has("timeshift-btrfs")) return "Timeshift";
    if (has("backintime")) return "Back In Time";
    // rdiff-backup keeps its history beside the mirrored files; Kopia marks a
    // repository with its format blob.
    if (has("rdiff-backup-data")) return "rdiff-backup";
    if (has("kopia.repository.f") || has("kopia.repository")) return "Kopia";
    // Déjà Dup writes duplicity's volumes and manifests side by side.
    if (any([](const std::string& name) { return name.starts_with("duplicity-full."); }))
        return "D\u00e9j\u00e0 Dup";
    // A repository's own layout: both keep "config" and "data"; borg numbers its index
    // and hints files, restic keeps folders of them.
    if (has("config") && has("data")) {
        if (any([](const std::string& name) { return name.starts_with("index."); }) &&
            any([](const std::string& name) { return name.starts_with("hints."); }))
            return "Borg";
        if (has("index") && has("keys") && has("snapshots")) return "restic";
    }
    return std::nullopt;
}

std::string advice(const std::string& tool) {
    return localized(
        "This disk already holds backups made with %@. Keep Tandrel's backup in a folder of its "
        "own beside them, never inside theirs, and remember that one failing disk would take "
        "both: keep a copy somewhere else too.",
        {tool});
}

}  // namespace tandrel::OtherBackupTools
