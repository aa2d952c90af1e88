#pragma once
// Whether a regular file's entry lists the content its size promises. Releases before
// this one could record a file with its size and none of its content (it was moved,
// saved over or removed while the backup read it); such an entry is never put back as
// bytes that were never read, and a deep verification names the versions holding it.

#include "repository/format/TreeObject.hpp"

#include <cstdint>

namespace tandrel::ContentCoverage {

// The bytes of content a regular file's entry needs: its size less its holes; 0 for an
// entry without a size.
std::uint64_t expectedBytes(const TreeObject::Entry& entry);

// Whether the entry is a file that was read (not a placeholder), needs content, and
// lists none. A later member of a hard-link group lists none of its own (its group's
// first member carries it) and does not count.
bool lacksContent(const TreeObject::Entry& entry);

}  // namespace tandrel::ContentCoverage
