#pragma once
// A destination whose every listing draws on one budget of its own: the listings of
// one piece of work (the opening of a repository, which lists several folders in
// turn) are bounded together as one listing is, so that a server answering with
// thousands of endless folders cannot keep that work listing.

#include "storage/ForwardingDestination.hpp"
#include "storage/ListingBudget.hpp"

#include <memory>

namespace tandrel {

class ListingWithinBudget final : public ForwardingDestination {
public:
    explicit ListingWithinBudget(std::shared_ptr<Destination> underlying)
        : ForwardingDestination(std::move(underlying)) {}

    std::vector<RepoPath> list(const RepoPath& path) override {
        return underlying()->listWithin(path, budget_);
    }

private:
    ListingBudget budget_;
};

}  // namespace tandrel
