/*
 * Collects pack IDs by walking the pack folders one after another and parsing the last component
 * of each listed path.
 */
#include "repository/store/PresentPacks.hpp"

#include "repository/format/RepositoryLayout.hpp"
#include "repository/verify/IndexRebuild.hpp"

namespace tandrel {

std::vector<PackID> presentPacks(Destination& destination) {
    std::vector<PackID> packs;
    for (const RepoPath& shard : packFolders(destination)) {
        for (const RepoPath& path : listPackFolder(destination, shard)) {
            // Names that give no ID are skipped silently.
            if (const auto id = packIDFromFileName(path.components().back())) packs.push_back(*id);
        }
    }
    return packs;
}

}  // namespace tandrel
