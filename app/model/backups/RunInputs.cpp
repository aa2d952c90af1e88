/*
 * Finds the label to show for a refused source, trying the verdict's path before looking at the
 * disk again.
 */
#include "app/model/backups/RunInputs.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "core/wording/LocalizedText.hpp"

#include <filesystem>

namespace tandrel::model {
namespace {

bool goneOrEmpty(const std::string& folder) {
    std::error_code error;
    const std::filesystem::directory_iterator entries(folder, error);
    // An error counts as gone, which takes in folders that may not be read; a default-made
    // iterator is the end, so equality means no entries.
    return error || entries == std::filesystem::directory_iterator();
}

}  // namespace

std::string ProtectionModel::RunInputs::refusedSourceName(
    const EmptyBackupCheck::Verdict& verdict) const {
    if (sources.sources.empty()) return localized("That folder");
    if (verdict.kind() == EmptyBackupCheck::Verdict::Kind::sourceMissing) {
        // A missing path that matches no source falls through to the disk check.
        for (const auto& source : sources.sources)
            if (source.path == verdict.path()) return source.label;
    }
    for (const auto& source : sources.sources)
        if (goneOrEmpty(source.path)) return source.label;
    return sources.sources.front().label;
}

}  // namespace tandrel::model
