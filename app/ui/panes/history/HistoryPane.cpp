/*
 * Draws the history of the open backup straight from the model. parts_ draws through draw(), once
 * at construction and again after either model signal; draw() puts history() above the card that
 * holds details(), and history() builds one historyRow() per snapshot. A row's picture is decided
 * by severity() and isDamaged(), whose answers feed symbol() and tint(). The compare button leads
 * through compareLastTwo() to the model, and the result comes back as a flag on the window state.
 */
#include "app/ui/panes/history/HistoryPane.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/ui/widgets/DateFormats.hpp"
#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/Layout.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Panels.hpp"
#include "app/ui/widgets/RedrawnColumn.hpp"
#include "app/ui/widgets/RoundedPanel.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"
#include "app/ui/window/WindowState.hpp"
#include "core/wording/Phrasing.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tandrel::views {
namespace {

using model::SnapshotRow;

QLabel* historyLine(const QString& text, FontRole role, const QColor& colour, const char* name) {
    auto* label = new Sentence(text, role, colour);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// One backup: symbol, moment, what it added and its file count, then its notes.
QWidget* historyRow(const SnapshotRow& snapshot) {
    // Both answers are worked out once and handed to symbol() and tint() alike, so the picture and
    // its colour rest on the same verdict.
    const bool damaged = HistoryPane::isDamaged(snapshot);
    const FlagSeverity severity = HistoryPane::severity(snapshot);
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("historyRow"));
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 7, 0, 7);
    column->setSpacing(3);

    auto* line = new QHBoxLayout;
    QLabel* mark = symbolLabel(HistoryPane::symbol(damaged, severity), 14,
                               HistoryPane::tint(damaged, severity));
    mark->setObjectName(QStringLiteral("historySymbol"));
    // What the picture stands for, for whoever reads the row rather than sees it.
    mark->setProperty("symbol", QString::fromLatin1(HistoryPane::symbol(damaged, severity)));
    mark->setProperty("tint", HistoryPane::tint(damaged, severity));
    // A fixed width lets the moments start at the same place in every row, whichever symbol is
    // shown.
    mark->setFixedWidth(18);
    line->addWidget(mark);
    auto* when = historyLine(DateFormats::timestamp(snapshot.createdAt), FontRole::callout, {},
                             "historyDate");
    // Wrapping is turned off for the moment, the change and the file count, which share one line;
    // the notes below may still wrap.
    when->setWordWrap(false);
    line->addWidget(when);
    line->addStretch(1);
    auto* change =
        historyLine(qt(snapshot.change()), FontRole::callout, secondaryColour(), "historyChange");
    change->setWordWrap(false);
    line->addWidget(change);
    auto* files = historyLine(qt(Phrasing::count(snapshot.files, "file")), FontRole::callout,
                              secondaryColour(), "historyFiles");
    files->setWordWrap(false);
    files->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Right alignment within at least 70 lines the counts up under each other from row to row,
    // while a longer count can still widen its label.
    files->setMinimumWidth(70);
    line->addWidget(files);
    column->addLayout(line);

    // Damage colours all the notes of the row, not just the one that tells of it.
    const QColor noteColour = damaged ? attentionColour() : secondaryColour();
    for (const std::string& note : snapshot.notes()) {
        auto* sentence = historyLine(qt(note), FontRole::caption, noteColour, "historyNote");
        // Indented by 28, past the symbol's width of 18, so that the notes sit under the text of
        // the line and not under the picture.
        sentence->setContentsMargins(28, 0, 0, 0);
        column->addWidget(sentence);
    }
    return row;
}

}  // namespace

