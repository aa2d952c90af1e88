/*
 * Turns the one listing() into the three public calls, which differ only in whose budget they pass
 * and whether the sizes are kept.
 */
#include "storage/SizedListingDestination.hpp"

#include <utility>

namespace tandrel {

std::vector<RepoPath> SizedListingDestination::list(const RepoPath& path) {
    ListingBudget budget;
    return listWithin(path, budget);
}

std::vector<RepoPath> SizedListingDestination::listWithin(const RepoPath& path,
                                                          ListingBudget& budget) {
    std::vector<RepoPath> paths;
    // The entries belong to this loop alone, so their paths are moved out.
    for (ListedFile& entry : listing(path, budget))
        paths.push_back(std::move(entry.path));
    return paths;
}

std::vector<ListedFile> SizedListingDestination::listSized(const RepoPath& path) {
    ListingBudget budget;
    return listing(path, budget);
}

}  // namespace tandrel
