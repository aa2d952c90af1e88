/*
 * Shows one folder of a backup as rows that can be ticked, opened or looked at, under a breadcrumb
 * of the path. The rows hold no copy of the entries: the list's model and its delegate read them
 * from Looking and the ticks from Restoring each time. Clicks found by the delegate and keys from
 * the list lead to the same two actions, which change those models and not the widgets. Their
 * signals then redraw the breadcrumb, the rows, the footer sentence and the preview dialog, so a
 * change made elsewhere shows here as well.
 */
#include "app/ui/sheets/BrowseSheet.hpp"

#include "app/model/looking/Looking.hpp"
#include "app/model/looking/Restoring.hpp"
#include "app/ui/sheets/LookSheet.hpp"
#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/ElidedLine.hpp"
#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/Layout.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/RowList.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Style.hpp"
#include "app/ui/widgets/Text.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tandrel::views {
namespace {

using BrowseItem = SnapshotBrowser::Item;
using Ticked = RestoreSelection::Ticked;

// Symbol and colour travel together, so that a state cannot be drawn with the colour of another.
struct TickLook {
    const char* symbol;
    QColor colour;
};

// A value that matches no case ends as the empty square, like `no`.
TickLook tickLook(Ticked ticked) {
    switch (ticked) {
        case Ticked::yes:
            return {"checkmark.square.fill", ui::Style::accent()};
        case Ticked::partly:
            return {"minus.square.fill", ui::Style::accent()};
        case Ticked::no:
            break;
    }
    return {"square", secondaryColour()};
}

// Said in place of the size: nothing of the item is in the backup.
QString unreadableNote(const BrowseItem& item) {
    return item.isDirectory ? fixedText("Folder could not be read")
                            : fixedText("Could not be read");
}

// What stands where a file's size does: why nothing was kept, where a link leads, or the
// size; nothing for a folder or for what has no content (a pipe, a socket, a device).
QString sizeNote(const BrowseItem& item) {
    // The order of the tests decides: an unreadable item says so even if it is a link or a folder,
    // and a link shows its target even if it also counts as a folder.
    if (item.unreadable) return unreadableNote(item);
    if (item.linkTarget) return qt(localized("link to %@", {*item.linkTarget}));
    if (item.isDirectory || item.isSpecial) return {};
    return qt(Phrasing::bytes(item.size));
}

// Painting and hit testing both take the title from here, so the button drawn and the area that
// answers have the same width.
QString rowButtonTitle(const BrowseItem& item) {
    return item.isDirectory ? fixedText("Open") : fixedText("Look");
}

// One entry: tick, kind, name, size (files), then "Open" or "Look".
class EntryDelegate final : public RowDelegate {
public:
    // The two callbacks carry the row's actions out to the sheet; the delegate itself changes
    // neither model.
    EntryDelegate(model::Looking& looking, model::Restoring& restoring,
                  std::function<void(const BrowseItem&)> toggle,
                  std::function<void(const BrowseItem&)> act)
        : RowDelegate(30),
          looking_(looking),
          restoring_(restoring),
          toggle_(std::move(toggle)),
          act_(std::move(act)) {}

    // Used for drawing the tick and for finding clicks on it. In a row starting at x 0 it covers 4
    // to 25, the kind symbol starts at 36 and the name at 62.
    static QRect tickArea(const QRect& row) { return {row.x() + 4, row.y(), 22, row.height()}; }
    // An item that could not be read has nothing to open or look at: no button.
    static QRect actionArea(const QRect& row, const BrowseItem& item) {
        // The width of zero contains no point, so no click hits it, while its left edge still
        // tells paint where the text may end.
        if (item.unreadable) return {row.right() - 6, row.y(), 0, row.height()};
        return buttonRect(row, row.right() - 6, rowButtonTitle(item));
    }

