#pragma once
// The form that makes a new backup: what to protect (the first-run suggestions), where
// the backup goes (with advice about the chosen folder), an optional passphrase, and
// "Create Backup", held back with the first reason that still applies.

#include "app/platform/FileDialogs.hpp"

#include <QWidget>

#include <optional>
#include <set>
#include <string>
#include <vector>

class QCheckBox;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tandrel::model {
class ProtectionModel;
}

namespace tandrel::views {

class DisclosureButton;
class Sentence;
class WindowState;

class CreateForm final : public QWidget {
    Q_OBJECT
public:
    CreateForm(model::ProtectionModel& model, WindowState& state, qtplatform::FileDialogs dialogs,
               QWidget* parent = nullptr);

    // Why "Create Backup" may not be pressed yet; nothing when it may.
    static std::optional<std::string> blocker(const std::set<std::string>& ticked,
                                              const std::string& location,
                                              const std::string& passphrase);

private:
    void buildSuggestions();
    void refresh();
    void create();
    // The ticked folders this computer has: a remembered tick of a folder that is not
    // here is no folder to protect.
    std::set<std::string> tickedHere() const;

    model::ProtectionModel& model_;
    WindowState& state_;
    qtplatform::FileDialogs dialogs_;
    Sentence* explanation_;
    QGridLayout* everyday_;
    DisclosureButton* moreToggle_;
    QWidget* more_;
    QVBoxLayout* moreList_;
    Sentence* phoneAccess_;
    std::vector<std::pair<std::string, QCheckBox*>> ticks_;
    QLineEdit* location_;
    QWidget* otherBackupsWarning_;
    QWidget* sameDiskWarning_;
    QLineEdit* passphrase_;
    QToolButton* reveal_;
    QPushButton* createButton_;
    Sentence* blockerLine_;
};

}  // namespace tandrel::views
