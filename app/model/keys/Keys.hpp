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
#include "core/policy/KeyReminder.hpp"
#include "crypto/KeyFile.hpp"

#include <QObject>

#include <optional>
#include <string>
#include <vector>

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
    // the file the keyring's key opens (this computer would be locked out).
    void removeKey(const KeyFile& file);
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

private:
    void keepReplacementInKeyring(const std::string& key);

    ProtectionModel& model_;
    std::optional<std::string> replacementKeyFile_;
};

}  // namespace tandrel::model