    // Lays out the row from both ends: tick and kind from the left, button and size from the
    // right, and the name in what remains between them.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto& items = looking_.browseItems();
        // The entries are read live and may already be fewer than the rows the view still knows,
        // until the model is reset.
        if (index.row() >= static_cast<int>(items.size())) return;
        const BrowseItem& item = items[static_cast<std::size_t>(index.row())];
        markCurrent(painter, option);
        const QRect row = option.rect;
        const TickLook tick = tickLook(restoring_.restoreSelection().tick(item.path));
        symbol(painter, tickArea(row), tick.symbol, 16, tick.colour);
        symbol(painter, QRect(row.x() + 36, row.y(), 16, row.height()),
               item.isDirectory ? "folder" : "doc", 14, secondaryColour());
        const QRect action = actionArea(row, item);
        if (!item.unreadable) button(painter, action, rowButtonTitle(item), option.widget);
        // The right end of the free space, moved left as parts are placed. In an unreadable row
        // from x 0, 500 wide, it starts at 483; a note 90 wide is drawn from 393, and the name
        // then ends at 383.
        int nameEnd = action.left() - 10;
        if (const QString size = sizeNote(item); !size.isEmpty()) {
            const QFont font = roleFont(FontRole::caption);
            // A long link target gives way to the name: cut in the middle, at most
            // two fifths of the row.
            const int sizeWidth = std::min(textWidth(size, font), row.width() * 2 / 5);
            line(painter, QRect(nameEnd - sizeWidth, row.y(), sizeWidth, row.height()), size, font,
                 secondaryColour(), Qt::AlignRight | Qt::AlignVCenter, Qt::ElideMiddle);
            nameEnd -= sizeWidth + 10;
        }
        const int nameStart = row.x() + 62;
        // In a narrow row the end can fall before the start; the width is then held at zero rather
        // than negative.
        line(painter, QRect(nameStart, row.y(), std::max(nameEnd - nameStart, 0), row.height()),
             qt(item.name), roleFont(FontRole::body), option.palette.color(QPalette::Text));
    }

    // Acts on the release of the button, within the same areas that paint uses. Returning false
    // leaves the event to the view, so a click elsewhere in the row has its usual effect.
    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (event->type() != QEvent::MouseButtonRelease) return false;
        const auto& items = looking_.browseItems();
        if (index.row() >= static_cast<int>(items.size())) return false;
        // A copy, because the action may open another folder and so replace the entries while the
        // item is still in use.
        const BrowseItem item = items[static_cast<std::size_t>(index.row())];
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        if (tickArea(option.rect).contains(at)) {
            toggle_(item);
            return true;
        }
        if (actionArea(option.rect, item).contains(at)) {
            act_(item);
            return true;
        }
        return false;
    }

private:
    model::Looking& looking_;
    model::Restoring& restoring_;
    std::function<void(const BrowseItem&)> toggle_;
    std::function<void(const BrowseItem&)> act_;
};

// Qt reads & in a button's text as a shortcut mark, so the shown title goes through literalTitle,
// while the accessible name is given as it is. Without auto-default, Return in a dialog does not
// press a breadcrumb.
QPushButton* linkButton(const QString& title, const char* name) {
    auto* button = new QPushButton(literalTitle(title));
    button->setObjectName(QString::fromLatin1(name));
    button->setAccessibleName(title);
    button->setAutoDefault(false);
    button->setFont(roleFont(FontRole::callout));
    linkStyle(button, 0);
    return button;
}

}  // namespace

