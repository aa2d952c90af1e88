/*
 * Builds the whole pane as one child widget, parts_, and replaces that widget whenever a connected
 * model signal fires, so no label or card is ever updated in place. redraw reads the model,
 * decides which cards appear and calls the builders, which return new widgets for it to place.
 * Control flows back out through the buttons: three set flags in the window state, and the one on
 * the outcome card calls the reveal callback. The three fact functions are static and work from
 * their arguments alone, so the wording can be produced without a pane.
 */
#include "app/ui/panes/restore/RestorePane.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/model/keys/Keys.hpp"
#include "app/ui/panes/Explanations.hpp"
#include "app/ui/panes/overview/OverviewStatus.hpp"
#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/DateFormats.hpp"
#include "app/ui/widgets/ElidedLine.hpp"
#include "app/ui/widgets/FittingLine.hpp"
#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/Panels.hpp"
#include "app/ui/widgets/RoundedPanel.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"
#include "app/ui/window/WindowState.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tandrel::views {

// parts_ starts null, which tells the first redraw that there is nothing to take down.
RestorePane::RestorePane(model::ProtectionModel& model, WindowState& state,
                         std::function<void(const QString&)> reveal, QWidget* parent)
    : QWidget(parent), model_(model), state_(state), reveal_(std::move(reveal)), parts_(nullptr) {
    setObjectName(QStringLiteral("restorePane"));
    // This outer layout stays for the life of the pane and holds just parts_. It has to exist
    // before the first redraw, which reaches it through layout().
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (auto signal :
         {&model::ProtectionModel::summaryChanged, &model::ProtectionModel::sourcesChanged})
        connect(&model_, signal, this, &RestorePane::redraw);
    connect(&model_.restoring(), &model::Restoring::restoreOutcomeChanged, this,
            &RestorePane::redraw);
    connect(&model_.restoring(), &model::Restoring::restoreRefusalChanged, this,
            &RestorePane::redraw);
    // The backup's key files say whether it still has a passphrase to type.
    connect(&model_.keys(), &model::Keys::keyFilesChanged, this, &RestorePane::redraw);
    // The key file signal is connected before the load is asked for, so an answer that arrives
    // after the constructor has drawn still leads to another redraw.
    model_.keys().loadKeyFiles();
    redraw();
}