// The model and the state are held by reference and must outlive the pane. parts_ is initialised
// last, so the drawing function it receives finds model_ already bound when drawNow() runs.
HistoryPane::HistoryPane(model::ProtectionModel& model, WindowState& state, QWidget* parent)
    : QWidget(parent),
      model_(model),
      state_(state),
      parts_(new RedrawnColumn(
          20, [this](QVBoxLayout* column) { draw(column); }, this)) {
    setObjectName(QStringLiteral("historyPane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(parts_);
    column->addStretch(1);
    parts_->drawNow();
    connect(&model_, &model::ProtectionModel::summaryChanged, parts_, &RedrawnColumn::redraw);
    connect(&model_, &model::ProtectionModel::footprintChanged, parts_, &RedrawnColumn::redraw);
}

// Only a reassuring result is lowered: with 3 unreadable items, reassuring becomes informational,
// while a warning stays a warning.
FlagSeverity HistoryPane::severity(const SnapshotRow& snapshot) {
    const FlagSeverity flagged = SnapshotFlags::severity(snapshot.known());
    // Nothing reassures about a backup that left items out.
    if (snapshot.unreadable > 0 && flagged == FlagSeverity::reassuring)
        return FlagSeverity::informational;
    return flagged;
}

// Unreadable items alone do not make a backup damaged, since severity() lowers them no further
// than informational. One unknown flag does, however reassuring the known ones are.
bool HistoryPane::isDamaged(const SnapshotRow& snapshot) {
    return !snapshot.unknown().empty() || severity(snapshot) == FlagSeverity::warning;
}

// The damage test comes first: an unknown flag beside a reassuring severity gives the triangle,
// not the seal. An undamaged backup with unreadable items gets the clock.
std::string_view HistoryPane::symbol(bool damaged, FlagSeverity severity) {
    if (damaged) return "exclamationmark.triangle";
    return severity == FlagSeverity::reassuring ? "checkmark.seal" : "clock";
}

// Tests in the same order as symbol(), so the two must change together: triangle with the
// attention colour, seal with the good colour, clock with the secondary one.
QColor HistoryPane::tint(bool damaged, FlagSeverity severity) {
    if (damaged) return attentionColour();
    return severity == FlagSeverity::reassuring ? goodColour() : secondaryColour();
}

// Without snapshots the whole history section is left out, heading included, while the details
// card is added either way.
void HistoryPane::draw(QVBoxLayout* column) {
    if (!model_.summary().snapshots.empty()) column->addWidget(history());
    QVBoxLayout* inside = nullptr;
    RoundedPanel* holder = card(inside);
    holder->setObjectName(QStringLiteral("detailsCard"));
    inside->addWidget(details());
    column->addWidget(holder);
}

QWidget* HistoryPane::history() {
    const auto& snapshots = model_.summary().snapshots;
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("historySection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* heading = new Sentence(fixedText("History"), FontRole::headline);
    heading->setObjectName(QStringLiteral("historyHeading"));
    column->addWidget(heading);

    auto* box = new RoundedPanel(controlBackground(), separatorColour(), 10);
    box->setObjectName(QStringLiteral("historyList"));
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(14, 2, 14, 2);
    rows->setSpacing(0);
    // The list runs from oldest to newest, so it is walked backwards. No divider follows the last
    // row: 3 backups give 2 dividers.
    for (auto snapshot = snapshots.rbegin(); snapshot != snapshots.rend(); ++snapshot) {
        rows->addWidget(historyRow(*snapshot));
        if (std::next(snapshot) != snapshots.rend())
            rows->addWidget(midToneDivider("historyDivider"));
    }
    column->addWidget(box);

    // A comparison needs two backups, so the button is missing while there is only one.
    if (snapshots.size() >= 2) {
        auto* compare = new QPushButton(fixedText("What Changed Since the Backup Before"));
        compare->setObjectName(QStringLiteral("compareButton"));
        // Within a dialog, an auto-default button could be pressed by the Return key; this one
        // answers only when it is chosen itself.
        compare->setAutoDefault(false);
        QFont small = compare->font();
        // Only the size is taken from the callout role; family and weight stay those of the
        // button.
        small.setPointSizeF(roleFont(FontRole::callout).pointSizeF());
        compare->setFont(small);
        connect(compare, &QPushButton::clicked, this, &HistoryPane::compareLastTwo);
        column->addWidget(compare, 0, Qt::AlignLeft);
    }
    return section;
}

QWidget* HistoryPane::details() {
    const model::Summary& summary = model_.summary();
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("detailsBlock"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new Sentence(fixedText("This backup"), FontRole::headline));

    auto* box = new RoundedPanel(controlBackground(), {}, 8);
    box->setObjectName(QStringLiteral("detailsBox"));
    auto* facts = new QVBoxLayout(box);
    facts->setContentsMargins(14, 14, 14, 14);
    facts->setSpacing(6);
    // Each call appends one row to the box, so the order of the calls below is the order on
    // screen.
    const auto fact = [facts](const char* label, const QString& value, const char* name) {
        QWidget* row = factRow(fixedText(label), value);
        row->setObjectName(QString::fromLatin1(name));
        facts->addWidget(row);
    };
    // A backup on a server or in a bucket has no folder on this computer: it is named as
    // the list of backups and the locations name it, never left blank.
    QString place = qt(summary.path);
    if (summary.path.empty()) {
        if (const auto label = model_.openTarget().summary()) place = qt(*label);
    }
    fact("Folder", place, "folderFact");
    // A count of pieces for the curious: written as it is, without grouping.
    fact("Stored pieces", QString::number(summary.blobCount), "storedPiecesFact");
    // The size row needs both a footprint and a sentence from it. If either is absent the row is
    // left out, and footprintChanged leads to a new drawing that tries again.
    if (const auto& footprint = model_.footprint()) {
        if (const auto sentence = footprint->sentence()) fact("Size", qt(*sentence), "sizeFact");
    }
    fact("Format", fixedText("version ") + QString::number(summary.formatVersion), "formatFact");
    fact("Created", DateFormats::timestamp(summary.createdAt), "createdFact");
    column->addWidget(box);
    return block;
}

void HistoryPane::compareLastTwo() {
    const auto snapshots = model_.summary().snapshots;
    // Keeps the subtraction below in range: size() is unsigned, so with 1 backup size() - 2 would
    // wrap to a huge index. The method is public and can be called without the button being there.
    if (snapshots.size() < 2) return;
    // The window may have moved on by the time the comparison lands.
    QPointer<WindowState> state(&state_);
    // The older id goes first: of 5 backups, index 3 is compared with index 4. The callback
    // captures the guarded state pointer and not the pane, so it does not depend on the pane still
    // existing.
    model_.looking().compare(snapshots[snapshots.size() - 2].id, snapshots.back().id, [state] {
        if (state) state->set(&WindowState::showingComparison, true);
    });
}

}  // namespace tandrel::views
