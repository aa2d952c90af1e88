#pragma once
// A repository's master key and the keys derived from it and the repository's ID.
// Immutable; copies share nothing mutable and may be read from any thread.

#include "core/model/Identifiers.hpp"
#include "platform/crypto/Ed25519.hpp"
#include "platform/crypto/SymmetricKey.hpp"

#include <exception>

namespace tandrel {

class RepositoryKeys {
public:
    // A master key of any length but 256 bits; nothing is derived from it.
    class InvalidMasterKey : public std::exception {
    public:
        const char* what() const noexcept override;
    };

    // Derives the sub-keys of `master` (exactly 256 bits, else InvalidMasterKey).
    RepositoryKeys(const SymmetricKey& master, const RepositoryID& repositoryID);
    // A fresh master key from the secure random source; throws SecureRandomError.
    static RepositoryKeys generate(const RepositoryID& repositoryID);

    // A copy of the master key, only for wrapping into a key file.
    SymmetricKey exportMasterKeyForWrapping() const { return master_; }

    const RepositoryID& repositoryID() const { return repositoryID_; }
    // Names blobs by a keyed hash of their plaintext.
    const SymmetricKey& dedup() const { return dedup_; }
    // Root of every blob's own key and nonce key.
    const SymmetricKey& objectRoot() const { return objectRoot_; }
    // Seals pack directories, index files and records.
    const SymmetricKey& metadata() const { return metadata_; }
    // Signs record files.
    const Ed25519::PrivateKey& signing() const { return signing_; }
    const Ed25519::PublicKey& verifyingKey() const { return signing_.publicKey(); }

private:
    RepositoryID repositoryID_;
    SymmetricKey master_;
    SymmetricKey dedup_;
    SymmetricKey objectRoot_;
    SymmetricKey metadata_;
    Ed25519::PrivateKey signing_;
};

}  // namespace tandrel
