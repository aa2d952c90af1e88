/*
 * Gives each pairing of a backup and a copy's place one exclusion name, and turns a failed attempt
 * to hold it into the matching Replicator error.
 */
#include "repository/replicate/CopyWriting.hpp"

#include "core/util/Hex.hpp"
#include "core/wording/PrivateFolderWording.hpp"
#include "platform/crypto/SHA256.hpp"
#include "repository/replicate/Replicator.hpp"

namespace tandrel::CopyWriting {

std::string exclusionName(const Destination& copy, const RepositoryID& repository) {
    const std::string place = copy.place();
    const SHA256::Digest digest =
        SHA256::hash(std::span(reinterpret_cast<const std::uint8_t*>(place.data()), place.size()));
    // The first 16 digest bytes become 32 hex digits, so the name's length does not grow with the
    // place.
    return "copy-" + repository.hex() + "-" + Hex::encode(std::span(digest).first(16));
}

std::unique_ptr<LocalExclusion> hold(const Destination& copy, const RepositoryID& repository) {
    auto exclusion = std::make_unique<LocalExclusion>(exclusionName(copy, repository));
    // Either throw destroys the exclusion on the way out, so the caller receives only one that is
    // held; dropping the result ends the hold.
    switch (exclusion->tryHold()) {
        case LocalExclusion::Hold::held:
            break;
        case LocalExclusion::Hold::taken:
            throw Replicator::Error::copyInUse(repository);
        case LocalExclusion::Hold::unavailable:
            throw Replicator::Error::notExcluded(
                repository, PrivateFolderWording::sentences(exclusion->problems()));
    }
    return exclusion;
}

}  // namespace tandrel::CopyWriting
