#pragma once
// Reading a repository's index files into one index, several files at once where every
// read waits a round trip: how an opening loads the index, and how a claim of the
// writer lock builds it again from the files as they stand.

#include "crypto/BlobCipher.hpp"
#include "repository/store/KnownDamage.hpp"
#include "repository/store/RepositoryIndex.hpp"
#include "storage/Destination.hpp"

#include <vector>

namespace tandrel::IndexFiles {

// The index files of a listing of the index folder, in its order.
std::vector<RepoPath> of(std::vector<RepoPath> listing);

struct Read {
    RepositoryIndex index;
    // Whether at least one file opened and decoded.
    bool merged = false;
    // Whether a file did not open or decode, or is larger than any writer makes one.
    bool unusable = false;
};

// The files merged in the order given; a blob `damage` names where one file places it
// takes a sound place a later file gives. A file that does not open or decode, or that
// is larger than any writer of ours makes one, is passed over: no reader can ever load
// it. Any other failure to read a file is the destination's and is thrown.
Read read(Destination& from, const std::vector<RepoPath>& files, const BlobCipher& cipher,
          const KnownDamage& damage = {});

// Every index file the folder lists now, read as `read` does. A file listed and gone by
// the time it is read was replaced by another writer's rewrite, whose new file the
// listing may not show: the folder is listed and read once more.
Read asTheyStand(Destination& from, const BlobCipher& cipher, const KnownDamage& damage = {});

}  // namespace tandrel::IndexFiles
