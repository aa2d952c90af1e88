// Making a new backup: a fresh identity and master key, the repository written into
// the chosen folder, a key file for the new recovery key and, with a passphrase, one
// for the passphrase; then the recovery key is shown once. Everything that can fail
// without writing (the random source, a passphrase that is too short) is settled
// before the folder is touched, so a refused creation leaves nothing behind.

#include "app/model/central/ProtectionModel.hpp"
#include "app/model/opening/BackupFolders.hpp"
#include "app/model/opening/LocationAddress.hpp"
#include "app/model/opening/UnwritableFolder.hpp"
#include "app/platform/ComputerName.hpp"
#include "core/model/AppVersion.hpp"
#include "core/wording/LocalizedText.hpp"
#include "crypto/Passphrase.hpp"
#include "platform/random/SecureRandom.hpp"
#include "platform/text/Graphemes.hpp"
#include "repository/Repository.hpp"
#include "repository/store/RepositoryPresentation.hpp"
#include "storage/DestinationError.hpp"

#include <array>

namespace tandrel::model {
namespace {

class NoRandomNumbers : public std::exception {
public:
    const char* what() const noexcept override { return "no random numbers"; }
};

class PassphraseTooShort : public std::exception {
public:
    const char* what() const noexcept override { return "passphrase too short"; }
};

std::string creationFailure(const std::exception_ptr& error, const std::string& folder) {
    try {
        std::rethrow_exception(error);
    } catch (const DestinationError&) {
        // The system's refusal reads as a place not reachable; the folder is there.
        if (auto unwritable = UnwritableFolder::refusal(folder)) return *unwritable;
        return RepositoryPresentation::sentence(error);
    } catch (const NoRandomNumbers&) {
    } catch (const SecureRandomError&) {
    } catch (const PassphraseTooShort&) {
        return localized("Make the passphrase 12 characters or more, or leave it empty.");
    } catch (...) {
        return RepositoryPresentation::sentence(error);
    }
    return localized(
        "This computer could not produce the random numbers needed to create a backup safely, so "
        "nothing was created.");
}

bool fillFromSystem(std::span<std::uint8_t> buffer) {
    try {
        SecureRandom::fill(buffer);
        return true;
    } catch (const SecureRandomError&) {
        return false;
    }
}

}  // namespace

void ProtectionModel::createBackup(const std::string& path, const std::string& protecting) {
    // A server's address is refused before anything is made: as a path it would become a
    // folder named after its scheme, on this computer's own disk.
    if (LocationAddress::isAddress(path)) {
        setPhase(Phase::failed(LocationAddress::createRefusal()));
        return;
    }
    setPhase(Phase::creating());
    // What the creation needs of the model, taken now on the model's thread.
    const std::string passphrase = chosenPassphrase_;
    const SourceSelection ticked = sources_;
    const std::string hint = services_.computerName.empty()
                                 ? qtplatform::ComputerName::read().value_or("")
                                 : services_.computerName;
    const auto fill = openServices_.fillRandom ? openServices_.fillRandom : fillFromSystem;
    errands_.run([this, path, protecting, passphrase, ticked, hint, fill] {
        std::optional<NewBackup> made;
        std::exception_ptr failure;
        try {
            // The random source and the passphrase first: nothing is written until
            // both are settled.
            std::array<std::uint8_t, RepositoryID::length> identity{};
            if (!fill(identity)) throw NoRandomNumbers();
            const auto repositoryID = RepositoryID::fromBytes(identity);
            if (!repositoryID) throw NoRandomNumbers();
            const RepositoryKeys keys = RepositoryKeys::generate(*repositoryID);
            const RecoveryKey recoveryKey = RecoveryKey::generate();
            std::optional<RepositoryConfig::KDF> kdf;
            if (!passphrase.empty()) {
                if (static_cast<std::int64_t>(text::graphemeCount(passphrase)) <
                    Passphrase::minimumLength)
                    throw PassphraseTooShort();
                kdf.emplace(std::string(RepositoryConfig::KDF::passphraseAlgorithm),
                            Passphrase::newSalt(), Passphrase::defaultIterations);
            }

            const auto destination = BackupFolders::prepared(BackupFolders::standardized(path));
            const auto repository = Repository::create(
                destination, keys, device(), AppVersion::current(environment_.bundle), kdf, 2,
                Date::repositoryNow(environment_.clock));
            const SymmetricKey master = keys.exportMasterKeyForWrapping();
            repository->addKeyFile(KeyFile::wrap(master, recoveryKey, *repositoryID, hint,
                                                 Date::repositoryNow(environment_.clock)));
            if (kdf) {
                repository->addKeyFile(KeyFile::wrap(master, passphrase, kdf->salt, kdf->iterations,
                                                     std::nullopt,
                                                     Date::repositoryNow(environment_.clock)));
            }
            made = NewBackup{path, recoveryKey.formatted(), protecting, kdf.has_value(),
                             repositoryID->hex()};
            // The first opening of this backup keeps every folder ticked now.
            const std::string id = repositoryID->hex();
            gate_.call([&] {
                createdWith_ = std::make_pair(id, ticked);
                setChosenPassphrase({});
                setPhase(Phase::showingRecoveryKey(std::move(*made)));
            });
            return;
        } catch (const ModelGone&) {
            return;
        } catch (...) {
            failure = std::current_exception();
        }
        const std::string sentence = creationFailure(failure, BackupFolders::standardized(path));
        gate_.call([&] { setPhase(Phase::failed(sentence)); });
    });
}

}  // namespace tandrel::model
