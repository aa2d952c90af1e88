/*
 * Lets the user look for a file by part of its name across the backups and pick a match to bring
 * back. The typed text goes to the model's search; its signals then reset the row model and redraw
 * the status lines. Rows hold no copy of the matches: the row model, the delegate and the key
 * handler each read the live result list by row number. A click on a row's button and a key press
 * on the current row both end in restore(), which asks for a folder, dismisses the sheet and
 * queues the restore on the model.
 */
#include "app/ui/sheets/SearchSheet.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/DateFormats.hpp"
#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/RowList.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"
#include "core/model/HistorySearch.hpp"
#include "core/wording/Phrasing.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tandrel::views {
namespace {

using Match = DeletedFileSearch::Match;

QString getItBack() {
    return fixedText("Get It Back");
}

QString notInTheLatest() {
    return fixedText("Not in the latest backup");
}

// One match: symbol, name over its subtitle, "not in the latest backup", size, button.
class MatchDelegate final : public RowDelegate {
public:
    MatchDelegate(const SearchSheet& sheet, model::Looking& looking,
                  std::function<void(const Match&)> restore)
        : RowDelegate(40), sheet_(sheet), looking_(looking), restore_(std::move(restore)) {}

    // Shared by paint() and editorEvent(), so the area that answers a click is the one where the
    // button was drawn. Both must pass the unshifted option.rect.
    static QRect actionArea(const QRect& row) {
        return buttonRect(row, row.right() - 6, getItBack());
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto& matches = looking_.searchResults();
        // The results are read live, so an index made before the list shrank can point past its
        // end; such a row is left blank.
        if (index.row() >= static_cast<int>(matches.size())) return;
        const Match& match = matches[static_cast<std::size_t>(index.row())];
        markCurrent(painter, option);
        // Moves the left edge alone; the right edge stays that of option.rect.
        const QRect row = option.rect.adjusted(6, 0, 0, 0);
        // Being gone outranks being a folder: a deleted folder gets the clock, not the folder
        // symbol.
        if (match.isGone)
            symbol(painter, QRect(row.x(), row.y(), 16, row.height()), "clock.arrow.circlepath", 16,
                   attentionColour());
        else
            symbol(painter, QRect(row.x(), row.y(), 16, row.height()),
                   match.isFolder ? "folder" : "doc", 16, secondaryColour());
        const QRect action = actionArea(option.rect);
        button(painter, action, getItBack(), option.widget);
        const QFont caption = roleFont(FontRole::caption);
        const QFont body = roleFont(FontRole::body);
        const int nameHeight = QFontMetrics(body).height();
        const int subtitleHeight = QFontMetrics(caption).height();
        // Centres the two text lines, with 2 pixels between them, as one block. In a row 40 high
        // with font heights 17 and 14, 7 pixels are left over; integer division puts 3 above and 4
        // below.
        const int top = row.y() + (row.height() - nameHeight - 2 - subtitleHeight) / 2;
        // The size and the gone note stand on the name's line, so the subtitle below has
        // the row's width up to the button: its folder and date stay whole.
        const QRect nameLine(row.x(), top, row.width(), nameHeight);
        const int beforeButton = action.left() - 10;
        // The name line is filled from the right, and `end` is where the next item must stop. With
        // the button's limit at 460, a size 50 wide takes 410 to 460 and moves `end` to 400; a
        // gone note 130 wide then takes 270 to 400 and moves it to 260. The name gets what
        // remains.
        int end = beforeButton;
        // A folder's recorded size says nothing of what it holds: it shows none.
        if (!match.isFolder) {
            const QString size = qt(Phrasing::bytes(match.size));
            const int sizeWidth = textWidth(size, caption);
            line(painter, QRect(end - sizeWidth, nameLine.y(), sizeWidth, nameHeight), size,
                 caption, secondaryColour(), Qt::AlignRight | Qt::AlignVCenter);
            end -= sizeWidth + 10;
        }
        if (match.isGone) {
            const int goneWidth = textWidth(notInTheLatest(), caption);
            line(painter, QRect(end - goneWidth, nameLine.y(), goneWidth, nameHeight),
                 notInTheLatest(), caption, attentionColour(), Qt::AlignRight | Qt::AlignVCenter);
            end -= goneWidth + 10;
        }
        // The symbol's 16 pixels and a gap of 10. Both text lines begin here.
        const int start = row.x() + 26;
        // Wide notes in a narrow row can push `end` left of `start`; the width then becomes 0
        // instead of negative.
        line(painter, QRect(start, top, std::max(end - start, 0), nameHeight), qt(match.name()),
             body, option.palette.color(QPalette::Text));
        // Measured to `beforeButton`, not `end`, since nothing else stands on this line. Eliding
        // in the middle keeps the start of the folder and the date at the end.
        line(painter,
             QRect(start, top + nameHeight + 2, std::max(beforeButton - start, 0), subtitleHeight),
             sheet_.rowSubtitle(match), caption, secondaryColour(),
             Qt::AlignLeft | Qt::AlignVCenter, Qt::ElideMiddle);
    }

