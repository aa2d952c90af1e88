#pragma once
// The snapshot browser's walks over trees fetched by identifier from any source of
// blobs. SnapshotBrowser runs them over a repository; tests run them over a table.

#include "repository/browse/SnapshotBrowser.hpp"

#include <functional>

namespace tandrel::SnapshotBrowsing {

// The plaintext of a blob; throws what the source throws.
using FetchBlob = std::function<std::vector<std::uint8_t>(const BlobID&)>;

std::vector<SnapshotBrowser::Item> contents(const FetchBlob& fetch, const BlobID& root,
                                            const std::vector<std::string>& folder);
SnapshotBrowser::Listing listing(const FetchBlob& fetch, const BlobID& root, std::int64_t limit);
std::vector<SnapshotBrowser::Hit> search(const FetchBlob& fetch, const BlobID& root,
                                         std::string_view query, std::int64_t limit);
std::vector<std::string> unreadable(const FetchBlob& fetch, const BlobID& root, std::size_t limit,
                                    std::size_t treeBudget);
std::vector<std::uint8_t> read(const FetchBlob& fetch, const BlobID& root,
                               const std::vector<std::string>& path, std::uint64_t limit);

}  // namespace tandrel::SnapshotBrowsing
