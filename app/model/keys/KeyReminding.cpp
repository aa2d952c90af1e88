// Keeping the user able to open the open backup: now and then a question whether they
// still have the recovery key (the answer kept per backup in the settings), a
// replacement key for one who lost theirs, and the backup's key files with the
// removal of one. The key-file work runs off the model's thread.

#include "app/model/central/ModelDates.hpp"
#include "app/model/central/ProtectionModel.hpp"
#include "app/model/copies/Locations.hpp"
#include "app/model/keys/Keys.hpp"
#include "core/model/SettingsJSON.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"
#include "crypto/RecoveryKey.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "repository/Repository.hpp"
#include "repository/prune/RepositoryPruneStore.hpp"
#include "repository/store/RepositoryPresentation.hpp"

#include <algorithm>

namespace tandrel::model {
namespace {

// Where the removals waiting for a backup are kept.
std::string waitingRemovalsKey(const std::string& repositoryID) {
    return "keyRemovalsWaiting." + repositoryID;
}

// A key file's ID: 32 lower-case hexadecimal digits.
bool isKeyID(const std::string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::vector<KeyFile> readableKeyFiles(const Repository& repository) {
    try {
        return repository.keyFiles();
    } catch (const std::exception&) {
        return {};
    }
}

// The recovery-key file that appeared with `hint` between the two listings; the newest
// when, against all odds, there are several.
std::optional<std::string> newKeyFile(const std::vector<KeyFile>& before,
                                      const std::vector<KeyFile>& after, const std::string& hint) {
    const KeyFile* found = nullptr;
    for (const KeyFile& file : after) {
        const bool old = std::any_of(before.begin(), before.end(),
                                     [&](const KeyFile& seen) { return seen.keyID == file.keyID; });
        if (old || file.method != KeyFile::Method::recoveryKey || file.hint != hint) continue;
        if (!found || file.createdAt > found->createdAt) found = &file;
    }
    if (!found) return std::nullopt;
    return found->keyID;
}

// Whether the recovery key in `text` opens `file` of the repository.
bool keyOpens(const std::string& text, const KeyFile& file, const Repository& repository) {
    if (file.method != KeyFile::Method::recoveryKey) return false;
    const auto id = RepositoryID::fromBytes(repository.config().repositoryID);
    if (!id) return false;
    try {
        (void)file.unwrap(RecoveryKey(text), *id);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

Keys::Keys(ProtectionModel& model) : model_(model) {
    // A copy's update while a removal is on show changes what is said of that copy.
    connect(&model_.locations(), &Locations::locationsChanged, this, [this] {
        if (removedAt_) Q_EMIT removalOnCopiesChanged();
    });
}

std::string Keys::backupPath() const {
    return model_.repositoryPath();
}

KeyReminder Keys::keyReminder() const {
    const auto stored =
        model_.environment().defaults.value("keyReminder." + model_.summary().repositoryID);
    if (stored) {
        try {
            return SettingsJSON::decoding(*stored).decode<KeyReminder>();
        } catch (const DecodingError&) {
        }
    }
    return KeyReminder{};
}

void Keys::setKeyReminder(const KeyReminder& reminder) {
    try {
        model_.environment().defaults.set("keyReminder." + model_.summary().repositoryID,
                                          SettingsJSON::encoding().encode(reminder));
    } catch (const std::exception&) {
        // Not kept: the question may come once more.
    }
}

void Keys::considerAskingAboutKey() {
    if (model_.summary().repositoryID.empty()) return;
    const Date now = model_.environment().clock.now();
    if (!keyReminder().shouldAsk(now, model_.summary().createdAt)) return;
    setKeyReminder(keyReminder().asked(now));
    setAskingAboutKey(true);
}

void Keys::confirmHasKey() {
    setKeyReminder(keyReminder().confirmed(model_.environment().clock.now()));
    setAskingAboutKey(false);
}

void Keys::makeReplacementKey() {
    const auto repository = model_.repository();
    if (!repository) return;
    const std::string hint =
        localized("made %@", {mediumDateShortTime(model_.environment().clock.now())});
    model_.errands_.run([this, repository, hint] {
        std::optional<std::string> made;
        std::optional<std::string> file;
        try {
            const std::vector<KeyFile> before = readableKeyFiles(*repository);
            made = repository->addRecoveryKey(hint).formatted();
            file = newKeyFile(before, readableKeyFiles(*repository), hint);
        } catch (const std::exception&) {
            made.reset();
        }
        model_.gate_.call([&] {
            // Meant for the backup it was made for only.
            if (model_.repository() != repository) return;
            if (made) keepReplacementInKeyring(*made);
            if (made) keysChanged();
            // Known before the key shows, so the sheet never offers to remove its file.
            replacementKeyFile_ = made ? file : std::nullopt;
            setRemovedKeyFile(false);
            setReplacementKeySaved(false);
            setReplacementKey(made);
            if (made) setKeyReminder(keyReminder().confirmed(model_.environment().clock.now()));
        });
    });
}

void Keys::keysChanged() {
    // A copy that still holds the old keys opens with a key removed here, or not with the
    // new one: every copy is out of step until it has the keys, and gets them now.
    model_.locations().primaryChanged(model_.summary().repositoryID);
    model_.updateLocations(true);
}

void Keys::keepReplacementInKeyring(const std::string& key) {
    // Where the keyring opens this backup, it opens it with the new key from now on, so
    // that removing the lost key's file can never leave it holding one that opens nothing.
    // Where the person chose not to keep a key here, none is kept now either.
    const std::string& id = model_.summary().repositoryID;
    if (!model_.secrets.secret(id)) return;
    try {
        model_.secrets.save(key, id);
    } catch (const std::exception&) {
        // The old key stays, and still opens the backup: removing its file is refused.
    }
}

void Keys::endKeyCheck() {
    removedAt_.reset();
    setReplacementKey(std::nullopt);
    replacementKeyFile_.reset();
    setRemovedKeyFile(false);
    setReplacementKeySaved(false);
    setKeyRemovalProblem(std::nullopt);
    setAskingAboutKey(false);
}

void Keys::loadKeyFiles() {
    const auto repository = model_.repository();
    if (!repository) return;
    model_.errands_.run([this, repository] {
        std::vector<KeyFile> files;
        try {
            files = repository->keyFiles();
        } catch (const std::exception&) {
            files.clear();
        }
        std::stable_sort(files.begin(), files.end(), [](const KeyFile& a, const KeyFile& b) {
            return a.createdAt > b.createdAt;
        });
        model_.gate_.call([&] { setKeyFiles(std::move(files)); });
    });
}

Keys::KeyDescription Keys::describe(const KeyFile& file) const {
    switch (file.method) {
        case KeyFile::Method::passphrase:
            return {localized("The passphrase"),
                    localized("Opens this backup when you type the passphrase.")};
        case KeyFile::Method::deviceKey: {
            const std::string computer = file.hint.value_or(model_.deviceName());
            return {localized("The key of the computer “%@”", {computer}),
                    localized("Opens this backup on that computer only, without typing.")};
        }
        case KeyFile::Method::recoveryKey:
            break;
    }
    const std::string made = mediumDateShortTime(file.createdAt);
    if (replacementKey() && replacementKeyFile_ == file.keyID)
        return {localized("The new recovery key, made %@", {made}),
                localized("Shown above. Opens this backup when you type it.")};
    return {localized("Recovery key made %@", {made}),
            localized("Opens this backup when you type it.")};
}

std::string Keys::removalQuestion(const KeyFile& file) const {
    return localized("Remove “%@”?", {describe(file).name});
}

std::string Keys::removalWarning(const KeyFile& file) const {
    std::string warning;
    switch (file.method) {
        case KeyFile::Method::passphrase:
            warning = localized(
                "The passphrase will no longer open this backup, on this computer or any other.");
            break;
        case KeyFile::Method::deviceKey:
            warning = localized(
                "That computer will no longer open this backup by itself; a recovery key or the "
                "passphrase will have to be typed there.");
            break;
        case KeyFile::Method::recoveryKey:
            warning = localized(
                "This recovery key will no longer open this backup, on this computer or any "
                "other. Whoever holds only this key will no longer be able to open it.");
            break;
    }
    if (!KeyFile::isPortable(file.method)) return warning;
    // What can still be typed afterwards, as the list names it: the passphrase, the new
    // key on the screen, and every other recovery key, which may or may not be the one
    // the person could not find.
    const bool replacing = replacementKey().has_value();
    bool passphraseLeft = false;
    bool newKeyLeft = false;
    std::size_t otherKeysLeft = 0;
    for (const KeyFile& other : keyFiles()) {
        if (other.keyID == file.keyID || !KeyFile::isPortable(other.method)) continue;
        if (other.method == KeyFile::Method::passphrase)
            passphraseLeft = true;
        else if (replacing && replacementKeyFile_ == other.keyID)
            newKeyLeft = true;
        else
            ++otherKeysLeft;
    }
    // Nothing to add while the passphrase stays, while no new key shows, or when no way
    // in would be left at all (the removal is then refused with its own sentence).
    if (passphraseLeft || !replacing || (!newKeyLeft && otherKeysLeft == 0)) return warning;
    std::string after;
    if (!newKeyLeft)
        after = localized(
            "After this, only recovery keys open this backup when typed: write the new one "
            "shown above down before you remove this.");
    else if (otherKeysLeft == 0)
        after = localized(
            "After this, the only way in you can type is the new recovery key shown above: "
            "write it down before you remove this.");
    else if (otherKeysLeft == 1)
        after = localized(
            "After this, two recovery keys open this backup when typed: the new one shown above "
            "and the earlier one listed here. If the earlier one is the key you cannot find, "
            "the new one is the only way in you can type: write it down before you remove "
            "this.");
    else
        after = localized(
            "After this, recovery keys open this backup when typed: the new one shown above and "
            "%@ listed here. If those are keys you cannot find, the new one is the only way in "
            "you can type: write it down before you remove this.",
            {Phrasing::count(otherKeysLeft, "earlier one", "earlier ones")});
    return warning + " " + after;
}

std::vector<std::string> Keys::removalOnCopies() {
    std::vector<std::string> said;
    if (!removedAt_) return said;
    for (const auto& location : model_.locations().locations()) {
        if (location.isPrimary()) continue;
        const std::string name = location.title();
        if (location.keysCopiedAt && *location.keysCopiedAt >= *removedAt_)
            said.push_back(localized("“%@”: removed there too, at its update at %@.",
                                     {name, mediumDateShortTime(*location.keysCopiedAt)}));
        else
            said.push_back(
                localized("“%@”: still opens the copy there until its next update.", {name}));
    }
    return said;
}

void Keys::removeKey(const KeyFile& file) {
    const auto repository = model_.repository();
    if (!repository) return;
    if (replacementKey() && replacementKeyFile_ == file.keyID) {
        setKeyRemovalProblem(
            localized("That is the key shown above, which may not be written down yet, so it "
                      "cannot be removed while it is on the screen."));
        return;
    }
    startRemoval(repository, file.keyID);
}

void Keys::startRemoval(const std::shared_ptr<Repository>& repository, const std::string& keyID) {
    // Asked again while it runs: the run under way answers both.
    if (!removing_.insert(keyID).second) return;
    const std::string repositoryID = model_.summary().repositoryID;
    // The keyring is this computer's way in, read here on its own thread.
    const auto kept = model_.secrets.secret(repositoryID);
    model_.errands_.run([this, repository, keyID, kept, repositoryID, name = model_.deviceName(),
                         order = oneRemovalAtATime_] {
        std::optional<std::string> problem;
        std::optional<RepositoryLock::Verdict> heldBack;
        try {
            // Two removals at once could each find the other's key still there to open the
            // backup, and leave none.
            const std::lock_guard oneAtATime(*order);
            // The backup's own file: one asked for in an earlier run is known by its ID
            // alone, and one that is gone (another computer removed it) opens nothing.
            const auto files = repository->keyFiles();
            const auto file = std::find_if(files.begin(), files.end(), [&](const KeyFile& each) {
                return each.keyID == keyID;
            });
            // The last portable key's own refusal comes first: it says more.
            if (file != files.end()) {
                if (kept && KeyFileSet::canRemove(*file, files) &&
                    keyOpens(*kept, *file, *repository))
                    problem = localized(
                        "That is the key this computer's keyring opens this backup with, so it "
                        "cannot be removed.");
                else
                    repository->removeKeyFile(*file, name);
            }
        } catch (const WritingRefused& refused) {
            if (refused.verdict().waits())
                heldBack = refused.verdict();
            else
                problem = RepositoryPresentation::sentence(std::current_exception());
        } catch (...) {
            problem = RepositoryPresentation::sentence(std::current_exception());
        }
        model_.gate_.call([&] {
            removing_.erase(keyID);
            // A removal held back waits for its backup, open now or opened again later.
            if (heldBack) return waitForLock(repositoryID, keyID, *heldBack);
            stopWaiting(repositoryID, keyID);
            if (model_.repository() != repository) return;
            setKeyRemovalProblem(problem);
            if (!problem) {
                removedAt_ = model_.environment().clock.now();
                keysChanged();
                if (replacementKey()) setRemovedKeyFile(true);
                loadKeyFiles();
            }
        });
    });
}

void Keys::waitForLock(const std::string& repositoryID, const std::string& keyID,
                       const RepositoryLock::Verdict& verdict) {
    Waiting& waiting = waiting_[repositoryID];
    waiting.verdict = verdict;
    if (std::find(waiting.keyIDs.begin(), waiting.keyIDs.end(), keyID) == waiting.keyIDs.end()) {
        waiting.keyIDs.push_back(keyID);
        keepWaiting(repositoryID);
    }
    // Not a failure: the sentence of the wait says what happens.
    if (repositoryID == model_.summary().repositoryID) setKeyRemovalProblem(std::nullopt);
    Q_EMIT keyRemovalWaitingChanged();
}

void Keys::stopWaiting(const std::string& repositoryID, const std::string& keyID) {
    const auto found = waiting_.find(repositoryID);
    if (found == waiting_.end()) return;
    std::erase(found->second.keyIDs, keyID);
    if (found->second.keyIDs.empty()) waiting_.erase(found);
    keepWaiting(repositoryID);
    Q_EMIT keyRemovalWaitingChanged();
}

void Keys::keepWaiting(const std::string& repositoryID) {
    const auto found = waiting_.find(repositoryID);
    try {
        model_.environment().defaults.set(
            waitingRemovalsKey(repositoryID),
            found == waiting_.end() ? nlohmann::json() : nlohmann::json(found->second.keyIDs));
    } catch (const UserDefaultsError&) {
        // Settings that cannot be written: it still waits for as long as this run lasts.
    }
}

void Keys::recallWaitingRemovals() {
    const std::string& repositoryID = model_.summary().repositoryID;
    if (repositoryID.empty()) return;
    const auto stored = model_.environment().defaults.value(waitingRemovalsKey(repositoryID));
    if (!stored || !stored->is_array()) return;
    Waiting& waiting = waiting_[repositoryID];
    for (const nlohmann::json& each : *stored) {
        // Only what this program writes: a key file's ID.
        if (!each.is_string() || !isKeyID(each.get<std::string>())) continue;
        const std::string keyID = each.get<std::string>();
        if (std::find(waiting.keyIDs.begin(), waiting.keyIDs.end(), keyID) == waiting.keyIDs.end())
            waiting.keyIDs.push_back(keyID);
    }
    if (waiting.keyIDs.empty()) waiting_.erase(repositoryID);
    Q_EMIT keyRemovalWaitingChanged();
}

bool Keys::removalWaitsForLock() const {
    return waiting_.contains(model_.summary().repositoryID);
}

bool Keys::removalWaits(const KeyFile& file) const {
    const auto found = waiting_.find(model_.summary().repositoryID);
    return found != waiting_.end() &&
           std::find(found->second.keyIDs.begin(), found->second.keyIDs.end(), file.keyID) !=
               found->second.keyIDs.end();
}

std::optional<std::string> Keys::keyRemovalWaiting() const {
    const auto found = waiting_.find(model_.summary().repositoryID);
    if (found == waiting_.end()) return std::nullopt;
    const std::size_t count = found->second.keyIDs.size();
    // Taken up from an earlier run and not tried again yet: why it waited then is not
    // known to hold now.
    if (!found->second.verdict) {
        if (count == 1)
            return localized(
                "The key you asked Tandrel to remove before it last quit is not removed yet: it "
                "still opens this backup. Tandrel removes it on its own once the backup is "
                "free.");
        return localized(
            "The %@ you asked Tandrel to remove before it last quit are not removed yet: they "
            "still open this backup. Tandrel removes them on its own once the backup is free.",
            {Phrasing::count(count, "key", "keys")});
    }
    const RepositoryLock::Verdict& verdict = *found->second.verdict;
    std::string why;
    switch (verdict.kind()) {
        case RepositoryLock::Verdict::Kind::heldBy:
            why = localized(
                "%@ is using this backup, and two computers writing to one backup at the same "
                "time can damage it,",
                {verdict.device()});
            break;
        case RepositoryLock::Verdict::Kind::heldHere:
            why = localized(
                "Another Tandrel on this computer is still writing to this backup, and two "
                "writing at the same time can damage it,");
            break;
        case RepositoryLock::Verdict::Kind::refusedByServer:
            why = localized(
                "The server of this backup's location does not let this account use the note "
                "that tells whether another computer is writing to it (the server's answer: "
                "%@), and two computers writing to one backup at the same time can damage it,",
                {verdict.device()});
            break;
        default:
            why = localized(
                "The note on this backup's location that tells whether another computer is "
                "writing to it cannot be read just now, and two computers writing to one "
                "backup at the same time can damage it,");
            break;
    }
    // No time is named: a sentence drawn once would keep it while it grows old.
    if (count == 1)
        return why + " " +
               localized(
                   "so the key is not removed yet: it still opens this backup. Tandrel removes "
                   "it on its own once the backup is free, whenever this backup is open, also "
                   "after Tandrel quits and starts again.");
    return why + " " +
           localized(
               "so %@ are not removed yet: they still open this backup. Tandrel removes them on "
               "its own once the backup is free, whenever this backup is open, also after "
               "Tandrel quits and starts again.",
               {Phrasing::count(count, "key", "keys")});
}

void Keys::carryOutWaitingRemovals() {
    const auto repository = model_.repository();
    const auto found = waiting_.find(model_.summary().repositoryID);
    if (!repository || found == waiting_.end()) return;
    // A copy: a removal may end and change the list while this goes through it.
    for (const std::string& keyID : std::vector<std::string>(found->second.keyIDs))
        startRemoval(repository, keyID);
}

}  // namespace tandrel::model
