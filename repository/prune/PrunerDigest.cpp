/*
 * Reduces a set of blobs to digest bytes, so sets compare cheaply.
 */
#include "repository/format/IdentifierSetDigest.hpp"
#include "repository/prune/Pruner.hpp"

namespace tandrel {

Pruner::Bytes Pruner::digest(const std::unordered_set<BlobID>& of) {
    return identifierSetDigest(of);
}

}  // namespace tandrel
