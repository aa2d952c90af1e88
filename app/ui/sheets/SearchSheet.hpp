#pragma once
// Finding a file by part of its name in every backup, deleted files included, and
// getting one back into a new folder. The search and the restore are the model's: the
// sheet starts them, shows the search's progress and its matches as they arrive (a
// list drawn only where it is in sight), and closes before a restore starts. Its one
// state is the text typed, which starts empty each time the sheet is built.

#include "app/platform/FileDialogs.hpp"
#include "core/model/DeletedFileSearch.hpp"

#include <QString>
#include <QWidget>

#include <functional>

class QLineEdit;
class QListView;
class QPushButton;

namespace tandrel::model {
class Looking;
class ProtectionModel;
}  // namespace tandrel::model

namespace tandrel::views {

class RowsModel;
class Sentence;

class SearchSheet final : public QWidget {
    Q_OBJECT
public:
    SearchSheet(model::ProtectionModel& model, qtplatform::FileDialogs dialogs,
                std::function<void()> dismiss, QWidget* parent = nullptr);

    static constexpr int width = 620;

    // Searches for the typed text, as typed; nothing while a search runs.
    void startSearch();
    // "Get It Back": asks for a folder, then closes the sheet and restores the match.
    void restore(const DeletedFileSearch::Match& match);
    // The line under a match's name: its folder and the date of the newest backup
    // holding it, as far as either is known.
    QString rowSubtitle(const DeletedFileSearch::Match& match) const;

    QListView* list() const { return list_; }

private:
    void redrawStatus();

    model::ProtectionModel& model_;
    model::Looking& looking_;
    qtplatform::FileDialogs dialogs_;
    std::function<void()> dismiss_;
    QLineEdit* query_;
    QPushButton* search_;
    QWidget* progress_;
    Sentence* progressText_;
    Sentence* nothing_;
    RowsModel* rows_;
    QListView* list_;
};

}  // namespace tandrel::views
