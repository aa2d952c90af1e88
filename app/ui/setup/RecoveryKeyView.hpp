#pragma once
// The screen that shows a new backup's recovery key once, to write down: the key in
// numbered groups, Copy (kept off clipboard histories and taken off again later), Save
// to a File (readable by the user only), whether this computer may keep the key, and
// Continue.

#include "app/model/central/ModelRecords.hpp"
#include "app/platform/FileDialogs.hpp"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;

namespace tandrel::model {
class ProtectionModel;
}

namespace tandrel::views {

class Sentence;

// A recovery key laid out as its groups on a grid of three columns.
class RecoveryKeyGrid final : public QWidget {
    Q_OBJECT
public:
    RecoveryKeyGrid(const std::string& key, bool numbered, QWidget* parent = nullptr);
    // The key split at every "-", empty pieces dropped.
    static std::vector<std::string> groups(const std::string& key);
};

class RecoveryKeyView final : public QWidget {
    Q_OBJECT
public:
    RecoveryKeyView(model::NewBackup made, model::ProtectionModel& model,
                    qtplatform::FileDialogs dialogs, std::function<void()> onContinue,
                    QWidget* parent = nullptr);

    // The text written into the saved file: nine lines, no line feed after the last.
    static std::string fileText(const model::NewBackup& made);
    // "Save to a File...": asks where, then writes fileText readable by its owner only.
    // Nothing when the panel was cancelled; whether it was written, and the warning
    // when the file sits with the backup it opens.
    struct SavedKey {
        bool written = false;
        std::optional<std::string> warning;
    };
    static std::optional<SavedKey> saveKeyFile(QWidget* parent,
                                               const qtplatform::FileDialogs& dialogs,
                                               const model::NewBackup& made);
    bool saved() const { return saved_; }

private:
    void saveToFile();
    void refresh();

    model::NewBackup made_;
    model::ProtectionModel& model_;
    qtplatform::FileDialogs dialogs_;
    bool saved_ = false;
    QWidget* savedLabel_;
    Sentence* savedWhere_;  // when the saved file sits with the backup it opens
    QCheckBox* remember_;
    Sentence* convenience_;
    Sentence* notKept_;  // why the keyring did not keep the key
};

}  // namespace tandrel::views
