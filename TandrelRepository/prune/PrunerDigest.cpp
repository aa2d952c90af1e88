/*
 * Digests a set of blob IDs by passing it to identifierSetDigest unchanged.
 */
#include "TandrelRepository/format/IdentifierSetDigest.hpp"
#include "TandrelRepository/prune/Pruner.hpp"

namespace tandrel {

Pruner::Bytes Pruner::digest(const std::unordered_set<BlobID>& of) {
    return identifierSetDigest(of);
}

}  // namespace tandrel
