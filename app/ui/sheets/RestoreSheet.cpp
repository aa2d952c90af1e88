/*
 * Lets a person pick a version and what to take from it, then hands both to the model to restore.
 * The constructor picks a default version and calls redraw(), which rebuilds the list, the warning
 * and the mode row from the model and then fits the list to the screen. Model signals lead back to
 * redraw(), or to the mode row alone when just the selection of files changed. The chosen version
 * lives here in chosen_, while the selection of files lives in model_.restoring(), which the
 * browse sheet is given too. start() asks for a folder, dismisses the sheet and queues the restore
 * on the model.
 */
#include "app/ui/sheets/RestoreSheet.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/ui/panes/overview/OverviewStatus.hpp"
#include "app/ui/sheets/BrowseSheet.hpp"
#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/DateFormats.hpp"
#include "app/ui/widgets/FittedSheet.hpp"
#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/Layout.hpp"
#include "app/ui/widgets/RoundedPanel.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Style.hpp"
#include "app/ui/widgets/Symbols.hpp"
#include "app/ui/widgets/Text.hpp"
#include "core/wording/Phrasing.hpp"

#include <QAbstractButton>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tandrel::views {
namespace {

using model::SnapshotRow;

// Whether a version's own notes already say that something is wrong with it.
bool notesWarn(const SnapshotRow& version) {
    // Decides two things: whether a row's notes take the attention colour, and whether
    // rowWarning() stays silent because the notes already warn. Any unknown flag counts as a
    // warning, whatever the known ones say.
    return !version.unknown().empty() ||
           SnapshotFlags::severity(version.known()) == FlagSeverity::warning;
}

QString fileCount(const SnapshotRow& version) {
    return qt(Phrasing::count(version.files, "file"));
}

QLabel* line(const QString& text, FontRole role, const QColor& colour, const char* name) {
    auto* label = new Sentence(text, role, colour);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// One version: a plain button whose whole width chooses it.
class VersionRow final : public QAbstractButton {
public:
    VersionRow(const SnapshotRow& version, bool isNewest, bool chosen,
               const std::optional<QString>& warning)
        : id_(version.id) {
        setObjectName(QStringLiteral("versionRow"));
        setCheckable(true);
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(RestoreSheet::accessibilityLabel(version, isNewest, warning));

        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 8, 0, 8);
        row->setSpacing(10);
        mark_ = symbolLabel("circle", 16, ui::Style::accent());
        row->addWidget(mark_);
        // Has to come after mark_ is made, since setChosen() draws into it.
        setChosen(chosen);

        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        auto* when = new QLabel(RestoreSheet::timestamp(version.createdAt));
        when->setObjectName(QStringLiteral("versionDate"));
        when->setTextFormat(Qt::PlainText);
        column->addWidget(when);
        if (isNewest) {
            auto* badge = new QLabel(fixedText("Most recent"));
            badge->setObjectName(QStringLiteral("mostRecentBadge"));
            badge->setTextFormat(Qt::PlainText);
            badge->setFont(roleFont(FontRole::caption));
            QColor fill = secondaryColour();
            fill.setAlphaF(0.15f);
            badge->setStyleSheet(
                QStringLiteral("QLabel { background: rgba(%1, %2, %3, %4); border-radius: 7px; "
                               "padding: 1px 6px; }")
                    .arg(fill.red())
                    .arg(fill.green())
                    .arg(fill.blue())
                    .arg(fill.alphaF()));
            column->addWidget(badge, 0, Qt::AlignLeft);
        }
        const QColor noteColour = notesWarn(version) ? attentionColour() : secondaryColour();
        for (const std::string& note : version.notes())
            column->addWidget(line(qt(note), FontRole::caption, noteColour, "versionNote"));
        if (warning)
            column->addWidget(line(*warning, FontRole::caption, attentionColour(), "rowWarning"));
        // Adding the column to the row's layout gives its labels this row as parent. The loop at
        // the end finds children by parentage, so it has to stay after this and the other
        // additions; a label it missed could take the press meant for the row.
        row->addLayout(column, 1);

        auto* change =
            line(qt(version.change()), FontRole::callout, secondaryColour(), "versionChange");
        change->setWordWrap(false);
        change->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(change);
        auto* count = line(fileCount(version), FontRole::callout, secondaryColour(), "fileCount");
        count->setWordWrap(false);
        count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Short counts still take 66 pixels, so the counts, and the changes to their left, line up
        // from row to row.
        count->setMinimumWidth(66);
        row->addWidget(count);
        // The labels are for the eye only: presses reach the row.
        for (QWidget* child : findChildren<QWidget*>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    const SnapshotID& id() const { return id_; }
    // Marked in place, so that choosing leaves the list where it was scrolled to.
    void setChosen(bool chosen) {
        setChecked(chosen);
        mark_->setPixmap(Symbols::pixmap(chosen ? "largecircle.fill.circle" : "circle", 16,
                                         ui::Style::accent()));
        mark_->setObjectName(QString::fromLatin1(chosen ? "chosenMark" : "unchosenMark"));
    }

protected:
    // A press chooses; it never unchooses.
    void nextCheckState() override {}
    // The labels paint themselves as child widgets, so all that is left to draw here is the focus
    // frame. A one-pixel outline of a rectangle 100 wide would put its right edge at x = 100, just
    // outside the row; taking one off the width and height keeps it at 99 and visible.
    void paintEvent(QPaintEvent*) override {
        if (!hasFocus()) return;
        QPainter painter(this);
        QPen pen(ui::Style::accent());
        pen.setWidth(1);
        painter.setPen(pen);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    SnapshotID id_;
    QLabel* mark_;
};

// The browse sheet over the restore sheet, until its "Done" or Escape.
QDialog* browseSheet(model::ProtectionModel& model, QWidget* over,
                     const std::function<void()>& dismiss) {
    auto* dialog = new QDialog(over);
    dialog->setObjectName(QStringLiteral("browseSheet"));
    dialog->setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new BrowseSheet(model.looking(), model.restoring(), dismiss));
    // Escape ends in rejected(), which does not pass through BrowseSheet, so it is tied to the
    // same callback. Both ways out then reach setBrowsing(false).
    QObject::connect(dialog, &QDialog::rejected, dialog, [dismiss] { dismiss(); });
    return dialog;
}

}  // namespace

RestoreSheet::RestoreSheet(model::ProtectionModel& model, qtplatform::FileDialogs dialogs,
                           std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent),
      model_(model),
      dialogs_(std::move(dialogs)),
      dismiss_(std::move(dismiss)),
      versions_(new QScrollArea(this)),
      warning_(warningLine(newestBackupWarning(), this)),
      modeHolder_(new QVBoxLayout),
      restore_(new QPushButton(fixedText("Choose Folder and Restore..."), this)) {
    setObjectName(QStringLiteral("restoreSheet"));
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    // fitList() counts the 24 at each side and at top and bottom as 48, so a change here has to be
    // made there as well. The spacing it reads from the layout.
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);

    column->addWidget(sheetTitle(fixedText("Get your files back"), "restoreSheetTitle"));
    column->addWidget(new Sentence(fixedText("Your files are put into a new folder. Nothing "
                                             "already on this computer is changed or replaced."),
                                   FontRole::body, secondaryColour()));

    versions_->setObjectName(QStringLiteral("versionList"));
    versions_->setWidgetResizable(true);
    versions_->setFrameShape(QFrame::NoFrame);
    versions_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    versions_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    versions_->viewport()->setAutoFillBackground(false);
    column->addWidget(versions_);

    warning_->setObjectName(QStringLiteral("newestBackupWarning"));
    column->addWidget(warning_);
    modeHolder_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(modeHolder_);

    auto* cancel = closingButton(fixedText("Cancel"), "cancelButton", this, dismiss_);
    restore_->setObjectName(QStringLiteral("chooseFolderAndRestoreButton"));
    prominent(restore_);
    connect(restore_, &QPushButton::clicked, this, &RestoreSheet::start);
    column->addLayout(trailingButtons({cancel, restore_}));

    // What shows when the sheet appears: the version chosen before, else the default.
    std::vector<SnapshotRow> newestFirst(model_.summary().snapshots.rbegin(),
                                         model_.summary().snapshots.rend());
    // Must be set before redraw() below: list() marks the matching row from it, and modeRow()
    // offers "Choose Files..." only when it holds a version. Afterwards just choose() changes it,
    // so a newer backup arriving while the sheet is open does not move the choice.
    chosen_ = defaultSelection(newestFirst, model_.restoring().newestBackupLooksHealthy());

    connect(&model_, &model::ProtectionModel::summaryChanged, this, &RestoreSheet::redraw);
    // A changed selection leaves the versions as they are, so the list is not rebuilt. It is
    // fitted again because the new mode row may differ in height.
    connect(&model_.restoring(), &model::Restoring::restoreSelectionChanged, this, [this] {
        redrawModeRow();
        fitList();
    });
    // This signal and the next lead to a full redraw, which asks newestBackupLooksHealthy() again
    // for the newest row's warning and for the line under the list.
    connect(&model_.maintenance(), &model::Maintenance::damageFoundChanged, this,
            &RestoreSheet::redraw);
    connect(&model_, &model::ProtectionModel::rollbackSuspectedChanged, this,
            &RestoreSheet::redraw);
    redraw();
}

RestoreSheet::~RestoreSheet() = default;

QString RestoreSheet::timestamp(Date date) {
    return DateFormats::precise(date);
}

QString RestoreSheet::newestBackupWarning() {
    static const QString text = fixedText("The most recent backup has something wrong with it.");
    return text;
}

// Steps back by one version only, and does not ask whether that one is healthy. With versions C,
// B, A, newest first, a healthy C gives C and an unhealthy C gives B. If C is the only version it
// is chosen even when unhealthy, and an empty list gives nothing, which leaves the restore button
// disabled.
std::optional<SnapshotID> RestoreSheet::defaultSelection(
    const std::vector<SnapshotRow>& newestFirst, bool newestLooksHealthy) {
    if (newestFirst.empty()) return std::nullopt;
    if (!newestLooksHealthy && newestFirst.size() >= 2) return newestFirst[1].id;
    return newestFirst.front().id;
}

std::optional<QString> RestoreSheet::rowWarning(const SnapshotRow& version, bool isNewest,
                                                bool newestLooksHealthy) {
    // Three cases need no extra line: an older version, a healthy newest one, and a newest one
    // whose own notes already carry a warning.
    if (!isNewest || newestLooksHealthy || notesWarn(version)) return std::nullopt;
    return newestBackupWarning();
}

// Follows the order on screen: date, "Most recent", notes, warning, change, count. Parts that do
// not apply are left out, so an older version without notes or warning reads as its date, its
// change and its count.
QString RestoreSheet::accessibilityLabel(const SnapshotRow& version, bool isNewest,
                                         const std::optional<QString>& extra) {
    QStringList parts{timestamp(version.createdAt)};
    if (isNewest) parts << fixedText("Most recent");
    for (const std::string& note : version.notes())
        parts << qt(note);
    if (extra) parts << *extra;
    parts << qt(version.change()) << fileCount(version);
    return parts.join(QStringLiteral(". "));
}

void RestoreSheet::choose(const SnapshotID& version) {
    // An empty chosen_ equals no version, so a first choice always gets past this. Pressing the
    // chosen row again stops here, and its mark stays because nextCheckState() does nothing.
    if (chosen_ == version) return;
    chosen_ = version;
    // The rows stay as they are, and the list where it was scrolled to.
    if (QWidget* shownList = versions_->widget())
        for (auto* row : shownList->findChildren<VersionRow*>())
            row->setChosen(row->id() == version);
    redrawModeRow();
}

QWidget* RestoreSheet::list(const std::vector<SnapshotRow>& newestFirst) {
    auto* box = new RoundedPanel(controlBackground(), {}, 8);
    box->setObjectName(QStringLiteral("versionBox"));
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(14, 0, 14, 0);
    rows->setSpacing(0);
    // Asked once for the whole list, so that each row is judged by the same answer.
    const bool healthy = model_.restoring().newestBackupLooksHealthy();
    for (std::size_t i = 0; i < newestFirst.size(); ++i) {
        const SnapshotRow& version = newestFirst[i];
        const bool isNewest = i == 0;
        auto* row = new VersionRow(version, isNewest, chosen_ == version.id,
                                   rowWarning(version, isNewest, healthy));
        // Copied for the click handler, which outlives this call; `version` refers into a vector
        // that redraw() drops when it returns.
        const SnapshotID id = version.id;
        connect(row, &QAbstractButton::clicked, this, [this, id] { choose(id); });
        rows->addWidget(row);
        // Dividers go between rows only: three versions get two.
        if (i + 1 < newestFirst.size()) rows->addWidget(midToneDivider());
    }
    return box;
}

QWidget* RestoreSheet::modeRow() {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("modeRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* restore = new QLabel(fixedText("Restore"));
    restore->setFont(roleFont(FontRole::callout));
    line->addWidget(restore);
    const RestoreSelection& selection = model_.restoring().restoreSelection();
    auto* what = new QLabel(qt(selection.sentence()));
    what->setObjectName(QStringLiteral("selectionSentence"));
    what->setTextFormat(Qt::PlainText);
    what->setFont(roleFont(FontRole::callout));
    QPalette faint = what->palette();
    // Nothing chosen needs the person: there is nothing to restore until they choose.
    faint.setColor(QPalette::WindowText,
                   selection.isNothing() ? attentionColour() : secondaryColour());
    what->setPalette(faint);
    line->addWidget(what);
    line->addStretch(1);
    if (chosen_) {
        auto* choose = smallButton(fixedText("Choose Files..."), "chooseFilesButton");
        connect(choose, &QPushButton::clicked, this, [this] {
            // The dialog opens now, and browse() runs on the next turn of the event loop. The
            // handler takes a copy of the version and a reference to the model itself, and the
            // timer hangs on the model, so the call needs nothing from this sheet.
            if (!chosen_) return;
            const SnapshotID version = *chosen_;
            QTimer::singleShot(0, &model_,
                               [&model = model_, version] { model.looking().browse({}, version); });
            setBrowsing(true);
        });
        line->addWidget(choose);
    }
    if (!model_.restoring().restoreSelection().isEverything()) {
        auto* everything = smallButton(fixedText("Everything"), "everythingButton");
        // An empty selection stands for everything, so this also takes the button away: the
        // model's change signal rebuilds the row, and an "everything" selection gets no such
        // button.
        connect(everything, &QPushButton::clicked, this,
                [this] { model_.restoring().setRestoreSelection({}); });
        line->addWidget(everything);
    }
    return row;
}

void RestoreSheet::redraw() {
    const auto& snapshots = model_.summary().snapshots;
    const std::vector<SnapshotRow> newestFirst(snapshots.rbegin(), snapshots.rend());
    // Redrawn rows keep the place the list was scrolled to.
    const int scrolled = versions_->verticalScrollBar()->value();
    // takeWidget() hands the old box over without deleting it, and deleteLater() disposes of it
    // once control is back in the event loop. Left in place, it would be deleted on the spot by
    // setWidget(). The scroll position is read before this, while the old content still defines
    // the range.
    if (QWidget* old = versions_->takeWidget()) old->deleteLater();
    versions_->setWidget(list(newestFirst));
    // Uses the same limit of two versions as defaultSelection(), so the line shows when there was
    // an older version to steer to. It is set before fitList(), which counts the line's height
    // only when it is visible.
    warning_->setVisible(!model_.restoring().newestBackupLooksHealthy() && newestFirst.size() >= 2);
    redrawModeRow();
    fitList();
    versions_->verticalScrollBar()->setValue(scrolled);
}

void RestoreSheet::redrawModeRow() {
    // The old row may hold the very button whose click led here, so it is deleted later, not at
    // once. Detaching it takes it out of the layout immediately, and fitList() then measures the
    // new row alone.
    if (mode_) {
        mode_->hide();
        mode_->setParent(nullptr);
        mode_->deleteLater();
    }
    mode_ = modeRow();
    modeHolder_->addWidget(mode_);
    // Enabled only with both a version and something to restore from it. This line runs whenever
    // the choice or the selection changes, because both paths end in this method.
    restore_->setEnabled(chosen_.has_value() && !model_.restoring().restoreSelection().isNothing());
}

void RestoreSheet::fitList() {
    // The list is as tall as its rows, unless that would push the buttons below the
    // screen: then it scrolls within what is left.
    QWidget* content = versions_->widget();
    // `width` is the class's constant 520, not QWidget::width(), so the result is 472 even before
    // the sheet has been laid out. Heights are asked for at that width because wrapped text grows
    // taller as it gets narrower.
    const int inner = width - 48;
    const int wanted = content->hasHeightForWidth() ? content->heightForWidth(inner)
                                                    : content->sizeHint().height();
    const QScreen* shown = screen();
    const int screenHeight = shown ? shown->availableGeometry().height() : 800;
    int others = 0;
    const auto* column = static_cast<QVBoxLayout*>(layout());
    for (int i = 0; i < column->count(); ++i) {
        QLayoutItem* item = column->itemAt(i);
        // Hidden widgets count as empty items, so a hidden warning takes no room. The list is left
        // out, which leaves as many counted items as there are gaps between the shown ones; adding
        // one spacing per item is therefore exact.
        if (item->widget() == versions_ || item->isEmpty()) continue;
        const int height =
            item->hasHeightForWidth() ? item->heightForWidth(inner) : item->sizeHint().height();
        others += height + column->spacing();
    }
    others += 48;
    // Room for the window's own frame above and below.
    constexpr int frameAllowance = 80;
    // With 1000 pixels of screen and 300 for the rest, 1000 - 300 - 80 leaves 620: a list wanting
    // 900 gets 620 and scrolls, one wanting 200 gets 200. On a very small screen the room does not
    // fall below 120, so some of the list stays in view.
    const int room = std::max(screenHeight - others - frameAllowance, 120);
    versions_->setFixedHeight(std::min(wanted, room));
    // The window holding the sheet follows its height, and stays on the screen.
    QTimer::singleShot(0, this, [this] {
        QWidget* shown = window();
        // Nothing to resize while the sheet is its own window or the window is not yet showing, as
        // can be the case after the constructor's redraw.
        if (shown == this || !shown->isVisible()) return;
        // The outer layout has to take in the list's new height first, or adjustSize() would work
        // from the old size.
        if (QLayout* outer = shown->layout()) outer->activate();
        shown->adjustSize();
        keepOnScreen(*shown);
    });
}

void RestoreSheet::setBrowsing(bool on) {
    // Closing can be reported more than once, by the browse sheet and by the dialog's rejected().
    // Because browsing_ changes before anything else happens, a repeated call stops here and
    // browsingChanged() is emitted once per change.
    if (browsing_ == on) return;
    browsing_ = on;
    if (on) {
        browseSheet_ = browseSheet(model_, this, [this] { setBrowsing(false); });
        browseSheet_->open();
    } else if (browseSheet_) {
        browseSheet_->hide();
        // The call may come from inside the dialog's own signal, so the dialog is hidden now and
        // deleted later.
        browseSheet_->deleteLater();
        browseSheet_ = nullptr;
    }
    Q_EMIT browsingChanged();
}

void RestoreSheet::start() {
    if (!chosen_ || !dialogs_.chooseFolderTo) return;
    const auto folder =
        dialogs_.chooseFolderTo(this, fixedText("Restore Here"),
                                fixedText("Your files go into a new folder inside this one."));
    // A cancelled panel gives no folder. The sheet then stays open with its choice intact, since
    // dismiss_ has not been called yet.
    if (!folder || folder->isEmpty()) return;
    // Version and folder are copied into locals that the queued call takes with it, so the restore
    // does not read them from a sheet that is closing. The timer's context is the model, so the
    // call is dropped only if the model itself goes first.
    const SnapshotID version = *chosen_;
    const std::string parent = folder->toStdString();
    if (dismiss_) dismiss_();
    // Started once the sheet has gone; it outlives the sheet.
    QTimer::singleShot(0, &model_, [&model = model_, version, parent] {
        model.restoring().restore(version, parent);
    });
}

}  // namespace tandrel::views
