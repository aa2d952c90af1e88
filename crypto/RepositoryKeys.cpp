/*
 * Expands one 256-bit master key into the separate keys a repository works with. Each derivation
 * mixes in the repository ID and its own label, so keys differ between purposes and between
 * repositories sharing a master. generate sends a random master through the same constructor.
 */
#include "crypto/RepositoryKeys.hpp"

#include "crypto/CryptoInfo.hpp"
#include "platform/crypto/HKDFSHA256.hpp"

namespace tandrel {
namespace {

constexpr std::size_t kMasterKeyByteCount = 32;

const SymmetricKey& checkedMaster(const SymmetricKey& master) {
    if (master.byteCount() != kMasterKeyByteCount) throw RepositoryKeys::InvalidMasterKey();
    return master;
}

SymmetricKey derive(const SymmetricKey& master, const RepositoryID& repositoryID,
                    std::string_view label) {
    return HKDFSHA256::deriveKey(master, repositoryID.bytes(), CryptoInfo::bytes(label), 32);
}

}  // namespace

const char* RepositoryKeys::InvalidMasterKey::what() const noexcept {
    return "The master key is not 256 bits long, so no repository keys were derived from it.";
}

// Members initialise in the order the class declares them. master_ comes before the derived keys,
// so checkedMaster throws before anything is derived from a master of the wrong length.
RepositoryKeys::RepositoryKeys(const SymmetricKey& master, const RepositoryID& repositoryID)
    : repositoryID_(repositoryID),
      master_(checkedMaster(master)),
      dedup_(derive(master, repositoryID, CryptoInfo::dedup)),
      objectRoot_(derive(master, repositoryID, CryptoInfo::object)),
      metadata_(derive(master, repositoryID, CryptoInfo::metadata)),
      signing_(Ed25519::PrivateKey::fromSeed(
          derive(master, repositoryID, CryptoInfo::signing).bytes())) {}

RepositoryKeys RepositoryKeys::generate(const RepositoryID& repositoryID) {
    return RepositoryKeys(SymmetricKey::generate(kMasterKeyByteCount * 8), repositoryID);
}

}  // namespace tandrel
