#pragma once
// The backups other Linux tools may already keep on a disk chosen for a new backup:
// how to tell them from the names at a folder's top, and the advice to give then.

#include <optional>
#include <span>
#include <string>

namespace tandrel::OtherBackupTools {

// The tool whose backups a folder with these top-level entries holds, by its own name
// ("Timeshift", "Déjà Dup", "Back In Time", "rdiff-backup", "Kopia", "Borg", "restic");
// nothing when none.
// Names are compared exactly, with case.
std::optional<std::string> foundIn(std::span<const std::string> entries);

// The advice when the chosen folder is on a disk, or inside a folder, that `tool` uses.
std::string advice(const std::string& tool);

}  // namespace tandrel::OtherBackupTools