    // Acts on the release of the mouse, and answers true just when the release fell on the button
    // and a restore was asked for. Everything else is answered with false, which leaves it to the
    // view.
    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (event->type() != QEvent::MouseButtonRelease) return false;
        const auto& matches = looking_.searchResults();
        if (index.row() >= static_cast<int>(matches.size())) return false;
        if (!actionArea(option.rect)
                 .contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
            return false;
        // A copy: the list may change under the folder panel.
        const Match match = matches[static_cast<std::size_t>(index.row())];
        restore_(match);
        return true;
    }

private:
    // References, not copies: the sheet and the model's search must both outlive the delegate.
    const SearchSheet& sheet_;
    model::Looking& looking_;
    std::function<void(const Match&)> restore_;
};

// Down in the search field goes on to the matches, as in the desktop's own search
// boxes, rather than leaving them to two presses of Tab.
class OnToTheMatches final : public QObject {
public:
    OnToTheMatches(QListView* list, QObject* parent) : QObject(parent), list_(list) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Returning false passes the key on to the field, so typing and editing work as usual;
        // true further down swallows it.
        if (key != Qt::Key_Down && key != Qt::Key_PageDown) return false;
        if (list_->model()->rowCount() == 0) return false;
        list_->setFocus(Qt::TabFocusReason);
        // A row that is already current stays so, and coming back from the field returns to the
        // same match.
        if (!list_->currentIndex().isValid()) list_->setCurrentIndex(list_->model()->index(0, 0));
        return true;
    }

private:
    QListView* list_;
};

}  // namespace

// The widgets are created without a parent and gain one when the layouts take them, so they are
// deleted with the sheet. The list needs the row model, and the field's event filter needs the
// list, which fixes the order in which they are made.
SearchSheet::SearchSheet(model::ProtectionModel& model, qtplatform::FileDialogs dialogs,
                         std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent),
      model_(model),
      looking_(model.looking()),
      dialogs_(std::move(dialogs)),
      dismiss_(std::move(dismiss)),
      query_(new QLineEdit),
      search_(new QPushButton(fixedText("Search"))),
      progress_(new QWidget),
      progressText_(new Sentence({}, FontRole::callout, secondaryColour())),
      nothing_(new Sentence(fixedText("Nothing matching that is in any backup here. It may be in "
                                      "a backup at another location."),
                            FontRole::callout, secondaryColour())),
      rows_(new RowsModel([this] { return static_cast<int>(looking_.searchResults().size()); },
                          [this](int row, int role) -> QVariant {
                              const Match& match =
                                  looking_.searchResults()[static_cast<std::size_t>(row)];
                              if (role == Qt::DisplayRole) return qt(match.name());
                              // The rows are painted, so a screen reader gets in words what the
                              // symbol and colour show. A deleted folder is announced as both,
                              // though its symbol shows just the first.
                              if (role == Qt::AccessibleTextRole) {
                                  QString text =
                                      qt(match.name()) + QStringLiteral(", ") + rowSubtitle(match);
                                  if (match.isGone) text += QStringLiteral(", ") + notInTheLatest();
                                  if (match.isFolder)
                                      text += QStringLiteral(", ") + fixedText("a folder");
                                  return text;
                              }
                              return {};
                          },
                          this)),
      list_(nullptr) {
    setObjectName(QStringLiteral("searchSheetContent"));
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    // Leaves 620 - 2 * 24 = 572 pixels for the content.
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->addWidget(sheetTitle(fixedText("Find a file"), "searchTitle"));
    column->addWidget(new Sentence(
        fixedText("Searches every backup you have here, including the ones from before a file "
                  "was deleted. The newest are read first, so recent files appear while the "
                  "rest are still being looked through."),
        FontRole::body, secondaryColour()));

    auto* row = new QHBoxLayout;
    query_->setObjectName(QStringLiteral("searchField"));
    query_->setPlaceholderText(fixedText("Part of the file's name"));
    query_->setAccessibleName(fixedText("Part of the file's name"));
    connect(query_, &QLineEdit::textChanged, this, &SearchSheet::redrawStatus);
    connect(query_, &QLineEdit::returnPressed, this, &SearchSheet::startSearch);
    row->addWidget(query_, 1);
    search_->setObjectName(QStringLiteral("searchButton"));
    // In a dialog, Return would otherwise also click this button, on top of the field's
    // returnPressed.
    search_->setAutoDefault(false);
    connect(search_, &QPushButton::clicked, this, &SearchSheet::startSearch);
    row->addWidget(search_);
    column->addLayout(row);

    progress_->setObjectName(QStringLiteral("searchProgress"));
    auto* progressLine = new QHBoxLayout(progress_);
    progressLine->setContentsMargins(0, 0, 0, 0);
    progressLine->setSpacing(8);
    auto* spinner = new QProgressBar;
    spinner->setRange(0, 0);  // no known end: it only says that work goes on
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 10);
    progressLine->addWidget(spinner);
    progressText_->setObjectName(QStringLiteral("searchProgressText"));
    progressLine->addWidget(progressText_, 1);
    column->addWidget(progress_);
    nothing_->setObjectName(QStringLiteral("searchNothing"));
    column->addWidget(nothing_);

    list_ = rowList(
        rows_, new MatchDelegate(*this, looking_, [this](const Match& match) { restore(match); }),
        280, "matchList");
    // The keyboard's way to "Get It Back": Return, Enter or Space on the current match.
    answerRowKeys(list_, [this](int row, int) {
        const auto& matches = looking_.searchResults();
        if (row >= static_cast<int>(matches.size())) return false;
        // A copy: the list may change under the folder panel.
        const Match match = matches[static_cast<std::size_t>(row)];
        restore(match);
        return true;
    });
    column->addWidget(list_);
    query_->installEventFilter(new OnToTheMatches(list_, this));

    column->addLayout(
        trailingButtons({closingButton(fixedText("Done"), "searchDoneButton", this, dismiss_)}));
    // Height the wrapped sentences do not take stays below the buttons, never between
    // the lines.
    column->addStretch(1);

    connect(&looking_, &model::Looking::searchResultsChanged, rows_, &RowsModel::reset);
    // Row subtitles take their dates from the summary's snapshots, so a new summary can change
    // their text while the matches stay the same.
    connect(&model_, &model::ProtectionModel::summaryChanged, rows_, &RowsModel::restyle);
    for (auto signal :
         {&model::Looking::isSearchingChanged, &model::Looking::searchedBackupsChanged,
          &model::Looking::totalBackupsChanged, &model::Looking::searchResultsChanged})
        connect(&looking_, signal, this, &SearchSheet::redrawStatus);
    // Sets the first state: until this runs, neither status line has been hidden.
    redrawStatus();
    query_->setFocus();
}

