// Keeping the user able to open the open backup: now and then a question whether they
// still have the recovery key (the answer kept per backup in the settings), a
// replacement key for one who lost theirs, and the backup's key files with the
// removal of one. The key-file work runs off the model's thread.

#include "Apps/TandrelMac/model/ModelDates.hpp"
#include "Apps/TandrelMac/model/ProtectionModel.hpp"
#include "TandrelRepository/Repository.hpp"
#include "TandrelRepository/store/RepositoryPresentation.hpp"
#include "core/model/SettingsJSON.hpp"
#include "core/wording/LocalizedText.hpp"

#include <algorithm>

namespace tandrel::model {

KeyReminder ProtectionModel::keyReminder() const {
    const auto stored = environment_.defaults.value("keyReminder." + summary_.repositoryID);
    if (stored) {
        try {
            return SettingsJSON::decoding(*stored).decode<KeyReminder>();
        } catch (const DecodingError&) {
        }
    }
    return KeyReminder{};
}

void ProtectionModel::setKeyReminder(const KeyReminder& reminder) {
    try {
        environment_.defaults.set("keyReminder." + summary_.repositoryID,
                                  SettingsJSON::encoding().encode(reminder));
    } catch (const std::exception&) {
        // Not kept: the question may come once more.
    }
}

void ProtectionModel::considerAskingAboutKey() {
    if (summary_.repositoryID.empty()) return;
    const Date now = environment_.clock.now();
    if (!keyReminder().shouldAsk(now, summary_.createdAt)) return;
    setKeyReminder(keyReminder().asked(now));
    setAskingAboutKey(true);
}

void ProtectionModel::confirmHasKey() {
    setKeyReminder(keyReminder().confirmed(environment_.clock.now()));
    setAskingAboutKey(false);
}

void ProtectionModel::makeReplacementKey() {
    const auto repository = repository_;
    if (!repository) return;
    const std::string hint = localized("made %@", {mediumDateShortTime(environment_.clock.now())});
    errands_.run([this, repository, hint] {
        std::optional<std::string> made;
        try {
            made = repository->addRecoveryKey(hint).formatted();
        } catch (const std::exception&) {
            made.reset();
        }
        gate_.call([&] {
            setReplacementKey(made);
            if (made) setKeyReminder(keyReminder().confirmed(environment_.clock.now()));
        });
    });
}

void ProtectionModel::loadKeyFiles() {
    const auto repository = repository_;
    if (!repository) return;
    errands_.run([this, repository] {
        std::vector<KeyFile> files;
        try {
            files = repository->keyFiles();
        } catch (const std::exception&) {
            files.clear();
        }
        std::stable_sort(files.begin(), files.end(), [](const KeyFile& a, const KeyFile& b) {
            return a.createdAt > b.createdAt;
        });
        gate_.call([&] { setKeyFiles(std::move(files)); });
    });
}

void ProtectionModel::removeKey(const KeyFile& file) {
    const auto repository = repository_;
    if (!repository) return;
    errands_.run([this, repository, file] {
        std::optional<std::string> problem;
        try {
            repository->removeKeyFile(file);
        } catch (...) {
            problem = RepositoryPresentation::sentence(std::current_exception());
        }
        gate_.call([&] {
            setKeyRemovalProblem(problem);
            if (!problem) loadKeyFiles();
        });
    });
}

}  // namespace tandrel::model
