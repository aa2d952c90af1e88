#pragma once
// The pages and names that listings may take between them. A storage answers a
// listing page by page, and a server that never stops (new pages of junk, thousands of
// folders) would be listed for ever; each listing is bounded on its own, and a run of
// listings that belong together (the opening of a repository) shares one budget, so
// that many folders do not multiply the bound. Thread-safe: listings made at once may
// draw on one budget.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tandrel {

class ListingBudget {
public:
    // Far more than the listings of the largest repository take (its packs spread over
    // 256 folders), so only a server that never stops reaches them.
    static constexpr std::int64_t pageCap = 5000;
    static constexpr std::int64_t nameCap = 1'000'000;

    explicit ListingBudget(std::int64_t pages = pageCap, std::int64_t names = nameCap)
        : pagesLeft_(pages), namesLeft_(names) {}

    // Takes the room for one more page asked for; false when none is left.
    bool takePage() noexcept { return pagesLeft_.fetch_sub(1) > 0; }
    // Takes the room for the names of a page; false when they pass what is left.
    bool takeNames(std::size_t names) noexcept {
        return namesLeft_.fetch_sub(static_cast<std::int64_t>(names)) >=
               static_cast<std::int64_t>(names);
    }

private:
    std::atomic<std::int64_t> pagesLeft_;
    std::atomic<std::int64_t> namesLeft_;
};

}  // namespace tandrel