// The model's functions capture Looking and Restoring by reference and look the entries up at each
// call, so a reset or restyle is enough to show new data. Both models must outlive the sheet.
BrowseSheet::BrowseSheet(model::Looking& looking, model::Restoring& restoring,
                         std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent),
      looking_(looking),
      restoring_(restoring),
      dismiss_(std::move(dismiss)),
      breadcrumb_(new QHBoxLayout),
      rows_(new RowsModel(
          [&looking] { return static_cast<int>(looking.browseItems().size()); },
          [&looking, &restoring](int row, int role) -> QVariant {
              const BrowseItem& item = looking.browseItems()[static_cast<std::size_t>(row)];
              if (role == Qt::DisplayRole) return qt(item.name);
              // A row is painted as a whole, so what its symbols say has to be put in words. A
              // ticked file reads "notes.txt, Selected"; an unreadable folder reads "Docs, Folder
              // could not be read, Not selected". Ordinary sizes are left out.
              if (role == Qt::AccessibleTextRole)
                  return qt(item.name) + QStringLiteral(", ") +
                         (item.unreadable || item.linkTarget ? sizeNote(item) + QStringLiteral(", ")
                                                             : QString()) +
                         tickLabel(restoring.restoreSelection().tick(item.path));
              return {};
          },
          this)),
      list_(nullptr),
      footer_(new ElidedLine) {
    setObjectName(QStringLiteral("browseSheetContent"));
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);

    column->addWidget(sheetTitle(fixedText("Choose what to get back"), "browseTitle"));

    breadcrumb_->setSpacing(6);
    breadcrumb_->setContentsMargins(0, 0, 0, 0);
    auto* crumbs = new QWidget;
    crumbs->setObjectName(QStringLiteral("breadcrumb"));
    crumbs->setLayout(breadcrumb_);
    column->addWidget(crumbs);

    // Shared by the mouse, through the delegate, and by the keyboard, so both do the same.
    const auto toggleItem = [this](const BrowseItem& item) { toggle(item); };
    const auto act = [this](const BrowseItem& item) {
        // Such a row has no button to click, but Return still reaches this action.
        if (item.unreadable) return;
        if (item.isDirectory)
            go(item.path);
        else
            lookAt(item);
    };
    list_ =
        rowList(rows_, new EntryDelegate(looking_, restoring_, toggleItem, act), 320, "browseList");
    // The keyboard's way to the same actions: Space ticks the current entry, Return
    // opens or looks at it.
    answerRowKeys(list_, [this, toggleItem, act](int row, int key) {
        const auto& items = looking_.browseItems();
        if (row >= static_cast<int>(items.size())) return false;
        // Copied for the same reason as in the delegate: the action may replace the entries.
        const BrowseItem item = items[static_cast<std::size_t>(row)];
        // A key other than Space that arrives here opens or looks.
        if (key == Qt::Key_Space)
            toggleItem(item);
        else
            act(item);
        return true;
    });
    column->addWidget(list_);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(6);
    auto* getting = new QLabel(fixedText("Getting back"));
    getting->setFont(roleFont(FontRole::callout));
    footer->addWidget(getting);
    footer_->setObjectName(QStringLiteral("browseSelectionSentence"));
    footer_->setFont(roleFont(FontRole::callout));
    QPalette faint = footer_->palette();
    faint.setColor(QPalette::WindowText, secondaryColour());
    footer_->setPalette(faint);
    footer->addWidget(footer_, 1);
    auto* done = closingButton(fixedText("Done"), "browseDoneButton", this, dismiss_);
    prominent(done);
    footer->addWidget(done);
    column->addLayout(footer);

    // The path and the entries have signals of their own, so the breadcrumb can change before the
    // new rows are there.
    connect(&looking_, &model::Looking::browsingChanged, this, &BrowseSheet::drawBreadcrumb);
    connect(&looking_, &model::Looking::browseItemsChanged, rows_, &RowsModel::reset);
    connect(&restoring_, &model::Restoring::restoreSelectionChanged, this, [this] {
        // A tick changes how rows look, not which rows there are, so they are restyled and not
        // reset. One tick can change several rows, as a selection of everything narrows to a
        // single entry.
        rows_->restyle();
        footer_->setFullText(qt(restoring_.restoreSelection().sentence()));
    });
    connect(&looking_, &model::Looking::lookChanged, this, &BrowseSheet::showLook);
    // The signals tell only of later changes, so the breadcrumb and the footer are filled once by
    // hand.
    drawBreadcrumb();
    footer_->setFullText(qt(restoring_.restoreSelection().sentence()));
}

// The spoken counterpart of tickLook; the two have to tell the same states apart.
QString BrowseSheet::tickLabel(Ticked ticked) {
    switch (ticked) {
        case Ticked::yes:
            return fixedText("Selected");
        case Ticked::partly:
            return fixedText("Partially selected");
        case Ticked::no:
            break;
    }
    return fixedText("Not selected");
}

