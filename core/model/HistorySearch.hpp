#pragma once
// How a search through every backup proceeds: which snapshot to read next, what to
// say while reading, and when it may say that nothing was found.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tandrel::HistorySearch {

// The list reversed: the repository lists snapshots oldest first, a search reads the
// newest first.
template <class T>
std::vector<T> order(std::vector<T> items) {
    std::ranges::reverse(items);
    return items;
}

// "Read 2 of 10 backups", the numbers in plain digits.
std::string progress(std::int64_t searched, std::int64_t total);

// Only once every snapshot has been read, and only when there was at least one.
bool mayReportNothingFound(std::int64_t searched, std::int64_t total);

}  // namespace tandrel::HistorySearch