void SearchSheet::startSearch() {
    // One search at a time: Return while one runs starts nothing.
    if (looking_.isSearching()) return;
    looking_.search(query_->text().toStdString());
}

// The folder panel comes first, while the sheet is still there to be its parent, and cancelling it
// leaves the sheet open with its matches. After dismiss_() nothing here touches a member except
// model_, which the timer's callback takes by reference along with its own copies of the match and
// folder.
void SearchSheet::restore(const Match& match) {
    if (!dialogs_.chooseFolderTo) return;
    const auto folder =
        dialogs_.chooseFolderTo(this, fixedText("Restore Here"),
                                fixedText("The file goes into a new folder inside this one."));
    if (!folder || folder->isEmpty()) return;
    const std::string parent = folder->toStdString();
    if (dismiss_) dismiss_();
    // Started once the sheet has gone; it outlives the sheet.
    QTimer::singleShot(
        0, &model_, [&model = model_, match, parent] { model.restoring().restore(match, parent); });
}

QString SearchSheet::rowSubtitle(const Match& match) const {
    QStringList parts;
    // Leaves out the last part, the item's own name: Users, ann, a.txt gives "Users/ann". Writing
    // i + 1 < size() keeps an empty path from wrapping the unsigned size around.
    for (std::size_t i = 0; i + 1 < match.path.size(); ++i)
        parts << qt(match.path[i]);
    const QString folder = parts.join(QLatin1Char('/'));
    std::optional<Date> seen;
    // The match knows a backup's id, not its date, so the date is looked up in the summary. If the
    // id is missing from there, the subtitle is the folder alone.
    if (const auto id = match.lastSeenIn()) {
        for (const auto& snapshot : model_.summary().snapshots)
            if (snapshot.id == *id) {
                seen = snapshot.createdAt;
                break;
            }
    }
    if (!seen) return folder;
    const QString date = fixedText("From the backup made ") + DateFormats::timestamp(*seen);
    return folder.isEmpty() ? date : folder + QStringLiteral(" \u00B7 ") + date;
}

void SearchSheet::redrawStatus() {
    const bool searching = looking_.isSearching();
    search_->setEnabled(!searching && !query_->text().isEmpty());
    progressText_->setText(
        qt(HistorySearch::progress(looking_.searchedBackups(), looking_.totalBackups())));
    // Shown after a full search without matches: 3 of 5 backups read is not enough. The test for
    // at least one backup matters because 0 of 0 would otherwise pass as complete.
    const bool nothingFound = !searching && !query_->text().isEmpty() &&
                              looking_.searchResults().empty() && looking_.totalBackups() >= 1 &&
                              looking_.searchedBackups() >= looking_.totalBackups();
    // Must be worked out before the setVisible() calls below, as it compares the old state with
    // the new. isHidden() is used because isVisible() is also false whenever the window itself is
    // not showing.
    const bool resized = progress_->isHidden() == searching || nothing_->isHidden() == nothingFound;
    progress_->setVisible(searching);
    nothing_->setVisible(nothingFound);
    // The sheet's window grows for a status line; it shrinks again once the line goes.
    if (resized && window() != this)
        QTimer::singleShot(0, window(), [sheet = window()] { sheet->adjustSize(); });
}

}  // namespace tandrel::views
