#pragma once
// Replacing every index file of a repository by one, without the blobs of packs about
// to be removed.

#include "crypto/BlobCipher.hpp"
#include "repository/store/RepositoryIndex.hpp"
#include "storage/Destination.hpp"

#include <unordered_set>

namespace tandrel {

// Writes one new index file listing every blob of `index` and of every index file on
// the destination, except those in `excluding`, then removes the index files it
// merged, and returns the index the new file holds. What another device indexed is
// thus never lost; an index file whose content is damaged stays where it is. A blob of
// an excluded pack that an index file also places in another pack stays, placed there,
// as one stored again before its damaged pack goes. Throws
// the first failure of listing, reading, sealing, writing or removing; nothing is
// removed before the new file is written.
RepositoryIndex rewriteIndex(const RepositoryIndex& index,
                             const std::unordered_set<PackID>& excluding, Destination& destination,
                             const BlobCipher& cipher);

// The locations every index file on the destination names, merged file by file in
// listing order (see IndexFiles::read). Files whose content does not open or decode,
// or that are larger than any writer makes one, are passed over; a failing listing or
// read throws.
RepositoryIndex readIndexFiles(Destination& destination, const BlobCipher& cipher);

}  // namespace tandrel