// Rebuilt in full when the path changes. For the path home, photos it shows Top / home / photos,
// each name a button.
void BrowseSheet::drawBreadcrumb() {
    clearLayout(breadcrumb_);
    auto* top = linkButton(fixedText("Top"), "breadcrumbTop");
    // The empty path stands for the top of the backup.
    connect(top, &QPushButton::clicked, this, [this] { go({}); });
    breadcrumb_->addWidget(top);
    const auto& path = looking_.browsing();
    for (std::size_t i = 0; i < path.size(); ++i) {
        auto* slash = new QLabel(QStringLiteral("/"));
        slash->setObjectName(QStringLiteral("breadcrumbSlash"));
        slash->setFont(roleFont(FontRole::callout));
        QPalette faint = slash->palette();
        faint.setColor(QPalette::WindowText, secondaryColour());
        slash->setPalette(faint);
        breadcrumb_->addWidget(slash);
        auto* part = linkButton(qt(path[i]), "breadcrumbPart");
        // The path as it is when clicked, cut after this component.
        connect(part, &QPushButton::clicked, this, [this, i] {
            // With home, photos, 2024 open, the button at index 1 goes to home, photos. The check
            // covers a path that has become shorter than it was when the button was drawn.
            const auto& now = looking_.browsing();
            if (i < now.size())
                go(std::vector<std::string>(now.begin(),
                                            now.begin() + static_cast<std::ptrdiff_t>(i) + 1));
        });
        breadcrumb_->addWidget(part);
    }
    breadcrumb_->addStretch(1);
}

// Stays within the snapshot being browsed and does nothing when there is none. The list is
// scrolled up first, so that the new folder starts at its first entry instead of where the last
// one was left.
void BrowseSheet::go(const std::vector<std::string>& path) {
    const auto snapshot = looking_.browsingSnapshot();
    if (!snapshot) return;
    list_->scrollToTop();
    looking_.browse(path, *snapshot);
}

// Works on its own copy and returns it, leaving the caller to compare. With A and B listed,
// toggling A leaves B; toggling B as well leaves nothing selected. From everything, toggling A
// leaves just A. An entry that is wanted without being listed itself comes back unchanged, since
// there is nothing to remove and nothing to add.
RestoreSelection BrowseSheet::toggled(RestoreSelection selection,
                                      const std::vector<std::string>& path) {
    const bool chosen =
        std::find(selection.paths.begin(), selection.paths.end(), path) != selection.paths.end();
    if (chosen) {
        selection.remove(path);
        // Unticking what was ticked never turns into the whole backup.
        if (selection.paths.empty()) selection = RestoreSelection::nothing();
    } else if (selection.isEverything() || !selection.wants(path)) {
        // From everything, a tick narrows the selection to this entry.
        selection.add(path);
    }
    return selection;
}

// An unchanged selection is not set again, so it causes no needless redrawing. The rows and the
// footer follow the model's signal, not this call.
void BrowseSheet::toggle(const BrowseItem& item) {
    RestoreSelection next = toggled(restoring_.restoreSelection(), item.path);
    if (next != restoring_.restoreSelection()) restoring_.setRestoreSelection(std::move(next));
}

void BrowseSheet::lookAt(const BrowseItem& item) {
    if (item.isDirectory) return;
    looking_.look(item);
}

// Brings the dialog in line with Looking's current preview: closes it when there is none, replaces
// it when one is already open, and otherwise opens one. Closing by any way clears the preview in
// the model first and ends up here, so the dialog is taken down in this one place.
void BrowseSheet::showLook() {
    const auto& look = looking_.look();
    if (!look) {
        if (look_) {
            // look_ is cleared and the connection cut before done, because done emits finished,
            // whose handler would clear the preview again and come back here for the same dialog.
            QDialog* closing = look_;
            look_ = nullptr;
            closing->disconnect(this);
            closing->done(QDialog::Accepted);
            // Deferred, as this can run inside a signal of the dialog itself or a callback of the
            // sheet in it.
            closing->deleteLater();
        }
        return;
    }
    // The old dialog must be cut off before it goes: its finished handler would clear the preview
    // that has just been set.
    if (look_) {
        // Another file's preview replaces the one shown.
        look_->disconnect(this);
        look_->hide();
        look_->deleteLater();
        look_ = nullptr;
    }
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("lookSheetDialog"));
    dialog->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // The callback only clears the preview in the model; the signal that follows leads to
    // showLook, which takes the dialog away.
    layout->addWidget(new LookSheet(*look, [this] { looking_.setLook(std::nullopt); }));
    // Closed by Escape or the window's own button: the preview is over too.
    connect(dialog, &QDialog::finished, this, [this] { looking_.setLook(std::nullopt); });
    // Set before the dialog opens, so that a change of the preview from then on finds it. open
    // returns at once, and the dialog blocks its parent window without holding up this call.
    look_ = dialog;
    dialog->open();
}

}  // namespace tandrel::views
