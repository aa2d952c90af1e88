#pragma once
// Rebuilding the blob index from the packs themselves, for when no index file can be
// used. Every pack under packs/ is read and checked, one at a time.

#include "crypto/BlobCipher.hpp"
#include "repository/store/RepositoryIndex.hpp"
#include "storage/Destination.hpp"

#include <unordered_set>

namespace tandrel {

// The index of every sound pack on the destination, in listing order. Files whose
// name is not a pack ID, whose size no pack can have, or whose content fails the
// pack checks are left out, but for a pack damaged inside a blob (its bytes no longer
// match its name, its directory still opens and a blob does not): its blobs that open
// are indexed; a plain file where a pack folder belongs counts as an
// empty folder. A failed listing or pack read throws the destination's error.
RepositoryIndex rebuildIndex(Destination& from, const BlobCipher& cipher);
// What to do with a pack file that cannot be read: end the rebuild with the error, or
// leave the pack out for verification to report.
enum class UnreadablePack { fail, leaveOut };
// The same, one section per pack, leaving out the packs in `known`.
std::vector<IndexFile::Section> rebuildIndexSections(
    Destination& from, const BlobCipher& cipher, const std::unordered_set<PackID>& known = {},
    UnreadablePack unreadable = UnreadablePack::fail);

// Whether a path is a file rather than a folder, through the destination contract
// alone; a stray file where a pack folder belongs holds no pack.
bool isPlainFile(Destination& destination, const RepoPath& path);

// The folders below packs/ that the layout has (two lower-case hex digits, so at most
// 256). Whatever else a listing shows there holds no pack and is never listed in turn:
// a server that lists thousands of such names costs one listing.
std::vector<RepoPath> packFolders(Destination& destination);

// The entries of one folder below packs/: a stray plain file there (a desktop's
// folder settings, a note) holds no pack and lists as empty; any other failure of
// the listing is thrown.
std::vector<RepoPath> listPackFolder(Destination& destination, const RepoPath& folder);

// The pack ID a pack file's name states, or nothing.
std::optional<PackID> packIDFromFileName(std::string_view name);

}  // namespace tandrel
