#pragma once
// Keeping the person able to open the open backup: now and then a question whether they
// still have the recovery key (the answer kept per backup in the settings), a
// replacement key for one who lost theirs, and the backup's key files with the removal
// of one.
//
// Owned by the central model and living on its thread. The key-file work runs off that
// thread, and its outcome lands only while the backup it was started for is still the
// open one.

#include "app/model/central/TrackedField.hpp"
#include "core/model/RepositoryLock.hpp"
#include "core/policy/KeyReminder.hpp"
#include "crypto/KeyFile.hpp"

#include <QObject>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tandrel {
class Repository;
}

namespace tandrel::model {

class ProtectionModel;

class Keys final : public QObject {
    Q_OBJECT
public:
    using OptionalText = std::optional<std::string>;

    // Reaches the open backup, its summary, the keyring and the model's errands through
    // `model`, which owns this object.
    explicit Keys(ProtectionModel& model);

    // ---- Tracked fields ----
    TANDREL_TRACKED(bool, askingAboutKey, setAskingAboutKey, false)
    TANDREL_TRACKED(OptionalText, replacementKey, setReplacementKey,
                    std::nullopt)  // a secret: never logged
    TANDREL_TRACKED(std::vector<KeyFile>, keyFiles, setKeyFiles, {})
    TANDREL_TRACKED(OptionalText, keyRemovalProblem, setKeyRemovalProblem, std::nullopt)
    // A key file was removed while the replacement key shows: the key that was lost may
    // no longer open the backup.
    TANDREL_TRACKED(bool, removedKeyFile, setRemovedKeyFile, false)
    // The replacement key on show was written to a file of the person's choosing.
    TANDREL_TRACKED(bool, replacementKeySaved, setReplacementKeySaved, false)

public:
    // The open backup's reminder record; a fresh one when none can be read.
    KeyReminder keyReminder() const;
    void setKeyReminder(const KeyReminder& reminder);
    void confirmHasKey();
    // Raises askingAboutKey when the open backup's reminder says it is time; the opening
    // of a backup calls it.
    void considerAskingAboutKey();
    // These three return at once; their outcome is in replacementKey, keyFiles and
    // keyRemovalProblem.
    // Where the keyring keeps a key for the backup, the new key replaces it there before
    // it shows.
    void makeReplacementKey();
    void loadKeyFiles();
    // Every way out of the key check: the replacement key leaves memory and the sheet's
    // state goes with it.
    void endKeyCheck();
    // Refused, with a sentence in keyRemovalProblem, for the key file of the replacement
    // key while that key is still shown (it may not have been written down yet), and for
    // the file the keyring's key opens (this computer would be locked out). Held back by
    // another writer's lock, it waits (removalWaits, keyRemovalWaiting) and the
    // scheduling loop carries it out once the lock is free. Removals run one at a time,
    // each counting the keys the one before left.
    void removeKey(const KeyFile& file);

    // ---- Removals held back by another writer's lock ----
    // They belong to the backup they were asked for: shown and carried out while it is
    // open (again, should it be closed meanwhile). Each is kept in the settings under the
    // backup until it is carried out or refused, so one asked for before a quit still
    // waits after the next start and is carried out once the lock is free: the person
    // asked for it, and the key it removes may be one that someone else has found.
    // Takes up the removals kept for the backup just opened; its opening calls it.
    void recallWaitingRemovals();
    // Whether a removal of the open backup waits for the lock.
    bool removalWaitsForLock() const;
    // Whether this key file's removal waits.
    bool removalWaits(const KeyFile& file) const;
    // What the key list says while removals wait: why, that the keys still open the
    // backup, and on what their removal depends.
    std::optional<std::string> keyRemovalWaiting() const;
    // Tries each waiting removal of the open backup again; the scheduling loop calls it
    // once nothing else of the person's waits before it.
    void carryOutWaitingRemovals();
    // What a key file is and how it opens the backup, as the list of keys names it: the
    // passphrase, a recovery key and when it was made, or a computer's own key and
    // that computer's name. A stored note never stands in for this: the first recovery
    // key's note is the computer's name, which reads as that computer's key.
    struct KeyDescription {
        std::string name;   // "Recovery key made Jun 15, 2027, 7:04 PM"
        std::string opens;  // how it opens the backup
        friend bool operator==(const KeyDescription&, const KeyDescription&) = default;
    };
    KeyDescription describe(const KeyFile& file) const;
    // The removal's question and its confirmation: what stops working, and, while a new
    // key shows and no passphrase would be left, which recovery keys would still open the
    // backup when typed, true of every key the list shows.
    std::string removalQuestion(const KeyFile& file) const;
    std::string removalWarning(const KeyFile& file) const;
    // After a removal: for each copy at another location, whether its update has taken
    // the removed key away there too, or it still opens that copy until the next one.
    std::vector<std::string> removalOnCopies();
    // The key ID of the file the replacement key opens; meaningful while replacementKey
    // is set, and absent when that file could not be told apart.
    const std::optional<std::string>& replacementKeyFile() const { return replacementKeyFile_; }
    // Where the open backup is, for the file a replacement key is saved to.
    std::string backupPath() const;

Q_SIGNALS:
    void askingAboutKeyChanged();
    void replacementKeyChanged();
    void keyFilesChanged();
    void keyRemovalProblemChanged();
    void removedKeyFileChanged();
    // What removalOnCopies says may have changed: a copy was updated after a removal.
    void removalOnCopiesChanged();
    // Which removals wait, or why, changed.
    void keyRemovalWaitingChanged();
    void replacementKeySavedChanged();

private:
    // Runs the removal of the key file `keyID` from `repository`, the open backup's, off
    // this thread; one no longer there is removed already.
    void startRemoval(const std::shared_ptr<Repository>& repository, const std::string& keyID);
    void waitForLock(const std::string& repositoryID, const std::string& keyID,
                     const RepositoryLock::Verdict& verdict);
    void stopWaiting(const std::string& repositoryID, const std::string& keyID);
    // Keeps the key files whose removal waits for `repositoryID` in the settings.
    void keepWaiting(const std::string& repositoryID);

    void keepReplacementInKeyring(const std::string& key);
    // Takes a key added or removed here to every copy at once.
    void keysChanged();

    ProtectionModel& model_;
    std::optional<std::string> replacementKeyFile_;
    std::optional<Date> removedAt_;  // the last removal of a key file, while the sheet shows
    // By backup: the key IDs whose removal waits, and the refusal that held the last back
    // (none yet for removals taken up from an earlier run).
    struct Waiting {
        std::vector<std::string> keyIDs;
        std::optional<RepositoryLock::Verdict> verdict;
    };
    std::map<std::string, Waiting> waiting_;
    // The key IDs whose removal runs now, and what lets them run one at a time.
    std::set<std::string> removing_;
    std::shared_ptr<std::mutex> oneRemovalAtATime_ = std::make_shared<std::mutex>();
};

}  // namespace tandrel::model
