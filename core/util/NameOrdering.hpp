#pragma once
// Sorting lists for display: first by a small group rank, then by a name in
// file-browser order. Each item's collation key is made once, so a long list costs
// one key per item and byte comparisons, not a collator call per comparison.

#include "platform/text/Ordering.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::NameOrdering {

// Stable: items equal in rank and name keep their order. `rank(item)` gives an
// integer (lower first), `name(item)` the text to order by.
template <class T, class Rank, class Name>
void sortByRankThenName(std::vector<T>& items, Rank rank, Name name) {
    struct Keyed {
        int rank;
        std::string key;
        std::size_t index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        keyed.push_back(
            {static_cast<int>(rank(items[i])), text::standardSortKey(name(items[i])), i});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.key < b.key;
    });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const auto& entry : keyed)
        sorted.push_back(std::move(items[entry.index]));
    items = std::move(sorted);
}

}  // namespace tandrel::NameOrdering
