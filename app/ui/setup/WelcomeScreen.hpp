#pragma once
// What the window shows while no backup is open: a header, then the backups this
// computer remembers (open, find a moved one, forget), the create form or the open
// form, chosen afresh at each change.

#include "app/platform/FileDialogs.hpp"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace tandrel {
struct RememberedBackup;
}
namespace tandrel::model {
class ProtectionModel;
}

namespace tandrel::views {

class CreateForm;
class OpenForm;
class Sentence;
class WindowState;

class WelcomeScreen final : public QWidget {
    Q_OBJECT
public:
    WelcomeScreen(model::ProtectionModel& model, WindowState& state,
                  qtplatform::FileDialogs dialogs, QWidget* parent = nullptr);
    // Reads the remembered backups again and routes.
    void refresh();

private:
    // The list read once by refresh(), shared by the rows' buttons rather than copied
    // into each: an entry may carry large bookmarks.
    using Listed = std::shared_ptr<const std::vector<RememberedBackup>>;
    void buildList(const Listed& backups, const std::optional<std::string>& problem);
    // Builds the list once the changes of this turn of the event loop are in: each row
    // costs, and a start or a minute's retries change what they show several times in
    // one turn, which would hold the window (and a quit asked meanwhile) for seconds.
    void buildListSoon();
    bool listPending_ = false;
    void find(const RememberedBackup& backup);

    model::ProtectionModel& model_;
    WindowState& state_;
    qtplatform::FileDialogs dialogs_;
    QWidget* list_;
    QVBoxLayout* rows_;
    Sentence* unreadable_ = nullptr;  // entries of the list that cannot be read
    // What a Forget left in a keyring that is locked or does not answer.
    Sentence* forgottenKeys_ = nullptr;
    CreateForm* create_;
    OpenForm* open_;
};

}  // namespace tandrel::views
