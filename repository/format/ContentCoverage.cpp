/*
 * Works out how many bytes of content a tree entry needs and picks out files that list no blobs
 * although they need some.
 */
#include "repository/format/ContentCoverage.hpp"

#include "core/model/SparseLayout.hpp"

#include <vector>

namespace tandrel::ContentCoverage {

std::uint64_t expectedBytes(const TreeObject::Entry& entry) {
    if (!entry.size) return 0;
    if (!entry.sparseRanges || entry.sparseRanges->empty()) return *entry.size;
    std::vector<SparseLayout::Region> holes;
    holes.reserve(entry.sparseRanges->size());
    for (const auto& hole : *entry.sparseRanges)
        holes.push_back({hole.offset, hole.length});
    return SparseLayout::dataByteCount(*entry.size, holes);
}

bool lacksContent(const TreeObject::Entry& entry) {
    if (entry.entryType != TreeObject::EntryType::file) return false;
    if (entry.status == TreeObject::Status::unreadable) return false;
    if (entry.hardlinkGroup && !entry.contentBlobs) return false;
    // One listed blob is enough: the blobs' lengths are not added up against expectedBytes.
    if (entry.contentBlobs && !entry.contentBlobs->empty()) return false;
    // An empty file, or one that is all holes, needs nothing and is not reported.
    return expectedBytes(entry) > 0;
}

}  // namespace tandrel::ContentCoverage
