#pragma once
// A destination whose storage lists a folder with each entry's size and answers in
// pages (an object store, a WebDAV server). It writes one listing(), and every
// listing call is made from it: list() and listSized() each draw on a budget of their
// own, listWithin() on the caller's, so that the three never differ in what they find.

#include "storage/Destination.hpp"
#include "storage/ListingBudget.hpp"

#include <vector>

namespace tandrel {

class SizedListingDestination : public Destination {
public:
    std::vector<RepoPath> list(const RepoPath& path) final;
    std::vector<RepoPath> listWithin(const RepoPath& path, ListingBudget& budget) final;
    // With the sizes the listing states.
    std::vector<ListedFile> listSized(const RepoPath& path) final;

protected:
    // The entries directly under the path with the sizes the listing states, taking each
    // page from `budget` as it comes; throws once the budget is spent.
    virtual std::vector<ListedFile> listing(const RepoPath& path, ListingBudget& budget) = 0;
};

}  // namespace tandrel