void RestorePane::redraw() {
    if (parts_) {
        // A button of the old parts may be the one whose press led here.
        parts_->hide();
        // Leaving the parent also takes the old widget out of the outer layout, so it takes up no
        // room beside its replacement while it waits for deletion.
        parts_->setParent(nullptr);
        // Deletion waits for the event loop because a button must not be destroyed while its own
        // clicked signal is still being delivered.
        parts_->deleteLater();
    }
    parts_ = new QWidget(this);
    auto* column = new QVBoxLayout(parts_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    // Both builders rely on this check: whatIsThere takes the last snapshot and versionsFact the
    // first, and neither exists in an empty list.
    if (!model_.summary().snapshots.empty()) {
        column->addWidget(restoreSection());
        column->addWidget(whatIsThere());
    }
    const auto& files = model_.keys().keyFiles();
    // True only when key files are listed and none uses a passphrase. An empty list gives false,
    // so before any key files are known the explanation is built as if a passphrase may be needed.
    // One passphrase file among three also gives false.
    const bool withoutPassphrase =
        !files.empty() && std::none_of(files.begin(), files.end(), [](const KeyFile& file) {
            return file.method == KeyFile::Method::passphrase;
        });
    column->addWidget(whatEachButtonDoes(withoutPassphrase));
    // The stretch takes the spare height, which keeps the cards at the top at their own size.
    column->addStretch(1);
    layout()->addWidget(parts_);
}

// Stacks the heading line, then the refusal if there is one, then the outcome card if there is
// one. The last two are independent, so a refused restore can stand above the account of an
// earlier one.
QWidget* RestorePane::restoreSection() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("restoreSection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* heading = new QLabel(fixedText("Get files back"));
    heading->setObjectName(QStringLiteral("restoreHeading"));
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(roleFont(FontRole::headline));
    auto* line = new FittingLine(heading);
    line->setObjectName(QStringLiteral("restoreHeadingLine"));
    // The buttons join the line in the order restoreButtons returns them, with the prominent one
    // last.
    for (QPushButton* button : restoreButtons())
        line->addWidget(button);
    column->addLayout(line);

    if (const auto& refusal = model_.restoring().restoreRefusal()) {
        QWidget* warning = warningLine(qt(*refusal));
        warning->setObjectName(QStringLiteral("restoreRefusal"));
        column->addWidget(warning);
    }
    // outcomeCard dereferences the outcome without testing it, so it may be called only behind
    // this check.
    if (model_.restoring().restoreOutcome()) column->addWidget(outcomeCard());
    return section;
}

// Makes a new set of buttons for each redraw. They have no parent yet, so the caller must place
// them in a layout. The connections name the pane as context and end when either the button or the
// pane is destroyed.
std::vector<QPushButton*> RestorePane::restoreButtons() {
    auto* recovery =
        smallButton(fixedText("If This Computer Is Gone"), "ifThisComputerIsGoneButton");
    auto* search = smallButton(fixedText("Find a File..."), "findAFileButton");
    auto* restore = new QPushButton(fixedText("Get Files Back..."));
    restore->setObjectName(QStringLiteral("getFilesBackButton"));
    restore->setAutoDefault(false);
    prominent(restore);
    // Each only asks the window for its sheet.
    connect(recovery, &QPushButton::clicked, this,
            [this] { state_.set(&WindowState::showingRecovery, true); });
    connect(search, &QPushButton::clicked, this,
            [this] { state_.set(&WindowState::showingSearch, true); });
    connect(restore, &QPushButton::clicked, this,
            [this] { state_.set(&WindowState::showingRestore, true); });
    return {recovery, search, restore};
}

// Lays out the last restore from top to bottom: symbol, headline and folder button, then the
// backup's moment, the folder, the problems and the next steps. The symbol and its object name
// both follow didEverythingCome.
QWidget* RestorePane::outcomeCard() {
    const model::RestoreOutcome& outcome = *model_.restoring().restoreOutcome();
    auto* panel = new RoundedPanel(controlBackground(), {}, 8);
    panel->setObjectName(QStringLiteral("restoreOutcome"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    QLabel* symbol = outcome.didEverythingCome
                         ? symbolLabel("checkmark.circle.fill", 16, goodColour())
                         : symbolLabel("exclamationmark.triangle", 16, attentionColour());
    symbol->setObjectName(
        QString::fromLatin1(outcome.didEverythingCome ? "outcomeAllBack" : "outcomeProblems"));
    top->addWidget(symbol);
    auto* headline = new Sentence(qt(outcome.headline));
    headline->setObjectName(QStringLiteral("outcomeHeadline"));
    // The stretch of 1 gives the headline the width left over, which pushes the button to the
    // right edge.
    top->addWidget(headline, 1);
    auto* show = smallButton(fixedText("Show in File Manager"), "showInFolderButton");
    // The click comes long after this function has returned, so the handler keeps its own copy of
    // the folder instead of a reference into the model's outcome.
    const QString folder = qt(outcome.folder);
    connect(show, &QPushButton::clicked, this, [this, folder] {
        // Calling an empty std::function throws, so without a callback the button does nothing.
        if (reveal_) reveal_(folder);
    });
    top->addWidget(show);
    column->addLayout(top);

    auto* from =
        new Sentence(qt(localized("From the backup made %@",
                                  {DateFormats::timestamp(outcome.takenFrom).toStdString()})),
                     FontRole::caption, secondaryColour());
    from->setObjectName(QStringLiteral("outcomeTakenFrom"));
    column->addWidget(from);
    auto* where = new Sentence(fixedText("Your files are in this new folder:"), FontRole::caption,
                               secondaryColour());
    where->setObjectName(QStringLiteral("outcomeWhere"));
    column->addWidget(where);
    auto* path = detailLine(folder, "outcomeFolder");
    column->addWidget(path);
    // Each problem gets its own line in the attention colour, ahead of the next steps in the
    // secondary colour. An empty list adds no line.
    for (const std::string& problem : outcome.problems) {
        auto* line = new Sentence(qt(problem), FontRole::caption, attentionColour());
        line->setObjectName(QStringLiteral("outcomeProblem"));
        column->addWidget(line);
    }
    for (const std::string& step : outcome.nextSteps) {
        auto* line = new Sentence(qt(step), FontRole::caption, secondaryColour());
        line->setObjectName(QStringLiteral("outcomeNextStep"));
        column->addWidget(line);
    }
    return panel;
}

QString RestorePane::newestBackupFact(const model::SnapshotRow& newest) {
    return qt(Phrasing::count(newest.files, "file")) + QStringLiteral(", ") +
           DateFormats::timestamp(newest.createdAt);
}

// With one snapshot the text points to the "Newest backup" row, so this fact has to stay below
// that one. With 12 snapshots it gives the count and the day of the first, oldest entry.
QString RestorePane::versionsFact(const std::vector<model::SnapshotRow>& snapshots) {
    if (snapshots.size() == 1) return fixedText("1, the one above");
    return qt(localized("%@, back to %@",
                        {Phrasing::grouped(snapshots.size()),
                         DateFormats::dayOnly(snapshots.front().createdAt).toStdString()}));
}

// Keeps the order of the newest backup's paths. If it holds two folders and only the first is
// still chosen, the result is that one's label, a comma, and the name sourceName makes from the
// second path.
QString RestorePane::foldersFact(const model::SnapshotRow& newest, const SourceSelection& chosen) {
    QStringList names;
    for (const std::string& path : newest.sourcePaths) {
        // Paths are compared as exact strings, so one spelled differently counts as no longer
        // chosen.
        const auto listed = std::find_if(chosen.sources.begin(), chosen.sources.end(),
                                         [&](const auto& source) { return source.path == path; });
        names << qt(listed != chosen.sources.end() ? listed->label
                                                   : model::ProtectionModel::sourceName(path));
    }
    return names.join(QStringLiteral(", "));
}

QWidget* RestorePane::whatIsThere() {
    const auto& snapshots = model_.summary().snapshots;
    // Snapshots run from oldest to newest, so the last one is the newest. The reference points
    // into the model's list and is used only while the card is being built.
    const model::SnapshotRow& newest = snapshots.back();
    // card sets this pointer to the layout that takes the card's contents, so it can be used only
    // after that call.
    QVBoxLayout* content = nullptr;
    QWidget* panel = card(content);
    panel->setObjectName(QStringLiteral("whatIsThere"));
    content->addWidget(new Sentence(fixedText("What you can get back"), FontRole::headline));
    auto* facts = new QVBoxLayout;
    facts->setSpacing(6);
    const auto fact = [facts](const QString& label, const QString& value, const char* name) {
        QWidget* row = factRow(label, value);
        row->setObjectName(QString::fromLatin1(name));
        facts->addWidget(row);
    };
    fact(fixedText("Newest backup"), newestBackupFact(newest), "newestBackupFact");
    fact(fixedText("Versions"), versionsFact(snapshots), "versionsFact");
    // Without source paths the row is left out, since its value would be blank.
    if (!newest.sourcePaths.empty())
        fact(fixedText("Folders"), foldersFact(newest, model_.sources()), "foldersFact");
    content->addLayout(facts);
    return panel;
}

}  // namespace tandrel::views
