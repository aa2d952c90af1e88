#include "repository/store/RepositoryState.hpp"

#include "repository/format/RepositoryFormat.hpp"
#include "repository/store/RepositoryFiles.hpp"

#include "core/util/Clock.hpp"
#include "repository/format/RepositoryLayout.hpp"

namespace tandrel {

namespace {

// A key ID read from a file must never steer a path.
RepoPath keyFilePath(const KeyFile& keyFile) {
    std::optional<RepoPath> path = RepositoryLayout::key(keyFile.keyID);
    if (!path) throw KeyFile::Error::malformed();
    return *std::move(path);
}

}  // namespace

RecoveryKey Repository::addRecoveryKey(std::optional<std::string> hint) {
    RecoveryKey recoveryKey = RecoveryKey::generate();
    const KeyFile keyFile = KeyFile::wrap(state_->keys_.exportMasterKeyForWrapping(), recoveryKey,
                                          *state_->config_.identity(), std::move(hint),
                                          Clock::system().now().repositoryPrecision());
    addKeyFile(keyFile);
    return recoveryKey;
}

void Repository::addKeyFile(const KeyFile& keyFile) {
    write(keyFile.encoded(), keyFilePath(keyFile), *state_->destination_);
}

std::vector<KeyFile> Repository::keyFiles() const {
    std::vector<KeyFile> found;
    for (const RepoPath& path : state_->destination_->list(RepositoryLayout::keysDirectory())) {
        if (path.isRoot() || !path.components().back().ends_with(RepositoryLayout::keySuffix))
            continue;
        const std::vector<std::uint8_t> bytes = RepositoryFiles::readWhole(
            *state_->destination_, path, RepositoryFormat::Largest::keyFile);
        try {
            found.push_back(KeyFile::decode(bytes));
        } catch (const KeyFile::Error&) {
        }
    }
    return found;
}

void Repository::removeKeyFile(const KeyFile& keyFile, std::string_view deviceName) {
    // Two computers each removing a key at once could leave none that opens the backup:
    // the keys are counted and one removed under the writer claim, read back first.
    state_->underClaim(deviceName, Clock::system().now().repositoryPrecision(), [&] {
        state_->confirmBeforeRemoving();
        const std::vector<KeyFile> present = keyFiles();
        if (!KeyFileSet::canRemove(keyFile, present))
            throw KeyFile::Error::wouldRemoveLastPortableKey();
        state_->destination_->remove(keyFilePath(keyFile));
    });
}

}  // namespace tandrel
