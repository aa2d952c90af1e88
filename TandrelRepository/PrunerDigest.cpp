/*
 * Computes the digest of a blob set by delegating to identifierSetDigest.
 */
#include "TandrelRepository/IdentifierSetDigest.hpp"
#include "TandrelRepository/Pruner.hpp"

namespace tandrel {

Pruner::Bytes Pruner::digest(const std::unordered_set<BlobID>& of) {
    return identifierSetDigest(of);
}

}  // namespace tandrel
