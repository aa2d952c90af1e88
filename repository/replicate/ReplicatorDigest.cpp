/*
 * Hands the pack set to identifierSetDigest as it stands, without taking the mutex.
 */
#include "repository/format/IdentifierSetDigest.hpp"
#include "repository/replicate/Replicator.hpp"

namespace tandrel {

std::vector<std::uint8_t> Replicator::digest(const std::unordered_set<PackID>& of) {
    return identifierSetDigest(of);
}

}  // namespace tandrel
