#pragma once
// Walking through the folders of one backup to tick what to get back. One folder
// shows at a time under a breadcrumb from "Top"; each entry has a tick box with three
// states, folders a way in ("Open"), files a preview ("Look", which shows the file
// preview sheet over this one while the model holds a preview). What is ticked is the
// model's restore selection; the sheet keeps nothing of its own.
//
// The entries are a list view over the model's listing, drawn row by row, so a
// folder of 100,000 entries shows as quickly as one of ten.

#include "core/model/RestoreSelection.hpp"
#include "repository/browse/SnapshotBrowser.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QDialog;
class QHBoxLayout;
class QListView;

namespace tandrel::model {
class Looking;
class Restoring;
}  // namespace tandrel::model

namespace tandrel::views {

class ElidedLine;
class RowsModel;

class BrowseSheet final : public QWidget {
    Q_OBJECT
public:
    // `dismiss` is what "Done" does.
    BrowseSheet(model::Looking& looking, model::Restoring& restoring, std::function<void()> dismiss,
                QWidget* parent = nullptr);

    static constexpr int width = 560;

    // Lists that folder of the version being browsed; nothing without one.
    void go(const std::vector<std::string>& path);
    // A click on an entry's tick.
    void toggle(const SnapshotBrowser::Item& item);
    // Asks the model for a preview of a file.
    void lookAt(const SnapshotBrowser::Item& item);
    static QString tickLabel(RestoreSelection::Ticked ticked);
    // The selection after a click on the tick of `path`: a chosen path is unchosen (the
    // last one leaves nothing chosen, never everything), an uncovered one chosen, and
    // while everything is chosen the path becomes the only one; an entry inside a chosen
    // folder stays as it is (the selection cannot leave out part of a folder).
    static RestoreSelection toggled(RestoreSelection selection,
                                    const std::vector<std::string>& path);

    QListView* list() const { return list_; }
    // The preview sheet shown over this one, when one is.
    QDialog* lookSheet() const { return look_; }

private:
    void drawBreadcrumb();
    void showLook();

    model::Looking& looking_;
    model::Restoring& restoring_;
    std::function<void()> dismiss_;
    QHBoxLayout* breadcrumb_;
    RowsModel* rows_;
    QListView* list_;
    ElidedLine* footer_;
    QPointer<QDialog> look_;
};

}  // namespace tandrel::views
